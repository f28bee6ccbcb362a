/*
 * Host-order views of the file headers, loaded from a mapping through the
 * big-endian helpers, and the ring's successor and predecessor rules.
 *
 * A reader copies a header into one of these locals once and then checks the
 * local, so that every check and use of a field sees the same value.
 */
#ifndef PLOG_STORE_LAYOUT_H
#define PLOG_STORE_LAYOUT_H

#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/plog_bytes.h"
#include "base/plog_seal.h"
#include "plog_err_msg.h"

namespace plog
{

inline constexpr uint32_t kGheaderSize = sizeof(plog_gheader_t);
inline constexpr uint32_t kEntryHeaderSize = sizeof(plog_entry_header_t);
inline constexpr uint32_t kHwlogGheaderSize = sizeof(plog_hwlog_gheader_t);
inline constexpr uint32_t kInstHeaderSize = sizeof(plog_inst_header_t);
inline constexpr uint32_t kGheaderWords = kGheaderSize / 2;
inline constexpr uint32_t kEntryHeaderWords = kEntryHeaderSize / 2;
inline constexpr uint32_t kHwlogGheaderWords = kHwlogGheaderSize / 2;
inline constexpr uint32_t kInstHeaderWords = kInstHeaderSize / 2;
static_assert(kGheaderSize == 20 && kEntryHeaderSize == 20 && kHwlogGheaderSize == 42 &&
              kInstHeaderSize == 60);
inline constexpr uint32_t kRingMinSize = 40;   /* a global header and one entry header */
inline constexpr uint32_t kHwlogMinSize = 102; /* a global header and one instance header */

/* Ring global header: magic, then the three ring offsets. */
struct RingHeader {
    uint32_t magic;
    uint32_t wrap_off;
    uint32_t oldest_off;
    uint32_t write_off;
};

/* Copies the ring global header; the caller has checked that the file holds
   at least 20 bytes. */
inline RingHeader load_ring_header(const uint8_t *base) noexcept
{
    using G = plog_gheader_t;
    return RingHeader{load_be32(base + offsetof(G, magic)), load_be32(base + offsetof(G, wrap_off)),
                      load_be32(base + offsetof(G, oldest_off)),
                      load_be32(base + offsetof(G, write_off))};
}

/* Magic and seal of the ring global header at base. */
inline bool ring_header_sound(const uint8_t *base) noexcept
{
    return load_be32(base) == PLOG_MAGIC && plog_seal_ok(base, kGheaderWords);
}

/* Ring entry header fields. */
struct EntryHeader {
    uint16_t uuid;
    uint16_t data_type;
    uint16_t length;
    uint8_t tag;
    uint32_t sec;
    uint32_t usec;
};

inline EntryHeader load_entry_header(const uint8_t *p) noexcept
{
    using E = plog_entry_header_t;
    return EntryHeader{load_be16(p + offsetof(E, uuid)),   load_be16(p + offsetof(E, data_type)),
                       load_be16(p + offsetof(E, length)), p[offsetof(E, tag)],
                       load_be32(p + offsetof(E, sec)),    load_be32(p + offsetof(E, usec))};
}

/* An entry header at offset p is read only when p + 20 lies strictly inside
   the file (a header ending exactly at the end of the file is refused). */
inline bool entry_header_in_file(uint64_t p, uint64_t size) noexcept
{
    return p + kEntryHeaderSize < size;
}

/* The successor of the entry at p: past its payload, unless that lies at or
   past wrap_off, in which case the sequence continues at the data area. */
inline uint32_t ring_successor(uint32_t p, uint32_t length, uint32_t wrap_off) noexcept
{
    const uint64_t next = uint64_t{p} + kEntryHeaderSize + length;
    return next >= wrap_off ? PLOG_DATA_OFF : static_cast<uint32_t>(next);
}

/* The predecessor of the entry at p, given the predecessor's own payload
   length: just before p, unless that falls below the data area, in which
   case it is the last entry before the wrap, which ends exactly at wrap_off.
   Returns nothing when the result would lie outside 0..wrap_off. */
inline std::optional<uint32_t> ring_predecessor(uint32_t p, uint32_t length,
                                                uint32_t wrap_off) noexcept
{
    const int64_t span = int64_t{kEntryHeaderSize} + length;
    int64_t prev = int64_t{p} - span;
    if (prev < int64_t{PLOG_DATA_OFF})
        prev = int64_t{wrap_off} - span;
    if (prev < 0)
        return std::nullopt;
    return static_cast<uint32_t>(prev);
}

/* Hardware log global header. */
struct HwlogHeader {
    uint16_t inst_count;
    uint16_t rec_count;
    uint16_t rec_size;
};

inline HwlogHeader load_hwlog_header(const uint8_t *base) noexcept
{
    using H = plog_hwlog_gheader_t;
    return HwlogHeader{load_be16(base + offsetof(H, inst_count)),
                       load_be16(base + offsetof(H, rec_count)),
                       load_be16(base + offsetof(H, rec_size))};
}

/* Bytes of one instance block: its header and its record slots. */
inline uint64_t hwlog_block_size(const HwlogHeader &h) noexcept
{
    return kInstHeaderSize + uint64_t{h.rec_count} * h.rec_size;
}

/* File offset of instance block k. */
inline uint64_t hwlog_block_off(const HwlogHeader &h, uint32_t k) noexcept
{
    return kHwlogGheaderSize + uint64_t{k} * hwlog_block_size(h);
}

/* Instance header fields (offsets within the block). */
struct InstHeader {
    int16_t first_rec;
    int16_t last_rec;
    uint16_t rec_wrap;
};

inline InstHeader load_inst_header(const uint8_t *block) noexcept
{
    using I = plog_inst_header_t;
    return InstHeader{static_cast<int16_t>(load_be16(block + offsetof(I, first_rec))),
                      static_cast<int16_t>(load_be16(block + offsetof(I, last_rec))),
                      load_be16(block + offsetof(I, rec_wrap))};
}

} // namespace plog

#endif
