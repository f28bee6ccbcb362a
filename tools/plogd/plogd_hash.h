/*
 * The daemon's one content hash (64-bit FNV-1a): the journal keeps it of each
 * message's payload, the store of its newest entries as stored, so that a
 * replay can tell what already reached a file.
 */
#ifndef PLOGD_HASH_H
#define PLOGD_HASH_H

#include <cstddef>
#include <cstdint>

inline uint64_t content_hash(const uint8_t *p, size_t n) noexcept
{
    uint64_t h = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 0x100000001B3ull;
    return h;
}

#endif
