/*
 * plogd: the persistent log daemon for the host.
 *
 *   plogd [--store DIR] [--foreground] [--log-others] [--write-samples]
 *   plogd --version | --help
 *
 * Binds the daemon's address (node 0xFE000000, SAP 1016) on the host
 * transport, keeps the store's ring files, answers statistics and expansion
 * requests, repairs files named by corrupt-file notices, and logs on standard
 * error. It always stays in the foreground (a service manager or the shell
 * backgrounds it); --foreground is accepted for scripts that pass it. SIGTERM
 * and SIGINT stop it after the message in hand.
 */
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <pthread.h>
#include <string>
#include <vector>

#include "platform/plog_platform.h"
#include "platform/plog_rtq.h"
#include "tools/plogd/plogd_file_io.h"
#include "tools/plogd/plogd_handlers.h"
#include "tools/plogd/plogd_log.h"
#include "tools/plogd/plogd_others.h"
#include "tools/common/plog_options.h"
#include "tools/common/plog_sample_store.h"

namespace
{

const plog::opts::CommandSpec kSpec{
    "plogd",
    "plogd [--store DIR] [--foreground] [--log-others] [--write-samples]",
    "The persistent log daemon for the host: binds node 0xFE000000 SAP 1016 on the\n"
    "host transport, keeps the store's ring files, answers statistics and\n"
    "expansion requests, repairs files named by corrupt-file notices, and logs on\n"
    "standard error. SIGTERM and SIGINT stop it after the message in hand.\n",
    {
        {"store", 0, "DIR", "the store directory (default " PLOG_STORE_DIR "); created\n"
                            "when missing, which is logged"},
        {"foreground", 0, nullptr, "accepted; plogd always runs in the foreground"},
        {"log-others", 0, nullptr, "log messages meant for other receivers (1173, 1174,\n"
                                   "1175, 7013), binding also node 0xFE000000 SAP 0 and\n"
                                   "node 0xFE000001 SAP 0"},
        {"write-samples", 0, nullptr, "write the sample store into the store directory and exit"},
    },
    "The transport's sockets are in RTQ_SOCKET_DIR (default /run/plog-rtq).\n"
    "Exit status: 0 stopped by a signal (or samples written), 1 a failure, 2 usage\n"
    "error.\n",
};

struct Options {
    std::string store = PLOG_STORE_DIR;
    bool log_others = false;
    bool write_samples = false;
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
    }
    if (o.store.empty()) {
        fprintf(stderr, "plogd: --store needs a directory\n%s", plog::opts::help_text(kSpec).c_str());
        return 2;
    }
    done = false;
    return 0;
}

int write_samples(const std::string &dir)
{
    std::string err;
    if (!plog::sample::write_sample_store(dir, &err)) {
        plogd::log("cannot write the sample store into %s: %s", dir.c_str(), err.c_str());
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

int serve(plogd::Daemon &d, Stopper &s)
{
    const plog::RecvOptions opts = plog::recv_any();
    int status = 0;
    while (!s.stop.load()) {
        rtq_desc_t msg{};
        if (rtq_recv(d.handle, &msg, opts.words) != 0) {
            const int err = rtq_errno_get(d.handle);
            if (s.stop.load() || err == EBADF)
                break;
            if (err == ETIMEDOUT || err == EINTR)
                continue;
            plogd::log("receive failed: %s; stopping", plogd::error_text(err).c_str());
            status = 1;
            break;
        }
        try {
            plogd::handle_message(d, msg);
        } catch (const std::exception &ex) {
            plogd::log("message with opcode %u dropped: %s", rtq_opc_get(&msg), ex.what());
        }
        rtq_drop(d.handle, &msg);
    }
    return status;
}

int run(const Options &o)
{
    std::error_code ec;
    const bool created = std::filesystem::create_directories(o.store, ec);
    if (created)
        plogd::log("created the store directory %s", o.store.c_str());
    if (ec) {
        plogd::log("cannot create the store directory %s: %s", o.store.c_str(),
                   ec.message().c_str());
        return 1;
    }
    if (o.write_samples)
        return write_samples(o.store);

    Stopper s;
    sigemptyset(&s.signals);
    sigaddset(&s.signals, SIGTERM);
    sigaddset(&s.signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &s.signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    /* Bound before the store is read: a second daemon for the same address
       stops here, before it touches any file; what arrives while the store
       is read waits in the socket. */
    s.handle = rtq_bind(plog::kRtqKindShow, static_cast<int>(PLOG_DAEMON_SAP), plog::kRtqBindParams,
                        "plogd");
    if (s.handle < 0) {
        plogd::log("cannot bind node 0x%08X SAP %u: %s", PLOG_DAEMON_NODE, PLOG_DAEMON_SAP,
                   plogd::error_text(rtq_errno_get(s.handle)).c_str());
        return 1;
    }
    s.bound = true;
    plogd::OtherReceivers others;
    if (o.log_others)
        others.start();
    plogd::Stats stats;
    plogd::Store store(o.store, stats);
    store.load();
    if (pthread_create(&s.thread, nullptr, stopper_main, &s) != 0) {
        plogd::log("cannot start the signal thread");
        s.unbind_once();
        return 1;
    }
    plogd::log("serving node 0x%08X SAP %u, store %s", PLOG_DAEMON_NODE, PLOG_DAEMON_SAP,
               o.store.c_str());

    plogd::Daemon d{s.handle, store, stats, o.log_others};
    const int status = serve(d, s);

    /* Out of the loop by a signal, or by a failed receive: then the signal
       thread still waits and is woken by a signal of our own. */
    if (!s.stop.exchange(true))
        pthread_kill(s.thread, SIGTERM);
    pthread_join(s.thread, nullptr);
    s.unbind_once();
    others.stop();
    plogd::log("stopped");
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
        plogd::log("fatal: %s", ex.what());
        return 1;
    }
}
