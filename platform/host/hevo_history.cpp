/*
 * Host stand-in for the debug history and the debug print.
 *
 * The most recent PLOG_HOST_HIST_MAX events are kept in a process-wide ring
 * (read back by tests through plog_host.h), each with at most
 * PLOG_HOST_HIST_RECORD_MAX bytes of its record, so that a long-running
 * process's history stays bounded; when HEVO_LOG names a file, every event is
 * also appended there, whole, one line each:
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

namespace
{

struct HistEvent {
    uint32_t event = 0;
    uint32_t length = 0;         // the record's full length
    std::vector<uint8_t> record; // its first PLOG_HOST_HIST_RECORD_MAX bytes at most
};

/* A ring of the latest events: slots are reused in place, the oldest first,
   once PLOG_HOST_HIST_MAX are held. */
struct HistStore {
    std::mutex lock;
    std::vector<HistEvent> slots; // grows to PLOG_HOST_HIST_MAX, then stays
    size_t oldest = 0;            // slot of the oldest event once full

    void push(uint32_t event, const uint8_t *bytes, uint32_t length)
    {
        const size_t keep = length < PLOG_HOST_HIST_RECORD_MAX ? length : PLOG_HOST_HIST_RECORD_MAX;
        HistEvent *slot = nullptr;
        if (slots.size() < PLOG_HOST_HIST_MAX) {
            slots.emplace_back();
            slot = &slots.back();
        } else {
            slot = &slots[oldest];
            oldest = (oldest + 1) % PLOG_HOST_HIST_MAX;
        }
        slot->event = event;
        slot->length = length;
        slot->record.assign(bytes, bytes + keep);
    }
    /* Event i, 0 the oldest held. */
    const HistEvent &at(size_t i) const { return slots[(oldest + i) % slots.size()]; }
    void clear()
    {
        slots.clear();
        oldest = 0;
    }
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
        {
            HistStore &store = hist_store();
            std::lock_guard<std::mutex> guard(store.lock);
            store.push(event, bytes, length);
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
        return store.slots.size();
    } catch (...) {
        return 0;
    }
}

int plog_host_hist_get(size_t i, uint32_t *event, void *buf, uint32_t buf_size, uint32_t *length)
{
    try {
        HistStore &store = hist_store();
        std::lock_guard<std::mutex> guard(store.lock);
        if (i >= store.slots.size())
            return -1;
        const HistEvent &ev = store.at(i);
        const auto kept = static_cast<uint32_t>(ev.record.size());
        if (event != nullptr)
            *event = ev.event;
        if (length != nullptr)
            *length = ev.length;
        if (buf != nullptr && kept != 0)
            std::memcpy(buf, ev.record.data(), buf_size < kept ? buf_size : kept);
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
        store.clear();
    } catch (...) {
    }
}

} // extern "C"
