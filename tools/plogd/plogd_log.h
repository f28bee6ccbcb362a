/* The daemon's log: one line per event on standard error, "plogd: " first. */
#ifndef PLOGD_LOG_H
#define PLOGD_LOG_H

#include <cstdint>
#include <cstdio>

#include "plog_err_msg.h"

namespace plogd
{

void log(const char *fmt, ...) PLOG_PRINTF(1, 2);

/* Where the lines go instead (the fuzz target throws them away); nullptr
   puts back standard error. */
void log_to(std::FILE *stream);

/* 1, 10, 100, ...: the occurrences of a repeated event worth a log line. */
inline bool worth_logging(uint64_t n)
{
    while (n >= 10 && n % 10 == 0)
        n /= 10;
    return n == 1;
}

} // namespace plogd

#endif
