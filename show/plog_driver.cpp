/*
 * plog_show_file_type: shows the persistent log file of one file type.
 *
 * Order of one show:
 *  1. The time strings become a window (one broken-down time record serves
 *     both, so its daylight-saving flag carries from the first to the second).
 *  2. The file is opened; a damaged ring file is reported to the daemon and
 *     opened once more.
 *  3. The transceiver, card history and memory files go to their displays.
 *  4. Every other file: a pre-scan (a failure is reported once more and the
 *     file re-opened), the lengths index, the walk index (unless the ring
 *     could make a literal walk meet damage), then one walk per uuid and
 *     data type in ascending order, with the global header re-checked and
 *     the cursors rewound to the newest entry between walks. On a wholly
 *     sound ring the three scans are one pass, with the same results.
 * A damaged ring file is thus reported at most twice per call. Every path
 * that opened the file closes it.
 */
#include "show/plog_driver.h"
#include "show/plog_walk_index.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/plog_bytes.h"
#include "base/plog_time.h"
#include "platform/plog_rtq.h"
#include "platform/plog_wire.h"
#include "show/plog_print.h"
#include "store/plog_layout.h"
#include "store/plog_ring_cursor.h"
#include "store/plog_store.h"

namespace
{

/* Closes the context when the show leaves, on whichever path; closing is
   idempotent, so an explicit close before a re-open does no harm. */
class CtxCloser
{
  public:
    explicit CtxCloser(plog_file_ctx_t &ctx) : ctx_(ctx) {}
    ~CtxCloser() { plog_file_close(&ctx_); }
    CtxCloser(const CtxCloser &) = delete;
    CtxCloser &operator=(const CtxCloser &) = delete;

  private:
    plog_file_ctx_t &ctx_;
};

std::atomic<bool> g_use_walk_index{true};

void clear_ctx(plog_file_ctx_t &ctx) noexcept
{
    std::memset(&ctx, 0, sizeof ctx);
}

/* The cursors of the next walk: the newest entry found at open time, or no
   position for an empty ring (newest_off 0 is never an entry). */
void rewind_cursors(plog_file_ctx_t &ctx) noexcept
{
    ctx.next_type = 0;
    ctx.cursor = ctx.current = ctx.newest_off != 0 ? ctx.base + ctx.newest_off : nullptr;
    ctx.index_pos = ctx.count == 1 ? 0 : static_cast<int32_t>(ctx.count - 2);
}

/* Walks one uuid: once with the given data type, or (without a data type
   filter) again with each next larger data type the walker reports. */
int walk_uuid(plog_file_ctx_t &ctx, const plog::ShowRequest &req, uint16_t uuid,
              uint16_t first_type, const plog::WalkIndex *index, bool &limit_reached) noexcept
{
    uint16_t cur_type = first_type;
    bool rewound = true; /* the index serves only a walk from the newest entry */
    /* The next data type only grows while the header holds; the count is a
       backstop for a header that keeps failing between walks. */
    for (uint32_t walks = 0; walks <= 0xFFFF; ++walks) {
        const uint16_t walked = cur_type;
        plog::WalkKey key{uuid, cur_type};
        if (plog::walk_entries(req, key, ctx, rewound ? index : nullptr) != 0)
            return -1;
        cur_type = key.data_type;
        if (req.entry_limit != 0 && plog_entry_count == 0) {
            limit_reached = true;
            return 0;
        }
        /* The file's own header, not the image's: the file may have been
           damaged since it was read. */
        rewound = ctx.log_fd != 0 ? plog::live_ring_header_sound(ctx.log_fd)
                                  : plog::ring_header_sound(ctx.base);
        if (rewound)
            rewind_cursors(ctx);
        else
            puts("Persistent log file is corrupt.");
        if (req.data_type != 0)
            return 0;
        if (cur_type == 0 || cur_type == walked)
            return 0;
    }
    return 0;
}

} // namespace

namespace plog
{

void use_walk_index(bool on) noexcept
{
    g_use_walk_index.store(on, std::memory_order_relaxed);
}

void finish_lengths_index(plog_file_ctx_t &ctx) noexcept
{
    if (ctx.count == 1) {
        ctx.lengths[0] = 20;
        ctx.index_pos = 0;
    } else {
        ctx.index_pos = static_cast<int32_t>(ctx.count - 2);
    }
}

int build_lengths_index(plog_file_ctx_t &ctx) noexcept
{
    if (ctx.count == 0)
        return 0;
    ctx.lengths = static_cast<uint16_t *>(malloc(sizeof(uint16_t) * size_t{ctx.count}));
    if (ctx.lengths == nullptr) {
        puts("Malloc failure.");
        return -1;
    }
    ctx.scan_mode = 2;
    uint32_t passed = 0;
    if (plog_scan_entries(&ctx, 0, nullptr, &passed) != 0) {
        puts("File Parse Error during data initialization.");
        free(ctx.lengths);
        ctx.lengths = nullptr;
        ctx.scan_mode = 0;
        return -1;
    }
    ctx.scan_mode = 0;
    finish_lengths_index(ctx);
    return 0;
}

bool parse_window(const char *start_time, const char *end_time, TimeWindow &out) noexcept
{
    struct tm tm;
    std::memset(&tm, 0, sizeof tm);
    out = TimeWindow{0, 0, 0};
    if (start_time != nullptr &&
        !plog::parse_window_bound(
            start_time, tm, "Start time string is wrong. The correct format is mm/dd/yy-HH:MM:SS",
            out.t_start))
        return false;
    if (end_time != nullptr &&
        !plog::parse_window_bound(
            end_time, tm, "End time string is wrong. The correct format is mm/dd/yy-HH:MM:SS",
            out.t_end))
        return false;
    out.mode = plog::window_mode(start_time, end_time);
    return true;
}

} // namespace plog

int plog_notify_corrupt(uint32_t file_type, uint32_t valid_entries) noexcept
{
    const int handle = rtq_bind(plog::kRtqKindShow, plog::kRtqEphemeralSap, plog::kRtqBindParams,
                                plog::kRtqNameShow);
    if (handle < 0)
        return -1;
    const plog::wire::CorruptNotice notice = plog::wire::corrupt_notice(file_type, valid_entries);
    /* The daemon may not be listening; the show goes on either way. */
    (void)rtq_send(handle, &plog::kDaemonAddr, PLOG_OPC_CORRUPT_FILE, &notice, sizeof notice,
                   nullptr, 0, nullptr);
    rtq_unbind(handle, 0);
    return 0;
}

namespace plog
{

/* The separate scans of a show, for a ring that the one pass does not
   serve: the pre-scan (a failure is reported once and the file re-opened),
   the lengths index, the table of first data types. 0, or -1 after the
   message. */
int show_ring_scans(plog_file_ctx_t &ctx, const ShowRequest &req,
                    uint16_t (&per_uuid)[PLOG_UUID_SLOTS]) noexcept
{
    const uint16_t file_type = req.file_type;
    bool table_filled = false; /* by a pre-scan of the image that is walked */
    if (req.uuid == 0 || req.data_type == 0) {
        uint32_t passed = 0;
        table_filled = plog_scan_entries(&ctx, req.uuid, per_uuid, &passed) == 0;
        if (!table_filled) {
            plog_file_close(&ctx);
            (void)plog_notify_corrupt(file_type, passed);
            clear_ctx(ctx);
            if (plog_file_open(&ctx, file_type) != 0)
                return -1;
        }
    }

    if (build_lengths_index(ctx) != 0)
        return -1;

    if (req.uuid != 0 && req.data_type != 0) {
        if (req.uuid <= PLOG_UUID_MAX)
            per_uuid[req.uuid] = req.data_type;
    } else if (!table_filled) {
        /* What this scan records is shown even when it stops at damage. The
           image does not change once read, so a pre-scan that passed the
           whole ring has recorded the same already. */
        uint32_t passed = 0;
        (void)plog_scan_entries(&ctx, req.uuid, per_uuid, &passed);
    }
    return 0;
}

void ShowPass::restart(const uint8_t *base, uint64_t size) noexcept
{
    free(lengths_);
    recorded_ = 0;
    capacity_ = size / kEntryHeaderSize + 1; /* the most entries a walk yields */
    lengths_ = static_cast<uint16_t *>(malloc(sizeof(uint16_t) * capacity_));
    ok_ = lengths_ != nullptr;
    std::memset(table_, 0, sizeof table_);
    index_.begin(base, size);
}

void ShowPass::entry(const RingEntry &e) noexcept
{
    if (!ok_)
        return;
    try {
        ok_ = index_.add(e) && recorded_ < capacity_;
    } catch (...) {
        ok_ = false;
    }
    if (!ok_)
        return;
    lengths_[recorded_++] = e.hdr.length;
    if (want_table_)
        note_first_data_type(table_, uuid_filter_, e.hdr.uuid, e.hdr.data_type);
}

bool ShowPass::scan(const plog_file_ctx_t &ctx) noexcept
{
    restart(ctx.base, ctx.size);
    if (ctx.base == nullptr || ctx.count == 0 || !ring_header_sound(ctx.base))
        return false;
    /* The rules of the literal walk, which the index stands in for. */
    RingCursor walk(ctx.base, ctx.size, RingRules{false, true, true, true});
    RingEntry e;
    while (walk.next(e))
        entry(e);
    return walk.stop() == RingStop::end;
}

bool ShowPass::adopt(plog_file_ctx_t &ctx, uint16_t (&per_uuid)[PLOG_UUID_SLOTS]) noexcept
{
    if (!ok_ || ctx.count == 0 || ctx.lengths != nullptr || recorded_ != ctx.count)
        return false;
    bool ended = false;
    try {
        ended = index_.end(ctx);
    } catch (...) {
        ended = false;
    }
    if (!ended)
        return false;
    ctx.lengths = lengths_;
    lengths_ = nullptr;
    finish_lengths_index(ctx);
    if (want_table_)
        std::memcpy(per_uuid, table_, sizeof table_);
    return true;
}

ShowPass::~ShowPass()
{
    free(lengths_);
}

int show_ring_file(plog_file_ctx_t &ctx, const ShowRequest &req, ShowPass *pass) noexcept
{
    CtxCloser closer(ctx);
    uint16_t per_uuid[PLOG_UUID_SLOTS] = {};

    /* A sound ring takes one pass (the open's, when it fed a ShowPass, or
       one of its own); any other the separate scans below. */
    ShowPass own(req);
    ShowPass &one = pass != nullptr ? *pass : own;
    plog::WalkIndex &index = one.index();
    const bool use_index = g_use_walk_index.load(std::memory_order_relaxed);
    bool indexed = use_index && (pass != nullptr || own.scan(ctx)) && one.adopt(ctx, per_uuid);
    if (indexed) {
        if (req.uuid != 0 && req.data_type != 0 && req.uuid <= PLOG_UUID_MAX)
            per_uuid[req.uuid] = req.data_type;
    } else {
        if (show_ring_scans(ctx, req, per_uuid) != 0)
            return -1;
        /* One more pass over the ring, so that each walk visits only its
           own entries; without it (damage, no memory) every walk is
           literal. */
        try {
            indexed = use_index && index.build(ctx);
        } catch (...) {
            indexed = false;
        }
    }

    uint32_t first = 1;
    uint32_t last = PLOG_UUID_MAX;
    if (req.uuid != 0) {
        if (req.uuid > PLOG_UUID_MAX)
            return 0;
        first = last = req.uuid;
    }
    /* The indexed walks' text entries go out in blocks (each walk flushes
       its own before it returns). */
    TextBlock block;
    ShowRequest walk_req = req;
    walk_req.text_block = &block;
    for (uint32_t u = first; u <= last; ++u) {
        if (per_uuid[u] == 0)
            continue;
        bool limit_reached = false;
        if (walk_uuid(ctx, walk_req, static_cast<uint16_t>(u), per_uuid[u],
                      indexed ? &index : nullptr, limit_reached) != 0)
            return -1;
        if (limit_reached)
            break;
    }
    return 0;
}

} // namespace plog

namespace plog
{

int show_file_type(const char *start_time, const char *end_time, ShowRequest &req) noexcept
{
    const plog::ShowZone zone;

    plog_file_ctx_t ctx;
    clear_ctx(ctx);
    plog::TimeWindow window{};
    if (!plog::parse_window(start_time, end_time, window))
        return -1;
    req.t_start = static_cast<uint32_t>(window.t_start);
    req.t_end = static_cast<uint32_t>(window.t_end);
    req.mode = window.mode;

    const uint16_t ft = req.file_type;
    /* A ring file shown by the walks takes its tables from the open's scan. */
    const bool walked = ft != PLOG_FT_TRANSCEIVER && ft != PLOG_FT_FIRST_POWER_ON &&
                        ft != PLOG_FT_BOOT_HISTORY && ft != PLOG_FT_MEMORY;
    ShowPass pass(req);
    ShowPass *sink = walked ? &pass : nullptr;
    if (plog::file_open_scanned(&ctx, ft, sink) != 0) {
        if (ctx.corrupt == 0 && ctx.count == 0)
            return -1;
        (void)plog_notify_corrupt(ft, ctx.count);
        clear_ctx(ctx);
        if (plog::file_open_scanned(&ctx, ft, sink) != 0)
            return -1;
    }

    int rc = 0;
    switch (ft) {
    case PLOG_FT_TRANSCEIVER:
        rc = plog_hwlog_show_file_type(
            &ctx, PLOG_FT_TRANSCEIVER, static_cast<int32_t>(window.t_start),
            static_cast<int32_t>(window.t_end), window.mode, req.card_info);
        break;
    case PLOG_FT_FIRST_POWER_ON:
    case PLOG_FT_BOOT_HISTORY:
        rc = plog_card_history_show_file_type(&ctx, ft, req.card_info);
        break;
    case PLOG_FT_MEMORY:
        rc = plog_memory_show_file_type(&ctx, PLOG_FT_MEMORY, req.card_info);
        break;
    default:
        return show_ring_file(ctx, req, sink);
    }
    plog_file_close(&ctx);
    return rc == -1 ? -1 : 0;
}

} // namespace plog

extern "C" PLOG_API int plog_show_file_type(const char *start_time, const char *end_time,
                                            const uint16_t *file_type,
                                            const plog_card_info_t *card_info, int fd,
                                            const uint16_t *uuid, const uint16_t *data_type,
                                            const uint8_t *tag,
                                            const uint32_t *entry_limit) noexcept
{
    if (file_type == nullptr)
        return -1;
    plog::ShowRequest req;
    req.file_type = *file_type;
    req.card_info = card_info;
    req.fd = fd;
    req.uuid = uuid != nullptr ? *uuid : uint16_t{0};
    req.data_type = data_type != nullptr ? *data_type : uint16_t{0};
    req.tag = tag != nullptr ? *tag : uint8_t{0};
    req.entry_limit = entry_limit != nullptr ? *entry_limit : 0;
    return plog::show_file_type(start_time, end_time, req);
}
