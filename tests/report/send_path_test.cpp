/* The reporting path's cost and its bound, without timing: this program
   defines the system calls a send may make (and, outside the sanitizer
   builds, malloc), counts the calls made while a reporting call runs, and
   passes each on to the C library. A reported message must cost one plain
   send of one contiguous datagram once the handle is connected, with no
   environment lookup, no allocation and no clock read, and a daemon that
   stops reading must not hold a reporting call beyond the transport's
   bound. */

/* The wrappers below define poll and the like themselves; the fortified
   inline forms the C library's headers give under _FORTIFY_SOURCE would be a
   second definition of the same name (clang refuses it). Nothing here needs
   the fortified checks, so this program is built without them. */
#undef _FORTIFY_SOURCE

#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/plog_bytes.h"
#include "tests/report/report_fixture.h"
#include "tests/support/capture.h"
#include "tests/support/malloc_count.h"

namespace
{

enum Call {
    kSendmsg,
    kSendto,
    kSend,
    kConnect,
    kSocket,
    kLstat,
    kStat,
    kSetsockopt,
    kPoll,
    kWrite,
    kWritev,
    kGetenv,
    kClock,
    kMalloc,
    kCalls
};
const char *const kCallNames[kCalls] = {"sendmsg", "sendto", "send",          "connect", "socket",
                                        "lstat",   "stat",   "setsockopt",    "poll",    "write",
                                        "writev",  "getenv", "clock_gettime", "malloc"};

/* Counting is on only while the measured call runs, on the thread that runs
   it: the test's own receives and checks are not counted. */
thread_local bool t_counting = false;
std::atomic<unsigned> g_count[kCalls];

void note(Call c) noexcept
{
    if (t_counting)
        g_count[c].fetch_add(1, std::memory_order_relaxed);
}

template <typename Fn> Fn next_fn(const char *name)
{
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

/* Resolved before main, so that no lookup runs inside a counted call. */
struct Real {
    ssize_t (*sendmsg)(int, const msghdr *, int) = next_fn<decltype(&::sendmsg)>("sendmsg");
    ssize_t (*sendto)(int, const void *, size_t, int, const sockaddr *,
                      socklen_t) = next_fn<decltype(&::sendto)>("sendto");
    ssize_t (*send)(int, const void *, size_t, int) = next_fn<decltype(&::send)>("send");
    int (*connect)(int, const sockaddr *, socklen_t) = next_fn<decltype(&::connect)>("connect");
    int (*socket)(int, int, int) = next_fn<decltype(&::socket)>("socket");
    int (*lstat)(const char *, struct stat *) = next_fn<decltype(&::lstat)>("lstat");
    int (*stat)(const char *, struct stat *) = next_fn<decltype(&::stat)>("stat");
    int (*setsockopt)(int, int, int, const void *,
                      socklen_t) = next_fn<decltype(&::setsockopt)>("setsockopt");
    int (*poll)(pollfd *, nfds_t, int) = next_fn<decltype(&::poll)>("poll");
    ssize_t (*write)(int, const void *, size_t) = next_fn<decltype(&::write)>("write");
    ssize_t (*writev)(int, const iovec *, int) = next_fn<decltype(&::writev)>("writev");
    int (*clock_gettime)(clockid_t,
                         timespec *) = next_fn<decltype(&::clock_gettime)>("clock_gettime");
};

const Real &real()
{
    static const Real r;
    return r;
}
const Real &g_resolved = real();

} // namespace

/* The project builds with hidden visibility; the wrappers must be seen by
   the libraries' calls. */
#define PLOG_WRAPPER __attribute__((visibility("default")))

extern "C" {

PLOG_WRAPPER ssize_t sendmsg(int fd, const msghdr *m, int flags)
{
    note(kSendmsg);
    return real().sendmsg(fd, m, flags);
}
PLOG_WRAPPER ssize_t sendto(int fd, const void *b, size_t n, int flags, const sockaddr *a,
                            socklen_t l)
{
    note(kSendto);
    return real().sendto(fd, b, n, flags, a, l);
}
PLOG_WRAPPER ssize_t send(int fd, const void *b, size_t n, int flags)
{
    note(kSend);
    return real().send(fd, b, n, flags);
}
PLOG_WRAPPER int connect(int fd, const sockaddr *a, socklen_t l)
{
    note(kConnect);
    return real().connect(fd, a, l);
}
PLOG_WRAPPER int socket(int d, int t, int p) noexcept
{
    note(kSocket);
    return real().socket(d, t, p);
}
PLOG_WRAPPER int lstat(const char *path, struct stat *st) noexcept
{
    note(kLstat);
    return real().lstat(path, st);
}
PLOG_WRAPPER int stat(const char *path, struct stat *st) noexcept
{
    note(kStat);
    return real().stat(path, st);
}
PLOG_WRAPPER int setsockopt(int fd, int level, int name, const void *v, socklen_t l) noexcept
{
    note(kSetsockopt);
    return real().setsockopt(fd, level, name, v, l);
}
PLOG_WRAPPER int poll(pollfd *fds, nfds_t n, int timeout)
{
    note(kPoll);
    return real().poll(fds, n, timeout);
}
PLOG_WRAPPER ssize_t write(int fd, const void *b, size_t n)
{
    note(kWrite);
    return real().write(fd, b, n);
}
PLOG_WRAPPER ssize_t writev(int fd, const iovec *v, int n)
{
    note(kWritev);
    return real().writev(fd, v, n);
}

PLOG_WRAPPER int clock_gettime(clockid_t id, timespec *ts) noexcept
{
    note(kClock);
    return real().clock_gettime(id, ts);
}

/* Looks the name up itself rather than through the C library's, which the
   sanitizers' start-up may call before anything here is resolved. */
PLOG_WRAPPER char *getenv(const char *name) noexcept
{
    note(kGetenv);
    const size_t n = std::strlen(name);
    for (char **e = environ; e != nullptr && *e != nullptr; ++e)
        if (std::strncmp(*e, name, n) == 0 && (*e)[n] == '=')
            return *e + n + 1;
    return nullptr;
}

#if PLOG_COUNT_MALLOC
void *__libc_malloc(size_t);
PLOG_WRAPPER void *malloc(size_t n) noexcept
{
    note(kMalloc);
    return __libc_malloc(n);
}
#endif

} // extern "C"

namespace
{

using namespace plog::test;

/* What the counted calls made, by name, the ones made zero times left out. */
std::string counted(const std::function<void()> &fn)
{
    for (auto &c : g_count)
        c = 0;
    t_counting = true;
    fn();
    t_counting = false;
    std::string out;
    for (int c = 0; c < kCalls; ++c)
        if (g_count[c] != 0)
            out += std::string(out.empty() ? "" : " ") + kCallNames[c] + "=" +
                   std::to_string(g_count[c].load());
    return out;
}

class SendPath : public ReportTest
{
  protected:
    Daemon daemon_;
    Forward forward_;
};

struct ReportCase {
    const char *name;
    std::function<int(int handle)> report;
    int datagrams; /* sent per report */
};

const uint64_t kInsts[4] = {0x7};

std::vector<ReportCase> report_cases()
{
    return {
        {"brik_platform_log",
         [](int h) { return brik_platform_log(h, "fan %d of %s: %u rpm", 3, "tray 1", 900u); }, 1},
        {"libplog_brik_err_log",
         [](int h) {
             plog_brik_err_t req{};
             req.uuid = 5;
             req.file_type = PLOG_FT_PLATFORM;
             req.tag = 2;
             req.insts = kInsts;
             req.msg = "link down";
             return libplog_brik_err_log(h, &req);
         },
         1},
        {"libplog_report_exception to the daemon and SAP 0",
         [](int h) {
             plog_exception_t rec{};
             plog::store_be32(&rec.dest_flags, PLOG_EXC_DEST_PLOG | PLOG_EXC_DEST_FWD);
             plog::store_be32(&rec.sec, 1000);
             rec.severity = 3;
             return libplog_report_exception(h, &rec);
         },
         2},
    };
}

TEST_F(SendPath, EachReportedMessageIsOneSendOnceConnected)
{
    ASSERT_TRUE(daemon_.ok());
    ASSERT_TRUE(forward_.ok());
    for (const ReportCase &c : report_cases()) {
        Sender sender;
        int rc = -1;
        // The first report connects: the counters see the calls, so a
        // wrapper that was not reached cannot pass for a cheap path.
        const std::string first = counted([&] { rc = c.report(sender.handle()); });
        EXPECT_EQ(rc, 0) << c.name;
        EXPECT_NE(first.find("connect="), std::string::npos) << c.name << ": " << first;
        EXPECT_NE(first.find("lstat="), std::string::npos) << c.name << ": " << first;
        for (int d = 0; d < c.datagrams; ++d) {
            ASSERT_TRUE(d == 0 ? daemon_.recv() : forward_.recv()) << c.name;
        }

        for (int i = 0; i < 20; ++i) {
            const std::string steady = counted([&] { rc = c.report(sender.handle()); });
            EXPECT_EQ(rc, 0) << c.name;
            EXPECT_EQ(steady, "send=" + std::to_string(c.datagrams)) << c.name;
            ASSERT_TRUE(daemon_.recv()) << c.name;
            if (c.datagrams == 2) {
                ASSERT_TRUE(forward_.recv()) << c.name;
            }
        }
    }
}

TEST_F(SendPath, ReportToADaemonThatStoppedReadingFailsWithinTheBound)
{
    ASSERT_TRUE(daemon_.ok());
    // The daemon never reads; its queue fills, and a report then fails in
    // the usual way instead of blocking its caller.
    int rc = 0;
    std::string out;
    int delivered = 0;
    for (int i = 0; i < 10000 && rc == 0; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        out = capture_stdout([&] { rc = brik_platform_log(sender_.handle(), "line %d", i); });
        // A hang guard only; the bound is RTQ_SEND_WAIT_MS.
        ASSERT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
        if (rc == 0)
            ++delivered;
    }
    EXPECT_GT(delivered, 0);
    EXPECT_EQ(rc, EAGAIN);
    EXPECT_EQ(out,
              "send_err_msg_to_plog: rtq_send() failure, errno=" + std::to_string(EAGAIN) + "\n");
    // Every line that was accepted is there, in order.
    for (int i = 0; i < delivered; ++i) {
        const auto got = daemon_.recv();
        ASSERT_TRUE(got) << i;
        const ErrMsg m = decode_err_msg(got->bytes);
        const std::string want = "line " + std::to_string(i);
        EXPECT_EQ(std::string(m.entry.begin(), m.entry.end() - 1), want);
    }
    EXPECT_TRUE(daemon_.idle());
    EXPECT_EQ(brik_platform_log(sender_.handle(), "after"), 0);
}

} // namespace
