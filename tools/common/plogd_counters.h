/*
 * The reference daemon's own counters, and how a client asks for them.
 *
 * Request: opcode kPlogdOpcCounters (1190, the daemon's own; the library
 * never sends it), no payload, sent awaiting an answer. Answer: the same
 * opcode, kPlogdCountersSize bytes: a big-endian u32 layout version (1), a
 * big-endian u32 count of the u64 figures that follow (5), then the figures,
 * big-endian u64 each, in the order of PlogdCounters. A later daemon may add
 * figures at the end; a client reads the ones it knows.
 *
 * The statistics request (1152) and its 2614-slot answer stay as they are.
 */
#ifndef PLOG_TOOLS_PLOGD_COUNTERS_H
#define PLOG_TOOLS_PLOGD_COUNTERS_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/plog_wire.h"

namespace plog
{

/* The answer's layout is the daemon's and its clients' (platform/plog_wire.h). */
inline constexpr uint32_t kPlogdOpcCounters = wire::kOpcCounters;
inline constexpr uint32_t kPlogdCountersVersion = wire::kCountersVersion;
inline constexpr uint32_t kPlogdCountersFigures = wire::kCountersFigures;
inline constexpr size_t kPlogdCountersSize = wire::kCountersAnswerSize;

struct PlogdCounters {
    /* Entries appended to a ring file. */
    uint64_t entries_stored = 0;
    /* Well-formed entries that were not stored although their sender saw its
       send succeed: the file could not be written, was refused (a symbolic
       link, not a regular file, damage that could not be rebuilt), or the
       entry can never fit. */
    uint64_t entries_dropped = 0;
    /* Messages dropped as malformed or of an unknown opcode. */
    uint64_t messages_refused = 0;
    /* Ring files found unsafe to append to and rebuilt from what survived. */
    uint64_t files_rebuilt = 0;
    /* Answers dropped because the requester's queue was full. */
    uint64_t answers_dropped = 0;
};

void plogd_counters_encode(const PlogdCounters &c, uint8_t (&out)[kPlogdCountersSize]) noexcept;

/* False when the bytes are not an answer of a known layout version. */
bool plogd_counters_decode(const uint8_t *p, size_t len, PlogdCounters &out) noexcept;

/* Asks the daemon at its usual address (the transport's socket directory
   as RTQ_SOCKET_DIR names it) for its counters, waiting at most timeout_ms
   for the answer (through RTQ_RECV_TIMEOUT_MS, set for its one receive and
   put back: call it where no other thread reads the environment, as in a
   command). False with err set when there is none or it is malformed. */
bool plogd_counters_ask(PlogdCounters &out, std::string &err, int timeout_ms = 5000);

/* "entries stored N, entries dropped N, ...", one line without a newline. */
std::string plogd_counters_text(const PlogdCounters &c);

} // namespace plog

#endif
