/*
 * The switch platform services the library relies on: the message transport,
 * the debug history and debug print, and the card and TLV calls.
 *
 * On the switch the platform's own libraries provide these; on a host,
 * libplog_platform.so (platform/host/) stands in for them.
 */
#ifndef PLOG_PLATFORM_H
#define PLOG_PLATFORM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct rtq_addr {
    uint32_t node;
    uint32_t sap;
} rtq_addr_t;
typedef struct rtq_desc {
    uint64_t opaque[8];
} rtq_desc_t; /* caller-held, transport-filled */
typedef struct rtq_piece {
    const void *base;
    uint32_t len;
} rtq_piece_t;
typedef struct rtq_send_opts {
    uint32_t flags;            /* option word 0: 1 */
    const rtq_piece_t *pieces; /* option word 6 */
    uint32_t npieces;          /* option word 7 */
    uint8_t gather;            /* option byte 41: 1 */
} rtq_send_opts_t;

/* Every transport call may run on any thread, and threads may share a
   handle: their sends through it run side by side, and their receives take
   turns at its socket, each getting the messages it waits for. */
int rtq_bind(int kind, int sap, const uint32_t params[6],
             const char *name); /* handle >= 0; < 0 on failure */
/* Addition, for daemons started by a service manager (socket activation):
   makes a handle of fd, an AF_UNIX SOCK_DGRAM socket already bound to a path
   (normally the daemon's own address in RTQ_SOCKET_DIR). The handle owns fd
   from then on: rtq_unbind closes it, but leaves the socket file in place, so
   that datagrams queued in the socket survive the daemon and the next one
   started on it reads them. fd is made close-on-exec, its buffers are raised
   to the largest message when smaller, and its sends wait as rtq_send's do. name is as for
   rtq_bind. Returns the handle, or -1 with rtq_errno_get(-1) set, the descriptor then still the
   caller's: EBADF (not open), ENOTSOCK (not a socket), EPROTOTYPE (not a Unix
   datagram socket), EINVAL (not bound to a path), EMFILE (no free handle). */
int rtq_bind_fd(int fd, const char *name);
int rtq_unbind(int handle, int flags);
/* RTQ_SEND_WAIT_MS: the longest rtq_send waits for room at a receiver that
   does not read (its queue full). It then fails with -1 and
   rtq_errno_get(handle) == EAGAIN, so a stalled daemon never holds a
   reporting call for longer. A signal does not extend the wait. */
#define RTQ_SEND_WAIT_MS 1000

/* A message that awaits no answer (request NULL) goes through a socket the
   handle keeps connected to dest, connected again when dest's receiver is
   gone or was restarted; a request goes from the handle's own address, which
   the answer comes back to.
   0 on success; else -1 with rtq_errno_get(handle) set (EAGAIN after
   RTQ_SEND_WAIT_MS, ENOENT or ECONNREFUSED when nobody is bound at dest,
   ELOOP when dest is a symbolic link, EMSGSIZE, EINVAL, EBADF). */
int rtq_send(int handle, const rtq_addr_t *dest, uint32_t opcode, const void *payload, uint32_t len,
             rtq_desc_t *request, int flags, const rtq_send_opts_t *opts);
int rtq_recv(int handle, rtq_desc_t *msg, const uint32_t opts[10]); /* 0, or -1 */
/* Addition, for daemons: bits of receive option word 4. RTQ_RECV_NOWAIT fails
   with EAGAIN at once when nothing is queued; RTQ_RECV_PEEK leaves the
   datagram in the socket (each peek returns the one after the last peeked; a
   receive without it takes the oldest left), never with a token. */
#define RTQ_RECV_NOWAIT 1u
#define RTQ_RECV_PEEK 2u
/* Addition, for daemons: receive option word 5, when not 0, is the longest
   wait in microseconds; the receive then fails with ETIMEDOUT. */
#define RTQ_RECV_WAIT_US_WORD 5
/* Addition, for daemons: peeks at up to `max` datagrams at once, as that
   many receives with RTQ_RECV_PEEK | RTQ_RECV_NOWAIT would (junk passed
   over), in as few system calls as it can. The number of descriptors
   filled from msgs[0] on (0 when nothing more is queued), or -1. */
int rtq_peek_batch(int handle, rtq_desc_t *msgs, uint32_t max);
/* Addition, for daemons: takes up to `max` datagrams at once, as that many
   receives with RTQ_RECV_NOWAIT would (junk passed over), in as few system
   calls as it can. The number of descriptors filled from msgs[0] on (0
   when nothing is queued), or -1. */
int rtq_recv_batch(int handle, rtq_desc_t *msgs, uint32_t max);
/* Addition, for daemons: waits for a datagram, then takes it with the others
   already queued, up to `max`, in one system call when it can (as
   rtq_recv_batch, junk passed over); with RTQ_RECV_PEEK in `mode` it peeks
   instead, as rtq_peek_batch. It waits for ever when wait_us is 0, else at
   most wait_us microseconds (then -1, ETIMEDOUT); an unbind from another
   thread ends the wait (-1, EBADF). The number of descriptors filled from
   msgs[0] on (at least 1), or -1. */
int rtq_recv_wait_batch(int handle, rtq_desc_t *msgs, uint32_t max, uint32_t mode,
                        uint32_t wait_us);
/* Addition, for daemons: takes every datagram already peeked (and any junk
   the peeks passed over) from the handle's socket without reading it, in
   as few system calls as it can; never waits. The next peek starts at the
   oldest datagram left. The number of datagrams taken, or -1. */
int rtq_take_peeked(int handle);
/* Releases a received message (or forgets a sent request) and zeroes *msg;
   0. A descriptor is valid until it is dropped: a received descriptor names
   its message by an id that is never reused, so a copy of one already
   dropped, or any other descriptor whose message is gone, is refused with -1
   (errno EINVAL) and frees nothing; the getters below give 0 or NULL for
   it. A zeroed descriptor drops as 0. Any thread may use any descriptor. */
int rtq_drop(int handle, rtq_desc_t *msg);
int rtq_errno_get(int handle);
uint32_t rtq_opc_get(const rtq_desc_t *msg);
void *rtq_payload_get(const rtq_desc_t *msg);        /* valid until rtq_drop */
uint32_t rtq_payload_len_get(const rtq_desc_t *msg); /* addition: bytes at rtq_payload_get */
uint32_t rtq_rr_token_get(const rtq_desc_t *request);
/* Addition, for daemons: answers a received request. Never waits: when the
   requester's queue is full the answer is not sent and the call fails at
   once with -1, rtq_errno_get(handle) == EAGAIN. EINVAL for a descriptor
   that is no live request, EDESTADDRREQ for a requester without a name. */
int rtq_reply(int handle, const rtq_desc_t *request, uint32_t opcode, const void *payload,
              uint32_t len);

int hevo_hist_event_subtype_check(uint32_t event, uint32_t subtype); /* 0: record it */
/* On a host the history is a ring of the latest events (plog_host.h). */
int hevo_hist_event(uint32_t event, uint32_t length, const void *record);
int hevo_chk_int(int a, int b, int c, int d); /* non-zero: debug print on */
extern const char *hevo_dbg_modname;
int tellf(int level, const char *modname, int flags, const char *fmt, ...);

int card_get_slot_num(uint8_t *slot);
uint32_t tlv_size_get(uint32_t data_len);
int tlv_array_add_tlv(uint8_t *area, uint32_t area_size, uint32_t type, uint32_t data_len,
                      const void *data, int flags);

#ifdef __cplusplus
}
#endif

#endif /* PLOG_PLATFORM_H */
