/* The daemon's system calls per stored entry, counted (not timed) under
   strace: the daemon is stopped while a batch of entries and a statistics
   request queue up, then let go, so that every round is one wake-up. Fails
   if the daemon goes back to opening, reading and closing a file per entry,
   or to one receive per wake-up. */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/plog_rtq.h"
#include "store/plog_layout.h"
#include "tests/tools/plogd_harness.h"

namespace
{

using namespace plog::test;

/* The child of the wrapper: the daemon itself. */
pid_t child_of(pid_t parent)
{
    for (int tries = 0; tries < 1000; ++tries) {
        std::ifstream in("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                         "/children");
        pid_t child = 0;
        if (in >> child && child > 0)
            return child;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

/* The state letter of a process in /proc (T when stopped). */
char state_of(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string s;
    std::getline(in, s);
    const size_t close = s.rfind(')');
    return close != std::string::npos && close + 2 < s.size() ? s[close + 2] : '?';
}

/* True once the process waits for a message (x86-64 poll 7, ppoll 271,
   recvmmsg 299): idle, with everything before taken from its socket. */
bool waits_to_receive(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long nr = -1;
    in >> nr;
    return nr == 7 || nr == 271 || nr == 299;
}

/* The pid that wrote the daemon's "serving" line in an strace -f trace: its
   main thread. */
pid_t serving_thread(const std::string &trace)
{
    std::ifstream in(trace);
    std::string line;
    while (std::getline(in, line))
        if (line.find("plogd: serving") != std::string::npos)
            return static_cast<pid_t>(std::atol(line.c_str()));
    return -1;
}

/* The calls of the daemon's receiving thread (its main thread, whose id is
   the pid) between its "serving" line and its stop: per name, in all, and
   as lines "name count" for a failure's message. */
struct ServingCalls {
    std::map<std::string, int> by_name;
    int total = 0;
    std::string seen;
};

ServingCalls calls_while_serving(const std::string &trace, pid_t main_thread)
{
    ServingCalls out;
    std::map<std::string, int> &calls = out.by_name;
    std::ifstream in(trace);
    std::string line;
    bool on = false;
    while (std::getline(in, line)) {
        if (line.find("plogd: serving") != std::string::npos) {
            on = true;
            continue;
        }
        if (line.find("received; stopping") != std::string::npos)
            break;
        if (!on)
            continue;
        std::istringstream words(line);
        std::string pid, call;
        words >> pid >> call;
        if (pid != std::to_string(main_thread))
            continue;
        /* Signals, a call resumed, and the kernel's restart of a wait cut
           by the stop are not calls of the daemon's own. */
        if (call.empty() || call[0] == '-' || call[0] == '+' || call[0] == '<' ||
            call.rfind("restart_syscall", 0) == 0 || line.find("ERESTART") != std::string::npos)
            continue;
        calls[call.substr(0, call.find('('))] += 1;
    }
    for (const auto &[name, n] : calls) {
        out.total += n;
        out.seen += name + " " + std::to_string(n) + "\n";
    }
    return out;
}

TEST(PlogdSyscalls, AFewCallsPerStoredEntryInABatch)
{
#ifndef PLOG_STRACE
    GTEST_SKIP() << "strace is not installed";
#else
    TempStore store;
    /* Present already: opening or creating a file is no part of the count. */
    store.write("platform.log", Ring(max_size_of(PLOG_FT_PLATFORM)).bytes());
    const std::string trace = store.socket_dir() + "/../trace";
    PlogdProcess daemon(store);
    daemon.wrap_with({PLOG_STRACE, "-f", "-qq", "-o", trace});
    /* The leak check cannot run under ptrace; the other daemon tests make it. */
    daemon.add_env("ASAN_OPTIONS=detect_leaks=0:abort_on_error=1");
    ASSERT_TRUE(daemon.start()) << daemon.log();
    const pid_t plogd = child_of(daemon.pid());
    ASSERT_GT(plogd, 0);
    struct Guard {
        pid_t pid;
        ~Guard()
        {
            ::kill(pid, SIGCONT);
            ::kill(pid, SIGKILL);
        }
    } guard{plogd};
    PlogdClient client;
    /* A batch below the socket's queue length (10 on a stock kernel), so
       that no send waits while the daemon is stopped. */
    constexpr int kRounds = 20, kBatch = 8;
    uint32_t sec = 1;
    for (int r = 0; r < kRounds; ++r) {
        for (int tries = 0; !waits_to_receive(plogd); ++tries) {
            ASSERT_LT(tries, 10000);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ::kill(plogd, SIGSTOP);
        while (state_of(plogd) != 'T' && state_of(plogd) != 't')
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (int i = 0; i < kBatch; ++i)
            ASSERT_EQ(
                client.send(
                    PLOG_OPC_TEXT_ENTRY,
                    text_case(551, PLOG_FT_PLATFORM, "entry " + std::to_string(sec), sec).message),
                0);
        ++sec;
        rtq_desc_t request{};
        ASSERT_EQ(rtq_send(client.handle(), &plog::kDaemonAddr, PLOG_OPC_STATS, nullptr, 0,
                           &request, 0, nullptr),
                  0);
        ::kill(plogd, SIGCONT);
        const plog::RecvOptions opts = plog::recv_answer(rtq_rr_token_get(&request));
        rtq_desc_t answer{};
        ASSERT_EQ(rtq_recv(client.handle(), &answer, opts.words), 0);
        rtq_drop(client.handle(), &answer);
        rtq_drop(client.handle(), &request);
    }
    ::kill(plogd, SIGTERM);
    ASSERT_EQ(daemon.wait_exit(), 0) << daemon.log();

    const auto [calls, total, seen] = calls_while_serving(trace, plogd);
    const double per_entry = static_cast<double>(total) / (kRounds * kBatch);
    RecordProperty("syscalls_per_entry", std::to_string(per_entry));
    std::printf("system calls per stored entry: %.2f (%d for %d entries)\n", per_entry, total,
                kRounds * kBatch);
    /* Per round of 8 entries and a request: the one receive of the
       wake-up (restarted after the stop), the checks of the file (stat
       calls), the entry and header writes and the answer (the transport
       sends it from a socket of its own: socket, sendmsg, close): about
       1.2 per entry. A receive per message, or a file open, or a header
       write per entry, would pass 2. */
    EXPECT_LE(per_entry, 2.0) << seen;
    EXPECT_EQ(calls.count("openat") + calls.count("open"), 0u) << seen;
    EXPECT_LE(calls.count("pwrite64") ? calls.at("pwrite64") : 0, 3 * kRounds) << seen;
#endif
}

/* Under a steady burst from a sender that never pauses, on a socket the
   daemon bound and on one handed over by a service manager: the daemon's
   receiving thread makes at most 1.2 system calls per stored entry, its
   wake-ups gathered into few writes, and the handed-over socket drained
   while the daemon writes. */
TEST(PlogdSyscalls, ASteadyBurstCostsFewCallsPerEntryOnEitherSocket)
{
#if !defined(PLOG_STRACE) || !defined(PLOG_SOCKET_ACTIVATE)
    GTEST_SKIP() << "strace or systemd-socket-activate is not installed";
#else
    for (const bool activated : {false, true}) {
        SCOPED_TRACE(activated ? "handed-over socket" : "socket of its own");
        TempStore store;
        store.write("platform.log", Ring(max_size_of(PLOG_FT_PLATFORM)).bytes());
        const std::string trace = store.socket_dir() + "/../trace";
        const std::string address = store.socket_dir() + "/fe000000.1016";
        PlogdProcess daemon(store);
        std::vector<std::string> wrap = {PLOG_STRACE, "-f", "-qq", "-o", trace};
        /* The leak check cannot run under ptrace; the other daemon tests make it.
           The activating wrapper passes on only what it is told to. */
        const std::string asan = "ASAN_OPTIONS=detect_leaks=0:abort_on_error=1";
        if (activated)
            wrap.insert(wrap.end(),
                        {PLOG_SOCKET_ACTIVATE, "--datagram", "-l", address, "-E", asan});
        daemon.wrap_with(wrap);
        daemon.add_env(asan);
        /* A handed-over socket's daemon starts on the first datagram: one
           it passes over as junk, sent from a plain socket (the start reads
           the environment meanwhile, which a client may change). */
        std::thread first_message;
        if (activated)
            first_message = std::thread([&] {
                for (int tries = 0; tries < 2000 && !std::filesystem::exists(address); ++tries)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                sockaddr_un sa{};
                sa.sun_family = AF_UNIX;
                std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", address.c_str());
                (void)::sendto(fd, "x", 1, 0, reinterpret_cast<const sockaddr *>(&sa), sizeof sa);
                ::close(fd);
            });
        const bool started = daemon.start();
        if (first_message.joinable())
            first_message.join();
        ASSERT_TRUE(started) << daemon.log();

        constexpr int kEntries = 3000;
        PlogdClient client;
        for (int i = 0; i < kEntries; ++i)
            ASSERT_EQ(client.send(PLOG_OPC_TEXT_ENTRY,
                                  text_case(551, PLOG_FT_PLATFORM, "burst " + std::to_string(i),
                                            static_cast<uint32_t>(i))
                                      .message),
                      0);
        ASSERT_FALSE(client.stats().empty());
        ::kill(daemon.pid(), SIGTERM);
        /* The wrapper passes the stop on to the daemon. */
        const pid_t plogd = serving_thread(trace);
        ASSERT_GT(plogd, 0);
        if (plogd != daemon.pid())
            ::kill(plogd, SIGTERM);
        ASSERT_EQ(daemon.wait_exit(), 0) << daemon.log();

        const auto [calls, total, seen] = calls_while_serving(trace, plogd);
        const double per_entry = static_cast<double>(total) / kEntries;
        std::printf("%s: system calls per stored entry under a burst: %.3f (%d for %d)\n",
                    activated ? "handed-over socket" : "own socket", per_entry, total, kEntries);
        EXPECT_LE(per_entry, 1.2) << seen;
        EXPECT_EQ(calls.count("poll") + calls.count("ppoll"), 0u) << seen;
    }
#endif
}

} // namespace

namespace
{

/* The fdatasync calls in a trace. */
int syncs_in(const std::string &trace)
{
    std::ifstream in(trace);
    std::string line;
    int n = 0;
    while (std::getline(in, line))
        n += line.find("fdatasync(") != std::string::npos &&
             line.find("resumed") == std::string::npos;
    return n;
}

/* An exception record of the given severity, as its entry message. */
Bytes exception_message(uint8_t severity, uint32_t sec)
{
    Bytes rec(sizeof(plog_exception_t), 0);
    rec[offsetof(plog_exception_t, severity)] = severity;
    return entry_message(80, PLOG_FT_EXCEPTION, PLOG_DT_EXCEPTION, 0, sec, 0, rec);
}

/* Durability by priority: an exception of priority critical (severity 0)
   reaches the disk before the next request is answered; anything else
   waits for the sync interval, which runs out even when nothing more
   comes. */
TEST(PlogdSyncs, ASevereEntryIsSyncedAtOnceTheRestAtMostEveryInterval)
{
#ifndef PLOG_STRACE
    GTEST_SKIP() << "strace is not installed";
#else
    struct Case {
        const char *what;
        std::vector<Bytes> messages; /* sent one round each */
        int interval;
        int wait_ms; /* idle afterwards */
        int syncs;   /* before the stop */
    };
    const Bytes line = text_case(551, PLOG_FT_PLATFORM, "routine", 1).message;
    const std::vector<Case> cases = {
        {"routine entries within a long interval", {line, line, line, line, line}, 3600, 0, 0},
        {"exceptions of severity 1 to 7",
         {exception_message(1, 1), exception_message(7, 2)},
         3600,
         0,
         0},
        {"three critical exceptions",
         {exception_message(0, 1), exception_message(0, 2), exception_message(0, 3)},
         3600,
         0,
         3},
        {"routine entries, then the interval runs out", {line, line, line}, 1, 1800, 1},
        {"interval 0: every write", {line, line, line}, 0, 0, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempStore store;
        /* Present already, so that no file creation (which syncs) counts. */
        store.write("platform.log", Ring(max_size_of(PLOG_FT_PLATFORM)).bytes());
        store.write("exception.log", Ring(max_size_of(PLOG_FT_EXCEPTION)).bytes());
        const std::string trace = store.socket_dir() + "/../trace";
        PlogdProcess daemon(store, {"--sync-interval", std::to_string(c.interval)});
        daemon.wrap_with({PLOG_STRACE, "-f", "-qq", "-e", "trace=fdatasync", "-o", trace});
        daemon.add_env("ASAN_OPTIONS=detect_leaks=0:abort_on_error=1");
        ASSERT_TRUE(daemon.start()) << daemon.log();
        PlogdClient client;
        for (const Bytes &m : c.messages) {
            ASSERT_EQ(client.send(PLOG_OPC_EXCEPTION, m), 0);
            ASSERT_FALSE(client.stats().empty());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(c.wait_ms));
        ASSERT_FALSE(client.stats().empty());
        EXPECT_EQ(syncs_in(trace), c.syncs) << daemon.log();
        /* What is left unsynced goes to the disk on the way out. */
        ::kill(child_of(daemon.pid()), SIGTERM);
        ASSERT_EQ(daemon.wait_exit(), 0) << daemon.log();
        EXPECT_EQ(syncs_in(trace), c.syncs + (c.interval == 3600 && c.syncs == 0 ? 1 : 0));
    }
#endif
}

TEST(PlogdSyncs, TheIntervalMustBeWholeSeconds)
{
    for (const char *bad : {"", "-1", "x", "5s", "86401", "99999999999999999999"}) {
        TempStore store;
        PlogdProcess daemon(store, {"--sync-interval", bad});
        (void)daemon.start();
        const int st = daemon.wait_exit();
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 2) << bad;
        EXPECT_NE(daemon.log().find("--sync-interval needs whole seconds"), std::string::npos)
            << bad << daemon.log();
    }
}

} // namespace
