/* Messages per second of one sender into one receiver, for bench/compare:
     plog_bench_report MODE COUNT
   MODE plog    brik_platform_log into a plain receiver at the daemon's address
        plogd   brik_platform_log into whatever listens there (plogd)
        writev  a connected writev of the bytes brik_platform_log sends
        writev-format  the same, each after the vsnprintf of the text that
                brik_platform_log must make (into a scratch buffer): the
                floor of any sender that formats
        syslog  syslog(3) into a plain receiver at /dev/log (run it in a
                mount namespace of its own, with /dev/log free)
   Prints "<messages per second> <messages received>". The plain receiver
   is a child process that reads datagrams and counts them, nothing more;
   plogd is asked for its count of entries stored before the run and after
   it (its counters request, answered after everything sent before it), which
   also starts a plogd that a service manager holds the socket of. */
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/plog_platform.h"
#include "plog_err_msg.h"
#include "tools/common/plogd_counters.h"

namespace
{

/* The same text for every sender: fixed width, so every message has the
   same length. */
#define BENCH_FORMAT "bench: slot %2d port %2d link state changed to up, speed %5d Mb/s"
constexpr uint32_t kBindParams[6] = {1, 0, 1024, 0, 0, 15};

std::string daemon_path()
{
    const char *dir = getenv("RTQ_SOCKET_DIR");
    char name[32];
    snprintf(name, sizeof name, "/%08x.%u", PLOG_DAEMON_NODE, PLOG_DAEMON_SAP);
    return std::string(dir != nullptr ? dir : "/run/plog-rtq") + name;
}

sockaddr_un address_of(const std::string &path)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    return a;
}

/* Never replaces a name that is there: it may be a live daemon's, or the
   system's /dev/log. */
int bind_at(const std::string &path)
{
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_un a = address_of(path);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0) {
        fprintf(stderr, "plog_bench_report: cannot bind %s: %s%s\n", path.c_str(), strerror(errno),
                errno == EADDRINUSE ? " (in use: a socket directory or mount namespace of its "
                                      "own is needed)"
                                    : "");
        exit(1);
    }
    return fd;
}

/* A child that counts datagrams at path until `count` came or none came for
   two seconds; its count comes back through the pipe. */
struct Sink {
    pid_t pid = -1;
    int result_fd = -1;
};

Sink start_sink(const std::string &path, long count)
{
    int ready[2], result[2];
    if (pipe(ready) != 0 || pipe(result) != 0)
        exit(1);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = bind_at(path);
        if (write(ready[1], "r", 1) != 1)
            _exit(1);
        static char buf[65536];
        long got = 0;
        pollfd p{fd, POLLIN, 0};
        while (got < count) {
            const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n >= 0) {
                ++got;
                continue;
            }
            if (poll(&p, 1, 2000) <= 0)
                break;
        }
        unlink(path.c_str());
        if (write(result[1], &got, sizeof got) != sizeof got)
            _exit(1);
        _exit(0);
    }
    close(ready[1]);
    close(result[1]);
    char c;
    if (read(ready[0], &c, 1) != 1)
        exit(1);
    close(ready[0]);
    return {pid, result[0]};
}

long finish_sink(const Sink &s)
{
    long got = -1;
    if (read(s.result_fd, &got, sizeof got) != sizeof got)
        got = -1;
    close(s.result_fd);
    waitpid(s.pid, nullptr, 0);
    return got;
}

/* The datagram brik_platform_log sends for message i, as the receiver gets
   it. */
std::vector<char> captured_datagram(int handle)
{
    const std::string path = daemon_path();
    const int fd = bind_at(path);
    if (brik_platform_log(handle, BENCH_FORMAT, 3, 17, 10000) != 0)
        exit(1);
    std::vector<char> buf(65536);
    const ssize_t n = recv(fd, buf.data(), buf.size(), 0);
    close(fd);
    unlink(path.c_str());
    if (n <= 0)
        exit(1);
    buf.resize(static_cast<size_t>(n));
    return buf;
}

/* The formatting alone, kept out of line and its result used, so that
   the compiler cannot drop it. */
__attribute__((noinline)) __attribute__((format(printf, 3, 4))) int
format_into(char *buf, size_t size, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    asm volatile("" ::"r"(buf) : "memory");
    return n;
}

/* plogd's count of entries stored (its counters request, opcode 1190), or
   -1 when it does not answer within five seconds. */
long plogd_stored(int handle)
{
    const rtq_addr_t daemon = {PLOG_DAEMON_NODE, PLOG_DAEMON_SAP};
    rtq_desc_t request{};
    if (rtq_send(handle, &daemon, plog::kPlogdOpcCounters, nullptr, 0, &request, 0, nullptr) != 0)
        return -1;
    uint32_t opts[10] = {1, 0, 2, rtq_rr_token_get(&request), 0, 0, 0, 0, 0, 0};
    opts[RTQ_RECV_WAIT_US_WORD] = 5000000;
    rtq_desc_t answer{};
    long stored = -1;
    if (rtq_recv(handle, &answer, opts) == 0) {
        const auto *p = static_cast<const uint8_t *>(rtq_payload_get(&answer));
        plog::PlogdCounters c;
        if (p != nullptr && plog::plogd_counters_decode(p, rtq_payload_len_get(&answer), c))
            stored = static_cast<long>(c.entries_stored);
        rtq_drop(handle, &answer);
    }
    rtq_drop(handle, &request);
    return stored;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: plog_bench_report plog|plogd|writev|writev-format|syslog COUNT\n");
        return 2;
    }
    const std::string mode = argv[1];
    const long count = atol(argv[2]);
    using Clock = std::chrono::steady_clock;
    Clock::time_point t0, t1;
    long got = -1;
    int failed = 0;

    if (mode == "plog" || mode == "plogd") {
        const int handle = rtq_bind(4, -1, kBindParams, "bench");
        if (handle < 0)
            return 1;
        Sink sink;
        long before = 0;
        if (mode == "plog")
            sink = start_sink(daemon_path(), count);
        else if ((before = plogd_stored(handle)) < 0)
            return 1;
        t0 = Clock::now();
        for (long i = 0; i < count; ++i)
            failed +=
                brik_platform_log(handle, BENCH_FORMAT, 3, static_cast<int>(i % 48), 10000) != 0;
        t1 = Clock::now();
        if (mode == "plog")
            got = finish_sink(sink);
        else if ((got = plogd_stored(handle)) >= 0)
            got -= before;
        rtq_unbind(handle, 0);
    } else if (mode == "writev" || mode == "writev-format") {
        const int handle = rtq_bind(4, -1, kBindParams, "bench");
        if (handle < 0)
            return 1;
        const std::vector<char> dgram = captured_datagram(handle);
        rtq_unbind(handle, 0);
        const Sink sink = start_sink(daemon_path(), count);
        const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_un a = address_of(daemon_path());
        if (connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0)
            return 1;
        /* frame header, message header, text: the pieces a sender holds */
        char *p = const_cast<char *>(dgram.data());
        const iovec iov[3] = {{p, 20}, {p + 20, 24}, {p + 44, dgram.size() - 44}};
        t0 = Clock::now();
        const bool format = mode == "writev-format";
        static char scratch[PLOG_MSG_ENTRY_MAX];
        for (long i = 0; i < count; ++i) {
            if (format)
                format_into(scratch, sizeof scratch, BENCH_FORMAT, 3, static_cast<int>(i % 48),
                            10000);
            failed += writev(fd, iov, 3) != static_cast<ssize_t>(dgram.size());
        }
        t1 = Clock::now();
        close(fd);
        got = finish_sink(sink);
    } else if (mode == "syslog") {
        const Sink sink = start_sink("/dev/log", count);
        openlog("bench", LOG_NDELAY, LOG_USER);
        t0 = Clock::now();
        for (long i = 0; i < count; ++i)
            syslog(LOG_INFO, BENCH_FORMAT, 3, static_cast<int>(i % 48), 10000);
        t1 = Clock::now();
        closelog();
        got = finish_sink(sink);
    } else {
        fprintf(stderr, "unknown mode %s\n", mode.c_str());
        return 2;
    }
    const double secs = std::chrono::duration<double>(t1 - t0).count();
    if (got >= 0)
        printf("%.0f %ld\n", static_cast<double>(count) / secs, got);
    else
        printf("%.0f -\n", static_cast<double>(count) / secs);
    return failed != 0 ? 1 : 0;
}
