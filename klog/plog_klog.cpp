/*
 * klog_show_file_type: shows a kernel log file ("kernel.log", "kernel_big.log").
 *
 * Kernel log rules:
 *  1. The file is at least 40 bytes; the 20-byte global header carries the
 *     magic "plog" and passes the seal.
 *  2. oldest_off equal to write_off is an empty ring. Otherwise wrap_off (the
 *     ring end), oldest_off and write_off lie within the mapped file, or the
 *     file is refused as corrupt before any entry is read.
 *  3. The data area is [20, wrap_off). Entries (a sealed 20-byte header with
 *     a 32-bit payload length, then the payload) follow each other without
 *     gaps; a header or payload that reaches the ring end continues at 20.
 *  4. A chunk is never longer than the ring end, nor longer than the data
 *     area (it would overlap itself); both are refused before anything is
 *     allocated for it, so a damaged length never costs more than the file.
 *  5. The walk runs from oldest_off until the read offset meets write_off,
 *     re-reading wrap_off and write_off from the image after every entry.
 *     The entries of a sound ring take less than the data area between
 *     them, so a walk whose entries would add up to more than one pass over
 *     the data area is a damaged ring and stops before it shows an entry a
 *     second time: the cost of a damaged file is linear in its size.
 *
 * The file, at most its file type's registry maximum, is read into a
 * private image (store/plog_file_image.h) and settled against a writer by
 * the kernel log's own settle step (these rules, through the ring's settle
 * loop), so that a file truncated or rewritten during the show can neither
 * fault the process nor show a torn entry.
 */
#include "klog/plog_klog.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>

#include "base/plog_bytes.h"
#include "base/plog_fd.h"
#include "base/plog_seal.h"
#include "base/plog_time.h"
#include "plog_err_msg.h"
#include "store/plog_file_image.h"
#include "store/plog_layout.h"
#include "store/plog_ring_cursor.h"
#include "store/plog_store.h"

namespace
{

using Chunk = std::unique_ptr<uint8_t, plog::FreeDeleter>;

/* A bound through the shared parse, each into a cleared broken-down time
   of its own (the driver's two share one). */
bool parse_bound(const char *text, const char *message, time_t &out) noexcept
{
    struct tm tm;
    std::memset(&tm, 0, sizeof tm);
    return plog::parse_window_bound(text, tm, message, out);
}

/* Both bounds inclusive; the microseconds take no part. */
bool in_window(int mode, time_t t_start, time_t t_end, uint32_t sec) noexcept
{
    return plog::time_in_window(static_cast<time_t>(sec), t_start, t_end, mode);
}

/* The ring offsets of the header lie within the image. */
bool offsets_in_file(const plog::RingHeader &g, size_t length) noexcept
{
    return g.wrap_off <= length && g.oldest_off <= length && g.write_off <= length;
}

} // namespace

namespace
{

/* Why a chunk cannot be taken. */
enum class ChunkFail { none, longer_than_ring, longer_than_area, below_area, beyond_end };

/* The chunk's length against the ring (rule 4), before anything is taken
   for it; `limit` receives the bound it broke. */
ChunkFail chunk_length_fits(uint32_t ring_end, uint32_t size, uint32_t &limit) noexcept
{
    limit = ring_end;
    if (size > ring_end)
        return ChunkFail::longer_than_ring;
    /* A chunk longer than the data area would have to overlap itself. */
    limit = ring_end > PLOG_DATA_OFF ? ring_end - PLOG_DATA_OFF : 0;
    return size > limit ? ChunkFail::longer_than_area : ChunkFail::none;
}

/* Copies the chunk of `size` bytes at offset of the ring [20, ring_end) of
   base into out (when out is given) and advances offset past it; the one
   walk of the kernel log layout, for the reader and its settle step. */
ChunkFail take_chunk(const uint8_t *base, uint32_t &offset, uint32_t ring_end, uint32_t size,
                     uint8_t *out) noexcept
{
    uint32_t limit = 0;
    if (const ChunkFail f = chunk_length_fits(ring_end, size, limit); f != ChunkFail::none)
        return f;
    if (offset < PLOG_DATA_OFF)
        return ChunkFail::below_area;
    if (const uint8_t *whole = plog::range_at(base, ring_end, offset, size)) {
        if (out != nullptr && size != 0)
            std::memcpy(out, whole, size);
        offset += size;
        return ChunkFail::none;
    }
    if (offset > ring_end)
        return ChunkFail::beyond_end;
    /* The chunk reaches the ring end: its rest continues at offset 20. */
    const uint32_t first = ring_end - offset;
    const uint32_t rest = size - first;
    const uint8_t *head = plog::range_at(base, ring_end, offset, first);
    const uint8_t *tail = plog::range_at(base, ring_end, PLOG_DATA_OFF, rest);
    if (head == nullptr || tail == nullptr) /* not reached: size <= area */
        return ChunkFail::beyond_end;
    if (out != nullptr && first != 0)
        std::memcpy(out, head, first);
    if (out != nullptr && rest != 0)
        std::memcpy(out + first, tail, rest);
    offset = PLOG_DATA_OFF + rest;
    return ChunkFail::none;
}

/* Whether the image's ring walks from oldest_off to write_off by the kernel
   log rules (rule 5's bound included), every entry header sealed. */
bool klog_walks_to_end(const uint8_t *base, uint64_t size) noexcept
{
    const plog::RingHeader g = plog::load_ring_header(base);
    if (!offsets_in_file(g, size))
        return false;
    const uint64_t area = g.wrap_off > PLOG_DATA_OFF ? g.wrap_off - PLOG_DATA_OFF : 0;
    uint64_t walked = 0;
    uint32_t offset = g.oldest_off;
    while (offset != g.write_off) {
        uint8_t header[plog::kEntryHeaderSize];
        if (take_chunk(base, offset, g.wrap_off, sizeof header, header) != ChunkFail::none ||
            !plog_seal_ok(header, plog::kEntryHeaderWords))
            return false;
        const uint32_t length = plog::load_be32(header + offsetof(klog_entry_header_t, length));
        walked += plog::kEntryHeaderSize + uint64_t{length};
        if (walked > area ||
            take_chunk(base, offset, g.wrap_off, length, nullptr) != ChunkFail::none)
            return false;
    }
    return true;
}

/* A kernel log entry may start anywhere in the data area: its header may
   run over the ring end. */
bool klog_entry_start_ok(uint32_t p, const plog::RingHeader &g, uint64_t size) noexcept
{
    return p >= PLOG_DATA_OFF && p < g.wrap_off && g.wrap_off <= size;
}

constexpr plog::RingLayout kKlogLayout{klog_entry_start_ok, klog_walks_to_end};

/* The settle step of a kernel log (store/plog_ring_cursor.h) with its own
   rules: entries that run over the ring end, a 32-bit length. */
bool trim_klog_image(plog::FileImage &file) noexcept
{
    return plog::trim_image(file, kKlogLayout);
}

} // namespace

int klog_get_chunk(const uint8_t *const &base, uint32_t &offset, uint32_t ring_end, uint32_t size,
                   uint8_t *&out) noexcept
{
    out = nullptr;
    uint32_t limit = 0;
    if (chunk_length_fits(ring_end, size, limit) != ChunkFail::none) {
        printf("Allocated size %d is greater than max %d\n", static_cast<int>(size),
               static_cast<int>(limit));
        return -1;
    }
    /* One spare byte holds a NUL, so a text payload ends inside the buffer. */
    out = static_cast<uint8_t *>(malloc(size_t{size} + 1));
    if (out == nullptr) {
        printf("%s: malloc(%d) failed\n", "klog_get_chunk", static_cast<int>(size));
        return -1;
    }
    out[size] = 0;
    switch (take_chunk(base, offset, ring_end, size, out)) {
    case ChunkFail::none:
        return 0;
    case ChunkFail::below_area:
        printf("Offset value %d is less than min %d \n", static_cast<int>(offset),
               static_cast<int>(PLOG_DATA_OFF));
        return -1;
    case ChunkFail::beyond_end:
        printf("\n%s: Repository corrupted ? offset(%d) > max(%d) \n", "klog_get_chunk",
               static_cast<int>(offset), static_cast<int>(ring_end));
        return -1;
    default: /* the lengths were checked above */
        return -1;
    }
}

extern "C" PLOG_API int klog_show_file_type(const char *start, const char *end,
                                            uint32_t file_type) noexcept
{
    time_t t_start = 0;
    time_t t_end = 0;
    if (start != nullptr &&
        !parse_bound(start, "start time string format needs to be mm/dd/yy-HH:MM:SS", t_start))
        return -1;
    if (end != nullptr &&
        !parse_bound(end, "end time string format needss to be mm/dd/yy-HH:MM:SS", t_end))
        return -1;
    const int mode = plog::window_mode(start, end);

    if (file_type > PLOG_FILE_TYPE_MAX)
        return -1;
    const plog_file_info_t *row = plog_get_filename(file_type);
    if (row == nullptr)
        return -1;
    char path[PLOG_PATH_MAX];
    plog_store_path(path, row->file_name);

    plog::FileImage file;
    if (!plog::open_ring_image(file, path, row->max_size, trim_klog_image))
        return -1;
    const uint8_t *const &base = file.data_ref();
    if (!plog::ring_header_sound(base)) {
        file.release();
        puts("Persistent log file is corrupt.");
        return -1;
    }
    const plog::RingHeader g = plog::load_ring_header(base);
    if (g.oldest_off == g.write_off) {
        file.release(); /* an empty ring: nothing is read, whatever wrap_off holds */
        return 0;
    }
    if (!offsets_in_file(g, file.size())) {
        file.release();
        puts("Persistent log file is corrupt.");
        return -1;
    }

    const plog::ShowZone zone;
    uint32_t offset = g.oldest_off;
    uint32_t wrap_off = g.wrap_off;
    uint32_t write_off = g.write_off;
    uint64_t walked = 0; /* bytes of the data area the walk has passed */
    for (;;) {
        const uint32_t header_at = offset;
        uint8_t *raw = nullptr;
        const int got = klog_get_chunk(base, offset, wrap_off, plog::kEntryHeaderSize, raw);
        Chunk header(raw);
        if (got != 0) {
            printf("Cannot read entry header at offset %08X\n", header_at);
            break;
        }
        if (!plog_seal_ok(header.get(), plog::kEntryHeaderWords)) {
            puts("Entry header failed checksum");
            break;
        }
        using K = klog_entry_header_t;
        const uint16_t data_type = plog::load_be16(header.get() + offsetof(K, data_type));
        const uint32_t length = plog::load_be32(header.get() + offsetof(K, length));
        const uint32_t time_pair[2] = {plog::load_be32(header.get() + offsetof(K, sec)),
                                       plog::load_be32(header.get() + offsetof(K, usec))};
        header.reset();

        const uint32_t payload_at = offset;
        raw = nullptr;
        const int got_payload = klog_get_chunk(base, offset, wrap_off, length, raw);
        Chunk payload(raw);
        if (got_payload != 0) {
            printf("Cannot read entry payload at offset %08X\n", payload_at);
            break;
        }
        walked += plog::kEntryHeaderSize + uint64_t{length};
        if (walked > (wrap_off > PLOG_DATA_OFF ? wrap_off - PLOG_DATA_OFF : 0)) {
            /* More than one pass over the data area: write_off is never met,
               and what follows would repeat what was shown. */
            puts("Persistent log file is corrupt.");
            break;
        }
        if (in_window(mode, t_start, t_end, time_pair[0])) {
            if (data_type == PLOG_DT_TEXT)
                plog_print(PLOG_DT_TEXT, time_pair, reinterpret_cast<const char *>(payload.get()),
                           0);
            else
                plog_disp_opaque_data(data_type, time_pair, payload.get(), 0, length);
        }
        payload.reset();

        /* The stop test takes the offsets from the header again after every
           entry; the image is settled and does not change, so this only
           keeps the walk inside it. */
        const plog::RingHeader now = plog::load_ring_header(base);
        if (!offsets_in_file(now, file.size())) {
            puts("Persistent log file is corrupt.");
            break;
        }
        wrap_off = now.wrap_off;
        write_off = now.write_off;
        if (offset == write_off)
            break;
    }
    file.release();
    return 0;
}
