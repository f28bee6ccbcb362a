/* Socket activation: the test holds the daemon's socket as a service manager
   does, starts plogd on it (LISTEN_FDS, LISTEN_PID), kills it with SIGKILL
   in the middle of a burst of lines and starts it again on the same socket:
   every line of the burst is on file, once, in order. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "store/plog_layout.h"
#include "tests/tools/plogd_harness.h"
#include "tools/common/plogd_counters.h"

extern char **environ;

namespace
{

using namespace plog::test;

int bound_dgram(const std::string &path)
{
    const int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0)
        return -1;
    return s;
}

/* plogd started as a service manager starts it: the socket as descriptor 3,
   LISTEN_FDS=1, LISTEN_PID its own pid, NOTIFY_SOCKET for its readiness. */
class ActivatedDaemon
{
  public:
    ActivatedDaemon(const TempStore &store, int socket)
        : store_(store), socket_(socket), notify_path_(store.socket_dir() + "/../notify"),
          log_path_(store.socket_dir() + "/../plogd.log")
    {
        notify_ = bound_dgram(notify_path_);
    }
    ~ActivatedDaemon()
    {
        kill_hard();
        if (notify_ >= 0)
            ::close(notify_);
    }

    /* Starts it and waits for READY=1; false when it does not come. */
    bool start(std::vector<std::string> env = {})
    {
        env.insert(env.end(), {"LISTEN_FDS=1", "NOTIFY_SOCKET=" + notify_path_});
        for (char **e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "LISTEN_", 7) != 0 && std::strncmp(*e, "NOTIFY_SOCKET=", 14) != 0)
                env.emplace_back(*e);
        char pid_entry[32] = "LISTEN_PID=";
        std::vector<char *> envp;
        envp.push_back(pid_entry);
        for (std::string &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string bin = PLOGD_BIN, opt = "--store", dir = store_.dir();
        char *argv[] = {bin.data(), opt.data(), dir.data(), nullptr};
        const int log = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        pid_ = ::fork();
        if (pid_ == 0) {
            /* Only async-signal-safe calls from here. */
            char digits[24];
            int n = 0;
            for (pid_t p = ::getpid(); p > 0; p /= 10)
                digits[n++] = static_cast<char>('0' + p % 10);
            char *out = pid_entry + 11;
            while (n > 0)
                *out++ = digits[--n];
            *out = '\0';
            if (::dup2(log, 2) < 0)
                ::_exit(127);
            if (socket_ == 3 ? ::fcntl(3, F_SETFD, 0) < 0 : ::dup2(socket_, 3) < 0)
                ::_exit(127);
            ::execve(argv[0], argv, envp.data());
            ::_exit(127);
        }
        ::close(log);
        if (pid_ < 0)
            return false;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < limit) {
            pollfd p{notify_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buf[256] = {};
            const ssize_t got = ::recv(notify_, buf, sizeof buf - 1, 0);
            if (got > 0 && std::strstr(buf, "READY=1") != nullptr)
                return true;
        }
        return false;
    }

    void kill_hard()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        int st = 0;
        while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

    /* Waits for it to end by itself; its wait status. */
    int wait()
    {
        int st = -1;
        while (pid_ > 0 && ::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return st;
    }

    int stop()
    {
        int st = -1;
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        }
        return st;
    }

    std::string log() const { return read_text(log_path_); }

  private:
    static std::string read_text(const std::string &path)
    {
        const auto b = read_file(path);
        return b ? std::string(b->begin(), b->end()) : std::string();
    }

    const TempStore &store_;
    int socket_;
    std::string notify_path_;
    std::string log_path_;
    int notify_ = -1;
    pid_t pid_ = -1;
};

/* The texts of a ring file's entries, oldest first. */
std::vector<std::string> texts_on_file(const std::string &path, uint32_t capacity)
{
    std::vector<std::string> out;
    const auto file = read_file(path);
    if (!file)
        return out;
    const auto ring = plog::image::ring_load(file->data(), file->size(), capacity);
    if (!ring)
        return {"<not a sound ring>"};
    for (const auto &slot : ring->live)
        out.emplace_back(reinterpret_cast<const char *>(file->data() + slot.pos + 20));
    return out;
}

TEST(PlogdActivation, AKillInTheMiddleOfABurstLosesNoLine)
{
    TempStore store;
    const int socket = bound_dgram(store.socket_dir() + "/fe000000.1016");
    ASSERT_GE(socket, 0);
    ActivatedDaemon daemon(store, socket);
    ASSERT_TRUE(daemon.start()) << daemon.log();
    EXPECT_NE(daemon.log().find("using the socket passed by the service manager"),
              std::string::npos)
        << daemon.log();

    constexpr int kLines = 600;
    constexpr int kKills[] = {150, 300, 450};
    std::vector<std::string> want;
    for (int i = 0; i < kLines; ++i)
        want.push_back("burst line " + std::to_string(i));
    std::atomic<int> sent{0};
    std::atomic<int> retries{0};
    std::thread sender([&] {
        PlogdClient client;
        for (int i = 0; i < kLines; ++i) {
            const Bytes m = text_case(551, PLOG_FT_PLATFORM, want[static_cast<size_t>(i)],
                                      1000 + static_cast<uint32_t>(i))
                                .message;
            /* A send that fails (the queue full while no daemon reads) was
               not taken: the sender tries it again, as a reporter would. */
            for (int tries = 0; client.send(PLOG_OPC_TEXT_ENTRY, m) != 0; ++tries) {
                ++retries;
                if (tries > 100)
                    return; /* the hang guard */
            }
            sent = i + 1;
        }
    });
    for (const int at : kKills) {
        while (sent.load() < at)
            std::this_thread::yield();
        daemon.kill_hard();
        ASSERT_TRUE(daemon.start()) << daemon.log();
    }
    sender.join();
    ASSERT_EQ(sent.load(), kLines);

    PlogdClient client;
    ASSERT_FALSE(client.stats().empty());
    const std::vector<std::string> got =
        texts_on_file(store.path("platform.log"), max_size_of(PLOG_FT_PLATFORM));
    EXPECT_EQ(got.size(), want.size());
    EXPECT_EQ(got, want) << daemon.log();
    plog::PlogdCounters counters;
    std::string err;
    ASSERT_TRUE(plog::plogd_counters_ask(counters, err)) << err;
    EXPECT_EQ(counters.entries_dropped, 0u);
    RecordProperty("lines_sent", kLines);
    RecordProperty("lines_on_file", static_cast<int>(got.size()));
    RecordProperty("send_retries", retries.load());
    std::printf("lines sent %d, on file %zu, kills %zu, sends retried %d\n", kLines, got.size(),
                std::size(kKills), retries.load());
    EXPECT_EQ(daemon.stop(), 0);
    ::close(socket);
}

/* Killed at each step between a wake-up's peek and the end of its batch:
   the next daemon on the socket stores every queued entry, and none twice.
   "peeked": nothing journaled or taken; "journaled": in the journal and
   still queued; "taken": in the journal only; "stored": stored, and in the
   journal. */
TEST(PlogdActivation, AKillAtEachStepOfABatchStoresEveryEntryOnce)
{
    for (const char *step : {"peeked", "journaled", "taken", "stored"}) {
        SCOPED_TRACE(step);
        TempStore store;
        const int socket = bound_dgram(store.socket_dir() + "/fe000000.1016");
        ASSERT_GE(socket, 0);
        PlogdClient client;
        std::vector<Entry> want;
        for (uint32_t i = 0; i < 5; ++i) {
            const TextCase c = text_case(551, PLOG_FT_PLATFORM, "queued " + std::to_string(i), i);
            ASSERT_EQ(client.send(PLOG_OPC_TEXT_ENTRY, c.message), 0); /* queued in the socket */
            want.push_back(c.entry);
        }
        ActivatedDaemon daemon(store, socket);
        ASSERT_TRUE(daemon.start({std::string("PLOGD_TEST_KILL_AT=") + step})) << daemon.log();
        const int st = daemon.wait();
        ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << st;
        const uint32_t capacity = max_size_of(PLOG_FT_PLATFORM);
        if (std::string(step) == "stored") {
            ASSERT_EQ(read_file(store.path("platform.log")), ring_of(capacity, want).bytes());
        }

        ASSERT_TRUE(daemon.start()) << daemon.log();
        const TextCase late = text_case(551, PLOG_FT_PLATFORM, "after the restart", 9);
        ASSERT_EQ(client.send(PLOG_OPC_TEXT_ENTRY, late.message), 0);
        ASSERT_FALSE(client.stats().empty());
        want.push_back(late.entry);
        EXPECT_EQ(read_file(store.path("platform.log")), ring_of(capacity, want).bytes())
            << daemon.log();
        if (std::string(step) == "stored") {
            EXPECT_NE(daemon.log().find("platform.log: 5 entries taken by a daemon that was "
                                        "stopped after storing them; not stored twice"),
                      std::string::npos)
                << daemon.log();
        }
        EXPECT_EQ(daemon.stop(), 0);
        ::close(socket);
    }
}

} // namespace
