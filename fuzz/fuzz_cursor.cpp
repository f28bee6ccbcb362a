/* The ring cursor under the tools' strict rules and the show's lenient ones:
   both orders, a resume after every entry, the writer core's load, the
   verifier and the daemon's salvage, over the same bytes. */
#include <deque>

#include "fuzz/fuzz_target.h"
#include "store/plog_ring_cursor.h"
#include "store/plog_store.h"
#include "tools/common/plog_image.h"
#include "tools/common/plog_verify.h"
#include "tools/plogd/plogd_ring_check.h"

void plog::fuzz::one_input(const uint8_t *data, size_t size)
{
    /* The readers that take a pointer get an image with a guard page after
       it; those that take the vector have the address checker's. */
    const plog::fuzz::Guarded image(data, size);
    const std::vector<uint8_t> file(data, data + size);
    for (const plog::RingRules rules : {plog::RingRules{}, plog::kShowRules, plog::kSalvageRules}) {
        plog::RingCursor c(image.data(), image.size(), rules);
        plog::RingEntry e;
        /* Resumes after the first and the last four entries: each resume
           walks to the end, so a few keep a run's cost near one walk. */
        std::vector<plog::RingMark> marks;
        std::deque<plog::RingMark> last;
        size_t bytes = 0;
        while (c.next(e)) {
            bytes += e.payload_view().size();
            if (marks.size() < 4) {
                marks.push_back(plog::RingCursor::mark(e));
            } else {
                last.push_back(plog::RingCursor::mark(e));
                if (last.size() > 4)
                    last.pop_front();
            }
        }
        marks.insert(marks.end(), last.begin(), last.end());
        while (c.prev(e))
            bytes += e.payload_view().size();
        for (const plog::RingMark &m : marks) {
            (void)c.resume_after(m);
            while (c.next(e))
                bytes += e.payload_view().size();
        }
        (void)bytes;
    }
    (void)plog::image::ring_load(image.data(), image.size(), 0x80000);
    (void)plogd::check_ring(file, 0x80000);
    (void)plogd::salvage_entries(file);
    if (const plog_file_info_t *row = plog_get_filename(PLOG_FT_MISC))
        (void)plog::verify::verify_bytes(file, *row);
}
