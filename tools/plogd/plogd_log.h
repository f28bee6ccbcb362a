/* The daemon's log: one line per event on standard error, "plogd: " first. */
#ifndef PLOGD_LOG_H
#define PLOGD_LOG_H

#include <cstdio>

#include "plog_err_msg.h"

namespace plogd
{

void log(const char *fmt, ...) PLOG_PRINTF(1, 2);

/* Where the lines go instead (the fuzz target throws them away); nullptr
   puts back standard error. */
void log_to(std::FILE *stream);

} // namespace plogd

#endif
