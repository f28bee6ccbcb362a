/*
 * Extras of the host platform layer that the switch platform does not have:
 * a view of the in-memory debug history, so that tests can read what the
 * library recorded there.
 *
 * Environment read by the host layer:
 *   HEVO_LOG             file to which each debug history event is appended
 *   HEVO_DEBUG           "1" turns the debug print on (hevo_chk_int)
 *   CARD_SLOT            this card's slot number, decimal 0..255 (default 1)
 *   RTQ_SOCKET_DIR       directory of the transport's sockets (default /run/plog-rtq)
 *   RTQ_NODE             this process's node in hexadecimal (default fe000000)
 *   RTQ_RECV_TIMEOUT_MS  when set to a positive number, rtq_recv gives up after
 *                        that many milliseconds with ETIMEDOUT (tests only; unset
 *                        means wait for as long as it takes)
 */
#ifndef PLOG_HOST_H
#define PLOG_HOST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The debug history is a ring: it holds the latest PLOG_HOST_HIST_MAX events,
   a new one replacing the oldest, and of each record its first
   PLOG_HOST_HIST_RECORD_MAX bytes (HEVO_LOG still gets every event whole). */
#define PLOG_HOST_HIST_MAX 256
#define PLOG_HOST_HIST_RECORD_MAX 1024

/* Number of events held: those recorded since load or the last clear, at
   most PLOG_HOST_HIST_MAX. */
size_t plog_host_hist_count(void);

/* Copies held event i (from 0, the oldest held): its number into *event, its
   full record length into *length, and at most buf_size bytes of what is kept
   of the record into buf. Any output pointer may be null. 0, or -1 when i is
   out of range. */
int plog_host_hist_get(size_t i, uint32_t *event, void *buf, uint32_t buf_size, uint32_t *length);

/* Forgets every recorded event. */
void plog_host_hist_clear(void);

#ifdef __cplusplus
}
#endif

#endif /* PLOG_HOST_H */
