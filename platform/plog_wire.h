/*
 * The messages that travel between the library and the persistent log
 * daemon (and the supervisor) beyond the records of the public header: one
 * declaration of each layout, which the library writes and plogd reads.
 * Every field is big-endian unless it says otherwise; the records are byte
 * arrays or hold only naturally aligned words, so that they have no padding
 * and are copied out of a datagram with memcpy.
 */
#ifndef PLOG_PLATFORM_WIRE_H
#define PLOG_PLATFORM_WIRE_H

#include <cstddef>
#include <cstdint>

#include "base/plog_bytes.h"

namespace plog::wire
{

/* The corrupt-file notice (opcode 1158): no answer is awaited. */
struct CorruptNotice {
    uint32_t file_type;
    uint32_t valid_entries;
};
static_assert(sizeof(CorruptNotice) == 8, "a corrupt-file notice is 8 bytes");

inline CorruptNotice corrupt_notice(uint32_t file_type, uint32_t valid_entries) noexcept
{
    CorruptNotice n{};
    store_be32(&n.file_type, file_type);
    store_be32(&n.valid_entries, valid_entries);
    return n;
}

/* The transceiver log expansion request (opcode 1153), answered with one
   big-endian word: 1 when the expansion was done. */
struct ExpansionRequest {
    uint16_t kind; /* kExpansionKind */
    uint16_t file_type;
    uint32_t unused; /* zero */
    uint32_t first_value;
    uint32_t second_value;
};
static_assert(sizeof(ExpansionRequest) == 16, "an expansion request is 16 bytes");
static_assert(offsetof(ExpansionRequest, first_value) == 8, "first value at 8");
inline constexpr uint16_t kExpansionKind = 4;
inline constexpr uint32_t kExpansionDone = 1;

/* The exception message to the supervisor (opcode 1173): a fixed part, then
   an area of TLVs (the port and instance bitmaps) whose size fits a byte.
   Words marked `le` are little-endian, as the supervisor reads them. */
struct SupException {
    uint8_t slot;
    uint8_t class1;
    uint8_t word[4];   /* le */
    uint8_t code_a[2]; /* le */
    uint8_t class2;
    uint8_t code[4]; /* le */
    uint8_t byte;
    uint8_t unused1[12];
    uint8_t id[4]; /* le */
    char text[128];
    uint8_t sec[4];
    uint8_t unused2;
    uint8_t sec_again[4];
    uint8_t usec[4];
    uint8_t code_b_high;
    uint8_t unused3[160];
};
static_assert(sizeof(SupException) == 332, "the supervisor message's fixed part is 332 bytes");
static_assert(offsetof(SupException, id) == 26 && offsetof(SupException, text) == 30 &&
                  offsetof(SupException, sec) == 158 && offsetof(SupException, sec_again) == 163 &&
                  offsetof(SupException, code_b_high) == 171,
              "the supervisor message's fields lie where the supervisor reads them");
inline constexpr uint32_t kSupTlvAreaLimit = 256; /* its size must fit a byte */
inline constexpr uint32_t kSupTlvPorts = 15;
inline constexpr uint32_t kSupTlvInsts = 16;

/* The daemon's own counters (opcode 1190, the daemon's; the library never
   sends it): a request without payload, answered with the layout version,
   the number of u64 figures that follow, then the figures. A later daemon
   may add figures at the end; a client reads the ones it knows. */
inline constexpr uint32_t kOpcCounters = 1190;
struct CountersAnswerHead {
    uint32_t version; /* kCountersVersion */
    uint32_t figures; /* u64 figures after the head */
};
static_assert(sizeof(CountersAnswerHead) == 8, "the counters answer's head is 8 bytes");
inline constexpr uint32_t kCountersVersion = 1;
inline constexpr uint32_t kCountersFigures = 5;
inline constexpr size_t kCountersAnswerSize =
    sizeof(CountersAnswerHead) + size_t{kCountersFigures} * 8;

} // namespace plog::wire

#endif
