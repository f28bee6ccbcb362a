/*
 * Big-endian loads and stores and the one bounds check through which an
 * offset into a file image becomes a pointer.
 *
 * Files and messages are big-endian and their fields are often unaligned, so
 * nothing dereferences a cast pointer: every access copies through memcpy.
 */
#ifndef PLOG_BASE_BYTES_H
#define PLOG_BASE_BYTES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace plog
{

inline uint16_t load_be16(const void *p) noexcept
{
    uint8_t b[2];
    std::memcpy(b, p, 2);
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

inline uint32_t load_be32(const void *p) noexcept
{
    uint8_t b[4];
    std::memcpy(b, p, 4);
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

inline uint64_t load_be64(const void *p) noexcept
{
    const auto *b = static_cast<const uint8_t *>(p);
    return (uint64_t{load_be32(b)} << 32) | load_be32(b + 4);
}

inline void store_be16(void *p, uint16_t v) noexcept
{
    const uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    std::memcpy(p, b, 2);
}

inline void store_be32(void *p, uint32_t v) noexcept
{
    const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    std::memcpy(p, b, 4);
}

inline void store_be64(void *p, uint64_t v) noexcept
{
    auto *b = static_cast<uint8_t *>(p);
    store_be32(b, static_cast<uint32_t>(v >> 32));
    store_be32(b + 4, static_cast<uint32_t>(v));
}

/* True when [off, off + len) lies within a region of `size` bytes; written so
   that no sum can overflow. */
constexpr bool range_ok(uint64_t size, uint64_t off, uint64_t len) noexcept
{
    return len <= size && off <= size - len;
}

/* The address of [off, off + len) in a region at base of `size` bytes, or
   nullptr when the range does not lie wholly inside. */
inline const uint8_t *range_at(const uint8_t *base, uint64_t size, uint64_t off,
                               uint64_t len) noexcept
{
    if (base == nullptr || !range_ok(size, off, len))
        return nullptr;
    return base + off;
}

} // namespace plog

#endif
