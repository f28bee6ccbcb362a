/*
 * Times on plog's command line: the switch's own form, ISO 8601 with or
 * without a zone, "now", "today", "yesterday" and offsets from now such as
 * "-1h" or "-30min". A time without a zone is read in the process's zone (UTC
 * under --utc, which sets TZ for the whole process, the library included).
 */
#ifndef PLOG_TOOLS_PLOG_TIME_ARGS_H
#define PLOG_TOOLS_PLOG_TIME_ARGS_H

#include <cstdint>
#include <optional>
#include <string>

namespace plog::cli
{

/* The accepted forms, for help texts and for the message of a bad time. */
extern const char *const kTimeForms;

/* Microseconds since the epoch of a time argument, `now_sec` being the
   current time; nothing when the text is in no accepted form. */
std::optional<int64_t> parse_time_arg(const std::string &text, int64_t now_sec);

/* The switch's form "mm/dd/yy-HH:MM:SS" of a time in the process's zone, as
   the library's shows take it; whole seconds, rounded down. */
std::string switch_time_text(int64_t usec_since_epoch);

/* Makes the process read and print times in UTC (the library's ctime
   included). */
void use_utc();

/* "2023-11-14T22:13:20.000250+01:00" in the process's zone, or with "Z"
   when utc. */
std::string iso_time(uint32_t sec, uint32_t usec, bool utc);

/* The microseconds since the epoch of an entry's time. */
inline int64_t entry_usec(uint32_t sec, uint32_t usec)
{
    return int64_t{sec} * 1000000 + usec;
}

} // namespace plog::cli

#endif
