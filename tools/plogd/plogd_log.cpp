#include "tools/plogd/plogd_log.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <map>
#include <mutex>
#include <string>
#include <systemd/sd-daemon.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace plogd
{

namespace
{

using Clock = std::chrono::steady_clock;

constexpr std::chrono::seconds kFirstInterval{1};
constexpr std::chrono::seconds kLongestInterval{3600};
constexpr std::chrono::seconds kQuiet{kQuietSeconds};
/* Events kept apart at most; past that, the new subjects of one call site
   share a burst, so that no sender can grow the table. */
constexpr size_t kMaxEvents = 256;

const char *prefix_of(Priority p)
{
    switch (p) {
    case kErr:
        return SD_ERR;
    case kWarning:
        return SD_WARNING;
    case kNotice:
        return SD_NOTICE;
    default:
        return SD_INFO;
    }
}

struct Burst {
    Priority priority = kInfo;
    Clock::time_point first;     /* the first occurrence */
    Clock::time_point last_seen; /* the latest occurrence */
    Clock::time_point last_line; /* the latest line written for it */
    Clock::duration interval = kFirstInterval;
    uint64_t total = 0;      /* occurrences since the first */
    uint64_t since_line = 0; /* occurrences not yet in a line */
    std::string text;        /* the latest occurrence's text */
};

struct State {
    std::mutex mu;
    std::condition_variable wake;
    std::FILE *stream = nullptr;
    std::map<std::pair<const char *, std::string>, Burst> bursts;
    std::thread timer;
    bool stopping = false;
};

State &state()
{
    static State *s = new State; /* lives to the very end, past static destructors */
    return *s;
}

long long whole_seconds(Clock::duration d)
{
    return std::chrono::duration_cast<std::chrono::seconds>(d).count();
}

/* One buffer and one write per line, so that lines from a restarted daemon
   and its predecessor never interleave within a line. Called locked. */
void write_line(State &s, Priority p, const std::string &text)
{
    std::FILE *out = s.stream != nullptr ? s.stream : stderr;
    const bool terminal = ::isatty(fileno(out)) == 1;
    std::string line = terminal ? "" : prefix_of(p);
    line += "plogd: ";
    line += text;
    line += '\n';
    (void)fwrite(line.data(), 1, line.size(), out);
    fflush(out);
}

/* The count line of a burst whose interval has passed, or its summary once
   it has been quiet for kQuiet (or the log ends); true when the burst is
   over. Locked. */
bool due(State &s, Burst &b, Clock::time_point now, bool ending)
{
    if (ending || now - b.last_seen >= kQuiet) {
        if (b.total > 1)
            write_line(s, b.priority,
                       b.text + " [no more since; " + std::to_string(b.total) + " in all over " +
                           std::to_string(std::max(1LL, whole_seconds(b.last_seen - b.first))) +
                           " s]");
        return true;
    }
    if (b.since_line > 0 && now - b.last_line >= b.interval) {
        write_line(s, b.priority,
                   b.text + " [" + std::to_string(b.since_line) + " more like it in " +
                       std::to_string(std::max(1LL, whole_seconds(now - b.last_line))) + " s, " +
                       std::to_string(b.total) + " in all]");
        b.since_line = 0;
        b.last_line = now;
        b.interval = std::min<Clock::duration>(2 * b.interval, kLongestInterval);
    }
    return false;
}

void sweep(State &s, Clock::time_point now, bool ending)
{
    for (auto it = s.bursts.begin(); it != s.bursts.end();)
        it = due(s, it->second, now, ending) ? s.bursts.erase(it) : std::next(it);
}

std::string format(const char *fmt, va_list ap)
{
    char buf[1024];
    const int n = vsnprintf(buf, sizeof buf, fmt, ap);
    return n < 0 ? std::string("(a log line that cannot be formatted)") : std::string(buf);
}

void vlog(Priority p, const char *fmt, va_list ap)
{
    const std::string text = format(fmt, ap);
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    write_line(s, p, text);
}

} // namespace

void log_to(std::FILE *stream)
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.stream = stream;
}

void log(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vlog(kInfo, fmt, ap);
    va_end(ap);
}

void log_at(Priority p, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vlog(p, fmt, ap);
    va_end(ap);
}

void log_event(Priority p, const char *subject, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    std::string text = format(fmt, ap);
    va_end(ap);
    State &s = state();
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> lock(s.mu);
    auto key = std::make_pair(fmt, std::string(subject != nullptr ? subject : ""));
    auto it = s.bursts.find(key);
    if (it == s.bursts.end() && s.bursts.size() >= kMaxEvents) {
        /* Too many subjects: one burst per call site takes the rest. */
        key.second = "\x01others";
        it = s.bursts.find(key);
    }
    if (it == s.bursts.end()) {
        Burst b;
        b.priority = p;
        b.first = b.last_seen = b.last_line = now;
        b.total = 1;
        b.text = text;
        write_line(s, p, text);
        s.bursts.emplace(std::move(key), std::move(b));
        return;
    }
    Burst &b = it->second;
    ++b.total;
    ++b.since_line;
    b.last_seen = now;
    b.priority = std::min(b.priority, p);
    b.text = std::move(text);
    (void)due(s, b, now, false);
}

void log_start()
{
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.timer.joinable())
        return;
    s.stopping = false;
    s.timer = std::thread([&s] {
        std::unique_lock<std::mutex> lock(s.mu);
        while (!s.stopping) {
            s.wake.wait_for(lock, kFirstInterval);
            if (!s.stopping)
                sweep(s, Clock::now(), false);
        }
    });
}

void log_finish()
{
    State &s = state();
    {
        std::lock_guard<std::mutex> lock(s.mu);
        s.stopping = true;
    }
    s.wake.notify_all();
    if (s.timer.joinable())
        s.timer.join();
    std::lock_guard<std::mutex> lock(s.mu);
    sweep(s, Clock::now(), true);
}

} // namespace plogd
