/* One ring entry as the forwarder's ForwardEntry: the decoded kind,
   priority and message of the entry, and its identity. */
#ifndef PLOG_TOOLS_PLOG_FORWARD_ENTRY_ADAPTER_H
#define PLOG_TOOLS_PLOG_FORWARD_ENTRY_ADAPTER_H

#include <string>

#include "records/plog_record.h"
#include "store/plog_ring_cursor.h"
#include "tools/plog/forward/syslog_message.h"

namespace plog::fwd
{

ForwardEntry forward_entry(uint32_t file_type, const std::string &file, const RingEntry &e);

/* An entry decoded already (a kernel log's, read through the record
   source); seal is its header's seal word, 0 where it has none. */
ForwardEntry forward_entry(const rec::Entry &d, uint16_t seal);

} // namespace plog::fwd

#endif
