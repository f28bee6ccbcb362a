/*
 * The seal of every file header and of some records: the one's-complement
 * sum of big-endian 16-bit words, sealed when it folds to 0xFFFF.
 */
#ifndef PLOG_BASE_SEAL_H
#define PLOG_BASE_SEAL_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/plog_bytes.h"

namespace plog
{

/* One's-complement sum of `words` big-endian 16-bit words, carries folded
   back in. A header is sealed when this is 0xFFFF. */
inline uint16_t seal_sum(const void *p, size_t words) noexcept
{
    /* Folding once at the end gives what folding after every word gives
       (the same value modulo 0xFFFF, 0 only for a sum of 0), and lets the
       loop run without a dependency on the fold. The words are summed two
       at a time in the host's order: a one's-complement sum of byte-swapped
       words is the byte-swapped sum (a swap multiplies by 256 modulo
       0xFFFF, and 0 stays 0), so one swap at the end gives the big-endian
       sum. 2^32 pairs cannot overflow the accumulator. */
    const auto *b = static_cast<const uint8_t *>(p);
    uint64_t sum = 0;
    size_t i = 0;
    for (; i + 2 <= words; i += 2) {
        uint32_t pair;
        std::memcpy(&pair, b + 2 * i, sizeof pair);
        sum += pair;
    }
    if (i < words) {
        uint16_t last;
        std::memcpy(&last, b + 2 * i, sizeof last);
        sum += last;
    }
    /* Four folds bring any 64-bit sum into 0..0xFFFF (below 2^33, 2^17 +
       2^16, 0x10001, then 0xFFFF at most); a fold of a sum already there
       leaves it. */
    sum = (sum & 0xFFFFFFFFu) + (sum >> 32);
    sum = (sum & 0xFFFFu) + (sum >> 16);
    sum = (sum & 0xFFFFu) + (sum >> 16);
    sum = (sum & 0xFFFFu) + (sum >> 16);
    auto folded = static_cast<uint16_t>(sum);
    if constexpr (std::endian::native == std::endian::little)
        folded = static_cast<uint16_t>(folded << 8 | folded >> 8);
    return folded;
}

/* The value a writer puts into a word that is 0 while summing, so that the
   header seals: the others fold to s, and s + (0xFFFF - s) = 0xFFFF. */
inline uint16_t seal_complement(const void *p, size_t words) noexcept
{
    return static_cast<uint16_t>(0xFFFFu - seal_sum(p, words));
}

/* Seals `words` 16-bit words at p by writing the word at `seal_at` (an
   offset from p within the words). */
inline void seal_words(uint8_t *p, size_t words, size_t seal_at) noexcept
{
    store_be16(p + seal_at, 0);
    store_be16(p + seal_at, seal_complement(p, words));
}

} // namespace plog

/* True when `count` big-endian 16-bit words at `words` fold to 0xFFFF. */
inline bool plog_seal_ok(const void *words, size_t count) noexcept
{
    return words != nullptr && plog::seal_sum(words, count) == 0xFFFF;
}

#endif
