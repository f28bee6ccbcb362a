/* The inputs of bench/compare: a platform ring file of a given kind, and the
   same entries as a journal export stream (for systemd-journal-remote), so
   that both shows print the same lines from the same data.
     plog_bench_data ring KIND FILE      KIND: text | tiny | worst[COUNT]
     plog_bench_data export KIND FILE    (text | tiny)
     plog_bench_data store DIR           a store of 100,000 entries in 31
                                         files: text entries in 30 ring
                                         files, exception records in one
   worst alone is the full file (26,213 entries); worst1000 its first 1,000
   entries, to see how the time grows with the count.                      */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plog_err_msg.h"
#include "store/plog_store.h"
#include "tools/common/plog_image.h"
#include "tools/common/plog_payloads.h"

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

/* 100,000 entries over 31 files, the times interleaved across the files:
   exception records in the exception log, text entries in the 30 largest
   ring files of the registry (each filled to at most about 90 % of its
   size, the entries shared out evenly otherwise). */
int write_store(const std::string &dir)
{
    constexpr uint32_t kTotal = 100000, kExceptions = 200, kTextFiles = 30;
    struct File {
        const plog_file_info_t *row;
        uint32_t want = 0;
        plog::image::Ring ring;
    };
    std::vector<File> files;
    std::vector<std::string> seen{"exception.log"};
    for (uint32_t ft = 1; ft <= PLOG_FILE_TYPE_MAX; ++ft) {
        const plog_file_info_t *row = plog_get_filename(ft);
        if (row == nullptr || ft == PLOG_FT_KERNEL || ft == PLOG_FT_KERNEL_BIG ||
            ft == PLOG_FT_TRANSCEIVER || ft == PLOG_FT_FIRST_POWER_ON ||
            ft == PLOG_FT_BOOT_HISTORY || ft == PLOG_FT_MEMORY)
            continue;
        bool dup = false;
        for (const auto &n : seen)
            dup = dup || n == row->file_name;
        if (dup)
            continue;
        seen.push_back(row->file_name);
        files.push_back(File{row, 0, plog::image::Ring(row->max_size)});
    }
    std::stable_sort(files.begin(), files.end(), [](const File &a, const File &b) {
        return a.row->max_size > b.row->max_size;
    });
    if (files.size() > kTextFiles)
        files.erase(files.begin() + kTextFiles, files.end());
    /* Room of each file at about 80 bytes an entry, then an even share. */
    uint32_t left = kTotal - kExceptions;
    std::vector<uint32_t> room;
    for (const auto &f : files)
        room.push_back(static_cast<uint32_t>(f.row->max_size * 9ull / 10 / 80));
    for (size_t open = files.size(); left > 0 && open > 0;) {
        const uint32_t share = std::max<uint32_t>(1, left / static_cast<uint32_t>(open));
        open = 0;
        for (size_t i = 0; i < files.size() && left > 0; ++i) {
            const uint32_t n = std::min({share, room[i] - files[i].want, left});
            files[i].want += n;
            left -= n;
            if (files[i].want < room[i])
                ++open;
        }
    }
    if (left != 0) {
        fprintf(stderr, "the files cannot hold %u entries\n", kTotal);
        return 1;
    }
    uint32_t made = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        for (uint32_t k = 0; k < files[i].want; ++k, ++made) {
            /* Interleaved times: entry k of file i at second k * files + i. */
            const uint32_t sec =
                kFirstSec + k * static_cast<uint32_t>(files.size()) / 4 + static_cast<uint32_t>(i);
            if (!files[i].ring.append(
                    plog::image::text_entry(files[i].row->uuid, text_line(made), sec, made % 1000)))
                return 1;
        }
        if (files[i].ring.state().live.size() != files[i].want) {
            fprintf(stderr, "%s wrapped\n", files[i].row->file_name);
            return 1;
        }
        if (!plog::image::write_file(dir + "/" + files[i].row->file_name, files[i].ring.bytes()))
            return 1;
    }
    plog::image::Ring ex(0x10000);
    for (uint32_t k = 0; k < kExceptions; ++k) {
        plog::image::ExceptionFields f;
        f.ex_id = 0x4700 + k;
        f.severity = static_cast<uint8_t>(k % 7);
        const std::string text = "link flap on port " + std::to_string(1 + k % 48);
        f.text = text.c_str();
        f.ports = {1 + k % 48};
        f.sec = kFirstSec + k * 100;
        Entry e;
        e.uuid = PLOG_UUID_EXCEPTION;
        e.data_type = PLOG_DT_EXCEPTION;
        e.tag = 8;
        e.sec = f.sec;
        e.payload = plog::image::exception_payload(f);
        if (!ex.append(e))
            return 1;
    }
    if (ex.state().live.size() != kExceptions) {
        fprintf(stderr, "exception.log wrapped\n");
        return 1;
    }
    return plog::image::write_file(dir + "/exception.log", ex.bytes()) &&
                   made + kExceptions == kTotal
               ? 0
               : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "store") == 0)
        return write_store(argv[2]);
    if (argc != 4 || (strcmp(argv[1], "ring") != 0 && strcmp(argv[1], "export") != 0)) {
        fprintf(stderr, "usage: plog_bench_data ring|export text|tiny|worst FILE, or store DIR\n");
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
