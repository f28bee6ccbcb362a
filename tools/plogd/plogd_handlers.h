/* What the daemon does with each message it receives. */
#ifndef PLOGD_HANDLERS_H
#define PLOGD_HANDLERS_H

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

/* Handles messages received together, in order: consecutive entries for
   one file are appended as one batch. With `first` (the first batch after
   start) entries already stored by a killed predecessor are skipped. */
void handle_batch(Daemon &d, const rtq_desc_t *msgs, size_t n, bool first);

} // namespace plogd

#endif
