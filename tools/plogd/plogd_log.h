/* The daemon's log: one line per event on standard error, "plogd: " first. */
#ifndef PLOGD_LOG_H
#define PLOGD_LOG_H

#include "plog_err_msg.h"

namespace plogd
{

void log(const char *fmt, ...) PLOG_PRINTF(1, 2);

} // namespace plogd

#endif
