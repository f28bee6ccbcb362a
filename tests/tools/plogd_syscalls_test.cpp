/* The daemon's system calls per stored entry, counted (not timed) under
   strace: the daemon is stopped while a batch of entries and a statistics
   request queue up, then let go, so that every round is one wake-up. Fails
   if the daemon goes back to opening, reading and closing a file per entry,
   or to one receive per wake-up. */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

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

/* True once the process waits in poll (x86-64 call 7; ppoll 271): idle,
   with everything before taken from its socket. */
bool waits_in_poll(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long nr = -1;
    in >> nr;
    return nr == 7 || nr == 271;
}

/* Calls per name of the daemon's receiving thread (its main thread, whose
   id is the pid) between its "serving" line and its stop. */
std::map<std::string, int> calls_while_serving(const std::string &trace, pid_t main_thread)
{
    std::map<std::string, int> calls;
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
    return calls;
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
        for (int tries = 0; !waits_in_poll(plogd); ++tries) {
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

    const std::map<std::string, int> calls = calls_while_serving(trace, plogd);
    int total = 0;
    std::string seen;
    for (const auto &[name, n] : calls) {
        total += n;
        seen += name + " " + std::to_string(n) + "\n";
    }
    const double per_entry = static_cast<double>(total) / (kRounds * kBatch);
    RecordProperty("syscalls_per_entry", std::to_string(per_entry));
    std::printf("system calls per stored entry: %.2f (%d for %d entries)\n", per_entry, total,
                kRounds * kBatch);
    /* Per round of 8 entries and a request: the waiting receive (its
       ppoll, restarted after the stop, and one recvmsg), one batch receive
       of the other 8, the checks of the file (stat calls), the entry and
       header writes and the answer (the transport sends it from a socket
       of its own: socket, sendmsg, close): about 1.4 per entry. A receive
       per message, or a file open, or a header write per entry, would
       pass 2. */
    EXPECT_LE(per_entry, 2.0) << seen;
    EXPECT_EQ(calls.count("openat") + calls.count("open"), 0u) << seen;
    EXPECT_LE(calls.count("pwrite64") ? calls.at("pwrite64") : 0, 3 * kRounds) << seen;
#endif
}

} // namespace
