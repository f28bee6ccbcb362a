/*
 * Host transport: receives. The one reading thread's turn on a socket, the
 * pending queue of datagrams set aside for another receive, the batch reads,
 * and peeking (what is peeked stays queued until it is taken).
 */
#include "rtq_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <poll.h>
#include <time.h>

namespace rtq::host
{

namespace
{

/* Peeks go one after the other through the socket's peek offset. 0, or
   the error. */
int enable_peek_offset(Endpoint &ep)
{
    if (ep.peek_off)
        return 0;
    const int zero = 0;
    if (::setsockopt(ep.fd, SOL_SOCKET, SO_PEEK_OFF, &zero, sizeof zero) != 0)
        return errno;
    ep.peek_off = true;
    return 0;
}

/* Moves the socket's peek offset by delta bytes: a peek of a datagram cut
   short moved it only by what was copied. 0, or the system error. */
int shift_peek_offset(int fd, int delta) noexcept
{
    int off = 0;
    socklen_t ol = sizeof off;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEEK_OFF, &off, &ol) != 0)
        return errno;
    off += delta;
    return ::setsockopt(fd, SOL_SOCKET, SO_PEEK_OFF, &off, sizeof off) != 0 ? errno : 0;
}

/* Peeks at (or, without `peek`, takes) up to `max` datagrams, a chunk per
   system call, as that many single receives would: junk is passed over (and
   counted as peeked), a datagram longer than any message too. Without
   `wait_first` it never waits; with it the first call blocks until one
   datagram is there (MSG_WAITFORONE, bounded by the socket's SO_RCVTIMEO)
   and takes what else is queued with it. 0 with out filled (maybe empty),
   EAGAIN when the first wait ran out, or the error. */
int read_many(Endpoint &ep, uint32_t max, std::vector<std::unique_ptr<Message>> &out, bool peek,
              bool wait_first = false)
{
    if (peek) {
        if (const int r = enable_peek_offset(ep))
            return r;
    }
    constexpr uint32_t kChunk = 64;
    const size_t room = rtq::kFrameHeader + rtq::kMaxPayload;
    if (!ep.rx_batch)
        ep.rx_batch.reset(new uint8_t[room * kChunk]);
    mmsghdr vec[kChunk];
    iovec iov[kChunk];
    sockaddr_un from[kChunk];
    const int base = MSG_TRUNC | MSG_CMSG_CLOEXEC | (peek ? MSG_PEEK : 0);
    bool waiting = wait_first;
    while (out.size() < max) {
        const uint32_t want = std::min<uint32_t>(kChunk, max - static_cast<uint32_t>(out.size()));
        for (uint32_t i = 0; i < want; ++i) {
            iov[i] = {ep.rx_batch.get() + room * i, room};
            vec[i] = {};
            vec[i].msg_hdr.msg_name = &from[i];
            vec[i].msg_hdr.msg_namelen = sizeof from[i];
            vec[i].msg_hdr.msg_iov = &iov[i];
            vec[i].msg_hdr.msg_iovlen = 1;
        }
        const int flags = base | (waiting ? MSG_WAITFORONE : MSG_DONTWAIT);
        const int n = ::recvmmsg(ep.fd, vec, want, flags, nullptr);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return waiting ? EAGAIN : 0;
            return errno;
        }
        waiting = false;
        bool cut = false;
        bool all_empty = true;
        for (int i = 0; i < n; ++i)
            all_empty = all_empty && vec[i].msg_len == 0;
        for (int i = 0; i < n && !cut; ++i) {
            if (peek)
                ++ep.peeked;
            else if (ep.peeked != 0)
                --ep.peeked;
            const size_t len = vec[i].msg_len;
            if ((vec[i].msg_hdr.msg_flags & MSG_TRUNC) != 0) {
                // Taken, it is gone. Peeked, the offset moved only by what
                // was copied, and the peeks after this one read its rest:
                // put it just past this datagram, and peek the rest again.
                if (!peek)
                    continue;
                int delta = static_cast<int>(len);
                for (int j = i; j < n; ++j)
                    delta -= static_cast<int>(std::min<size_t>(vec[j].msg_len, room));
                if (const int err = shift_peek_offset(ep.fd, delta))
                    return err;
                cut = true;
                continue;
            }
            const uint8_t *data = ep.rx_batch.get() + room * static_cast<size_t>(i);
            auto m = std::make_unique<Message>();
            if (!rtq::frame_decode(data, len, m->frame))
                continue;
            m->from = from[i];
            m->from_len = vec[i].msg_hdr.msg_namelen;
            const uint8_t *pl = data + rtq::kFrameHeader;
            m->payload.assign(pl, pl + m->frame.payload_len);
            out.push_back(std::move(m));
        }
        // A chunk of empty datagrams ends the batch: a socket shut down
        // reads as endless ones.
        if ((!cut && static_cast<uint32_t>(n) < want) || all_empty)
            break;
    }
    return 0;
}

/* The sender's credentials among a received datagram's control messages;
   descriptors passed with it are closed, as nothing here takes them. False
   when the kernel told no sender. */
bool sender_of(msghdr &mh, ucred &who) noexcept
{
    bool told = false;
    for (cmsghdr *c = CMSG_FIRSTHDR(&mh); c != nullptr; c = CMSG_NXTHDR(&mh, c)) {
        if (c->cmsg_level != SOL_SOCKET)
            continue;
        if (c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof who)) {
            std::memcpy(&who, CMSG_DATA(c), sizeof who);
            told = true;
        } else if (c->cmsg_type == SCM_RIGHTS && c->cmsg_len >= CMSG_LEN(0)) {
            const size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < n; ++i) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof fd, sizeof fd);
                if (fd >= 0)
                    ::close(fd);
            }
        }
    }
    return told;
}

/* Reads one datagram. 0 with out set, 0 with out empty for a datagram that
   was discarded (or none there yet), or the error. */
int read_one(Endpoint &ep, std::optional<Clock::time_point> deadline, std::unique_ptr<Message> &out,
             bool nowait = false, bool peek = false)
{
    timespec wait{};
    if (!nowait && deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - Clock::now()).count();
        if (left <= 0)
            return ETIMEDOUT;
        wait.tv_sec = static_cast<time_t>(left / 1000000000);
        wait.tv_nsec = static_cast<long>(left % 1000000000);
    }
    // A receive that must not wait goes straight to the non-blocking read.
    const int pr = nowait ? 1 : [&] {
        pollfd pfd{ep.fd, POLLIN, 0};
        return ::ppoll(&pfd, 1, deadline ? &wait : nullptr, nullptr);
    }();
    if (pr < 0)
        return errno == EINTR ? 0 : errno;
    if (pr == 0)
        return ETIMEDOUT;
    int flags = MSG_DONTWAIT | MSG_CMSG_CLOEXEC;
    if (peek) {
        if (const int r = enable_peek_offset(ep))
            return r;
        flags |= MSG_PEEK | MSG_TRUNC;
    }

    auto m = std::make_unique<Message>();
    iovec iov{ep.rx.data(), ep.rx.size()};
    msghdr mh{};
    mh.msg_name = &m->from;
    mh.msg_namelen = sizeof m->from;
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    // Room for the sender's credentials, and for a few descriptors that a
    // sender may pass, so that they are closed rather than left open.
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(8 * sizeof(int))];
    const bool creds = ep.creds.load(std::memory_order_acquire);
    if (creds) {
        mh.msg_control = control;
        mh.msg_controllen = sizeof control;
    }
    const ssize_t n = ::recvmsg(ep.fd, &mh, flags);
    if (n < 0) {
        if (nowait && (errno == EAGAIN || errno == EWOULDBLOCK))
            return EAGAIN;
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : errno;
    }
    ucred who{};
    const bool told = creds && sender_of(mh, who);
    // Every datagram counts, junk too: a take of what was peeked removes
    // them all.
    if (peek)
        ++ep.peeked;
    else if (ep.peeked != 0)
        --ep.peeked;
    if ((mh.msg_flags & MSG_TRUNC) != 0) {
        // Longer than any message may be. A peek moved the offset only by
        // what it copied: move it past the rest, so the next peek finds the
        // next datagram.
        if (peek && static_cast<size_t>(n) > ep.rx.size())
            (void)shift_peek_offset(ep.fd, static_cast<int>(static_cast<size_t>(n) - ep.rx.size()));
        return 0;
    }
    if (!rtq::frame_decode(ep.rx.data(), static_cast<size_t>(n), m->frame))
        return 0;
    // Once the handle has asked something, an answer or plain message from a
    // sender not trusted with it is passed over like junk, and the wait goes
    // on for the real one: a receive that takes any message takes the
    // daemon's answer too. Requests stay open to everyone.
    if (creds && (m->frame.flags & rtq::kFrameRequest) == 0 &&
        (!told || !sender_trusted(ep, m->frame.token, who.uid)))
        return 0;
    m->from_len = mh.msg_namelen;
    const uint8_t *pl = ep.rx.data() + rtq::kFrameHeader;
    m->payload.assign(pl, pl + m->frame.payload_len);
    out = std::move(m);
    return 0;
}

bool wanted(const Message &m, bool by_token, uint32_t token)
{
    return !by_token || ((m.frame.flags & rtq::kFrameReply) != 0 && m.frame.token == token);
}

/* The receive loop described at the top. 0 with out set, or the error. */
int receive(Endpoint &ep, bool by_token, uint32_t token, std::optional<Clock::time_point> deadline,
            std::unique_ptr<Message> &out, bool nowait = false, bool peek = false)
{
    std::unique_lock<std::mutex> lk(ep.lock);
    for (;;) {
        if (ep.closed)
            return EBADF;
        for (auto it = ep.pending.begin(); !peek && it != ep.pending.end(); ++it) {
            if (wanted(**it, by_token, token)) {
                out = std::move(*it);
                ep.pending.erase(it);
                return 0;
            }
        }
        if (deadline && Clock::now() >= *deadline)
            return ETIMEDOUT;
        if (ep.reading) {
            if (nowait)
                return EAGAIN;
            // Another thread reads the socket; it hands over what it gets.
            if (deadline)
                ep.cv.wait_until(lk, *deadline);
            else
                ep.cv.wait(lk);
            continue;
        }

        ep.reading = true;
        lk.unlock();
        std::unique_ptr<Message> got;
        int err = 0;
        try {
            err = read_one(ep, deadline, got, nowait, peek);
        } catch (...) {
            err = ENOMEM;
        }
        lk.lock();
        ep.reading = false;
        ep.cv.notify_all();
        if (err != 0)
            return ep.closed ? EBADF : err;
        if (!got)
            continue;
        if (wanted(*got, by_token, token)) {
            out = std::move(got);
            return 0;
        }
        ep.pending.push_back(std::move(got));
        if (ep.pending.size() > kMaxPending)
            ep.pending.pop_front();
    }
}

/* The earlier of RTQ_RECV_TIMEOUT_MS and the caller's own limit (receive
   option word 5, microseconds), or none. */
std::optional<Clock::time_point> recv_deadline(uint32_t wait_us)
{
    std::optional<Clock::time_point> at;
    if (wait_us != 0)
        at = Clock::now() + std::chrono::microseconds(wait_us);
    const char *v = std::getenv("RTQ_RECV_TIMEOUT_MS");
    if (v == nullptr || *v == '\0')
        return at;
    char *end = nullptr;
    const long ms = std::strtol(v, &end, 10);
    if (*end != '\0' || ms <= 0)
        return at;
    const Clock::time_point env = Clock::now() + std::chrono::milliseconds(ms);
    return at && *at < env ? at : std::optional<Clock::time_point>(env);
}

/* The one reading thread's turn on an endpoint's socket: waits while another
   thread reads it, and gives the turn back, waking the waiters, on every
   path out. Not held when the endpoint was closed meanwhile. */
class ReaderTurn
{
  public:
    explicit ReaderTurn(Endpoint &ep) : ep_(ep)
    {
        std::unique_lock<std::mutex> lk(ep_.lock);
        while (ep_.reading && !ep_.closed)
            ep_.cv.wait(lk);
        held_ = !ep_.closed;
        if (held_)
            ep_.reading = true;
    }
    ~ReaderTurn()
    {
        if (!held_)
            return;
        const std::lock_guard<std::mutex> lk(ep_.lock);
        ep_.reading = false;
        ep_.cv.notify_all();
    }
    ReaderTurn(const ReaderTurn &) = delete;
    ReaderTurn &operator=(const ReaderTurn &) = delete;
    bool held() const { return held_; }

  private:
    Endpoint &ep_;
    bool held_ = false;
};

} // namespace

bool sender_trusted(Endpoint &ep, uint32_t token, uid_t sender)
{
    if (sender == 0 || sender == ::getuid() || sender == ::geteuid())
        return true;
    const std::lock_guard<std::mutex> guard(ep.awaited_lock);
    for (const Endpoint::Awaited &a : ep.awaited) {
        if (a.token == 0)
            continue;
        if (token == 0 && a.owner == sender)
            return true;
        if (token != 0 && a.token == token)
            return a.owner == sender;
    }
    return false;
}

int do_recv(int handle, rtq_desc_t *msg, const uint32_t opts[10])
{
    const std::shared_ptr<Endpoint> ep = endpoint_get(handle);
    if (!ep)
        return fail(nullptr, EBADF);
    if (msg == nullptr)
        return fail(ep.get(), EINVAL);
    const bool by_token = opts != nullptr && opts[2] == 2;
    const uint32_t token = by_token ? opts[3] : 0;
    if (by_token && token == 0)
        return fail(ep.get(), EINVAL);
    const uint32_t mode = opts != nullptr ? opts[4] : 0;
    const bool nowait = (mode & RTQ_RECV_NOWAIT) != 0;
    const bool peek = (mode & RTQ_RECV_PEEK) != 0;
    if ((mode & ~uint32_t{RTQ_RECV_NOWAIT | RTQ_RECV_PEEK}) != 0 || (peek && by_token))
        return fail(ep.get(), EINVAL);

    std::unique_ptr<Message> m;
    const uint32_t wait_us = opts != nullptr ? opts[RTQ_RECV_WAIT_US_WORD] : 0;
    if (const int r = receive(*ep, by_token, token, recv_deadline(wait_us), m, nowait, peek))
        return fail(ep.get(), r);
    hand_over(std::move(m), msg);
    return 0;
}

namespace
{

/* Sets how long a blocking batch read waits for its first datagram (0: for
   ever), unless the socket has that already. 0, or the error. */
int set_recv_wait(Endpoint &ep, uint32_t wait_us)
{
    if (ep.rcv_wait_us == wait_us)
        return 0;
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(wait_us / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(wait_us % 1000000);
    if (::setsockopt(ep.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
        return errno;
    ep.rcv_wait_us = wait_us;
    return 0;
}

/* The batch read of do_read_batch, for the reading thread: the pending
   queue first (older than anything in the socket), then the socket; with
   `wait` and nothing pending, waits for a datagram that is not junk. */
int read_batch(Endpoint &ep, uint32_t max, bool peek, bool wait, uint32_t wait_us,
               std::vector<std::unique_ptr<Message>> &got)
{
    got.reserve(max);
    if (!peek) {
        // Set aside by a receive that waited for an answer.
        const std::lock_guard<std::mutex> lk(ep.lock);
        while (got.size() < max && !ep.pending.empty()) {
            got.push_back(std::move(ep.pending.front()));
            ep.pending.pop_front();
        }
    }
    if (got.size() >= max)
        return 0;
    if (!wait || !got.empty())
        return read_many(ep, max, got, peek);
    if (const int r = set_recv_wait(ep, wait_us))
        return r;
    for (;;) {
        const int err = read_many(ep, max, got, peek, true);
        if (err != 0)
            return err == EAGAIN ? ETIMEDOUT : err;
        if (!got.empty())
            return 0;
        // Junk alone, or a socket shut down by an unbind.
        const std::lock_guard<std::mutex> lk(ep.lock);
        if (ep.closed)
            return EBADF;
    }
}

} // namespace

int do_read_batch(int handle, rtq_desc_t *msgs, uint32_t max, bool peek, bool wait,
                  uint32_t wait_us)
{
    const std::shared_ptr<Endpoint> ep = endpoint_get(handle);
    if (!ep)
        return fail(nullptr, EBADF);
    if ((msgs == nullptr && max != 0) || (wait && max == 0))
        return fail(ep.get(), EINVAL);
    std::vector<std::unique_ptr<Message>> got;
    int err = 0;
    {
        const ReaderTurn turn(*ep);
        if (!turn.held())
            return fail(ep.get(), EBADF);
        try {
            err = read_batch(*ep, max, peek, wait, wait_us, got);
        } catch (...) {
            err = ENOMEM;
        }
    }
    // What was read is the caller's now: hand it over even after an error.
    for (size_t i = 0; i < got.size(); ++i)
        hand_over(std::move(got[i]), &msgs[i]);
    if (err != 0 && got.empty())
        return fail(ep.get(), err);
    return static_cast<int>(got.size());
}

int do_take_peeked(int handle)
{
    const std::shared_ptr<Endpoint> ep = endpoint_get(handle);
    if (!ep)
        return fail(nullptr, EBADF);
    const ReaderTurn turn(*ep);
    if (!turn.held())
        return fail(ep.get(), EBADF);
    const uint32_t count = ep->peeked;
    // Each datagram lands in an empty buffer: the kernel drops its bytes
    // (MSG_TRUNC) and moves the peek offset back past it.
    constexpr uint32_t kChunk = 64;
    mmsghdr vec[kChunk];
    uint32_t taken = 0;
    int err = 0;
    while (taken < count) {
        const uint32_t want = std::min(count - taken, kChunk);
        std::memset(vec, 0, sizeof(mmsghdr) * want);
        const int n = ::recvmmsg(ep->fd, vec, want, MSG_DONTWAIT, nullptr);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                err = errno;
            break;
        }
        taken += static_cast<uint32_t>(n);
        if (static_cast<uint32_t>(n) < want)
            break;
    }
    ep->peeked -= taken;
    if (err != 0 && taken == 0)
        return fail(ep.get(), err);
    return static_cast<int>(taken);
}

} // namespace rtq::host
