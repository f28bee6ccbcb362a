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
 */
#include "plog_platform.h"
#include "rtq_frame.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

constexpr uint32_t kDescMagic = 0x52545144; // "RTQD"
constexpr uint32_t kDescReceived = 1;
constexpr uint32_t kDescSent = 2;
static_assert(sizeof(rtq_desc_t) == 8 * sizeof(uint64_t), "descriptor words [0]..[5] must fit");
static_assert(sizeof(void *) <= sizeof(uint64_t), "addresses are kept in descriptor words");

constexpr const char *kDefaultDir = "/run/plog-rtq";
constexpr uint32_t kDefaultNode = 0xFE000000;
constexpr uint32_t kEphemeralBase = 0x80000000;
constexpr unsigned kEphemeralTries = 256;
constexpr size_t kMaxHandles = 1024;
constexpr size_t kMaxPending = 4096;
constexpr int kSocketBuffer = 256 * 1024;
/* The longest a send waits for room at a receiver (see plog_platform.h). */
constexpr std::chrono::milliseconds kSendWait{RTQ_SEND_WAIT_MS};
/* Connected sockets a handle keeps, one per destination it sends to. */
constexpr size_t kMaxLinks = 4;
/* Pieces of a send gathered without a heap allocation. */
constexpr size_t kStackPieces = 8;
/* Below this a fresh socket's default send buffer holds an answer. */
constexpr uint32_t kReplyDefaultRoom = 64 * 1024;

/* A received datagram, held in a handle's pending queue or owned by a
   descriptor. */
struct Message {
    rtq::Frame frame{};
    std::vector<uint8_t> payload;
    sockaddr_un from{};
    socklen_t from_len = 0;
};

/* Owns a descriptor for the length of a scope. */
struct Fd {
    int fd;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

/* A socket connected to one destination of a handle. A slot is filled once,
   under the endpoint's links_lock, and then published (`ready`); from then
   on its fields never change and its socket stays open until the endpoint
   goes, so that a sender finds it without a lock or a reference count. A
   receiver that is gone is followed by connecting the same socket again,
   which a sender using it in the meantime cannot mistake for another
   destination. */
struct Link {
    std::atomic<bool> ready{false};
    uint32_t node = 0;
    uint32_t sap = 0;
    sockaddr_un to{}; // the socket file's path: the directory, '/', the name
    socklen_t to_len = 0;
    int fd = -1;

    Link() = default;
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;
    ~Link()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

struct Endpoint {
    int fd = -1;
    std::string dir; // read at bind: where sends go (and the socket file is)
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    pid_t owner = 0;
    std::atomic<int> last_error{0};

    std::mutex lock; // guards pending, reading, closed
    std::condition_variable cv;
    std::deque<std::unique_ptr<Message>> pending;
    bool reading = false;
    bool closed = false;
    std::vector<uint8_t> rx;       // used only by the reading thread
    bool peek_off = false;         // SO_PEEK_OFF enabled; reading thread only
    uint32_t peeked = 0;           // datagrams peeked and still queued; reading thread only
    std::vector<uint8_t> rx_batch; // the batch peek's buffers, made on first use

    std::mutex links_lock; // serialises the filling of link slots
    Link links[kMaxLinks];

    Endpoint() = default;
    Endpoint(const Endpoint &) = delete;
    Endpoint &operator=(const Endpoint &) = delete;
    ~Endpoint()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

struct Table {
    std::mutex lock;
    std::vector<std::shared_ptr<Endpoint>> slots;
};

/* Received messages that a descriptor owns, by the id in the descriptor. Ids
   come from a 64-bit counter and are never reused, so a descriptor whose
   message is gone finds nothing, whatever address a later message gets. */
struct LiveMessages {
    std::mutex lock;
    uint64_t last_id = 0;
    std::unordered_map<uint64_t, Message *> by_id;
};

// Never destroyed: a handle may still be in use while statics are torn down.
Table &table()
{
    static Table *t = new Table;
    return *t;
}

LiveMessages &live_messages()
{
    static LiveMessages *l = new LiveMessages;
    return *l;
}

std::atomic<int> g_last_error{0};

/* Holds an exclusive flock on a directory for the length of a scope. */
struct DirLock {
    Fd dir;
    explicit DirLock(const std::string &path)
        : dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (dir.fd >= 0) {
            while (::flock(dir.fd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    bool ok() const { return dir.fd >= 0; }
};

int fail(Endpoint *ep, int err) noexcept
{
    if (ep != nullptr)
        ep->last_error = err;
    g_last_error = err;
    errno = err;
    return -1;
}

std::shared_ptr<Endpoint> endpoint_get(int handle)
{
    Table &t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    if (handle < 0 || static_cast<size_t>(handle) >= t.slots.size())
        return nullptr;
    return t.slots[static_cast<size_t>(handle)];
}

/* For the catch-all of an exported call: records err on the handle if it can. */
int fail_handle(int handle, int err) noexcept
{
    try {
        return fail(endpoint_get(handle).get(), err);
    } catch (...) {
        return fail(nullptr, err);
    }
}

/* A socket directory without trailing slashes. */
struct DirName {
    const char *p;
    size_t len;
};

/* The socket directory the environment names. */
DirName socket_dir_name() noexcept
{
    const char *v = std::getenv("RTQ_SOCKET_DIR");
    if (v == nullptr || *v == '\0')
        v = kDefaultDir;
    size_t n = std::strlen(v);
    while (n > 1 && v[n - 1] == '/')
        --n;
    return {v, n};
}

std::string socket_dir()
{
    const DirName d = socket_dir_name();
    return std::string(d.p, d.len);
}

int ensure_dir(const std::string &dir)
{
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return errno;
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0)
        return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

int existing_dir(const std::string &dir)
{
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0)
        return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

int node_from_env(uint32_t &node)
{
    const char *v = std::getenv("RTQ_NODE");
    if (v == nullptr || *v == '\0') {
        node = kDefaultNode;
        return 0;
    }
    const char *s = v;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        s += 2;
    const bool hex_start =
        (*s >= '0' && *s <= '9') || (*s >= 'a' && *s <= 'f') || (*s >= 'A' && *s <= 'F');
    if (!hex_start)
        return EINVAL;
    char *end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(s, &end, 16);
    if (errno != 0 || *end != '\0' || n > 0xFFFFFFFFull)
        return EINVAL;
    node = static_cast<uint32_t>(n);
    return 0;
}

/* The socket address of (node, sap) in dir; ENAMETOOLONG when it does not fit. */
int make_addr(const std::string &dir, uint32_t node, uint32_t sap, sockaddr_un &sa, socklen_t &len,
              std::string &path)
{
    char name[32];
    std::snprintf(name, sizeof name, "%08x.%u", node, sap);
    path = dir + "/" + name;
    if (path.size() >= sizeof sa.sun_path)
        return ENAMETOOLONG;
    std::memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, path.c_str(), path.size() + 1);
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return 0;
}

/* 0 when a socket is bound at the address, else the connect's error
   (ECONNREFUSED: a stale file nobody listens on). */
int probe(const sockaddr_un &sa, socklen_t len)
{
    Fd s(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (s.fd < 0)
        return errno;
    if (::connect(s.fd, reinterpret_cast<const sockaddr *>(&sa), len) == 0)
        return 0;
    return errno;
}

/* Binds fd at path, removing a stale socket file first. Call with the
   directory locked. 0, or the error. */
int bind_at(int fd, const sockaddr_un &sa, socklen_t len, const std::string &path)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&sa), len) == 0)
            return 0;
        if (errno != EADDRINUSE)
            return errno;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT)
                continue;
            return errno;
        }
        if (S_ISLNK(st.st_mode))
            return ELOOP;
        if (!S_ISSOCK(st.st_mode))
            return EEXIST;
        const int r = probe(sa, len);
        if (r != ECONNREFUSED)
            return r == 0 || r == EPROTOTYPE ? EADDRINUSE : r;
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return errno;
    }
    return EADDRINUSE;
}

uint32_t ephemeral_sap()
{
    static std::atomic<unsigned> counter{0};
    const auto pid = static_cast<uint32_t>(::getpid()) & 0x3FFFFFu;
    return kEphemeralBase + (pid << 8) + (counter.fetch_add(1) & 0xFFu);
}

/* Removes the endpoint's socket file if it is still the one this process
   bound (a fork's child must not remove its parent's). */
void remove_socket_file(const Endpoint &ep)
{
    if (ep.path.empty() || ep.owner != ::getpid())
        return;
    DirLock dl(ep.dir);
    struct stat st;
    if (::lstat(ep.path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_dev == ep.dev &&
        st.st_ino == ep.ino)
        ::unlink(ep.path.c_str());
}

uint32_t next_token()
{
    static std::atomic<uint32_t> counter{
        (static_cast<uint32_t>(::getpid()) << 16) ^
        static_cast<uint32_t>(Clock::now().time_since_epoch().count())};
    uint32_t t;
    do
        t = counter.fetch_add(1);
    while (t == 0);
    return t;
}

/* The address of (node, sap) in dir. 0, or ENAMETOOLONG. */
int dest_addr(const DirName &dir, uint32_t node, uint32_t sap, sockaddr_un &sa,
              socklen_t &len) noexcept
{
    std::memset(&sa, 0, sizeof sa);
    sa.sun_family = AF_UNIX;
    const int n = std::snprintf(sa.sun_path, sizeof sa.sun_path, "%.*s/%08x.%u",
                                static_cast<int>(dir.len), dir.p, node, sap);
    if (n < 0 || static_cast<size_t>(n) >= sizeof sa.sun_path)
        return ENAMETOOLONG;
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + static_cast<size_t>(n) + 1);
    return 0;
}

/* A destination must not be reached through a symbolic link. */
int check_dest(const char *path) noexcept
{
    struct stat st;
    if (::lstat(path, &st) == 0 && S_ISLNK(st.st_mode))
        return ELOOP;
    return 0;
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

/* The frame header and the payload's pieces as one gather list, on the stack
   unless the caller hands in more pieces than kStackPieces. */
class Gather
{
  public:
    Gather(const rtq::Frame &frame, const rtq_piece_t *pieces, uint32_t npieces,
           const void *payload)
    {
        rtq::frame_encode(head_, frame);
        iovec *v = stack_;
        if (npieces > kStackPieces) {
            more_.resize(npieces + 1);
            v = more_.data();
        }
        size_t n = 0;
        v[n++] = iovec{head_, sizeof head_};
        if (pieces != nullptr) {
            for (uint32_t i = 0; i < npieces; ++i)
                if (pieces[i].len != 0)
                    v[n++] = iovec{const_cast<void *>(pieces[i].base), pieces[i].len};
        } else if (frame.payload_len != 0) {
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
    uint8_t head_[rtq::kFrameHeader];
    iovec stack_[kStackPieces + 1];
    std::vector<iovec> more_;
    iovec *iov_ = nullptr;
    size_t count_ = 0;
};

/* The coarse monotonic clock, which every send reads: it costs less than
   the precise one and is a few milliseconds fine, plenty for the send bound. */
std::chrono::microseconds coarse_now() noexcept
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::duration_cast<std::chrono::microseconds>(
                                                 std::chrono::nanoseconds(ts.tv_nsec));
}

/* One sendmsg of the gathered datagram, to `to` or (null) to the socket's
   peer. Without MSG_DONTWAIT in flags it waits for room at most kSendWait
   from the start: a signal that cuts the wait short leaves only what remains
   of it. 0, or the error (EAGAIN when the receiver had no room in time). */
int send_gathered(int fd, const sockaddr_un *to, socklen_t to_len, Gather &g, int flags) noexcept
{
    msghdr mh{};
    mh.msg_name = const_cast<sockaddr_un *>(to);
    mh.msg_namelen = to != nullptr ? to_len : 0;
    mh.msg_iov = g.iov();
    mh.msg_iovlen = g.count();
    const std::chrono::microseconds deadline = coarse_now() + kSendWait;
    bool shortened = false;
    int err = 0;
    for (;;) {
        if (::sendmsg(fd, &mh, MSG_NOSIGNAL | flags) >= 0)
            break;
        err = errno == EWOULDBLOCK ? EAGAIN : errno;
        if (err != EINTR)
            break;
        err = 0;
        if ((flags & MSG_DONTWAIT) != 0)
            continue;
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

/* Peeks at (or, without `peek`, takes) up to `max` datagrams without
   waiting, a chunk per system call, as that many single receives would:
   junk is passed over (and counted as peeked), a datagram longer than any
   message too. 0 with out filled (maybe empty), or the error. */
int read_many(Endpoint &ep, uint32_t max, std::vector<std::unique_ptr<Message>> &out, bool peek)
{
    if (peek) {
        if (const int r = enable_peek_offset(ep))
            return r;
    }
    constexpr uint32_t kChunk = 16;
    const size_t room = rtq::kFrameHeader + rtq::kMaxPayload;
    if (ep.rx_batch.empty())
        ep.rx_batch.resize(room * kChunk);
    mmsghdr vec[kChunk];
    iovec iov[kChunk];
    sockaddr_un from[kChunk];
    const int flags = MSG_DONTWAIT | MSG_TRUNC | MSG_CMSG_CLOEXEC | (peek ? MSG_PEEK : 0);
    while (out.size() < max) {
        const uint32_t want = std::min<uint32_t>(kChunk, max - static_cast<uint32_t>(out.size()));
        for (uint32_t i = 0; i < want; ++i) {
            iov[i] = {ep.rx_batch.data() + room * i, room};
            vec[i] = {};
            vec[i].msg_hdr.msg_name = &from[i];
            vec[i].msg_hdr.msg_namelen = sizeof from[i];
            vec[i].msg_hdr.msg_iov = &iov[i];
            vec[i].msg_hdr.msg_iovlen = 1;
        }
        const int n = ::recvmmsg(ep.fd, vec, want, flags, nullptr);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : errno;
        }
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
            const uint8_t *data = ep.rx_batch.data() + room * static_cast<size_t>(i);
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
    const ssize_t n = ::recvmsg(ep.fd, &mh, flags);
    if (n < 0) {
        if (nowait && (errno == EAGAIN || errno == EWOULDBLOCK))
            return EAGAIN;
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : errno;
    }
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

bool desc_marked(const rtq_desc_t *d)
{
    return d != nullptr && (d->opaque[0] >> 32) == kDescMagic;
}

uint32_t desc_kind(const rtq_desc_t *d)
{
    return desc_marked(d) ? static_cast<uint32_t>(d->opaque[0]) : 0;
}

/* Puts the endpoint in a free slot of the handle table: the handle, or -1
   (EMFILE) when the table is full, the endpoint's socket file then removed. */
int install(std::shared_ptr<Endpoint> ep)
{
    Table &t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    size_t slot = 0;
    while (slot < t.slots.size() && t.slots[slot])
        ++slot;
    if (slot == kMaxHandles) {
        if (!ep->path.empty())
            ::unlink(ep->path.c_str());
        return fail(nullptr, EMFILE);
    }
    if (slot == t.slots.size())
        t.slots.emplace_back();
    t.slots[slot] = std::move(ep);
    return static_cast<int>(slot);
}

int do_bind(int sap)
{
    if (sap < -1)
        return fail(nullptr, EINVAL);
    uint32_t node = 0;
    if (const int r = node_from_env(node))
        return fail(nullptr, r);
    const std::string dir = socket_dir();
    // Refuse a directory whose socket names could not be bound before
    // creating it: "/" + node + "." + the longest SAP.
    if (dir.size() + 1 + 8 + 1 + 10 >= sizeof(sockaddr_un{}.sun_path))
        return fail(nullptr, ENAMETOOLONG);
    // A client (an ephemeral address) never creates the system folder: only
    // a service that binds a fixed address there does, so a client run as
    // root with no daemon leaves no folder behind.
    const bool may_create = sap >= 0 || dir != kDefaultDir;
    if (const int r = may_create ? ensure_dir(dir) : existing_dir(dir))
        return fail(nullptr, r);

    auto ep = std::make_shared<Endpoint>();
    ep->fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (ep->fd < 0)
        return fail(nullptr, errno);
    // Big enough for the largest message; the kernel caps what it grants.
    prepare_sender(ep->fd);
    ::setsockopt(ep->fd, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
    ep->rx.resize(rtq::kFrameHeader + rtq::kMaxPayload);

    DirLock dl(dir);
    if (!dl.ok())
        return fail(nullptr, errno);
    sockaddr_un sa;
    socklen_t len = 0;
    int err = EADDRINUSE;
    const unsigned tries = sap < 0 ? kEphemeralTries : 1;
    for (unsigned i = 0; i < tries && err == EADDRINUSE; ++i) {
        const uint32_t s = sap < 0 ? ephemeral_sap() : static_cast<uint32_t>(sap);
        err = make_addr(dir, node, s, sa, len, ep->path);
        if (err == 0)
            err = bind_at(ep->fd, sa, len, ep->path);
    }
    if (err != 0) {
        ep->path.clear(); // not ours: never remove it
        return fail(nullptr, err);
    }
    struct stat st;
    if (::lstat(ep->path.c_str(), &st) == 0) {
        ep->dev = st.st_dev;
        ep->ino = st.st_ino;
    }
    ep->dir = dir;
    ep->owner = ::getpid();
    return install(std::move(ep));
}

/* Adopts a bound Unix datagram socket. The socket file stays where its
   creator put it: the endpoint neither removes nor re-binds it. */
int do_bind_fd(int fd)
{
    if (fd < 0)
        return fail(nullptr, EBADF);
    int type = 0;
    socklen_t tlen = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &tlen) != 0)
        return fail(nullptr, errno); // EBADF, or ENOTSOCK for a file or pipe
    sockaddr_un sa{};
    socklen_t salen = sizeof sa;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&sa), &salen) != 0)
        return fail(nullptr, errno);
    if (sa.sun_family != AF_UNIX || type != SOCK_DGRAM)
        return fail(nullptr, EPROTOTYPE);
    // Unbound, or bound to an abstract name: no one could answer to it.
    if (salen <= offsetof(sockaddr_un, sun_path) || sa.sun_path[0] == '\0')
        return fail(nullptr, EINVAL);
    const int fdflags = ::fcntl(fd, F_GETFD);
    if (fdflags < 0 || ::fcntl(fd, F_SETFD, fdflags | FD_CLOEXEC) != 0)
        return fail(nullptr, errno);
    // Keep the buffers the service manager granted unless they are too
    // small for the largest message.
    for (const int opt : {SO_SNDBUF, SO_RCVBUF}) {
        int have = 0;
        socklen_t hlen = sizeof have;
        if (::getsockopt(fd, SOL_SOCKET, opt, &have, &hlen) == 0 && have < kSocketBuffer)
            ::setsockopt(fd, SOL_SOCKET, opt, &kSocketBuffer, sizeof kSocketBuffer);
    }
    set_send_wait(fd, kSendWait);

    auto ep = std::make_shared<Endpoint>();
    ep->rx.resize(rtq::kFrameHeader + rtq::kMaxPayload);
    ep->dir = socket_dir(); // where its sends go; the socket file is not ours
    ep->fd = fd;
    int h = -1;
    try {
        h = install(ep);
    } catch (...) {
        ep->fd = -1;
        throw;
    }
    if (h < 0)
        ep->fd = -1; // a refused socket stays the caller's
    return h;
}

int do_send(int handle, const rtq_addr_t *dest, uint32_t opcode, const void *payload, uint32_t len,
            rtq_desc_t *request, const rtq_send_opts_t *opts)
{
    if (request != nullptr)
        std::memset(request, 0, sizeof *request);
    const std::shared_ptr<Endpoint> ep = endpoint_get(handle);
    if (!ep)
        return fail(nullptr, EBADF);
    if (dest == nullptr)
        return fail(ep.get(), EINVAL);

    const rtq_piece_t *pieces = nullptr;
    uint32_t npieces = 0;
    uint64_t total = 0;
    if (opts != nullptr && opts->npieces > 0) {
        if (opts->pieces == nullptr)
            return fail(ep.get(), EINVAL);
        pieces = opts->pieces;
        npieces = opts->npieces;
        for (uint32_t i = 0; i < npieces; ++i) {
            if (pieces[i].base == nullptr && pieces[i].len != 0)
                return fail(ep.get(), EINVAL);
            total += pieces[i].len;
            if (total > rtq::kMaxPayload)
                return fail(ep.get(), EMSGSIZE);
        }
    } else {
        if (payload == nullptr && len != 0)
            return fail(ep.get(), EINVAL);
        total = len;
    }
    if (total > rtq::kMaxPayload)
        return fail(ep.get(), EMSGSIZE);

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
            return fail(ep.get(), r);
        return 0;
    }

    // The answer comes back to the name of the sending socket: a request
    // goes from the handle's own, bound socket.
    sockaddr_un to;
    socklen_t to_len = 0;
    if (const int r = dest_addr(dir, dest->node, dest->sap, to, to_len))
        return fail(ep.get(), r);
    if (const int r = check_dest(to.sun_path))
        return fail(ep.get(), r);
    if (const int r = send_gathered(ep->fd, &to, to_len, g, 0))
        return fail(ep.get(), r);
    request->opaque[0] = uint64_t{kDescMagic} << 32 | kDescSent;
    request->opaque[1] = opcode | uint64_t{frame.token} << 32;
    request->opaque[5] = dest->node | uint64_t{dest->sap} << 32;
    return 0;
}

/* A received message into the live set, named by the descriptor. */
void hand_over(std::unique_ptr<Message> m, rtq_desc_t *msg)
{
    uint64_t id = 0;
    {
        LiveMessages &live = live_messages();
        std::lock_guard<std::mutex> guard(live.lock);
        id = ++live.last_id;
        live.by_id.emplace(id, m.get());
    }
    Message *owned = m.release();
    std::memset(msg, 0, sizeof *msg);
    msg->opaque[0] = uint64_t{kDescMagic} << 32 | kDescReceived;
    msg->opaque[1] = owned->frame.opcode | uint64_t{owned->frame.token} << 32;
    msg->opaque[2] = owned->frame.payload_len | uint64_t{owned->frame.flags} << 32;
    msg->opaque[4] = id;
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

/* rtq_peek_batch, and rtq_recv_batch without `peek`. */
int do_read_batch(int handle, rtq_desc_t *msgs, uint32_t max, bool peek)
{
    const std::shared_ptr<Endpoint> ep = endpoint_get(handle);
    if (!ep)
        return fail(nullptr, EBADF);
    if (msgs == nullptr && max != 0)
        return fail(ep.get(), EINVAL);
    std::vector<std::unique_ptr<Message>> got;
    int err = 0;
    {
        const ReaderTurn turn(*ep);
        if (!turn.held())
            return fail(ep.get(), EBADF);
        try {
            got.reserve(max);
            if (!peek) {
                // Set aside by a receive that waited for an answer: older
                // than anything still in the socket.
                const std::lock_guard<std::mutex> lk(ep->lock);
                while (got.size() < max && !ep->pending.empty()) {
                    got.push_back(std::move(ep->pending.front()));
                    ep->pending.pop_front();
                }
            }
            if (got.size() < max)
                err = read_many(*ep, max, got, peek);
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

/* The message a received descriptor owns, while it is live; call with the
   live set locked. */
Message *live_message(LiveMessages &live, const rtq_desc_t *d)
{
    if (desc_kind(d) != kDescReceived)
        return nullptr;
    const auto it = live.by_id.find(d->opaque[4]);
    return it == live.by_id.end() ? nullptr : it->second;
}

/* True when d is a received descriptor whose message is still held. */
bool received_live(const rtq_desc_t *d)
{
    LiveMessages &live = live_messages();
    std::lock_guard<std::mutex> guard(live.lock);
    return live_message(live, d) != nullptr;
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
    if (s.fd < 0)
        return fail(ep.get(), errno);
    if (frame.payload_len + rtq::kFrameHeader > kReplyDefaultRoom)
        ::setsockopt(s.fd, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
    if (const int r = send_gathered(s.fd, &to, to_len, g, MSG_DONTWAIT))
        return fail(ep.get(), r);
    return 0;
}

} // namespace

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
        std::shared_ptr<Endpoint> ep;
        {
            Table &t = table();
            std::lock_guard<std::mutex> guard(t.lock);
            if (handle >= 0 && static_cast<size_t>(handle) < t.slots.size())
                ep = std::move(t.slots[static_cast<size_t>(handle)]);
        }
        if (!ep)
            return fail(nullptr, EBADF);
        {
            std::lock_guard<std::mutex> guard(ep->lock);
            ep->closed = true;
            ep->pending.clear();
        }
        ep->cv.notify_all();
        // Wakes a receive blocked on the socket; the descriptor itself is
        // closed when the last user lets go of the endpoint.
        ::shutdown(ep->fd, SHUT_RDWR);
        remove_socket_file(*ep);
        return 0;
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

int rtq_take_peeked(int handle)
{
    try {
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
    } catch (...) {
        return fail_handle(handle, ENOMEM);
    }
}

/* The handle is not needed to release a descriptor. */
int rtq_drop(int, rtq_desc_t *msg)
{
    if (msg == nullptr)
        return fail(nullptr, EINVAL);
    if (desc_kind(msg) == kDescReceived) {
        Message *m = nullptr;
        try {
            LiveMessages &live = live_messages();
            std::lock_guard<std::mutex> guard(live.lock);
            const auto it = live.by_id.find(msg->opaque[4]);
            if (it != live.by_id.end()) {
                m = it->second;
                live.by_id.erase(it);
            }
        } catch (...) {
            return fail(nullptr, ENOMEM);
        }
        if (m == nullptr)
            return fail(nullptr, EINVAL); // stale or copied: its message is gone
        delete m;
    }
    std::memset(msg, 0, sizeof *msg);
    return 0;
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
