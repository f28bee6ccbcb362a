/*
 * Host transport: sends. A message that awaits no answer goes through one of
 * the handle's connected links; a request from the handle's own socket; an
 * answer from a socket of its own that never waits.
 */
#include "rtq_internal.h"

#include <cerrno>
#include <cstring>
#include <sys/random.h>
#include <sys/socket.h>
#include <time.h>

namespace rtq::host
{

namespace
{

/* Request tokens: a counter passed through a keyed 32-bit permutation, the
   start and the key drawn from the kernel's random source, so that tokens
   do not repeat within 2^32 requests and another process cannot guess the
   next one (a second guard behind the check of an answer's sender). */
struct TokenSource {
    std::atomic<uint32_t> counter{0};
    uint32_t key = 0;

    TokenSource()
    {
        uint32_t seed[2] = {};
        if (::getrandom(seed, sizeof seed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof seed)) {
            seed[0] = static_cast<uint32_t>(::getpid()) << 16;
            seed[1] = static_cast<uint32_t>(Clock::now().time_since_epoch().count());
        }
        counter.store(seed[0]);
        key = seed[1];
    }

    /* Every step is invertible, so distinct counts give distinct tokens. */
    uint32_t permute(uint32_t x) const noexcept
    {
        x ^= key;
        x ^= x >> 16;
        x *= 0x7feb352dU;
        x ^= x >> 15;
        x *= 0x846ca68bU;
        x ^= x >> 16;
        return x;
    }
};

uint32_t next_token()
{
    static TokenSource source;
    uint32_t t;
    do
        t = source.permute(source.counter.fetch_add(1));
    while (t == 0);
    return t;
}

/* Asks the kernel to tell the sender of every datagram the handle receives
   from now on, before its first request goes out. 0, or the error. */
int pass_credentials(Endpoint &ep) noexcept
{
    if (ep.creds.load(std::memory_order_acquire))
        return 0;
    const int one = 1;
    if (::setsockopt(ep.fd, SOL_SOCKET, SO_PASSCRED, &one, sizeof one) != 0)
        return errno;
    ep.creds.store(true, std::memory_order_release);
    return 0;
}

/* The datagram of one send: the frame header and the payload's pieces. A
   small one is copied into one contiguous buffer on the stack, which the
   kernel takes in one plain send at less cost than a gather of pieces;
   a larger one is sent as a gather list, which is on the stack too unless
   the caller hands in more pieces than kStackPieces. */
class Gather
{
  public:
    Gather(const rtq::Frame &frame, const rtq_piece_t *pieces, uint32_t npieces,
           const void *payload)
    {
        if (frame.payload_len <= kContiguousPayload) {
            rtq::frame_encode(flat_, frame);
            uint8_t *at = flat_ + rtq::kFrameHeader;
            if (pieces != nullptr) {
                for (uint32_t i = 0; i < npieces; ++i)
                    if (pieces[i].len != 0) {
                        std::memcpy(at, pieces[i].base, pieces[i].len);
                        at += pieces[i].len;
                    }
            } else if (frame.payload_len != 0) {
                std::memcpy(at, payload, frame.payload_len);
            }
            stack_[0] = iovec{flat_, rtq::kFrameHeader + frame.payload_len};
            iov_ = stack_;
            count_ = 1;
            return;
        }
        rtq::frame_encode(flat_, frame);
        iovec *v = stack_;
        if (npieces > kStackPieces) {
            more_.resize(npieces + 1);
            v = more_.data();
        }
        size_t n = 0;
        v[n++] = iovec{flat_, rtq::kFrameHeader};
        if (pieces != nullptr) {
            for (uint32_t i = 0; i < npieces; ++i)
                if (pieces[i].len != 0)
                    v[n++] = iovec{const_cast<void *>(pieces[i].base), pieces[i].len};
        } else {
            v[n++] = iovec{const_cast<void *>(payload), frame.payload_len};
        }
        iov_ = v;
        count_ = n;
    }
    Gather(const Gather &) = delete;
    Gather &operator=(const Gather &) = delete;
    iovec *iov() { return iov_; }
    size_t count() const { return count_; }

  private:
    /* The whole datagram when it is small, else the frame header alone. */
    uint8_t flat_[rtq::kFrameHeader + kContiguousPayload];
    iovec stack_[kStackPieces + 1];
    std::vector<iovec> more_;
    iovec *iov_ = nullptr;
    size_t count_ = 0;
};

/* The coarse monotonic clock: it costs less than the precise one and is a
   few milliseconds fine, plenty for the send bound. */
std::chrono::microseconds coarse_now() noexcept
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::duration_cast<std::chrono::microseconds>(
                                                 std::chrono::nanoseconds(ts.tv_nsec));
}

/* One system call for the datagram: a plain send of a contiguous one on a
   connected socket, else a sendmsg. -1 with errno set on failure. */
ssize_t send_once(int fd, const msghdr &mh, int flags) noexcept
{
    if (mh.msg_name == nullptr && mh.msg_iovlen == 1)
        return ::send(fd, mh.msg_iov[0].iov_base, mh.msg_iov[0].iov_len, flags);
    return ::sendmsg(fd, &mh, flags);
}

/* Sends the datagram to `to` or (null) to the socket's peer. The first try
   never waits, so a receiver with room costs no clock read; when it has none
   and flags lack MSG_DONTWAIT, the send waits for room at most kSendWait
   from then (SO_SNDTIMEO), a signal that cuts the wait short leaving only
   what remains of it. 0, or the error (EAGAIN when the receiver had no room
   in time). */
int send_gathered(int fd, const sockaddr_un *to, socklen_t to_len, Gather &g, int flags) noexcept
{
    msghdr mh{};
    mh.msg_name = const_cast<sockaddr_un *>(to);
    mh.msg_namelen = to != nullptr ? to_len : 0;
    mh.msg_iov = g.iov();
    mh.msg_iovlen = g.count();
    int err = 0;
    for (;;) {
        if (send_once(fd, mh, MSG_NOSIGNAL | MSG_DONTWAIT) >= 0)
            return 0;
        err = errno == EWOULDBLOCK ? EAGAIN : errno;
        if (err != EINTR)
            break;
    }
    if (err != EAGAIN || (flags & MSG_DONTWAIT) != 0)
        return err;

    const std::chrono::microseconds deadline = coarse_now() + kSendWait;
    bool shortened = false;
    for (;;) {
        if (send_once(fd, mh, MSG_NOSIGNAL) >= 0) {
            err = 0;
            break;
        }
        err = errno == EWOULDBLOCK ? EAGAIN : errno;
        if (err != EINTR)
            break;
        const std::chrono::microseconds left = deadline - coarse_now();
        if (left.count() <= 0) {
            err = EAGAIN;
            break;
        }
        set_send_wait(fd, left);
        shortened = true;
    }
    if (shortened)
        set_send_wait(fd, kSendWait);
    return err;
}

/* Connects l's socket to l's destination, checking first that the socket
   file is not a symbolic link. A socket connected before is moved to
   whoever is bound there now. 0, or the error. */
int link_connect(const Link &l) noexcept
{
    if (const int r = check_dest(l.to.sun_path))
        return r;
    while (::connect(l.fd, reinterpret_cast<const sockaddr *>(&l.to), l.to_len) != 0)
        if (errno != EINTR)
            return errno;
    return 0;
}

/* Fills l with a new socket connected to (node, sap) in dir. 0, or the
   error with l's socket closed. */
int link_open(const DirName &dir, uint32_t node, uint32_t sap, Link &l) noexcept
{
    if (const int r = dest_addr(dir, node, sap, l.to, l.to_len))
        return r;
    if (const int r = check_dest(l.to.sun_path))
        return r;
    l.fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (l.fd < 0)
        return errno;
    prepare_sender(l.fd);
    if (const int r = link_connect(l)) {
        ::close(l.fd);
        l.fd = -1;
        return r;
    }
    l.node = node;
    l.sap = sap;
    return 0;
}

bool link_matches(const Link &l, uint32_t node, uint32_t sap) noexcept
{
    return l.node == node && l.sap == sap;
}

/* The endpoint's link to (node, sap), without a lock: slots are filled in
   order and never emptied, so the first one not ready ends the search.
   nullptr when there is none yet. */
Link *link_find(Endpoint &ep, uint32_t node, uint32_t sap) noexcept
{
    for (Link &l : ep.links) {
        if (!l.ready.load(std::memory_order_acquire))
            return nullptr;
        if (link_matches(l, node, sap))
            return &l;
    }
    return nullptr;
}

/* Fills the first free slot with a link to (node, sap) in dir, unless
   another thread did meanwhile. nullptr with err set when the connect
   failed, or with err 0 when every slot holds another destination. */
Link *link_add(Endpoint &ep, const DirName &dir, uint32_t node, uint32_t sap, int &err)
{
    const std::lock_guard<std::mutex> guard(ep.links_lock);
    err = 0;
    for (Link &l : ep.links) {
        if (l.ready.load(std::memory_order_relaxed)) {
            if (link_matches(l, node, sap))
                return &l;
            continue;
        }
        err = link_open(dir, node, sap, l);
        if (err != 0)
            return nullptr;
        l.ready.store(true, std::memory_order_release);
        return &l;
    }
    return nullptr;
}

/* The errors after which a connected socket's peer is gone or was replaced:
   connect again once. */
bool peer_lost(int err) noexcept
{
    return err == ECONNREFUSED || err == ENOENT || err == ENOTCONN;
}

/* One message through a connected link, connected again and sent once more
   when its receiver is gone. 0, or the error. */
int send_linked(const Link &l, Gather &g) noexcept
{
    const int err = send_gathered(l.fd, nullptr, 0, g, 0);
    if (!peer_lost(err))
        return err;
    if (const int r = link_connect(l))
        return r;
    return send_gathered(l.fd, nullptr, 0, g, 0);
}

/* A message that awaits no answer, through the handle's connected socket
   for the destination; a destination beyond the handle's kMaxLinks gets a
   socket of its own for the message. 0, or the error. */
int send_connected(Endpoint &ep, const DirName &dir, const rtq_addr_t &dest, Gather &g)
{
    if (const Link *l = link_find(ep, dest.node, dest.sap))
        return send_linked(*l, g);
    int err = 0;
    if (const Link *l = link_add(ep, dir, dest.node, dest.sap, err))
        return send_linked(*l, g);
    if (err != 0)
        return err;
    Link once;
    if (const int r = link_open(dir, dest.node, dest.sap, once))
        return r;
    return send_linked(once, g);
}

} // namespace

void await_answer(Endpoint &ep, uint32_t token, uid_t owner)
{
    const std::lock_guard<std::mutex> guard(ep.awaited_lock);
    ep.awaited[ep.awaited_next] = {token, owner};
    ep.awaited_next = (ep.awaited_next + 1) % kAwaitedRequests;
}

void set_send_wait(int fd, std::chrono::microseconds wait) noexcept
{
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(wait.count() / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(wait.count() % 1000000);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

/* Sizes a socket that sends: room for the largest message, and a send that
   waits at most kSendWait for the receiver (the kernel then fails it with
   EAGAIN). */
void prepare_sender(int fd) noexcept
{
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
    set_send_wait(fd, kSendWait);
}

int do_send(int handle, const rtq_addr_t *dest, uint32_t opcode, const void *payload, uint32_t len,
            rtq_desc_t *request, const rtq_send_opts_t *opts)
{
    if (request != nullptr)
        std::memset(request, 0, sizeof *request);
    const SendUse use(handle);
    Endpoint *const ep = use.get();
    if (ep == nullptr)
        return fail(nullptr, EBADF);
    if (dest == nullptr)
        return fail(ep, EINVAL);

    const rtq_piece_t *pieces = nullptr;
    uint32_t npieces = 0;
    uint64_t total = 0;
    if (opts != nullptr && opts->npieces > 0) {
        if (opts->pieces == nullptr)
            return fail(ep, EINVAL);
        pieces = opts->pieces;
        npieces = opts->npieces;
        for (uint32_t i = 0; i < npieces; ++i) {
            if (pieces[i].base == nullptr && pieces[i].len != 0)
                return fail(ep, EINVAL);
            total += pieces[i].len;
            if (total > rtq::kMaxPayload)
                return fail(ep, EMSGSIZE);
        }
    } else {
        if (payload == nullptr && len != 0)
            return fail(ep, EINVAL);
        total = len;
    }
    if (total > rtq::kMaxPayload)
        return fail(ep, EMSGSIZE);

    rtq::Frame frame{};
    frame.opcode = opcode;
    frame.payload_len = static_cast<uint32_t>(total);
    if (request != nullptr) {
        frame.flags = rtq::kFrameRequest;
        frame.token = next_token();
    }
    Gather g(frame, pieces, npieces, payload);
    const DirName dir{ep->dir.data(), ep->dir.size()};
    if (request == nullptr) {
        if (const int r = send_connected(*ep, dir, *dest, g))
            return fail(ep, r);
        return 0;
    }

    // The answer comes back to the name of the sending socket: a request
    // goes from the handle's own, bound socket.
    sockaddr_un to;
    socklen_t to_len = 0;
    if (const int r = dest_addr(dir, dest->node, dest->sap, to, to_len))
        return fail(ep, r);
    uid_t owner = 0;
    if (const int r = check_dest(to.sun_path, &owner))
        return fail(ep, r);
    if (const int r = pass_credentials(*ep))
        return fail(ep, r);
    // Before the send: another thread reading the socket may take the answer.
    await_answer(*ep, frame.token, owner);
    if (const int r = send_gathered(ep->fd, &to, to_len, g, 0))
        return fail(ep, r);
    request->opaque[0] = uint64_t{kDescMagic} << 32 | kDescSent;
    request->opaque[1] = opcode | uint64_t{frame.token} << 32;
    request->opaque[5] = dest->node | uint64_t{dest->sap} << 32;
    return 0;
}

int do_reply(int handle, const rtq_desc_t *request, uint32_t opcode, const void *payload,
             uint32_t len)
{
    const std::shared_ptr<Endpoint> ep = endpoint_get(handle);
    if (!ep)
        return fail(nullptr, EBADF);
    if (desc_kind(request) != kDescReceived || (payload == nullptr && len != 0))
        return fail(ep.get(), EINVAL);
    if (len > rtq::kMaxPayload)
        return fail(ep.get(), EMSGSIZE);

    rtq::Frame frame{};
    sockaddr_un to;
    socklen_t to_len = 0;
    {
        LiveMessages &live = live_messages();
        std::lock_guard<std::mutex> guard(live.lock);
        const Message *m = live_message(live, request);
        if (m == nullptr)
            return fail(ep.get(), EINVAL);
        if ((m->frame.flags & rtq::kFrameRequest) == 0)
            return fail(ep.get(), EINVAL); // nobody awaits an answer
        frame.token = m->frame.token;
        to = m->from;
        to_len = m->from_len;
    }
    if (to_len <= offsetof(sockaddr_un, sun_path) || to.sun_path[0] == '\0')
        return fail(ep.get(), EDESTADDRREQ); // sent from an unnamed socket
    to.sun_path[sizeof to.sun_path - 1] = '\0';
    if (const int r = check_dest(to.sun_path))
        return fail(ep.get(), r);
    frame.flags = rtq::kFrameReply;
    frame.opcode = opcode;
    frame.payload_len = len;
    Gather g(frame, nullptr, 0, payload);
    // From a socket of its own, never waiting: answers queued at a client
    // that does not read them are charged to that socket alone, so they
    // cannot use up the room of the handle's answers to anyone else.
    Fd s(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!s.ok())
        return fail(ep.get(), errno);
    if (frame.payload_len + rtq::kFrameHeader > kReplyDefaultRoom)
        ::setsockopt(s.get(), SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
    if (const int r = send_gathered(s.get(), &to, to_len, g, MSG_DONTWAIT))
        return fail(ep.get(), r);
    return 0;
}

} // namespace rtq::host
