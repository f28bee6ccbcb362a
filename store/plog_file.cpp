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
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "store/plog_layout.h"
#include "store/plog_store.h"

namespace {

/* Maps the whole file read-only and private; nullptr on failure. */
const uint8_t *map_file(int fd, uint32_t size) noexcept
{
    void *p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    return p == MAP_FAILED ? nullptr : static_cast<const uint8_t *>(p);
}

int open_hwlog(plog_file_ctx_t *ctx) noexcept
{
    struct stat st {};
    if (stat(ctx->path, &st) != 0) {
        printf("No data present in %s.\n", ctx->path);
        return -1;
    }
    if (st.st_size <= plog::kHwlogMinSize - 1) {
        puts("Persistent log file too small or corrupt.");
        return -1;
    }
    if (st.st_size > INT32_MAX) {
        puts("Persistent log file too small or corrupt.");
        return -1;
    }
    const int fd = plog_open_read_only(ctx->path);
    if (fd < 0) {
        printf("Cannot open persistent log file. Error: %s.\n", strerror(errno));
        return -1;
    }
    ctx->log_fd = fd;
    ctx->size = static_cast<uint32_t>(st.st_size);
    ctx->base = map_file(fd, ctx->size);
    if (ctx->base == nullptr) {
        const int err = errno;
        close(fd);
        ctx->log_fd = 0;
        printf("Mapping of the persistent log file failed. Error %s.\n", strerror(err));
        return -1;
    }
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

int open_ring(plog_file_ctx_t *ctx, const plog_file_info_t *row) noexcept
{
    ctx->count = 0;
    ctx->lengths = nullptr;
    ctx->corrupt = 0;
    struct stat st {};
    if (stat(ctx->path, &st) != 0)
        return -1;
    if (st.st_size <= plog::kRingMinSize - 1) {
        puts("Persistent log file too small or corrupt.");
        return -1;
    }
    if (st.st_size > static_cast<off_t>(row->max_size)) {
        printf("Persistent log file '%s' exceeded max size '%d'. File size = '%d' and corrupted. "
               "Workaround: clear logging onboard\n",
               ctx->path, static_cast<int>(row->max_size),
               static_cast<int>(std::min<off_t>(st.st_size, INT32_MAX)));
        return -1;
    }
    ctx->size = static_cast<uint32_t>(st.st_size);
    const int fd = plog_open_read_only(ctx->path);
    if (fd < 0) {
        printf("Cannot open system health persistent log file. Error: %s.\n", strerror(errno));
        return -1;
    }
    ctx->log_fd = fd;
    (void)posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    ctx->base = map_file(fd, ctx->size);
    if (ctx->base == nullptr) {
        const int err = errno;
        close(fd);
        ctx->log_fd = 0;
        printf("Mapping of the persistent log file failed. Error %s.\n", strerror(err));
        return -1;
    }
    if (!plog::ring_header_sound(ctx->base)) {
        ctx->corrupt = 1;
        plog_file_close(ctx);
        puts("Persistent log file is corrupt.");
        return -1;
    }
    ctx->scan_mode = 1;
    ctx->index_pos = 0;
    uint32_t passed = 0;
    if (plog_scan_entries(ctx, 0, nullptr, &passed) == 0) {
        ctx->cursor = ctx->current = ctx->newest_off != 0 ? ctx->base + ctx->newest_off : nullptr;
        ctx->scan_mode = 0;
        ctx->count = passed;
        return 0;
    }
    ctx->cursor = ctx->current = ctx->base;
    ctx->scan_mode = 0;
    ctx->count = passed;
    plog_file_close(ctx);
    return -1;
}

} // namespace

int plog_file_open(plog_file_ctx_t *ctx, uint32_t file_type) noexcept
{
    if (ctx == nullptr || file_type > PLOG_FILE_TYPE_MAX)
        return -1;
    const plog_file_info_t *row = plog_get_filename(file_type);
    if (row == nullptr)
        return -1;
    plog_store_path(ctx->path, row->file_name);
    if (file_type == PLOG_FT_TRANSCEIVER)
        return open_hwlog(ctx);
    return open_ring(ctx, row);
}

int plog_scan_entries(plog_file_ctx_t *ctx, uint16_t uuid_filter, uint16_t *per_uuid,
                      uint32_t *passed) noexcept
{
    uint32_t scratch = 0;
    uint32_t &stored = passed != nullptr ? *passed : scratch;
    stored = 0;
    if (ctx == nullptr || ctx->base == nullptr || ctx->size < plog::kGheaderSize)
        return -1;
    const plog::RingHeader g = plog::load_ring_header(ctx->base);
    if (g.write_off > ctx->size)
        return -1;
    uint32_t p = g.oldest_off;
    if (p == g.write_off) {
        if (ctx->scan_mode == 1)
            ctx->newest_off = 0; /* no newest entry: cursors read as no position */
        return 0;
    }
    if (!plog::entry_header_in_file(p, ctx->size))
        return -1;
    const uint32_t bound = ctx->size / plog::kEntryHeaderSize;
    uint32_t n = 0;
    uint32_t recorded = 0;
    for (;;) {
        const uint8_t *hdr = ctx->base + p;
        if (!plog_seal_ok(hdr, plog::kEntryHeaderWords)) {
            stored = n;
            return -1;
        }
        const plog::EntryHeader e = plog::load_entry_header(hdr);
        if (ctx->scan_mode == 2 && ctx->lengths != nullptr) {
            if (recorded >= ctx->count) {
                puts("Parsing Error going past index. ");
                stored = 0;
                return -1;
            }
            ctx->lengths[recorded++] = e.length;
        }
        if (per_uuid != nullptr && e.uuid <= PLOG_UUID_MAX &&
            (uuid_filter == 0 || uuid_filter == e.uuid)) {
            uint16_t &slot = per_uuid[e.uuid];
            if (slot == 0 || slot > e.data_type)
                slot = e.data_type;
        }
        const uint32_t next = plog::ring_successor(p, e.length, g.wrap_off);
        ++n;
        if (next == g.write_off) {
            if (ctx->scan_mode == 1)
                ctx->newest_off = p;
            stored = n;
            return 0;
        }
        if (!plog::entry_header_in_file(next, ctx->size) || n > bound) {
            stored = n;
            return -1;
        }
        p = next;
    }
}

int plog_file_close(plog_file_ctx_t *ctx) noexcept
{
    if (ctx == nullptr)
        return 0;
    free(ctx->lengths);
    ctx->lengths = nullptr;
    if (ctx->base != nullptr) {
        if (munmap(const_cast<uint8_t *>(ctx->base), ctx->size) != 0)
            printf("WARNING: Unmapping persistent log file failed. ERROR: %s.\n", strerror(errno));
        ctx->base = nullptr;
    }
    if (ctx->log_fd != 0) {
        if (close(ctx->log_fd) != 0)
            printf("Cannot close system health persistent log file Error: %s.\n", strerror(errno));
        ctx->log_fd = 0;
    }
    return 0;
}

int plog_open_read_only(const char *path) noexcept
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd == 0) {
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
        const int saved = errno;
        close(fd);
        errno = saved;
        fd = moved;
    }
    return fd;
}
