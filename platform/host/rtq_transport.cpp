/*
 * Host message transport: Unix-domain datagram sockets in one directory.
 *
 * Addresses. (node, SAP) is the socket file "<node as %08x>.<SAP in decimal>"
 * in RTQ_SOCKET_DIR, or /run/plog-rtq when that is unset; the directory is read
 * at each bind (and adoption), created (mode 0700) when missing, and the
 * handle's sends go to addresses in it. A bind with a SAP of 0 or more takes
 * (this process's node, SAP), the node being fe000000 or RTQ_NODE
 * (hexadecimal, read at each bind). A bind with SAP -1 takes an
 * ephemeral SAP at or above 0x80000000, beyond every fixed SAP:
 * 0x80000000 + (pid mod 2^22) * 256 + a per-process counter mod 256, skipping
 * names in use, so that live processes never collide.
 *
 * rtq_bind_fd adopts a socket that someone else bound (a service manager, for
 * socket activation): the handle owns the descriptor, but the socket file
 * belongs to whoever made it and is left in place by rtq_unbind.
 *
 * Binding is serialised per directory by an flock on the directory, so that
 * the removal of a stale socket file (its owner gone: a connect is refused)
 * cannot race another bind of the same name. A live name fails with
 * EADDRINUSE; a symbolic link where a socket file should be is never followed
 * (ELOOP), neither for a bind nor for a send.
 *
 * Datagrams are framed as rtq_frame.h describes. A datagram that is not well
 * formed (short, unknown magic or version, payload length other than the bytes
 * received, over-long) is discarded and the receive goes on waiting: a stray
 * sender must not break an exchange in progress.
 *
 * Sends. A message that awaits no answer goes through a socket the handle
 * keeps connected to its destination (the first kMaxLinks destinations it
 * sends to, kept until the unbind; a message to any other gets a socket of
 * its own): the socket file is checked once, at connect, and each message is
 * then one sendmsg of the frame header and the caller's pieces, with no
 * allocation and no copy, its socket found without a lock. When the receiver
 * is gone (ECONNREFUSED, ENOENT, ENOTCONN) the same socket is connected again
 * once and the message resent, so a restarted receiver is found. A request
 * goes from the handle's own bound socket, whose name its answer comes back
 * to. Either waits at most kSendWait
 * for room at a receiver that does not read (SO_SNDTIMEO), then fails with
 * EAGAIN. An answer (rtq_reply) never waits: it goes from a socket of its own
 * with MSG_DONTWAIT and fails at once with EAGAIN when the requester's queue
 * is full.
 *
 * Who may answer. Every bound socket takes datagrams from any local user
 * (mode 0666 in a sticky folder open to all), so that a daemon running as a
 * user of its own can answer a requester of any other. A handle therefore
 * takes an answer only from a sender it trusts with it: before its first
 * request the handle's socket asks the kernel for each datagram's sender
 * (SO_PASSCRED), and an answer counts only when its sender's uid is 0, this
 * process's own (real or effective), or the owner of the socket file the
 * request of its token was sent to, taken (lstat) when the request goes
 * out; the handle remembers that for its latest kAwaitedRequests requests.
 * A plain message (neither flag) to such a handle counts only from the
 * same users, the owner of any remembered request's destination standing
 * in for that of its token: a receive that takes any message, as the
 * statistics command's does, is answered by the daemon alone. Requests
 * stay open to every sender. Anything else, or a datagram whose sender the
 * kernel did not tell, is passed over like junk and the wait goes on;
 * descriptors passed along with a datagram are closed. Tokens come from a
 * counter under a keyed permutation seeded from the kernel's random source,
 * so another process cannot guess them either. Only a requester's receives
 * pay for this: messages that await no answer, and the reads of a handle
 * that never asked anything (a daemon's), are as before.
 *
 * Receives. Only one thread reads a handle's socket at a time; datagrams that
 * the reading thread does not want (an answer to another request, or anything
 * while it waits for one answer) go to the handle's pending queue, oldest
 * first, where the receive that wants them finds them. The queue holds at most
 * kMaxPending messages; beyond that the oldest is dropped. A receive waits for
 * as long as it takes, or RTQ_RECV_TIMEOUT_MS milliseconds when that is set
 * (ETIMEDOUT). An unbind from another thread wakes a blocked receive (EBADF).
 *
 * Receive option word 4 (an addition, for the daemon; zero in the library's
 * receives): bit 0 (RTQ_RECV_NOWAIT) fails with EAGAIN at once when nothing
 * is queued; bit 1 (RTQ_RECV_PEEK) leaves the datagram in the socket, each
 * peek returning the one after the last peeked (SO_PEEK_OFF), and a later
 * receive without it takes the oldest one left. A daemon peeks what it
 * stores and takes it from the socket only once stored, so a kill in between
 * loses nothing. Peeking skips the pending queue: it is for a handle that
 * one thread reads and that never waits for an answer.
 *
 * Descriptors (rtq_desc_t, eight 64-bit words, zero where unused):
 *   [0] kDescMagic << 32 | kind (kDescReceived or kDescSent)
 *   [1] opcode | token << 32
 *   [2] payload length | frame flags << 32         (received)
 *   [4] id of the Message that owns it             (received)
 *   [5] destination node | destination SAP << 32   (sent request)
 * A received descriptor owns its Message, named by an id that is never
 * reused. Every call that reads a received descriptor looks the id up among
 * the live messages, so a zeroed, stale or copied descriptor finds nothing
 * (rtq_drop and rtq_reply fail with EINVAL, the getters give 0 or null) and
 * is never freed twice, whatever address a later message is given.
 *
 * The parts live in files of their own: addresses and binding
 * (rtq_address.cpp), sends (rtq_send.cpp), receives and peeking
 * (rtq_receive.cpp), the handle table and live descriptors
 * (rtq_registry.cpp). This file is the exported C boundary: every call
 * catches whatever its part throws and fails with ENOMEM, so nothing
 * escapes into a C caller.
 */
#include "rtq_internal.h"

#include <cerrno>
#include <mutex>

using namespace rtq::host;

extern "C" {

int rtq_bind(int, int sap, const uint32_t *, const char *)
{
    try {
        return do_bind(sap);
    } catch (...) {
        return fail(nullptr, ENOMEM);
    }
}

int rtq_bind_fd(int fd, const char *)
{
    try {
        return do_bind_fd(fd);
    } catch (...) {
        return fail(nullptr, ENOMEM);
    }
}

int rtq_unbind(int handle, int)
{
    try {
        return do_unbind(handle);
    } catch (...) {
        return fail(nullptr, ENOMEM);
    }
}

int rtq_send(int handle, const rtq_addr_t *dest, uint32_t opcode, const void *payload, uint32_t len,
             rtq_desc_t *request, int, const rtq_send_opts_t *opts)
{
    try {
        return do_send(handle, dest, opcode, payload, len, request, opts);
    } catch (...) {
        return fail_handle(handle, ENOMEM);
    }
}

int rtq_recv(int handle, rtq_desc_t *msg, const uint32_t *opts)
{
    try {
        return do_recv(handle, msg, opts);
    } catch (...) {
        return fail_handle(handle, ENOMEM);
    }
}

int rtq_reply(int handle, const rtq_desc_t *request, uint32_t opcode, const void *payload,
              uint32_t len)
{
    try {
        return do_reply(handle, request, opcode, payload, len);
    } catch (...) {
        return fail_handle(handle, ENOMEM);
    }
}

int rtq_peek_batch(int handle, rtq_desc_t *msgs, uint32_t max)
{
    try {
        return do_read_batch(handle, msgs, max, true);
    } catch (...) {
        return fail_handle(handle, ENOMEM);
    }
}

int rtq_recv_batch(int handle, rtq_desc_t *msgs, uint32_t max)
{
    try {
        return do_read_batch(handle, msgs, max, false);
    } catch (...) {
        return fail_handle(handle, ENOMEM);
    }
}

int rtq_recv_wait_batch(int handle, rtq_desc_t *msgs, uint32_t max, uint32_t mode, uint32_t wait_us)
{
    try {
        if ((mode & ~uint32_t{RTQ_RECV_PEEK}) != 0)
            return fail_handle(handle, EINVAL);
        return do_read_batch(handle, msgs, max, (mode & RTQ_RECV_PEEK) != 0, true, wait_us);
    } catch (...) {
        return fail_handle(handle, ENOMEM);
    }
}

int rtq_take_peeked(int handle)
{
    try {
        return do_take_peeked(handle);
    } catch (...) {
        return fail_handle(handle, ENOMEM);
    }
}

/* The handle is not needed to release a descriptor. */
int rtq_drop(int, rtq_desc_t *msg)
{
    return do_drop(msg);
}

int rtq_errno_get(int handle)
{
    try {
        const std::shared_ptr<Endpoint> ep = endpoint_get(handle);
        return ep ? ep->last_error.load() : g_last_error.load();
    } catch (...) {
        return g_last_error.load();
    }
}

/* A received descriptor answers only while its message is held; a sent
   request's descriptor holds no message and answers until it is dropped. */
uint32_t rtq_opc_get(const rtq_desc_t *msg)
{
    try {
        if (desc_kind(msg) == kDescSent || (desc_kind(msg) == kDescReceived && received_live(msg)))
            return static_cast<uint32_t>(msg->opaque[1]);
    } catch (...) {
    }
    return 0;
}

uint32_t rtq_rr_token_get(const rtq_desc_t *request)
{
    try {
        if (desc_kind(request) == kDescSent ||
            (desc_kind(request) == kDescReceived && received_live(request)))
            return static_cast<uint32_t>(request->opaque[1] >> 32);
    } catch (...) {
    }
    return 0;
}

void *rtq_payload_get(const rtq_desc_t *msg)
{
    try {
        LiveMessages &live = live_messages();
        std::lock_guard<std::mutex> guard(live.lock);
        Message *m = live_message(live, msg);
        return m == nullptr || m->payload.empty() ? nullptr : m->payload.data();
    } catch (...) {
        return nullptr;
    }
}

uint32_t rtq_payload_len_get(const rtq_desc_t *msg)
{
    try {
        LiveMessages &live = live_messages();
        std::lock_guard<std::mutex> guard(live.lock);
        const Message *m = live_message(live, msg);
        return m == nullptr ? 0 : m->frame.payload_len;
    } catch (...) {
        return 0;
    }
}

} // extern "C"
