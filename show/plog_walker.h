/*
 * The entry walker (show/plog_walker.cpp): one walk of an open ring file
 * for one uuid and data type.
 */
#ifndef PLOG_SHOW_WALKER_H
#define PLOG_SHOW_WALKER_H

#include <cstdint>

#include "plog_err_msg.h"
#include "show/plog_show_request.h"

namespace plog
{

class WalkIndex;

/* The key of one walk: its uuid, and its data type (0 every type), which
   the walk replaces with the uuid's next larger data type it met (0 for
   none). */
struct WalkKey {
    uint16_t uuid = 0;
    uint16_t data_type = 0;
};

/* One walk of an open ring file for the key, newest first, with the
   request's window, tag and entry limit (its uuid and data type are the
   show's filters, the key the walk's own). 0 or -1.
   With an index (show/plog_walk_index.h) of the context's ring, rewound to
   its newest entry, the walk visits only the entries of its uuid and data
   type and shows exactly what the literal walk would. */
int walk_entries(const ShowRequest &req, WalkKey &key, plog_file_ctx_t &ctx,
                 const WalkIndex *index = nullptr) noexcept;

/* Entry headers the walks of the calling thread have visited, literal and
   indexed; a count by which a test guards the cost of a show. */
uint64_t walk_headers_visited() noexcept;

} // namespace plog

#endif
