/* The inputs of bench/compare: a platform ring file of a given kind, and the
   same entries as a journal export stream (for systemd-journal-remote), so
   that both shows print the same lines from the same data.
     plog_bench_data ring KIND FILE      KIND: text | tiny | worst[COUNT]
     plog_bench_data export KIND FILE    (text | tiny)
   worst alone is the full file (26,213 entries); worst1000 its first 1,000
   entries, to see how the time grows with the count.                      */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plog_err_msg.h"
#include "tools/common/plog_image.h"

namespace
{

using plog::image::Entry;

constexpr uint32_t kRingSize = 0x80000; /* the platform log's largest size */
constexpr uint32_t kFirstSec = 1700000000;

/* A platform line as services write them; lengths vary a little. */
std::string text_line(uint32_t i)
{
    char buf[128];
    snprintf(buf, sizeof buf, "slot %u port %u: link state changed to %s, speed %u Mb/s",
             1 + i % 12, 1 + i % 48, i % 3 == 0 ? "down" : "up", i % 2 == 0 ? 10000 : 25000);
    return buf;
}

std::vector<Entry> entries_of(const std::string &kind)
{
    std::vector<Entry> out;
    if (kind == "text") {
        for (uint32_t i = 0; i < 4000; ++i)
            out.push_back(plog::image::text_entry(PLOG_UUID_PLATFORM, text_line(i), kFirstSec + i,
                                                  i * 7 % 1000000));
    } else if (kind == "tiny") {
        /* One character and its NUL: 22 bytes an entry, 23,829 fill 512 KiB. */
        for (uint32_t i = 0; i < 23829; ++i)
            out.push_back(plog::image::text_entry(PLOG_UUID_PLATFORM,
                                                  std::string(1, static_cast<char>('a' + i % 26)),
                                                  kFirstSec + i / 4, i % 4 * 250000));
    } else if (kind.rfind("worst", 0) == 0) {
        /* 26,213 header-only entries fill 512 KiB; every one has a uuid and
           data type pair of its own. The platform log shows only its own
           component's text entries and passes over the others, so the
           platform component has one pair (an empty text), the others
           eleven data types each. */
        const uint32_t count =
            kind.size() > 5 ? static_cast<uint32_t>(strtoul(kind.c_str() + 5, nullptr, 10)) : 26213;
        for (uint32_t i = 0; out.size() < count && out.size() < 26213; ++i) {
            const auto uuid = static_cast<uint16_t>(1 + i % PLOG_UUID_MAX);
            const uint32_t nth = i / PLOG_UUID_MAX;
            if (uuid == PLOG_UUID_PLATFORM && nth != 0)
                continue;
            Entry e;
            e.uuid = uuid;
            e.data_type =
                static_cast<uint16_t>(uuid == PLOG_UUID_PLATFORM ? PLOG_DT_TEXT : 2000 + nth);
            e.sec = kFirstSec + i;
            out.push_back(e);
        }
    }
    return out;
}

int write_ring(const std::vector<Entry> &entries, const char *file)
{
    plog::image::Ring ring(kRingSize);
    for (const auto &e : entries)
        if (!ring.append(e))
            return 1;
    if (ring.state().live.size() != entries.size()) {
        fprintf(stderr, "the ring wrapped: %zu of %zu entries kept\n", ring.state().live.size(),
                entries.size());
        return 1;
    }
    return plog::image::write_file(file, ring.bytes()) ? 0 : 1;
}

/* The journal export format: one entry per paragraph, text fields only. */
int write_export(const std::vector<Entry> &entries, const char *file)
{
    FILE *f = fopen(file, "w");
    if (f == nullptr)
        return 1;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry &e = entries[i];
        const std::string text = e.payload.empty() /* without its NUL */
                                     ? std::string()
                                     : std::string(e.payload.begin(), e.payload.end() - 1);
        const unsigned long long usec = e.sec * 1000000ull + e.usec;
        fprintf(f,
                "__CURSOR=s=0123456789abcdef0123456789abcdef;i=%zx\n"
                "__REALTIME_TIMESTAMP=%llu\n__MONOTONIC_TIMESTAMP=%llu\n"
                "_BOOT_ID=0123456789abcdef0123456789abcdef\n_HOSTNAME=switch\n"
                "_TRANSPORT=syslog\nPRIORITY=6\nSYSLOG_IDENTIFIER=platform\n_PID=551\n"
                "MESSAGE=%s\n\n",
                i + 1, usec, 1000000ull + i, text.c_str());
    }
    return fclose(f) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4 || (strcmp(argv[1], "ring") != 0 && strcmp(argv[1], "export") != 0)) {
        fprintf(stderr, "usage: plog_bench_data ring|export text|tiny|worst FILE\n");
        return 2;
    }
    const std::vector<Entry> entries = entries_of(argv[2]);
    if (entries.empty()) {
        fprintf(stderr, "unknown kind %s\n", argv[2]);
        return 2;
    }
    return strcmp(argv[1], "ring") == 0 ? write_ring(entries, argv[3])
                                        : write_export(entries, argv[3]);
}
