/*
 * Reads log files of three layouts into memory and lists their entries as small references, from
 * which the stored bytes are fetched later. Adding a file fills a status, loads the image, checks
 * its header, then walks the entries in the way its layout needs; damage ends the walk but keeps
 * what was listed before it. Statuses and images are stored in step, so the index in a reference
 * finds both. Reading an entry goes back to the kept image, so a reference must come from the same
 * source and its file must have been added first.
 */
#include "records/plog_record_source.h"

#include <cstring>
#include <set>

#include "base/plog_bytes.h"
#include "base/plog_seal.h"
#include "plog_err_msg.h"
#include "store/plog_file_image.h"
#include "store/plog_layout.h"
#include "store/plog_ring_cursor.h"
#include "store/plog_store.h"

namespace plog::rec
{

// One file's bytes plus what a later read needs to find an entry in them. For a ring the image is
// moved into the cursor, so the bytes must be reached through base() and size(), which pick
// whichever holder has them.
struct RecordSource::Image {
    FileImage file;                   /* kernel and transceiver logs */
    std::optional<RingCursor> cursor; /* ring files (owns its image) */
    uint32_t wrap_off = 0;            /* kernel logs: the ring end */
    HwlogHeader hw{};                 /* transceiver log */

    const uint8_t *base() const noexcept { return cursor ? cursor->data() : file.data(); }
    uint64_t size() const noexcept { return cursor ? cursor->size() : file.size(); }
};

namespace
{

// "/a/b.log" gives "b.log", a path without a slash is returned whole, and one ending in a slash
// gives an empty name.
std::string base_name(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

/* Opens and reads the file into `file`; false with the status filled when
   there is nothing to walk. */
bool load_file(FileImage &file, FileStatus &s, uint64_t limit)
{
    // An absent file is left with present false and no error text, so callers can tell it from one
    // that exists but cannot be opened.
    switch (file.open(s.path.c_str())) {
    case FileImage::Fail::none:
        break;
    case FileImage::Fail::absent:
        return false;
    default:
        s.present = true;
        s.unreadable = true;
        s.error = std::string("unreadable: ") + file.problem_text();
        return false;
    }
    s.present = true;
    // The size is recorded before the result is checked, so a failed load also reports the size
    // the image gives.
    const FileImage::Fail f =
        s.layout == Layout::ring ? settle_ring_image(file, limit) : file.load(limit);
    s.size = file.size();
    if (f != FileImage::Fail::none) {
        s.unreadable = true;
        s.error = std::string("unreadable: ") + file.problem_text();
        return false;
    }
    // Too large counts as damaged, not unreadable: the load itself succeeded, but nothing of the
    // file is walked.
    if (file.size() > limit) {
        s.damaged = true;
        s.error = "file of " + std::to_string(file.size()) + " bytes exceeds its maximum of " +
                  std::to_string(limit);
        return false;
    }
    return true;
}

void damage(FileStatus &s, const std::string &why)
{
    s.damaged = true;
    s.error = why;
}

/* The status of a file not read yet, and the largest size it may have. */
FileStatus status_of(const std::string &path, uint32_t file_type, uint64_t &max)
{
    FileStatus s;
    s.file_type = file_type;
    s.path = path;
    s.file_name = base_name(path);
    s.layout = layout_of(file_type);
    // A type without a registry row or without a maximum, and the transceiver log, get the 32-bit
    // limit instead. References hold file offsets in 32 bits, so a larger file could not be
    // addressed.
    const plog_file_info_t *row = plog_get_filename(file_type);
    max = row != nullptr && row->max_size != 0 && s.layout != Layout::transceiver ? row->max_size
                                                                                  : UINT32_MAX;
    return s;
}

/* The cursor over a ring file's image that load_file read, or false with
   the damage in the status when the ring is refused before any entry. */
bool open_ring(std::optional<RingCursor> &cursor, FileImage &file, FileStatus &s)
{
    // The size is checked while the image is still here; after the move below, only the cursor may
    // be used to reach the bytes.
    if (file.size() < kRingMinSize) {
        damage(s, "file of " + std::to_string(file.size()) + " bytes is too small");
        return false;
    }
    cursor.emplace(std::move(file));
    if (!cursor->header_ok()) {
        damage(s, "global header fails its magic or seal, or its write offset lies beyond the "
                  "file");
        return false;
    }
    return true;
}

/* Copies n bytes of a kernel ring from off on, continuing at offset 20 at
   the ring end; the offset after them. [20, wrap) lies inside the image. */
uint32_t klog_copy(const uint8_t *base, uint32_t wrap, uint32_t off, uint8_t *out, uint32_t n)
{
    const uint32_t first = off + n <= wrap ? n : wrap - off;
    std::memcpy(out, base + off, first);
    if (first == n)
        return off + n;
    std::memcpy(out + first, base + PLOG_DATA_OFF, n - first);
    return PLOG_DATA_OFF + (n - first);
}

} // namespace

// Every other number, registered or not, counts as a ring. file_type_of_entries relies on this
// when it adds a file as type 0.
Layout layout_of(uint32_t file_type) noexcept
{
    if (file_type == PLOG_FT_KERNEL || file_type == PLOG_FT_KERNEL_BIG)
        return Layout::kernel;
    if (file_type == PLOG_FT_TRANSCEIVER)
        return Layout::transceiver;
    return Layout::ring;
}

std::string join_path(const std::string &dir, const std::string &name)
{
    return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Defined here, where Image is complete, because destroying the vector of unique_ptr needs the
// full type and the header only declares it.
RecordSource::RecordSource() = default;
RecordSource::~RecordSource() = default;

bool is_ring_file_type(uint32_t file_type) noexcept
{
    return layout_of(file_type) == Layout::ring && plog_get_filename(file_type) != nullptr;
}

std::vector<uint32_t> store_file_types()
{
    std::vector<uint32_t> out;
    std::set<std::string> seen;
    for (uint32_t ft = 1; ft <= PLOG_FILE_TYPE_MAX; ++ft) {
        const plog_file_info_t *row = plog_get_filename(ft);
        // Types are tried in ascending order, so the first to insert a file name is its lowest
        // type; later types sharing that name are skipped.
        if (row != nullptr && seen.insert(row->file_name).second)
            out.push_back(ft);
    }
    return out;
}

std::optional<uint32_t> file_type_of_name(const std::string &file_name)
{
    const std::string name = base_name(file_name);
    for (uint32_t ft = 1; ft <= PLOG_FILE_TYPE_MAX; ++ft) {
        const plog_file_info_t *row = plog_get_filename(ft);
        if (row != nullptr && name == row->file_name)
            return ft;
    }
    return std::nullopt;
}

// Collects the distinct components of the entries, then scores each ring type by how many of them
// it has display rows for. A component counts once however many entries it wrote, so a chatty one
// cannot decide the result.
std::optional<uint32_t> file_type_of_entries(const std::string &path)
{
    RecordSource src;
    src.add_file(path, 0);
    std::set<uint16_t> uuids;
    RawEntry raw;
    for (const EntryRef &ref : src.entries()) {
        src.read(ref, raw);
        uuids.insert(raw.uuid);
    }
    std::optional<uint32_t> best;
    size_t best_hits = 0;
    bool tie = false;
    for (uint32_t ft = 1; ft <= PLOG_FILE_TYPE_MAX; ++ft) {
        if (!is_ring_file_type(ft))
            continue;
        size_t hits = 0;
        for (const uint16_t u : uuids)
            if (plog_find_display_row(u, ft) != nullptr)
                ++hits;
        if (hits == 0)
            continue;
        // A better score clears an earlier tie: scores of 3, 3 and 5 give the third type, while 3,
        // 5 and 5 for different files give nothing.
        if (hits > best_hits) {
            best = ft;
            best_hits = hits;
            tie = false;
        } else if (hits == best_hits && std::string(plog_get_filename(ft)->file_name) !=
                                            plog_get_filename(*best)->file_name) {
            tie = true; /* 5 and 88 name one file: that is no tie */
        }
    }
    if (tie)
        return std::nullopt;
    return best;
}

const FileStatus &RecordSource::add_file(const std::string &path, uint32_t file_type)
{
    return add(path, file_type, nullptr);
}

const FileStatus &RecordSource::add_file(const std::string &path, uint32_t file_type,
                                         FollowPlace &place)
{
    return add(path, file_type, &place);
}

// Nothing is kept after the call. A ring is loaded in full to check its header, while the other
// layouts are only opened, so their size stays 0.
FileStatus RecordSource::probe(const std::string &path, uint32_t file_type)
{
    uint64_t max = 0;
    FileStatus s = status_of(path, file_type, max);
    FileImage file;
    if (s.layout != Layout::ring) {
        /* Only opened: its records are checked where they are read. */
        const FileImage::Fail f = file.open(path.c_str());
        s.present = f != FileImage::Fail::absent;
        if (s.present && f != FileImage::Fail::none) {
            s.unreadable = true;
            s.error = std::string("unreadable: ") + file.problem_text();
        }
        return s;
    }
    std::optional<RingCursor> cursor;
    if (load_file(file, s, max))
        open_ring(cursor, file, s);
    return s;
}

// The shared body of both add_file forms; place is null when nobody follows the file. A status and
// an image are appended even on failure, which keeps the two vectors aligned. The returned
// reference points into files_, so a later add may invalidate it.
const FileStatus &RecordSource::add(const std::string &path, uint32_t file_type, FollowPlace *place)
{
    uint64_t max = 0;
    FileStatus s = status_of(path, file_type, max);
    auto img = std::make_unique<Image>();
    // Taken before the push at the end, so it is the index this file will have in both vectors.
    const auto index = static_cast<uint32_t>(files_.size());
    const size_t before = refs_.size();
    if (load_file(img->file, s, max)) {
        const uint8_t *b = img->file.data();
        const uint64_t size = img->file.size();
        switch (s.layout) {
        case Layout::ring: {
            if (!open_ring(img->cursor, img->file, s))
                break;
            RingCursor &c = *img->cursor;
            if (place != nullptr) {
                place->reclaimed = false;
                // Without a mark the walk starts at the oldest entry. When the marked entry is
                // still the newest, nothing is listed and the mark stays.
                if (place->last) {
                    const RingResume r = c.resume_after(*place->last);
                    if (r.at_end)
                        break;
                    place->reclaimed = r.reclaimed;
                }
            }
            RingEntry e, newest;
            while (c.next(e)) {
                refs_.push_back(EntryRef{e.hdr.sec, e.hdr.usec, e.pos, index, 0});
                newest = e;
            }
            /* A walk that stops early (a header caught mid-write) goes on
               from its last good entry at the next read. */
            if (place != nullptr && refs_.size() > before)
                place->last = RingCursor::mark(newest);
            if (c.stop() != RingStop::end)
                damage(s, std::string(ring_stop_text(c.stop())) + " (offset " +
                              std::to_string(c.stop_offset()) + ")");
            break;
        }
        case Layout::kernel: {
            if (size < kRingMinSize) {
                damage(s, "file of " + std::to_string(size) + " bytes is too small");
                break;
            }
            const RingHeader g = load_ring_header(b);
            // The wrap offset must lie inside the image and the other two between 20 and the wrap
            // offset. klog_copy makes no checks of its own and depends on this.
            if (!ring_header_sound(b) || g.wrap_off > size || g.wrap_off <= PLOG_DATA_OFF ||
                g.oldest_off < PLOG_DATA_OFF || g.oldest_off > g.wrap_off ||
                g.write_off < PLOG_DATA_OFF || g.write_off > g.wrap_off) {
                damage(s, "global header fails its magic or seal, or its offsets lie outside "
                          "the ring");
                break;
            }
            img->wrap_off = g.wrap_off;
            const uint32_t area = g.wrap_off - PLOG_DATA_OFF;
            uint32_t off = g.oldest_off;
            /* Every entry takes at least its header: more than area / 20
               entries means the offsets never meet write_off. */
            for (uint32_t n = 0; off != g.write_off; ++n) {
                uint8_t h[kEntryHeaderSize];
                if (n > area / kEntryHeaderSize) {
                    damage(s, "entries never reach the write offset");
                    break;
                }
                const uint32_t at = off;
                // The header itself may be split at the ring end, so it is joined in h before its
                // seal is checked or a field is read.
                const uint32_t after = klog_copy(b, g.wrap_off, off, h, kEntryHeaderSize);
                if (!plog_seal_ok(h, kEntryHeaderWords)) {
                    damage(s, "entry header fails its seal (offset " + std::to_string(at) + ")");
                    break;
                }
                const uint32_t length = load_be32(h + offsetof(klog_entry_header_t, length));
                // Header and payload together must fit the area, so an entry crosses the ring end
                // at most once and never overlaps itself.
                if (length > area - kEntryHeaderSize) {
                    damage(s, "entry payload longer than the ring (offset " + std::to_string(at) +
                                  ")");
                    break;
                }
                refs_.push_back(EntryRef{load_be32(h + offsetof(klog_entry_header_t, sec)),
                                         load_be32(h + offsetof(klog_entry_header_t, usec)), at,
                                         index, 0});
                // With wrap 1000, a payload of 50 bytes starting at 980 ends at 1030, which
                // becomes 1030 - 1000 + 20 = 50.
                const uint64_t end = uint64_t{after} + length;
                off = end <= g.wrap_off ? static_cast<uint32_t>(end)
                                        : static_cast<uint32_t>(end - g.wrap_off + PLOG_DATA_OFF);
                // The ring end and offset 20 are the same place. The offset is moved to 20 unless
                // the write offset is the ring end itself, where moving it would step past the
                // stop condition.
                if (off == g.wrap_off && off != g.write_off)
                    off = PLOG_DATA_OFF;
            }
            break;
        }
        case Layout::transceiver: {
            if (size < kHwlogMinSize || !plog_seal_ok(b, kHwlogGheaderWords)) {
                damage(s, "global header too small or fails its seal");
                break;
            }
            const HwlogHeader h = load_hwlog_header(b);
            // Kept for read(), which takes the record size from it.
            img->hw = h;
            const uint64_t block = hwlog_block_size(h);
            for (uint32_t k = 0; k < h.inst_count; ++k) {
                const uint64_t boff = hwlog_block_off(h, k);
                // A bad instance ends the whole walk, whereas an instance without records is only
                // skipped below.
                if (boff + block > size || !plog_seal_ok(b + boff, kInstHeaderWords)) {
                    damage(s, "instance header " + std::to_string(k) +
                                  " lies outside the file or fails its seal");
                    break;
                }
                const InstHeader ih = load_inst_header(b + boff);
                // Records shorter than 8 bytes are not listed, since read() subtracts 8 from the
                // record size and would underflow.
                if (ih.first_rec == -1 || h.rec_size < 8)
                    continue;
                uint32_t r = static_cast<uint16_t>(ih.first_rec);
                /* A record is read only inside its block's slots; the walk
                   visits at most rec_count records. */
                for (uint32_t n = 0; n < h.rec_count; ++n) {
                    if (r < kInstHeaderSize || r + h.rec_size > block)
                        break;
                    const uint8_t *rec = b + boff + r;
                    // The low half of aux is the record's place in the walk, not its slot: record
                    // 5 of instance 2 gives 2 << 16 | 5 = 131077. Records carry whole seconds, so
                    // usec is 0.
                    refs_.push_back(EntryRef{load_be32(rec), 0, static_cast<uint32_t>(boff + r),
                                             index, k << 16 | (n & 0xFFFF)});
                    // Tested after listing, so the last record is included and a block whose first
                    // and last offsets agree yields one record.
                    if (r == static_cast<uint16_t>(ih.last_rec))
                        break;
                    r = static_cast<uint16_t>(r + h.rec_size);
                    if (r >= ih.rec_wrap)
                        r = kInstHeaderSize;
                }
            }
            break;
        }
        }
    }
    s.count = static_cast<uint32_t>(refs_.size() - before);
    files_.push_back(std::move(s));
    images_.push_back(std::move(img));
    return files_.back();
}

void RecordSource::add_store(const std::string &dir, bool include_absent)
{
    for (const uint32_t ft : store_file_types()) {
        add_file(join_path(dir, plog_get_filename(ft)->file_name), ft);
        // An absent file listed no entries, so no reference holds its index and the next file can
        // take it over.
        if (!files_.back().present && !include_absent) {
            files_.pop_back();
            images_.pop_back();
        }
    }
}

void RecordSource::read(const EntryRef &ref, RawEntry &out)
{
    const FileStatus &s = files_[ref.file];
    const Image &img = *images_[ref.file];
    const uint8_t *b = img.base();
    // Clears what an earlier entry left, since each layout sets only some of the fields.
    out = RawEntry{};
    out.layout = s.layout;
    out.file_type = s.file_type;
    out.file = s.file_name;
    out.offset = ref.pos;
    out.sec = ref.sec;
    out.usec = ref.usec;
    switch (s.layout) {
    case Layout::ring: {
        RingEntry e;
        // The entry is checked again here; if that fails, out keeps its time and place but has an
        // empty payload.
        if (RingCursor::read_entry(b, img.size(), ref.pos, e) != RingStop::none)
            return;
        out.uuid = e.hdr.uuid;
        out.data_type = e.hdr.data_type;
        out.tag = e.hdr.tag;
        out.payload = e.payload_view();
        return;
    }
    case Layout::kernel: {
        uint8_t h[kEntryHeaderSize];
        // Repeats the copy made in add() to recover where the payload starts, which the reference
        // does not store.
        const uint32_t after = klog_copy(b, img.wrap_off, ref.pos, h, kEntryHeaderSize);
        /* A kernel entry names no component (its word 0 holds the seal). */
        out.data_type = load_be16(h + offsetof(klog_entry_header_t, data_type));
        const uint32_t length = load_be32(h + offsetof(klog_entry_header_t, length));
        // A payload in one piece is handed out as a view of the image without copying.
        if (after + length <= img.wrap_off) {
            out.payload = std::span<const uint8_t>(b + after, length);
        } else {
            /* Split at the ring end: joined in the one buffer, which grows to
               the longest entry and then stays. */
            if (joined_.size() < length)
                joined_.resize(length);
            klog_copy(b, img.wrap_off, after, joined_.data(), length);
            // The span uses length, not the buffer's size, because the buffer may still be larger
            // from an earlier entry.
            out.payload = std::span<const uint8_t>(joined_.data(), length);
        }
        return;
    }
    case Layout::transceiver:
        out.instance = ref.aux >> 16;
        out.record = ref.aux & 0xFFFF;
        // The first 8 bytes of a record are left out of the payload; the time already in the
        // reference came from the first four.
        out.payload = std::span<const uint8_t>(b + ref.pos + 8, img.hw.rec_size - 8u);
        return;
    }
}

} // namespace plog::rec
