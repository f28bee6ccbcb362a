/*
 * The daemon's log: one line per event on standard error, "plogd: " first,
 * after the "<N>" priority prefix that the service manager's journal reads
 * (left out when standard error is a terminal, for a person reading it).
 *
 * Whatever a client, a flood or a full disk can make happen again and again
 * goes through log_event(), so that the log can never fill the disk it is
 * kept on: per event (its call site and subject), the first occurrence is
 * written whole; later ones are counted, and a line with the count and the
 * latest text comes out at growing intervals (1 s, 2 s, 4 s ... up to an
 * hour); once the event has not happened for kQuietSeconds, a summary line
 * ends it. The limit is the log's own: no counter of the store (reset when a
 * file is read again) restarts it.
 */
#ifndef PLOGD_LOG_H
#define PLOGD_LOG_H

#include <cstdint>
#include <cstdio>

#include "plog_err_msg.h"

namespace plogd
{

/* The syslog priorities the daemon logs at (the sd-daemon.h prefixes). */
enum Priority : int {
    kErr = 3,
    kWarning = 4,
    kNotice = 5,
    kInfo = 6,
};

/* A one-off line at info: start, stop, what the daemon found at start. */
void log(const char *fmt, ...) PLOG_PRINTF(1, 2);

/* A one-off line at the given priority. */
void log_at(Priority p, const char *fmt, ...) PLOG_PRINTF(2, 3);

/* An event that may repeat, rate-limited as described above. `subject` (a
   path, say; may be nullptr) keeps apart the same event on different
   things; the format string itself tells the events apart. */
void log_event(Priority p, const char *subject, const char *fmt, ...) PLOG_PRINTF(3, 4);

/* A burst ends after this long without a new occurrence. */
inline constexpr int kQuietSeconds = 30;

/* Starts the thread that writes the count and summary lines on time; until
   then (the fuzz target) they come out with the next event. */
void log_start();
/* Writes the summary of every burst still counting and stops that thread
   (on the way out). */
void log_finish();

/* Where the lines go instead (the fuzz target throws them away); nullptr
   puts back standard error. */
void log_to(std::FILE *stream);

} // namespace plogd

#endif
