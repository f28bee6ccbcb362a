/*
 * Opening, validating, indexing and closing one persistent log file.
 *
 * Ring files (every file type but the transceiver log):
 *  1. The file is at least 40 bytes (a global header and one entry header)
 *     and at most its file type's registry maximum.
 *  2. The global header carries the magic "plog" and passes the seal.
 *  3. write_off is not greater than the file size.
 *  4. Forward order starts at oldest_off; the successor of the entry at p is
 *     p + 20 + length, or 20 when that lies at or past wrap_off; the entry
 *     whose successor equals write_off is the newest. oldest_off equal to
 *     write_off is an empty ring.
 *  5. An entry header at p is read only when p + 20 < size, and every header
 *     visited passes its seal.
 *  6. A forward scan visits at most one entry per 20 bytes of file: a damaged
 *     ring whose offsets cycle without meeting write_off fails instead of
 *     spinning.
 *
 * Hardware log files (the transceiver log): at least 102 bytes, a sealed
 * 42-byte global header, and inst_count sealed instance blocks that lie
 * wholly inside the file.
 *
 * The file is opened first and its size taken from that descriptor; the
 * bytes are read into a private image (store/plog_file_image.h), which a
 * ring file's open settles against a writer appending meanwhile
 * (store/plog_ring_cursor.h). Rules 4 to 6 are the ring cursor's, with the
 * show's rules.
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "store/plog_file_image.h"
#include "store/plog_layout.h"
#include "store/plog_ring_cursor.h"
#include "store/plog_store.h"

namespace
{

int scan_ring(plog_file_ctx_t *ctx, uint16_t uuid_filter, uint16_t *per_uuid, uint32_t *passed,
              plog::RingScanSink *sink) noexcept;

void print_map_failure(int err) noexcept
{
    printf("Mapping of the persistent log file failed. Error %s.\n", strerror(err));
}

/* The size checks of a file whose open may not read more than `max_size`
   bytes: at least `min_size`, at most the maximum; false after the
   message. */
bool size_fits(const char *path, uint64_t size, uint64_t min_size, uint32_t max_size) noexcept
{
    if (size < min_size) {
        puts("Persistent log file too small or corrupt.");
        return false;
    }
    if (size > max_size) {
        printf("Persistent log file '%s' exceeded max size '%d'. File size = '%d' and corrupted. "
               "Workaround: clear logging onboard\n",
               path, static_cast<int>(max_size),
               static_cast<int>(std::min<uint64_t>(size, INT32_MAX)));
        return false;
    }
    return true;
}

int open_hwlog(plog_file_ctx_t *ctx, const plog_file_info_t *row) noexcept
{
    plog::FileImage file;
    switch (file.open(ctx->path)) {
    case plog::FileImage::Fail::none:
        break;
    case plog::FileImage::Fail::absent:
        printf("No data present in %s.\n", ctx->path);
        return -1;
    default:
        printf("Cannot open persistent log file. Error: %s.\n", strerror(file.errno_value()));
        return -1;
    }
    /* Checked before the read, so that no more than the registry's maximum
       is ever copied; and again after it, for a file changed meanwhile. */
    if (!size_fits(ctx->path, file.size(), plog::kHwlogMinSize, row->max_size))
        return -1;
    if (file.load(row->max_size) != plog::FileImage::Fail::none) {
        print_map_failure(file.errno_value());
        return -1;
    }
    if (!size_fits(ctx->path, file.size(), plog::kHwlogMinSize, row->max_size) ||
        file.data() == nullptr)
        return -1;
    file.hand_to(*ctx);
    if (!plog_seal_ok(ctx->base, plog::kHwlogGheaderWords)) {
        plog_file_close(ctx);
        puts("Persistent log file gheader corrupt.");
        return -1;
    }
    const plog::HwlogHeader h = plog::load_hwlog_header(ctx->base);
    if (plog::hwlog_block_off(h, h.inst_count) > ctx->size) {
        /* The instance table would reach past the end of the file. */
        puts("Persistent log file instance table exceeds the file size.");
        plog_file_close(ctx);
        return -1;
    }
    for (uint32_t k = 0; k < h.inst_count; ++k) {
        if (!plog_seal_ok(ctx->base + plog::hwlog_block_off(h, k), plog::kInstHeaderWords)) {
            puts("Persistent log file instance header corrupt .");
            plog_file_close(ctx);
            return -1;
        }
    }
    return 0;
}

/* One open of a ring file: 0 when open and indexed, 1 when the index scan
   failed (ctx closed, count set), -1 after a failure's message. */
int open_ring_once(plog_file_ctx_t *ctx, const plog_file_info_t *row,
                   plog::RingScanSink *sink) noexcept
{
    ctx->count = 0;
    ctx->lengths = nullptr;
    ctx->corrupt = 0;
    plog::FileImage file;
    if (!plog::open_ring_image(file, ctx->path, row->max_size))
        return -1;
    file.hand_to(*ctx);
    if (!plog::ring_header_sound(ctx->base)) {
        ctx->corrupt = 1;
        plog_file_close(ctx);
        puts("Persistent log file is corrupt.");
        return -1;
    }
    ctx->scan_mode = 1;
    ctx->index_pos = 0;
    uint32_t passed = 0;
    if (sink != nullptr)
        sink->restart(ctx->base, ctx->size);
    if (scan_ring(ctx, 0, nullptr, &passed, sink) == 0) {
        ctx->cursor = ctx->current = ctx->newest_off != 0 ? ctx->base + ctx->newest_off : nullptr;
        ctx->scan_mode = 0;
        ctx->count = passed;
        return 0;
    }
    ctx->cursor = ctx->current = ctx->base;
    ctx->scan_mode = 0;
    ctx->count = passed;
    plog_file_close(ctx);
    return 1;
}

int open_ring(plog_file_ctx_t *ctx, const plog_file_info_t *row, plog::RingScanSink *sink) noexcept
{
    /* The image is settled against a writer, so damage found in it is the
       file's own; it is still read again a few times before it counts, in
       case a writer keeps to another order than plogd's. */
    for (unsigned attempt = 0;; ++attempt) {
        const int rc = open_ring_once(ctx, row, sink);
        if (rc <= 0 || attempt + 1 >= plog::kSettleAttempts)
            return rc == 0 ? 0 : -1;
        plog::settle_pause(attempt);
    }
}

} // namespace

bool plog::open_ring_image(FileImage &file, const char *path, uint32_t max_size,
                           TrimImage trim) noexcept
{
    switch (file.open(path)) {
    case FileImage::Fail::none:
        break;
    case FileImage::Fail::absent:
        return false;
    default:
        printf("Cannot open system health persistent log file. Error: %s.\n",
               strerror(file.errno_value()));
        return false;
    }
    /* The size from the descriptor decides before anything is read, so a
       file larger than its type allows (a sparse one of gigabytes) is never
       copied; the image read is checked again, for a file changed
       meanwhile. */
    if (!size_fits(path, file.size(), kRingMinSize, max_size))
        return false;
    (void)posix_fadvise(file.fd(), 0, 0, POSIX_FADV_RANDOM);
    if (settle_ring_image(file, max_size, trim) != FileImage::Fail::none) {
        print_map_failure(file.errno_value());
        return false;
    }
    if (!size_fits(path, file.size(), kRingMinSize, max_size))
        return false;
    if (file.data() == nullptr) {
        puts("Persistent log file too small or corrupt.");
        return false;
    }
    return true;
}

int plog_file_open(plog_file_ctx_t *ctx, uint32_t file_type) noexcept
{
    return plog::file_open_scanned(ctx, file_type, nullptr);
}

int plog::file_open_scanned(plog_file_ctx_t *ctx, uint32_t file_type, RingScanSink *sink) noexcept
{
    if (ctx == nullptr || file_type > PLOG_FILE_TYPE_MAX)
        return -1;
    const plog_file_info_t *row = plog_get_filename(file_type);
    if (row == nullptr)
        return -1;
    plog_store_path(ctx->path, row->file_name);
    if (file_type == PLOG_FT_TRANSCEIVER)
        return open_hwlog(ctx, row);
    return open_ring(ctx, row, sink);
}

int plog_scan_entries(plog_file_ctx_t *ctx, uint16_t uuid_filter, uint16_t *per_uuid,
                      uint32_t *passed) noexcept
{
    return scan_ring(ctx, uuid_filter, per_uuid, passed, nullptr);
}

namespace
{

int scan_ring(plog_file_ctx_t *ctx, uint16_t uuid_filter, uint16_t *per_uuid, uint32_t *passed,
              plog::RingScanSink *sink) noexcept
{
    uint32_t scratch = 0;
    uint32_t &stored = passed != nullptr ? *passed : scratch;
    stored = 0;
    if (ctx == nullptr || ctx->base == nullptr || ctx->size < plog::kGheaderSize)
        return -1;
    plog::RingCursor walk(ctx->base, ctx->size, plog::kShowRules);
    if (!walk.header_ok())
        return -1;
    if (walk.empty()) {
        if (ctx->scan_mode == 1)
            ctx->newest_off = 0; /* no newest entry: cursors read as no position */
        return 0;
    }
    uint32_t recorded = 0;
    uint32_t newest = 0;
    plog::RingEntry e;
    while (walk.next(e)) {
        if (ctx->scan_mode == 2 && ctx->lengths != nullptr) {
            if (recorded >= ctx->count) {
                puts("Parsing Error going past index. ");
                stored = 0;
                return -1;
            }
            ctx->lengths[recorded++] = e.hdr.length;
        }
        if (per_uuid != nullptr)
            plog::note_first_data_type(per_uuid, uuid_filter, e.hdr.uuid, e.hdr.data_type);
        if (sink != nullptr)
            sink->entry(e);
        newest = e.pos;
    }
    stored = walk.passed();
    if (walk.stop() != plog::RingStop::end)
        return -1;
    if (ctx->scan_mode == 1)
        ctx->newest_off = newest;
    return 0;
}

} // namespace

int plog_file_close(plog_file_ctx_t *ctx) noexcept
{
    if (ctx == nullptr)
        return 0;
    free(ctx->lengths);
    ctx->lengths = nullptr;
    plog::release_image(ctx->base, ctx->size, ctx->log_fd);
    return 0;
}
