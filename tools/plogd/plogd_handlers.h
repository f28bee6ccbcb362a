/* What the daemon does with each message it receives. */
#ifndef PLOGD_HANDLERS_H
#define PLOGD_HANDLERS_H

#include <vector>

#include "platform/plog_platform.h"
#include "tools/common/plogd_counters.h"
#include "tools/plogd/plogd_stats.h"
#include "tools/plogd/plogd_store.h"

namespace plogd
{

struct Daemon {
    int handle; /* the bound transport handle */
    Store &store;
    Stats &stats;
    bool log_others; /* log messages meant for other receivers */
    plog::PlogdCounters &counters;
};

/* The name of a message meant for another receiver on the switch (1173,
   1174, 7013), or nullptr for any other opcode. */
const char *other_receiver_name(uint32_t opcode);

/* True for the opcodes of the messages that carry an entry to store (a
   recover record among them). */
bool is_entry(uint32_t opcode);

/* Handles one received message; the caller drops it afterwards. */
void handle_message(Daemon &d, const rtq_desc_t &msg);

/* A received message once parsed: an entry for file_type's file (in e), or
   another message, left for handle_message. */
struct Parsed {
    uint32_t opcode = 0;
    uint32_t len = 0;                 /* payload bytes */
    const uint8_t *payload = nullptr; /* the descriptor's */
    const rtq_desc_t *msg = nullptr;  /* null for an entry read back from the journal */
    bool entry = false;               /* a well-formed entry */
    bool skip = false;                /* not stored: refused, or stored already */
    uint32_t file_type = 0;
    Entry e;
};

/* Parses msgs[0..n) onto the end of `out` (refusals logged and counted). */
void parse_batch(Daemon &d, const rtq_desc_t *msgs, size_t n, std::vector<Parsed> &out);

/* Handles parsed messages, in order: consecutive entries for one file are
   appended as one batch, and a message after them sees them stored. With
   `first` (the first batch after start) the entries a killed predecessor
   stored already are skipped. */
void handle_parsed(Daemon &d, std::vector<Parsed> &items, bool first);

/* parse_batch, then handle_parsed. */
void handle_batch(Daemon &d, const rtq_desc_t *msgs, size_t n, bool first);

} // namespace plogd

#endif
