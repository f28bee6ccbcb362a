/*
 * The file-type show driver's internal pieces: the corrupt-file notice to the
 * persistent log daemon, the window, and the part of a show that follows a
 * successful open of a ring file (pre-scan, lengths index, walks, close).
 */
#ifndef PLOG_SHOW_DRIVER_H
#define PLOG_SHOW_DRIVER_H

#include <cstdint>
#include <ctime>

#include "plog_err_msg.h"
#include "show/plog_show_request.h"
#include "show/plog_walk_index.h"
#include "show/plog_walker.h"
#include "store/plog_store.h"

/* Tells the persistent log daemon that the file of `file_type` is damaged
   and how many entries before the damage are valid (opcode 1158, 8 bytes
   big-endian). No answer is awaited and the send's result is not looked at.
   -1 without a message when no transport handle can be bound, else 0. */
int plog_notify_corrupt(uint32_t file_type, uint32_t valid_entries) noexcept;

namespace plog
{

/* The time window of a show: seconds since the epoch (0 when absent) and the
   mode, 0 no bound, 1 start only, 2 end only, 3 both. */
struct TimeWindow {
    time_t t_start;
    time_t t_end;
    int32_t mode;
};

/* Parses the optional "mm/dd/yy-HH:MM:SS" strings as local time through one
   broken-down time record (cleared once, so its daylight-saving flag carries
   from the first conversion to the second). false after the start or end
   message when a string has another form. */
bool parse_window(const char *start_time, const char *end_time, TimeWindow &out) noexcept;

/* The lengths index of an open ring file with ctx.count entries: every
   payload length, oldest first, and index_pos for the backward walk (a single
   entry gets the length 20 and index_pos 0). 0, or -1 after its message with
   no array left behind; nothing is allocated when count is 0. */
int build_lengths_index(plog_file_ctx_t &ctx) noexcept;
/* The lengths index's last step, once every length is recorded: the single
   entry's 20 and index_pos. */
void finish_lengths_index(plog_file_ctx_t &ctx) noexcept;

/* The show of one file type: the window from the time strings, the open
   with its notice and re-open, then the file's display. 0 or -1. */
int show_file_type(const char *start_time, const char *end_time, ShowRequest &req) noexcept;

/* Whether the driver builds the walk index (on unless a test compares the
   indexed walks with the literal ones). */
void use_walk_index(bool on) noexcept;

/* What a show takes from the scan of its file's open (store/plog_store.h),
   or from a pass of its own: the walk index, the lengths index and the
   pre-scan's table, all from that one pass when the ring is wholly sound.
   The only builder of those tables in one pass. */
class ShowPass final : public RingScanSink
{
  public:
    explicit ShowPass(const ShowRequest &req) noexcept
        : want_table_(req.uuid == 0 || req.data_type == 0), uuid_filter_(req.uuid)
    {
    }
    ~ShowPass();
    ShowPass(const ShowPass &) = delete;
    ShowPass &operator=(const ShowPass &) = delete;

    void restart(const uint8_t *base, uint64_t size) noexcept override;
    void entry(const RingEntry &e) noexcept override;
    /* A pass of its own over the image an open context holds, for a show
       whose open fed no ShowPass: true when it reached the ring's end. */
    bool scan(const plog_file_ctx_t &ctx) noexcept;

    /* After a successful open on the image last scanned: the lengths index
       into ctx, the table into per_uuid (when the request has one) and the
       index ready, exactly as the separate scans make them; false (nothing
       handed over) when the ring is empty or not wholly sound. */
    bool adopt(plog_file_ctx_t &ctx, uint16_t (&per_uuid)[PLOG_UUID_SLOTS]) noexcept;
    WalkIndex &index() noexcept { return index_; }

  private:
    const bool want_table_;
    const uint16_t uuid_filter_;
    bool ok_ = false;
    uint16_t *lengths_ = nullptr;
    uint64_t recorded_ = 0;
    uint64_t capacity_ = 0;
    uint16_t table_[PLOG_UUID_SLOTS] = {};
    WalkIndex index_;
};

/* Shows a ring file that ctx holds open (any file type but 85, 86, 87 and
   89): the pre-scan with its one notice and re-open, the lengths index, and
   one walk per uuid and data type, the first three from the open's scan when
   `pass` fed on it. ctx is closed on every path. 0 or -1. */
int show_ring_file(plog_file_ctx_t &ctx, const ShowRequest &req, ShowPass *pass = nullptr) noexcept;

} // namespace plog

#endif
