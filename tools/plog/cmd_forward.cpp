/*
 * plog forward: ships every entry of the store to a collector over RELP
 * (tools/plog/forward/), as a long-running process of its own beside
 * plogd, reading the store only.
 */
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "plog_err_msg.h"
#include "tools/plog/forward/forward_state.h"
#include "tools/plog/forward/forwarder.h"
#include "tools/plog/forward/relp_client.h"
#include "tools/plog/forward/syslog_message.h"
#include "tools/plog/plog_command.h"
#include "tools/plog/plog_filters.h"
#include "tools/plog/plog_time_args.h"

#ifndef PLOG_FORWARD_STATE_FILE
// Turns the command line into one set of forwarding options, tries out everything that can fail
// early, then hands over to the forwarding loop and returns its exit status. Options are read
// first, so a usage error ends the command before the store or a file is touched. Then come the
// store, the host name, the TLS files and a trial load of the state file. The signal handlers go
// in last and share one flag with the loop, which is how SIGTERM and SIGINT stop it. Everything
// the options point to lives in the command's own frame until the loop returns.
#define PLOG_FORWARD_STATE_FILE "/var/lib/plog-forward/state"
#endif

namespace plog::cli
{

namespace
{

std::string forward_footer()
{
    return "TIME takes the forms of \"plog show --since\".\n\n"
           "Each entry goes out as one RFC 5424 message whose structured data (SD-ID " +
           fwd::sd_id() +
           ")\n"
           "names the entry. The state file keeps, per file, the newest entry the\n"
           "collector acknowledged; a damaged one, one of another store or of a newer\n"
           "version is refused (or, with --since, replaced).\n\n"
           "Exit status: 0 stopped by SIGTERM or SIGINT, 1 the store, the state file or\n"
           "a TLS file cannot be used, 2 usage error.\n";
}

// Must stay above kForwardSpec: objects of one source file are initialized in the order they are
// defined, and the spec takes this string's c_str(). As a constant at namespace scope it also
// keeps that pointer valid for as long as the spec is used.
const std::string kForwardFooter = forward_footer();

const opts::CommandSpec kForwardSpec{
    "plog forward",
    "plog forward --to relp://HOST:PORT [--store DIR] [--state FILE] [--hostname NAME]\n"
    "       [--facility NAME] [-p PRIO] [--since TIME] [--window N] [--retry-max SECONDS]\n"
    "       [--tls-ca FILE --tls-cert FILE --tls-key FILE [--tls-name NAME]]",
    "Forward every entry of the store's ring files and kernel logs to a collector\n"
    "over RELP, as the files grow and wrap, until stopped. The state file moves\n"
    "only past entries the collector acknowledged, so nothing is lost and at most\n"
    "the window is sent twice. Entries the ring overwrote before they could be\n"
    "sent are counted and told to the collector.\n",
    {
        {"to", 0, "URL", "the collector, relp://HOST:PORT"},
        {"store", 0, "DIR", "read the store in DIR instead of " PLOG_STORE_DIR},
        {"state", 0, "FILE", "the state file (default " PLOG_FORWARD_STATE_FILE ")"},
        {"hostname", 0, "NAME", "HOSTNAME of the messages (default: this host's name)"},
        {"facility", 0, "NAME", "syslog facility of the messages (default local0)"},
        {"priority", 'p', "PRIO",
         "forward only entries of priority PRIO or graver, or of a\n"
         "range FROM..TO, in the forms of \"plog show -p\"; the others\n"
         "are passed over as if acknowledged"},
        {"since", 0, "TIME",
         "without a state, forward the entries from TIME on (default:\n"
         "every entry); a refused state file is then replaced"},
        {"window", 0, "N", "messages sent and not yet acknowledged, at most (default 128)"},
        {"retry-max", 0, "SECONDS",
         "longest wait between attempts to reach the collector\n"
         "(default 30)"},
        {"tls-ca", 0, "FILE",
         "speak TLS; the collector's certificate must chain to this\n"
         "authority (PEM)"},
        {"tls-cert", 0, "FILE", "this forwarder's certificate (PEM)"},
        {"tls-key", 0, "FILE", "its private key (PEM)"},
        {"tls-name", 0, "NAME",
         "the name the collector's certificate must carry (default:\n"
         "HOST)"},
    },
    kForwardFooter.c_str(),
};

// The one thing the signal handler and the forwarding loop share; run_forward receives it from
// cmd_forward.
std::atomic<bool> g_stop{false};

// Sets the flag and nothing else, since little more is allowed inside a signal handler; the
// winding down is left to the loop.
void on_stop(int)
{
    g_stop.store(true);
}

// Reports a failure at run time and gives the exit status for it, so callers can write "return
// fail(...)". Usage errors go through opts::usage_error instead.
int fail(const std::string &text)
{
    fprintf(stderr, "plog forward: %s\n", text.c_str());
    return 1;
}

// Accepts plain decimal digits whose value lies in lo..hi, both included. A sign, a space or an
// empty string gives false. On a value out of range, out has already been written, so callers may
// use it only after true: "100001" for --window sets out to 100001 and returns false.
bool parse_count(const std::string &v, long lo, long hi, long &out)
{
    // Nine digits at most keep the value at 999999999 or less, which fits even a 32-bit long, so
    // std::stol can't throw here. Leading zeros count towards the limit: "0000000128" is refused.
    if (v.empty() || v.size() > 9 || v.find_first_not_of("0123456789") != std::string::npos)
        return false;
    out = std::stol(v);
    return out >= lo && out <= hi;
}

int cmd_forward(const std::vector<std::string> &args)
{
    opts::ParseResult r;
    if (const auto rc = parse_command(kForwardSpec, args, r))
        return *rc;
    if (const auto rc = refuse_operands(kForwardSpec, r))
        return *rc;
    fwd::ForwardOptions o;
    std::string store = PLOG_STORE_DIR;
    std::string ca, cert, key;
    o.state_path = PLOG_FORWARD_STATE_FILE;
    // Taken once, before the options are read, as the present moment that --since is parsed
    // against.
    const int64_t now = static_cast<int64_t>(time(nullptr));
    for (const auto &opt : r.options) {
        const std::string v = opt.value.value_or("");
        long n = 0;
        if (opt.name == "to") {
            const auto t = fwd::parse_relp_url(v);
            if (!t)
                return opts::usage_error(kForwardSpec,
                                         "--to takes relp://HOST:PORT, not '" + v + "'");
            o.target = *t;
            // The text is kept beside the parsed target because an empty url is what later tells
            // that --to was not given.
            o.url = v;
        } else if (opt.name == "store") {
            store = v;
        } else if (opt.name == "state") {
            o.state_path = v;
        } else if (opt.name == "hostname") {
            o.hostname = v;
        } else if (opt.name == "facility") {
            const auto f = fwd::facility_code(v);
            if (!f)
                return opts::usage_error(kForwardSpec, "--facility '" + v +
                                                           "' is not a syslog facility (kern, "
                                                           "user, daemon, local0 .. local7, ...)");
            o.facility = *f;
        } else if (opt.name == "priority") {
            const auto mask = parse_priority(v);
            if (!mask)
                return opts::usage_error(kForwardSpec, "-p takes a priority (emerg, alert, crit, "
                                                       "err, warning, notice, info, debug or "
                                                       "0..7) or a range such as warning..err, "
                                                       "not '" +
                                                           v + "'");
            o.priorities = *mask;
        } else if (opt.name == "since") {
            const auto t = parse_time_arg(v, now);
            if (!t) {
                fprintf(stderr, "plog forward: --since '%s' is not a time; accepted forms:\n%s\n",
                        v.c_str(), kTimeForms);
                // This error is printed by hand, to list the accepted forms, and so has to return
                // the usage status 2 itself.
                return 2;
            }
            o.since_usec = *t;
        } else if (opt.name == "window") {
            if (!parse_count(v, 1, 100000, n))
                return opts::usage_error(kForwardSpec, "--window takes a count of 1 to 100000");
            o.window = static_cast<unsigned>(n);
        } else if (opt.name == "retry-max") {
            if (!parse_count(v, 1, 3600, n))
                return opts::usage_error(kForwardSpec,
                                         "--retry-max takes a number of seconds, 1 to 3600");
            // Seconds become milliseconds; the upper limit of 3600 gives 3600000, well within an
            // int.
            o.retry_max_ms = static_cast<int>(n * 1000);
        } else if (opt.name == "tls-ca") {
            ca = v;
        } else if (opt.name == "tls-cert") {
            cert = v;
        } else if (opt.name == "tls-key") {
            key = v;
        } else if (opt.name == "tls-name") {
            o.tls_name = v;
        }
    }
    if (o.url.empty())
        return opts::usage_error(kForwardSpec, "--to relp://HOST:PORT is required");
    // Any one of the four options asks for TLS. Counting --tls-name too means that giving it alone
    // ends in a usage error rather than in a connection without TLS.
    const bool tls = !ca.empty() || !cert.empty() || !key.empty() || !o.tls_name.empty();
    if (tls && (ca.empty() || cert.empty() || key.empty()))
        return opts::usage_error(kForwardSpec,
                                 "TLS takes --tls-ca, --tls-cert and --tls-key together");
    if (!check_store("forward", store, false))
        return 1;
    char real[PATH_MAX];
    // Resolves links and relative parts, so that one store has one name however it was typed. This
    // has to come before load_state, which is given the resolved path along with the state file.
    if (realpath(store.c_str(), real) == nullptr)
        return fail(store + ": cannot be resolved");
    o.store = real;
    if (o.hostname.empty()) {
        // The buffer starts zeroed and gethostname is told one byte less, so a name cut short
        // still ends in a null byte. A failed call or an empty name falls back to "localhost".
        char host[256] = {};
        if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
            snprintf(host, sizeof host, "localhost");
        o.hostname = host;
    }
    // Declared outside the if because o.tls keeps a pointer to it; it has to outlive run_forward.
    fwd::TlsCredentials creds;
    if (tls) {
        std::string why;
        if (!creds.load(ca, cert, key, &why))
            return fail("TLS: " + why);
        o.tls = &creds;
    }
    {
        // A trial load: st is dropped at the end of the block and only a refusal matters here.
        // Without --since a refusal ends the command with 1; with it, ignore_state tells the loop
        // to start over. Other outcomes, such as a state that loads, change nothing.
        fwd::ForwardState st;
        std::string why;
        if (fwd::load_state(o.state_path, o.store, &st, &why) == fwd::StateLoad::refused) {
            if (!o.since_usec)
                return fail("state file " + o.state_path + " refused: " + why +
                            " (remove it, or give --since to start over)");
            fprintf(stderr, "plog forward: state file %s refused: %s; starting over from --since\n",
                    o.state_path.c_str(), why.c_str());
            o.ignore_state = true;
        }
    }
    // The empty braces zero the structure, so sa_flags lacks SA_RESTART and a blocking wait can
    // return with EINTR when a stop signal arrives. Until these handlers are in place, the signals
    // have their usual effect on the process.
    struct sigaction sa {
    };
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // A write to a connection the collector has closed then fails with EPIPE, instead of ending
    // the process.
    signal(SIGPIPE, SIG_IGN);
    return fwd::run_forward(o, g_stop);
}

} // namespace

PLOG_COMMAND("forward", "forward every entry to a collector over RELP", cmd_forward);

} // namespace plog::cli
