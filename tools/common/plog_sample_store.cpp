/*
 * Builds a fixed set of log files in memory and writes them into a folder. One small function per
 * file makes its entries, stamps them relative to S and packs them into a ring, a kernel ring or
 * an instance table. write_sample_store() first makes the folders, then builds the images, then
 * writes them in turn. Nothing here reads the clock, so the contents depend on the constants
 * alone; changing a text, a stamp or a capacity changes what readers of the sample see.
 */
#include "tools/common/plog_sample_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "base/plog_bytes.h"
#include "plog_err_msg.h"
#include "plugins/brik_cli/brik_cli_layout.h"
#include "tools/common/plog_image.h"
#include "tools/common/plog_payloads.h"

namespace plog::sample
{

namespace
{

using image::Bytes;
using image::Entry;
using image::text_entry;

constexpr uint32_t S = kSampleTime;
// Capacity of the text rings, 4096 bytes; the few short entries put into each stay well below it,
// so these rings do not wrap.
constexpr uint32_t kTextRing = 0x1000;

/* Component ids of the sample's entries. */
constexpr uint16_t kUuidSysSrvc = 249; /* this library's own system service entries */
constexpr uint16_t kUuidMisc = 258;    /* plog.log, printed as text */
constexpr uint16_t kUuidEnv = 253;     /* plog.log, printed as text */
constexpr uint16_t kUuidBrik = 298;    /* brik.log and the card files */
constexpr uint16_t kUuidFcErr = 2586;  /* slow-port and transmit-wait rows */
constexpr uint16_t kUuidErrStats = 1130;

using image::bytes_of;
using image::entry_of;
using image::sys_srvc_payload;

// Shortens the calls below to one port and one instance per record. Fields not named here keep the
// defaults of ExceptionFields.
Bytes exception_payload(uint32_t ex_id, uint16_t code_a, uint16_t code_b, uint8_t severity,
                        const char *text, unsigned port, unsigned inst, uint32_t sec, uint32_t usec)
{
    image::ExceptionFields f;
    f.ex_id = ex_id;
    f.code_a = code_a;
    f.code_b = code_b;
    f.severity = severity;
    f.text = text;
    f.ports = {port};
    f.instances = {inst};
    f.sec = sec;
    f.usec = usec;
    return image::exception_payload(f);
}

// The entries are appended in list order, so a list should run from the oldest to the newest.
Bytes ring_bytes(uint32_t capacity, const std::vector<Entry> &entries)
{
    image::Ring ring(capacity);
    for (const Entry &e : entries)
        ring.append(e);
    return ring.bytes();
}

/* A fixed-stride record file as the daemon keeps it: written up to its ring
   end, the slots after the last record still zero. */
Bytes padded(Bytes file, uint32_t capacity)
{
    // A file already as long as the capacity is returned unchanged; nothing is ever cut off.
    if (file.size() < capacity)
        file.resize(capacity, 0);
    return file;
}

// Mixes plain text with two system service entries, so that both forms occur in one file: the
// first has a negative error code and four data bytes, the second a positive code and no data.
Bytes misc_log()
{
    return ring_bytes(
        kTextRing,
        {text_entry(kUuidMisc, "sample: supervisor services started", S),
         text_entry(kUuidEnv, "sample: fan tray 1 speed normal", S + 60, 250),
         entry_of(kUuidSysSrvc, PLOG_DT_SYS_SRVC,
                  sys_srvc_payload("sysmgr", 3, 0x11, -5, {0x01, 0x02, 0x0A, 0xFF}), S + 120),
         entry_of(kUuidSysSrvc, PLOG_DT_SYS_SRVC, sys_srvc_payload("cfgmgr", 9, 0x0, 12, {}),
                  S + 150),
         text_entry(kUuidMisc, "sample: configuration saved", S + 180)});
}

// The time goes in twice, once inside the exception payload and once on the entry that carries it;
// both must be changed together to stay equal.
Bytes exception_log()
{
    return ring_bytes(kTextRing,
                      {entry_of(PLOG_UUID_EXCEPTION, PLOG_DT_EXCEPTION,
                                exception_payload(0x1001, 0x12, 0x5, 2,
                                                  "sample: link flap on port 3", 3, 1, S + 10, 500),
                                S + 10, 500),
                       entry_of(PLOG_UUID_EXCEPTION, PLOG_DT_EXCEPTION,
                                exception_payload(0x1002, 0x34, 0x1, 5, "sample: buffer pool low",
                                                  48, 2, S + 20, 0),
                                S + 20)});
}

Bytes platform_log()
{
    return ring_bytes(kTextRing,
                      {text_entry(PLOG_UUID_PLATFORM, "platform: power supply 1 ok", S + 5),
                       text_entry(PLOG_UUID_PLATFORM, "platform: power supply 2 absent", S + 6)});
}

Bytes brik_log()
{
    return ring_bytes(kTextRing, {text_entry(kUuidBrik, "brik: board self-test passed", S + 30),
                                  text_entry(kUuidBrik, "brik: port group 2 ready", S + 31)});
}

// The rows carry their time as text as well as in the entry. Both agree in UTC: S is 22:13:20, so
// S + 100 is 22:15:00 and S + 200 is 22:16:40. A changed offset needs a changed text.
Bytes slowport_log()
{
    return ring_bytes(
        kTextRing,
        {text_entry(kUuidFcErr,
                    "|   50   |     3     |  120  | Tue Nov 14 22:15:00 2023     | fc1/5\n",
                    S + 100),
         text_entry(kUuidFcErr,
                    "|   50   |     1     |   80  | Tue Nov 14 22:16:40 2023     | fc1/9\n",
                    S + 200)});
}

Bytes txwait_log()
{
    return ring_bytes(
        kTextRing,
        {text_entry(kUuidFcErr, "| fc1/7     |    40000    |   0.1   |    12%    ", S + 300),
         text_entry(kUuidFcErr, "| fc1/8     |   120000    |   0.3   |    35%    ", S + 320)});
}

// The two entries come from different components, so this file shows a table row and a plain line
// side by side.
Bytes err_stats_log()
{
    return ring_bytes(
        kTextRing,
        {text_entry(
             PLOG_UUID_FCIP_MAC,
             "IPS1/1             |TCP_RETRANS_RATE_XCD_THRESH        |12         |3        |",
             S + 400),
         text_entry(kUuidErrStats, "err-stats: crc errors 4 on fc1/2", S + 410)});
}

/* Three entries; the second's payload runs over the ring end and continues
   at offset 20. */
Bytes kernel_log()
{
    image::KlogRing ring(300);
    // Starting at 230 in a ring of 300 is what brings the second entry to the ring end. A longer
    // or shorter first text moves the place of the split, or removes it.
    ring.start_at(230);
    ring.append(text_entry(0, "kernel: eth0 link is up", S + 1));
    // A payload of 16 raw bytes with a data type of its own, unlike the text entries around it; it
    // includes a zero byte and values outside ASCII.
    Entry raw;
    raw.data_type = 7;
    raw.sec = S + 2;
    raw.payload = {0x6B, 0x6C, 0x6F, 0x67, 0x00, 0x01, 0x7F, 0x20,
                   0x41, 0x42, 0x43, 0xFF, 0x10, 0x20, 0x30, 0x40};
    ring.append(raw);
    ring.append(text_entry(0, "kernel: watchdog armed, timeout 60s", S + 3));
    return ring.bytes();
}

// Bytes from one card record to the next: a 20-byte entry header and the fixed payload. The
// capacities below add another 20 for the space in front of the first record.
constexpr uint32_t kCardStride = 20 + BRIK_CARD_PAYLOAD_SIZE;

Bytes first_power_on_log()
{
    // Room for two records with one written, so the second slot stays zero and padded() has to
    // supply it.
    const uint32_t capacity = 20 + 2 * kCardStride;
    return padded(
        ring_bytes(capacity, {entry_of(kUuidBrik, PLOG_DT_TEXT,
                                       bytes_of(brik_power_on_rec_make(22, 4, S - 30 * 86400)),
                                       S - 30 * 86400)}),
        capacity);
}

Bytes boot_history_log()
{
    // Room for four records with three written; the last slot stays zero.
    const uint32_t capacity = 20 + 4 * kCardStride;
    // The first boot is recorded twice, with 0 in place of the down time and then with down1
    // filled in. The second boot starts 300 seconds after down1 and has just the open record. In
    // numbers: up1 is 1699827200, down1 is 1699913600 and up2 is 1699913900.
    const uint32_t up1 = S - 2 * 86400;
    const uint32_t down1 = S - 86400;
    const uint32_t up2 = S - 86400 + 300;
    return padded(
        ring_bytes(capacity,
                   {entry_of(kUuidBrik, PLOG_DT_TEXT,
                             bytes_of(brik_boot_rec_make(22, 4, up1, 0, "9.2(1)")), up1),
                    entry_of(kUuidBrik, PLOG_DT_TEXT,
                             bytes_of(brik_boot_rec_make(22, 4, up1, down1, "9.2(1)")), down1),
                    entry_of(kUuidBrik, PLOG_DT_TEXT,
                             bytes_of(brik_boot_rec_make(22, 4, up2, 0, "9.2(2)")), up2)}),
        capacity);
}

Bytes memory_log()
{
    // Four slots again, but memory records have their own payload size, so kCardStride does not
    // fit here. Two slots are left zero.
    const uint32_t capacity = 20 + 4 * (20 + BRIK_MEM_PAYLOAD_SIZE);
    return padded(
        ring_bytes(capacity,
                   {entry_of(kUuidBrik, PLOG_DT_TEXT,
                             bytes_of(brik_mem_rec_make("SampleMem", "SN-0001", 16)), S),
                    entry_of(kUuidBrik, PLOG_DT_TEXT,
                             bytes_of(brik_mem_rec_make("SampleMem", "SN-0002", 32)), S)}),
        capacity);
}

Bytes xcvr(uint8_t module, uint16_t first, uint16_t last, uint8_t action, const char *serial)
{
    return bytes_of(
        brik_xcvr_data_make(module, first, last, action, "SAMPLEOPTICS", "SFP-8G-SW", serial));
}

/* Two instances: one with an insert and a remove, one with an insert. */
Bytes transceiver_log()
{
    image::Hwlog hw(2, 4, BRIK_XCVR_REC_SIZE);
    // The insert and the remove name the same module, port and serial number, so they read as one
    // part's history. The other instance uses a range, 9 to 12, instead of a single port.
    hw.fill(0, {{S + 500, xcvr(1, 3, 3, BRIK_XCVR_INSERT, "XS0001")},
                {S + 900, xcvr(1, 3, 3, BRIK_XCVR_REMOVE, "XS0001")}});
    hw.fill(1, {{S + 700, xcvr(1, 9, 12, BRIK_XCVR_INSERT, "XS0002")}});
    return hw.bytes();
}

} // namespace

namespace
{

/* Creates every missing folder of dir with mode 0755, whatever the umask
   (as plogd makes its store), so that every reader may read the store;
   folders already there are left as they are. */
bool make_store_folders(const std::string &dir, std::string *error)
{
    auto fail = [&](const std::string &path, int err) {
        if (error != nullptr)
            *error = "cannot create " + dir + ": " + path + ": " + std::strerror(err);
        return false;
    };
    // Walks the path one slash at a time, parents first, since mkdir makes a single level. For
    // "/a/b" the prefixes are "", "/a" and "/a/b"; the empty one in front of a leading slash is
    // skipped. After the last part pos is size + 1, which ends the loop.
    for (size_t pos = 0; pos <= dir.size();) {
        size_t slash = dir.find('/', pos);
        if (slash == std::string::npos)
            slash = dir.size();
        const std::string path = dir.substr(0, slash);
        pos = slash + 1;
        if (path.empty())
            continue;
        struct stat st {
        };
        // stat follows symbolic links, so a link to a folder counts as a folder. Any other kind of
        // file in the way ends the walk with ENOTDIR.
        if (::stat(path.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return fail(path, ENOTDIR);
            continue;
        }
        if (::mkdir(path.c_str(), kSampleDirMode) != 0) {
            // Something appeared at this path after the stat above, for example from another
            // process making the same folder; its mode is left alone like that of any existing
            // one.
            if (errno != EEXIST)
                return fail(path, errno);
            continue;
        }
        /* mkdir applies the umask; the mode is meant as given. */
        if (::chmod(path.c_str(), kSampleDirMode) != 0)
            return fail(path, errno);
    }
    return true;
}

} // namespace

bool write_sample_store(const std::string &dir, std::string *error)
{
    if (!make_store_folders(dir, error))
        return false;
    // All images are built before the first file is written.
    const std::pair<const char *, Bytes> files[] = {
        {"plog.log", misc_log()},
        {"exception.log", exception_log()},
        {"platform.log", platform_log()},
        {"brik.log", brik_log()},
        {"slowport.log", slowport_log()},
        {"txwait.log", txwait_log()},
        {"err_stats.log", err_stats_log()},
        {"kernel.log", kernel_log()},
        {"card_first_power_on.log", first_power_on_log()},
        {"card_boot_history.log", boot_history_log()},
        {"memory.log", memory_log()},
        {"transceiver.log", transceiver_log()},
    };
    // Stops at the first failure; the files written before it stay in the folder.
    for (const auto &[name, bytes] : files) {
        const std::string path = dir + "/" + name;
        std::string why;
        if (!image::write_file(path, bytes, &why)) {
            if (error != nullptr)
                *error = "cannot write " + why;
            return false;
        }
    }
    return true;
}

} // namespace plog::sample
