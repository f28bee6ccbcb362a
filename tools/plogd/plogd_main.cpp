/*
 * plogd: the persistent log daemon for the host.
 *
 *   plogd [--store DIR] [--foreground] [--log-others] [--sync-interval SECONDS]
 *         [--write-samples]
 *   plogd --version | --help
 *
 * Binds the daemon's address (node 0xFE000000, SAP 1016) on the host
 * transport, keeps the store's ring files, answers statistics and expansion
 * requests, repairs files named by corrupt-file notices, and logs on standard
 * error. It always stays in the foreground (a service manager or the shell
 * backgrounds it); --foreground is accepted for scripts that pass it. SIGTERM
 * and SIGINT stop it after the message in hand.
 */
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <vector>

#include "platform/plog_platform.h"
#include "platform/plog_rtq.h"
#include "tools/common/plog_options.h"
#include "tools/common/plog_sample_store.h"
#include "tools/plogd/plogd_file_io.h"
#include "tools/plogd/plogd_handlers.h"
#include "tools/plogd/plogd_log.h"
#include "tools/plogd/plogd_others.h"

namespace
{

const plog::opts::CommandSpec kSpec{
    "plogd",
    "plogd [--store DIR] [--foreground] [--log-others] [--sync-interval SECONDS]\n"
    "      [--write-samples]",
    "The persistent log daemon for the host: binds node 0xFE000000 SAP 1016 on the\n"
    "host transport, keeps the store's ring files, answers statistics and\n"
    "expansion requests, repairs files named by corrupt-file notices, and logs on\n"
    "standard error. SIGTERM and SIGINT stop it after the message in hand.\n",
    {
        {"store", 0, "DIR",
         "the store directory (default " PLOG_STORE_DIR "); created\n"
         "when missing, which is logged"},
        {"foreground", 0, nullptr, "accepted; plogd always runs in the foreground"},
        {"log-others", 0, nullptr,
         "log messages meant for other receivers (1173, 1174,\n"
         "7013), binding also node 0xFE000000 SAP 0 and\n"
         "node 0xFE000001 SAP 0"},
        {"sync-interval", 0, "SECONDS",
         "sync a file that took entries at most SECONDS after the\n"
         "first unsynced one (default 5; 0 after every write); an\n"
         "entry of priority critical or worse is synced at once"},
        {"write-samples", 0, nullptr, "write the sample store into the store directory and exit"},
    },
    "The transport's sockets are in RTQ_SOCKET_DIR (default /run/plog-rtq).\n"
    "Exit status: 0 stopped by a signal (or samples written), 1 a failure, 2 usage\n"
    "error.\n",
    false,
    /* A service's command line is extended by the manager's drop-ins: the
       last --store given is the one meant. */
    true,
};

struct Options {
    std::string store = PLOG_STORE_DIR;
    bool log_others = false;
    bool write_samples = false;
    unsigned sync_interval = plogd::kDefaultSyncInterval;
};

/* 0 when parsed, else the exit status (0 after --help or --version). */
int parse(int argc, char **argv, Options &o, bool &done)
{
    done = true;
    const plog::opts::ParseResult r =
        plog::opts::parse(kSpec, std::vector<std::string>(argv + 1, argv + argc));
    if (r.state == plog::opts::ParseResult::State::error) {
        /* Started by a service manager, the daemon's log is where this is read:
           the whole usage goes with the problem. */
        fprintf(stderr, "plogd: %s\n%s", r.problem.c_str(), plog::opts::help_text(kSpec).c_str());
        return 2;
    }
    if (const auto rc = plog::opts::finish(kSpec, r, plog::opts::tools_version()))
        return *rc;
    if (!r.operands.empty()) {
        fprintf(stderr, "plogd: unexpected argument '%s'\n%s", r.operands[0].c_str(),
                plog::opts::help_text(kSpec).c_str());
        return 2;
    }
    for (const auto &opt : r.options) {
        if (opt.name == "store")
            o.store = *opt.value;
        else if (opt.name == "log-others")
            o.log_others = true;
        else if (opt.name == "write-samples")
            o.write_samples = true;
        else if (opt.name == "sync-interval") {
            const std::string &v = *opt.value;
            char *end = nullptr;
            errno = 0;
            const unsigned long n = std::strtoul(v.c_str(), &end, 10);
            if (v.empty() || v[0] < '0' || v[0] > '9' || *end != '\0' || errno != 0 || n > 86400) {
                fprintf(stderr,
                        "plogd: --sync-interval needs whole seconds, 0 to 86400, not '%s'\n%s",
                        v.c_str(), plog::opts::help_text(kSpec).c_str());
                return 2;
            }
            o.sync_interval = static_cast<unsigned>(n);
        }
    }
    if (o.store.empty()) {
        fprintf(stderr, "plogd: --store needs a directory\n%s",
                plog::opts::help_text(kSpec).c_str());
        return 2;
    }
    done = false;
    return 0;
}

int write_samples(const std::string &dir)
{
    std::string err;
    if (!plog::sample::write_sample_store(dir, &err)) {
        plogd::log_at(plogd::kErr, "cannot write the sample store into %s: %s", dir.c_str(),
                      err.c_str());
        return 1;
    }
    plogd::log("sample store written into %s", dir.c_str());
    return 0;
}

/*
 * Stopping. The receive blocks inside the transport, where a signal handler
 * cannot reach it; so SIGTERM and SIGINT are blocked in every thread and
 * taken by a thread of their own, which unbinds the handle: the transport
 * wakes a blocked receive when its handle is unbound. A message being handled
 * is finished first, since the main thread never sees the signal.
 */
struct Stopper {
    std::atomic<bool> stop{false};
    std::atomic<bool> bound{false};
    int handle = -1;
    pthread_t thread{};
    sigset_t signals{};

    void unbind_once()
    {
        if (bound.exchange(false))
            rtq_unbind(handle, 0);
    }
};

void *stopper_main(void *arg)
{
    auto *s = static_cast<Stopper *>(arg);
    int sig = 0;
    while (sigwait(&s->signals, &sig) != 0) {
    }
    if (!s->stop.exchange(true))
        plogd::log("%s received; stopping", sig == SIGINT ? "SIGINT" : "SIGTERM");
    s->unbind_once();
    return nullptr;
}

/*
 * Each wake-up takes every message queued (up to kBatchMax) and handles them
 * as one batch. On a socket from the service manager they are peeked, and
 * taken from the socket only once handled: a daemon killed meanwhile leaves
 * them queued, and its successor on the same socket handles them again,
 * skipping the entries already stored (looked for only then). A socket the
 * daemon bound itself dies with it, so what it holds gains nothing from
 * staying queued: it is taken at once, which gives the senders their room
 * back while the batch is written.
 */
/* The batch peeked leaves the socket in one go, unread. */
void take_batch(plogd::Daemon &d, Stopper &s)
{
    if (rtq_take_peeked(d.handle) < 0 && !s.stop.load())
        plogd::log_event(plogd::kErr, nullptr, "cannot take a handled batch from the socket: %s",
                         plogd::error_text(rtq_errno_get(d.handle)).c_str());
}

/* One wake-up's messages into batch[0..room): waits for one as `wait`
   says, then adds what else is queued, up to kBatchMax. The count (0 when
   none came; the error is the handle's). */
size_t receive_some(plogd::Daemon &d, rtq_desc_t *batch, size_t room, const plog::RecvOptions &wait,
                    bool peek)
{
    if (rtq_recv(d.handle, &batch[0], wait.words) != 0)
        return 0;
    const auto rest = static_cast<uint32_t>(std::min(room, plogd::kBatchMax) - 1);
    const int more = peek ? rtq_peek_batch(d.handle, &batch[1], rest)
                          : rtq_recv_batch(d.handle, &batch[1], rest);
    return 1 + (more > 0 ? static_cast<size_t>(more) : 0);
}

/* On a socket the daemon bound itself, entries that keep coming are
   gathered over several wake-ups and stored together: at most this many,
   this many payload bytes, or this long after the first, and no longer
   than kGatherWaitUs without a new one. A wake-up that finds a single
   message stores it at once, and any other message ends the gathering. */
constexpr size_t kGatherMax = 1024;
constexpr size_t kGatherBytes = 1024 * 1024;
constexpr uint32_t kGatherWaitUs = 500;
constexpr uint32_t kGatherSpanUs = 10000;

/* True when msgs[from..to) are all entries; adds their payload bytes to
   `bytes`. */
bool entries_only(const rtq_desc_t *msgs, size_t from, size_t to, size_t &bytes)
{
    for (size_t i = from; i < to; ++i) {
        if (!plogd::is_entry(rtq_opc_get(&msgs[i])))
            return false;
        bytes += rtq_payload_len_get(&msgs[i]);
    }
    return true;
}

/* On a socket the daemon bound itself, a wake-up that found several entries
   means senders are busy: more are gathered (see kGatherMax), so that the
   file is written once for many entries. Returns the count in `batch`, the
   first n already there. */
size_t gather(plogd::Daemon &d, Stopper &s, std::vector<rtq_desc_t> &batch, size_t n)
{
    size_t bytes = 0;
    if (n < 2 || !entries_only(batch.data(), 0, n, bytes))
        return n;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + std::chrono::microseconds(kGatherSpanUs);
    plog::RecvOptions wait = plog::recv_any();
    wait.words[RTQ_RECV_WAIT_US_WORD] = kGatherWaitUs;
    while (n < batch.size() && bytes < kGatherBytes && !s.stop.load() && Clock::now() < until) {
        /* None for kGatherWaitUs, or stopping: store what came. */
        const size_t got = receive_some(d, &batch[n], batch.size() - n, wait, false);
        if (got == 0)
            break;
        n += got;
        if (!entries_only(batch.data(), n - got, n, bytes))
            break;
    }
    return n;
}

int serve(plogd::Daemon &d, Stopper &s, bool activated)
{
    plog::RecvOptions wait = plog::recv_any();
    if (activated)
        wait.words[4] = RTQ_RECV_PEEK;
    std::vector<rtq_desc_t> batch(activated ? plogd::kBatchMax : kGatherMax);
    /* Only a socket that outlived a predecessor can hold its messages. */
    bool first = activated;
    int status = 0;
    while (!s.stop.load()) {
        /* Files with unsynced entries bound the wait: each is synced when
           its sync interval is up, even when nothing more comes. */
        wait.words[RTQ_RECV_WAIT_US_WORD] = d.store.sync_due();
        size_t n = receive_some(d, batch.data(), batch.size(), wait, activated);
        if (n == 0) {
            const int err = rtq_errno_get(d.handle);
            if (s.stop.load() || err == EBADF)
                break;
            if (err == ETIMEDOUT || err == EINTR)
                continue;
            plogd::log_at(plogd::kErr, "receive failed: %s; stopping",
                          plogd::error_text(err).c_str());
            status = 1;
            break;
        }
        if (!activated)
            n = gather(d, s, batch, n);
        try {
            plogd::handle_batch(d, batch.data(), n, first);
        } catch (const std::exception &ex) {
            plogd::log_event(plogd::kErr, nullptr, "a batch of %zu messages dropped: %s", n,
                             ex.what());
        }
        first = false;
        /* For the test of a restart on a held socket: PLOGD_TEST_KILL_BEFORE_TAKE
           kills the daemon after its first batch is handled, before any of it
           is taken from the socket. */
        static const bool kill_before_take = std::getenv("PLOGD_TEST_KILL_BEFORE_TAKE") != nullptr;
        if (kill_before_take)
            std::raise(SIGKILL);
        for (size_t i = 0; i < n; ++i)
            rtq_drop(d.handle, &batch[i]);
        if (activated)
            take_batch(d, s);
    }
    return status;
}

/* Creates every missing folder of `dir` with mode 0755, whatever the umask,
   logging each one made; false (logged) when one cannot be made. A folder
   already there is left as it is. */
bool make_folders(const std::string &dir, const char *what)
{
    std::string path;
    size_t pos = 0;
    while (pos <= dir.size()) {
        size_t slash = dir.find('/', pos);
        if (slash == std::string::npos)
            slash = dir.size();
        path = dir.substr(0, slash);
        pos = slash + 1;
        if (path.empty())
            continue;
        struct stat st;
        if (::stat(path.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                plogd::log_at(plogd::kErr, "cannot create the %s %s: %s is not a directory", what,
                              dir.c_str(), path.c_str());
                return false;
            }
            continue;
        }
        std::string err;
        if (!plogd::make_dir(path, plogd::kDirMode, err) && errno != EEXIST) {
            plogd::log_at(plogd::kErr, "cannot create the %s %s: %s", what, dir.c_str(),
                          err.c_str());
            return false;
        }
        plogd::log_at(plogd::kNotice, "created the %s folder %s (mode 0755)", what, path.c_str());
    }
    return true;
}

std::string socket_dir()
{
    const char *v = std::getenv("RTQ_SOCKET_DIR");
    return v != nullptr && *v != '\0' ? v : "/run/plog-rtq";
}

/* The datagram socket a service manager passed (LISTEN_FDS), -1 when none
   was passed, -2 (logged) when what was passed cannot be used. */
int activated_socket()
{
    const int n = sd_listen_fds(1); /* unsets LISTEN_FDS for what plogd starts */
    if (n < 0) {
        plogd::log_at(plogd::kErr, "cannot read the sockets passed by the service manager: %s",
                      plogd::error_text(-n).c_str());
        return -2;
    }
    for (int fd = SD_LISTEN_FDS_START; fd < SD_LISTEN_FDS_START + n; ++fd)
        if (sd_is_socket_unix(fd, SOCK_DGRAM, -1, nullptr, 0) > 0)
            return fd;
    if (n > 0) {
        plogd::log_at(plogd::kErr,
                      "the service manager passed %d descriptors, none a Unix datagram socket", n);
        return -2;
    }
    return -1;
}

int run(const Options &o)
{
    if (!make_folders(o.store, "store"))
        return 1;
    if (o.write_samples)
        return write_samples(o.store);

    Stopper s;
    sigemptyset(&s.signals);
    sigaddset(&s.signals, SIGTERM);
    sigaddset(&s.signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &s.signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    /* Socket activation: the service manager holds the socket, so what is
       queued in it outlives a daemon that is killed. Otherwise the daemon
       binds it; the socket folder is made here, readable by all, before
       the transport would make it private: every process that reports must
       reach the daemon. Bound before the store is read: a second daemon for
       the same address stops here, before it touches any file; what arrives
       while the store is read waits in the socket. */
    const int passed = activated_socket();
    if (passed == -2)
        return 1;
    if (passed >= 0) {
        s.handle = rtq_bind_fd(passed, "plogd");
        if (s.handle < 0) {
            plogd::log_at(plogd::kErr, "cannot use the socket passed by the service manager: %s",
                          plogd::error_text(rtq_errno_get(s.handle)).c_str());
            return 1;
        }
        plogd::log("using the socket passed by the service manager");
    } else {
        if (!make_folders(socket_dir(), "socket"))
            return 1;
        s.handle = rtq_bind(plog::kRtqKindShow, static_cast<int>(PLOG_DAEMON_SAP),
                            plog::kRtqBindParams, "plogd");
    }
    if (s.handle < 0) {
        plogd::log_at(plogd::kErr, "cannot bind node 0x%08X SAP %u: %s", PLOG_DAEMON_NODE,
                      PLOG_DAEMON_SAP, plogd::error_text(rtq_errno_get(s.handle)).c_str());
        return 1;
    }
    s.bound = true;
    plogd::OtherReceivers others;
    if (o.log_others)
        others.start();
    plogd::Stats stats;
    plog::PlogdCounters counters;
    plogd::Store store(o.store, stats, counters);
    store.set_sync_interval(o.sync_interval);
    store.load();
    if (pthread_create(&s.thread, nullptr, stopper_main, &s) != 0) {
        plogd::log_at(plogd::kErr, "cannot start the signal thread");
        s.unbind_once();
        return 1;
    }
    plogd::log_start(); /* after the signal mask: its thread must not take SIGTERM */
    plogd::log("serving node 0x%08X SAP %u, store %s", PLOG_DAEMON_NODE, PLOG_DAEMON_SAP,
               o.store.c_str());
    (void)sd_notify(0, "READY=1\nSTATUS=serving");

    plogd::Daemon d{s.handle, store, stats, o.log_others, counters};
    const int status = serve(d, s, passed >= 0);

    (void)sd_notify(0, "STOPPING=1");
    /* Out of the loop by a signal, or by a failed receive: then the signal
       thread still waits and is woken by a signal of our own. */
    if (!s.stop.exchange(true))
        pthread_kill(s.thread, SIGTERM);
    pthread_join(s.thread, nullptr);
    s.unbind_once();
    others.stop();
    store.close_all();
    plogd::log_finish(); /* the summaries of the events still counted */
    plogd::log("stopped; %s", plog::plogd_counters_text(counters).c_str());
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    bool done = false;
    const int rc = parse(argc, argv, o, done);
    if (done)
        return rc;
    try {
        return run(o);
    } catch (const std::exception &ex) {
        plogd::log_at(plogd::kErr, "fatal: %s", ex.what());
        return 1;
    }
}
