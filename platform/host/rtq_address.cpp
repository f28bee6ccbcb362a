/*
 * Host transport: addresses and binding. The socket file of (node, SAP), the
 * socket directory and the node from the environment, the bind of a fixed or
 * ephemeral address (removing a stale socket file under the directory's lock)
 * and the adoption of a socket someone else bound.
 */
#include "rtq_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace rtq::host
{

namespace
{

/* Holds an exclusive flock on a directory for the length of a scope. */
struct DirLock {
    Fd dir;
    explicit DirLock(const std::string &path)
        : dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (dir.ok()) {
            while (::flock(dir.get(), LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    bool ok() const { return dir.ok(); }
};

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
    if (!s.ok())
        return errno;
    if (::connect(s.get(), reinterpret_cast<const sockaddr *>(&sa), len) == 0)
        return 0;
    return errno;
}

/* Binds fd at path, removing a stale socket file first. Call with the
   directory locked. 0, or the error. Any process may send to the socket, as
   to the daemon's (a sender needs write permission on the file): an answer
   from a daemon that runs as a user of its own must reach a requester that
   runs as another. What guards a requester from answers forged by others
   is the check of the sender's credentials on receipt (sender_trusted). */
int bind_at(int fd, const sockaddr_un &sa, socklen_t len, const std::string &path)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&sa), len) == 0) {
            if (::chmod(path.c_str(), 0666) == 0)
                return 0;
            const int err = errno;
            ::unlink(path.c_str());
            return err;
        }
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

} // namespace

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
int check_dest(const char *path, uid_t *owner) noexcept
{
    struct stat st;
    const bool there = ::lstat(path, &st) == 0;
    if (owner != nullptr)
        *owner = there ? st.st_uid : 0;
    if (there && S_ISLNK(st.st_mode))
        return ELOOP;
    return 0;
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

} // namespace rtq::host
