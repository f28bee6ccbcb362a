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
#include <memory>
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
#include "tools/plogd/plogd_journal.h"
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
 * Receiving. Each wake-up is one receive that waits for a message and takes
 * every other one queued with it. A wake-up that finds several entries means
 * senders are busy: more wake-ups' entries are gathered (see kGatherMax) and
 * the files are written once for all of them. A socket the daemon bound
 * itself dies with it, so its messages are simply taken.
 *
 * A socket from the service manager outlives the daemon, and what is queued
 * in it must survive a kill: each wake-up's messages are peeked, written to
 * the journal (plogd_journal.h), and only then taken, so the socket drains
 * while the daemon writes its files; once they are handled the journal is
 * emptied. A wake-up that holds anything but entries ends the gathering and
 * stays in the socket until it is handled. The successor reads the journal
 * back with whatever is queued (the last wake-up written may still be queued
 * too: it is handled once, its entries as the journal kept them) and stores
 * none of it twice (handle_parsed with `first`).
 */

/* Entries that keep coming are gathered over several wake-ups and stored
   together: at most this many (on a socket from the service manager, no
   more than its successor can recognise as stored, kBatchMax), this many
   payload bytes, or this long after the first, and no longer than
   kGatherWaitUs without a new one. */
constexpr size_t kGatherMax = 1024;
constexpr size_t kGatherBytes = 1024 * 1024;
constexpr uint32_t kGatherWaitUs = 500;
constexpr uint32_t kGatherSpanUs = 10000;

/* For the tests of a kill on a held socket: PLOGD_TEST_KILL_AT names the
   step of the first batch after which the daemon kills itself: "peeked",
   "journaled", "taken" (its first wake-up) or "stored" (before the batch is
   let go of). */
void test_kill_point(const char *step)
{
    static const char *const at = std::getenv("PLOGD_TEST_KILL_AT");
    static bool done = false;
    if (at != nullptr && !done && std::strcmp(at, step) == 0) {
        done = true;
        std::raise(SIGKILL);
    }
}

/* True when items[from..) are all entries; adds their payload bytes. */
bool entries_only(const std::vector<plogd::Parsed> &items, size_t from, size_t &bytes)
{
    for (size_t i = from; i < items.size(); ++i) {
        if (!plogd::is_entry(items[i].opcode))
            return false;
        bytes += items[i].len;
    }
    return true;
}

class Receiver
{
  public:
    Receiver(plogd::Daemon &d, Stopper &s, bool activated, plogd::Journal *journal)
        : d_(d), s_(s), activated_(activated), journal_(journal),
          batch_(activated ? plogd::kBatchMax : kGatherMax)
    {
        items_.reserve(batch_.size() + plogd::kBatchMax);
    }

    /* The serve loop; the exit status. */
    int serve()
    {
        /* Only a socket that outlived a predecessor can hold its messages. */
        bool first = activated_;
        if (journal_ != nullptr && !replay(first))
            return 1;
        while (!s_.stop.load()) {
            /* Files with unsynced entries bound the wait: each is synced
               when its sync interval is up, even when nothing more comes. */
            const int n = wake_up(0, d_.store.sync_due());
            if (n <= 0) {
                const int err = rtq_errno_get(d_.handle);
                if (s_.stop.load() || err == EBADF)
                    break;
                if (err == ETIMEDOUT || err == EINTR)
                    continue;
                plogd::log_at(plogd::kErr, "receive failed: %s; stopping",
                              plogd::error_text(err).c_str());
                return 1;
            }
            gather(static_cast<size_t>(n));
            handle(first);
            first = false;
        }
        return 0;
    }

  private:
    /* One receive into batch_[at..): waits for ever (wait_us 0) or at most
       wait_us, then takes (or, activated, peeks) what is queued; parsed onto
       items_. The count, or -1 (the handle's error). */
    int wake_up(size_t at, uint32_t wait_us)
    {
        const auto room = static_cast<uint32_t>(batch_.size() - at);
        const int n = rtq_recv_wait_batch(d_.handle, &batch_[at], room,
                                          activated_ ? RTQ_RECV_PEEK : 0, wait_us);
        if (n > 0) {
            received_ = at + static_cast<size_t>(n);
            plogd::parse_batch(d_, &batch_[at], static_cast<size_t>(n), items_);
        }
        return n;
    }

    /* Activated: the wake-up's messages (items_[from..)) into the journal
       (each entry as parsed, its stamp too); false when they could not be
       written there. */
    bool journal(size_t from)
    {
        if (journal_ == nullptr || !journal_->ok() ||
            !journal_->append(items_.data() + from, items_.size() - from))
            return false;
        test_kill_point("journaled");
        return true;
    }

    /* The first wake-up's n messages are in; more are gathered while
       entries keep coming. Activated, each wake-up is journaled, and taken
       from the socket at once when it holds only entries; one that holds
       anything else (or could not be journaled) stays queued until it is
       handled, and ends the gathering. */
    void gather(size_t n)
    {
        size_t bytes = 0;
        const bool entries = entries_only(items_, 0, bytes);
        if (activated_) {
            test_kill_point("peeked");
            if (!journal(0) || !entries || n < 2)
                return;
            take();
            test_kill_point("taken");
        } else if (!entries || n < 2) {
            return;
        }
        using Clock = std::chrono::steady_clock;
        const Clock::time_point until = Clock::now() + std::chrono::microseconds(kGatherSpanUs);
        while (received_ < batch_.size() && bytes < kGatherBytes && !s_.stop.load() &&
               Clock::now() < until) {
            const size_t from = items_.size();
            /* None for kGatherWaitUs, or stopping: store what came. */
            if (wake_up(received_, kGatherWaitUs) <= 0)
                break;
            const bool more = entries_only(items_, from, bytes);
            if (activated_) {
                if (!journal(from) || !more)
                    break;
                take();
            } else if (!more) {
                break;
            }
        }
    }

    /* What was gathered is handled, then let go of: the rest of the socket's
       peeked messages taken, the journal emptied. */
    void handle(bool first)
    {
        try {
            plogd::handle_parsed(d_, items_, first);
        } catch (const std::exception &ex) {
            plogd::log_event(plogd::kErr, nullptr, "a batch of %zu messages dropped: %s",
                             items_.size(), ex.what());
        }
        test_kill_point("stored");
        for (size_t i = 0; i < received_; ++i)
            rtq_drop(d_.handle, &batch_[i]);
        items_.clear();
        if (activated_) {
            /* Emptied first: a kill in between leaves what is still queued
               there alone, found stored by the successor (`first`). */
            if (journal_ != nullptr)
                journal_->clear();
            take();
        }
        received_ = 0;
    }

    /* Everything peeked leaves the socket in one go, unread. */
    void take()
    {
        if (rtq_take_peeked(d_.handle) < 0 && !s_.stop.load())
            plogd::log_event(plogd::kErr, nullptr,
                             "cannot take handled messages from the socket: %s",
                             plogd::error_text(rtq_errno_get(d_.handle)).c_str());
    }

    /* At start: the journal a killed predecessor left, with what is queued
       now, handled as the first batch (`first` then cleared). False when
       the socket fails. */
    bool replay(bool &first)
    {
        const std::vector<std::vector<plogd::Journaled>> groups = journal_->load();
        if (groups.empty()) {
            journal_->clear();
            return true;
        }
        const int n =
            rtq_peek_batch(d_.handle, batch_.data(), static_cast<uint32_t>(batch_.size()));
        if (n < 0) {
            plogd::log_at(plogd::kErr, "cannot read the socket: %s",
                          plogd::error_text(rtq_errno_get(d_.handle)).c_str());
            return false;
        }
        std::vector<plogd::Parsed> queued;
        plogd::parse_batch(d_, batch_.data(), static_cast<size_t>(n), queued);
        received_ = static_cast<size_t>(n);
        /* The last group may not have been taken, or only in part: then its
           last messages are the first ones queued, and are handled from
           there, each entry as the journal kept it (its stamp too). */
        const std::vector<plogd::Journaled> &last = groups.back();
        const size_t still = plogd::still_queued(last, queued.data(), queued.size());
        size_t entries = 0;
        auto from_journal = [&](const plogd::Journaled &j) {
            plogd::Parsed &p = items_.emplace_back();
            p.opcode = j.opcode;
            p.len = j.len;
            p.entry = true;
            p.file_type = j.file_type;
            p.e = j.e;
            ++entries;
        };
        for (size_t g = 0; g + 1 < groups.size(); ++g)
            for (const plogd::Journaled &j : groups[g])
                if (j.entry)
                    from_journal(j); /* its other messages were taken, so handled */
        for (size_t i = 0; i + still < last.size(); ++i)
            if (last[i].entry)
                from_journal(last[i]);
        for (size_t i = 0; i < queued.size(); ++i) {
            plogd::Parsed &p = items_.emplace_back(std::move(queued[i]));
            const plogd::Journaled *j = i < still ? &last[last.size() - still + i] : nullptr;
            if (j != nullptr && j->entry) {
                p.entry = true;
                p.skip = false;
                p.file_type = j->file_type;
                p.e = j->e;
                ++entries;
            }
        }
        plogd::log_at(plogd::kNotice,
                      "%s: %zu entries a stopped daemon had taken (its last %zu messages still "
                      "queued); storing those not stored yet",
                      journal_->path().c_str(), entries, still);
        handle(true);
        first = false;
        return true;
    }

    plogd::Daemon &d_;
    Stopper &s_;
    const bool activated_;
    plogd::Journal *journal_;
    std::vector<rtq_desc_t> batch_;
    size_t received_ = 0; /* descriptors of batch_ in use */
    std::vector<plogd::Parsed> items_;
};

int serve(plogd::Daemon &d, Stopper &s, bool activated, plogd::Journal *journal)
{
    Receiver r(d, s, activated, journal);
    return r.serve();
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
    /* On a socket from the service manager, what is taken but not yet
       handled is kept in the journal. */
    std::unique_ptr<plogd::Journal> journal;
    if (passed >= 0) {
        journal = std::make_unique<plogd::Journal>(o.store);
        std::string err;
        if (!journal->open(err))
            plogd::log_at(plogd::kWarning,
                          "%s: cannot open it: %s; messages stay in the socket until handled",
                          journal->path().c_str(), err.c_str());
    }
    const int status = serve(d, s, passed >= 0, journal.get());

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
