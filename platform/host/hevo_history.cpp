/*
 * Host stand-in for the debug history and the debug print.
 *
 * Events are kept in a process-wide list (read back by tests through
 * plog_host.h) and, when HEVO_LOG names a file, appended there one line each:
 *
 *   event=0x00730000 subtype=101 len=45 text="ERROR: ...\n"
 *
 * where subtype is the record's first 32-bit word (native order, as callers
 * build it) and text is the rest of the record up to its NUL, with
 * non-printable bytes escaped so that a line stays a line.
 */
#include "plog_host.h"
#include "plog_platform.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct HistEvent {
    uint32_t event;
    std::vector<uint8_t> record;
};

struct HistStore {
    std::mutex lock;
    std::vector<HistEvent> events;
};

HistStore &hist_store()
{
    // Never destroyed: a late event from another static's destructor must
    // still find the store.
    static HistStore *store = new HistStore;
    return *store;
}

void append_escaped(std::string &out, const uint8_t *p, size_t n)
{
    static const char hex[] = "0123456789abcdef";
    for (size_t i = 0; i < n && p[i] != 0; ++i) {
        const uint8_t c = p[i];
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
}

// One write() per line with O_APPEND, so lines from several processes do not
// interleave.
void log_line(uint32_t event, const uint8_t *record, uint32_t length)
{
    const char *path = std::getenv("HEVO_LOG");
    if (path == nullptr || *path == '\0')
        return;

    uint32_t subtype = 0;
    if (length >= 4)
        std::memcpy(&subtype, record, 4);
    char head[80];
    std::snprintf(head, sizeof head, "event=0x%08x subtype=%u len=%u text=\"", event, subtype,
                  length);
    std::string line = head;
    if (length > 4)
        append_escaped(line, record + 4, length - 4);
    line += "\"\n";

    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const char *p = line.data();
    size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        p += n;
        left -= static_cast<size_t>(n);
    }
    ::close(fd);
}

} // namespace

extern "C" {

const char *hevo_dbg_modname = "plog";

int hevo_hist_event_subtype_check(uint32_t, uint32_t)
{
    return 0;
}

int hevo_hist_event(uint32_t event, uint32_t length, const void *record)
{
    try {
        if (record == nullptr && length != 0)
            return EINVAL;
        const auto *bytes = static_cast<const uint8_t *>(record);
        HistEvent ev{event, std::vector<uint8_t>(bytes, bytes + length)};
        {
            HistStore &store = hist_store();
            std::lock_guard<std::mutex> guard(store.lock);
            store.events.push_back(std::move(ev));
        }
        log_line(event, bytes, length);
        return 0;
    } catch (...) {
        return ENOMEM;
    }
}

int hevo_chk_int(int, int, int, int)
{
    const char *v = std::getenv("HEVO_DEBUG");
    return v != nullptr && std::strcmp(v, "1") == 0 ? 1 : 0;
}

int tellf(int, const char *modname, int, const char *fmt, ...)
{
    if (fmt == nullptr)
        return -1;
    int total = 0;
    flockfile(stderr);
    if (modname != nullptr) {
        const int n = std::fprintf(stderr, "%s: ", modname);
        total = n < 0 ? -1 : n;
    }
    if (total >= 0) {
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vfprintf(stderr, fmt, ap);
        va_end(ap);
        total = n < 0 ? -1 : total + n;
    }
    funlockfile(stderr);
    return total;
}

size_t plog_host_hist_count(void)
{
    try {
        HistStore &store = hist_store();
        std::lock_guard<std::mutex> guard(store.lock);
        return store.events.size();
    } catch (...) {
        return 0;
    }
}

int plog_host_hist_get(size_t i, uint32_t *event, void *buf, uint32_t buf_size, uint32_t *length)
{
    try {
        HistStore &store = hist_store();
        std::lock_guard<std::mutex> guard(store.lock);
        if (i >= store.events.size())
            return -1;
        const HistEvent &ev = store.events[i];
        const auto len = static_cast<uint32_t>(ev.record.size());
        if (event != nullptr)
            *event = ev.event;
        if (length != nullptr)
            *length = len;
        if (buf != nullptr && len != 0)
            std::memcpy(buf, ev.record.data(), buf_size < len ? buf_size : len);
        return 0;
    } catch (...) {
        return -1;
    }
}

void plog_host_hist_clear(void)
{
    try {
        HistStore &store = hist_store();
        std::lock_guard<std::mutex> guard(store.lock);
        store.events.clear();
    } catch (...) {
    }
}

} // extern "C"
