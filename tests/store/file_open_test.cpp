/*
 * Builds log images in memory, writes them into a temporary store and checks how the store code
 * opens, scans and closes them. Most tests take the same path: ring or hardware log bytes are
 * built, then perhaps resized or damaged, written under the name that belongs to a file type, and
 * opened through a helper that captures stdout. The return code, the exact message and the context
 * fields are then compared together, since some failures are silent and some keep part of the
 * context. Scan tests reuse the context of a successful open.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <string>

#include "store/plog_layout.h"
#include "store/plog_store.h"
#include "tests/support/fixture.h"

namespace
{

using namespace plog::test;

constexpr uint32_t kMisc = 5;    /* plog.log, 0x80000 */
constexpr uint32_t kTempErr = 7; /* temperature_err.log, 0x2000 */
constexpr uint32_t kXcvr = 85;   /* transceiver.log */

// Counts directory entries, so "." and ".." and the descriptor opendir itself uses are included.
// The absolute number means little; compare two calls.
int open_descriptors()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d) != nullptr)
            ++n;
        closedir(d);
    }
    return n;
}

// Closes its context on destruction, also after a failed open, so tests can leave early through
// ASSERT without a close of their own.
struct Opened {
    plog_file_ctx_t ctx{};
    int rc = 0;
    std::string out;
    ~Opened() { plog_file_close(&ctx); }
};

// Only the open runs under capture, so out holds its messages alone. When a test assigns the
// result to an existing o, the new open finishes before the previous context is closed.
std::unique_ptr<Opened> open_type(uint32_t ft)
{
    auto o = std::make_unique<Opened>();
    o->out = capture_stdout([&] { o->rc = plog_file_open(&o->ctx, ft); });
    return o;
}

Ring three_entries(uint32_t capacity = 0x1000)
{
    return ring_of(capacity, {text_entry(10, "one", 100), text_entry(11, "two", 101),
                              text_entry(12, "three", 102)});
}

class FileOpen : public ::testing::Test
{
  protected:
    TempStore store;
};

// Both limits are inclusive: 40 bytes is the smallest ring accepted, and the file type's maximum,
// 0x2000 for kTempErr, is the largest.
TEST_F(FileOpen, RingSizeLimits)
{
    Bytes forty = Ring(0x1000).bytes();
    ASSERT_EQ(forty.size(), 40u);
    store.write("plog.log", forty);
    auto o = open_type(kMisc);
    EXPECT_EQ(o->rc, 0);
    EXPECT_EQ(o->out, "");
    EXPECT_EQ(o->ctx.count, 0u);
    // An empty ring opens successfully but has no newest entry to point at, so callers must expect
    // null pointers beside rc 0.
    EXPECT_EQ(o->ctx.cursor, nullptr);
    EXPECT_EQ(o->ctx.current, nullptr);

    forty.resize(39);
    store.write("plog.log", forty);
    o = open_type(kMisc);
    EXPECT_EQ(o->rc, -1);
    EXPECT_EQ(o->out, "Persistent log file too small or corrupt.\n");
    // A file refused for its size does not set the corrupt flag; damage to the ring's global
    // header does.
    EXPECT_EQ(o->ctx.corrupt, 0u);

    Bytes full = three_entries().bytes();
    // The zero padding lies past the write offset, so the count stays 3 while the file reaches
    // exactly 8192 bytes.
    full.resize(0x2000, 0);
    store.write("temperature_err.log", full);
    o = open_type(kTempErr);
    EXPECT_EQ(o->rc, 0);
    EXPECT_EQ(o->ctx.count, 3u);

    full.push_back(0);
    store.write("temperature_err.log", full);
    o = open_type(kTempErr);
    EXPECT_EQ(o->rc, -1);
    EXPECT_EQ(o->out, "Persistent log file '" + store.path("temperature_err.log") +
                          "' exceeded max size '8192'. File size = '8193' and corrupted. "
                          "Workaround: clear logging onboard\n");
}

// The store is still empty here. A missing ring file fails silently, as does a type without a
// registry row, while a missing hardware log prints a message.
TEST_F(FileOpen, MissingFilesAndUnknownTypes)
{
    auto o = open_type(kMisc);
    EXPECT_EQ(o->rc, -1);
    EXPECT_EQ(o->out, "");
    for (uint32_t ft : {0u, 2u, 129u}) {
        o = open_type(ft);
        EXPECT_EQ(o->rc, -1);
        EXPECT_EQ(o->out, "");
    }
    o = open_type(kXcvr);
    EXPECT_EQ(o->rc, -1);
    EXPECT_EQ(o->out, "No data present in " + store.path("transceiver.log") + ".\n");
}

// Magic and seal damage must look the same to a caller: one message, corrupt set, and the mapping
// and descriptor already given up before the open returns.
TEST_F(FileOpen, RingGlobalHeaderDamage)
{
    struct Case {
        const char *what;
        size_t off;
    } cases[] = {{"magic", 0}, {"seal", 9}};
    for (const auto &c : cases) {
        Bytes file = three_entries().bytes();
        flip_byte(file, c.off);
        store.write("plog.log", file);
        auto o = open_type(kMisc);
        EXPECT_EQ(o->rc, -1) << c.what;
        EXPECT_EQ(o->out, "Persistent log file is corrupt.\n") << c.what;
        EXPECT_EQ(o->ctx.corrupt, 1u) << c.what;
        EXPECT_EQ(o->ctx.base, nullptr) << c.what;
        EXPECT_EQ(o->ctx.log_fd, 0) << c.what;
    }
    /* All 0xFF passes the seal; only the magic rejects it. */
    store.write("plog.log", Bytes(64, 0xFF));
    auto o = open_type(kMisc);
    EXPECT_EQ(o->out, "Persistent log file is corrupt.\n");
}

TEST_F(FileOpen, WriteOffsetBeyondFile)
{
    Bytes file = three_entries().bytes();
    // Encoding the header anew, instead of patching the offset, keeps it from being rejected as
    // corrupt. Only the write offset is wrong, one byte past the end, and that failure is silent.
    plog::image::encode_gheader(file.data(), 0x1000, 20, static_cast<uint32_t>(file.size() + 1));
    store.write("plog.log", file);
    auto o = open_type(kMisc);
    EXPECT_EQ(o->rc, -1);
    EXPECT_EQ(o->out, "");
    EXPECT_EQ(o->ctx.count, 0u);
    EXPECT_EQ(o->ctx.corrupt, 0u);
}

TEST_F(FileOpen, IndexScanCountsValidEntries)
{
    Ring r = three_entries();
    store.write("plog.log", r.bytes());
    auto o = open_type(kMisc);
    ASSERT_EQ(o->rc, 0);
    EXPECT_EQ(o->ctx.count, 3u);
    // Positions are numbered from zero, so entry 2 is the newest of three. The open leaves cursor
    // and current there, not at the oldest entry.
    EXPECT_EQ(o->ctx.newest_off, r.entry_pos(2));
    EXPECT_EQ(o->ctx.cursor, o->ctx.base + r.entry_pos(2));
    EXPECT_EQ(o->ctx.current, o->ctx.cursor);
    EXPECT_EQ(o->ctx.scan_mode, 0);

    /* A damaged first entry: nothing valid before it, so nothing to report. */
    Bytes file = r.bytes();
    flip_byte(file, entry_field(r, 0));
    store.write("plog.log", file);
    o = open_type(kMisc);
    EXPECT_EQ(o->rc, -1);
    EXPECT_EQ(o->out, "");
    EXPECT_EQ(o->ctx.count, 0u);
    EXPECT_EQ(o->ctx.base, nullptr);

    file = r.bytes();
    // With the last entry damaged the open still fails, but count keeps the 2 valid entries passed
    // before it. A nonzero count therefore does not mean success.
    flip_byte(file, entry_field(r, 2));
    store.write("plog.log", file);
    o = open_type(kMisc);
    EXPECT_EQ(o->rc, -1);
    EXPECT_EQ(o->out, "");
    EXPECT_EQ(o->ctx.count, 2u);
}

TEST_F(FileOpen, ScanRecordingLengthsStopsPastCapacity)
{
    Ring r = ring_of(0x1000, {text_entry(1, "a", 1), text_entry(1, "bb", 2),
                              text_entry(1, "ccc", 3), text_entry(1, "dddd", 4)});
    store.write("plog.log", r.bytes());
    auto o = open_type(kMisc);
    ASSERT_EQ(o->rc, 0);
    ASSERT_EQ(o->ctx.count, 4u);

    uint16_t lengths[4] = {};
    // Room for all four lengths, although count is lowered to 3 for the first scan; the second
    // scan fills the last slot.
    o->ctx.lengths = static_cast<uint16_t *>(malloc(sizeof lengths));
    o->ctx.count = 3;
    // In this mode the scan stores each payload length, and count acts as the capacity of lengths.
    // The fourth entry does not fit into 3, so the scan fails.
    o->ctx.scan_mode = 2;
    // Starts at 99 so that the 0 expected after the failure must have been written by the scan.
    uint32_t passed = 99;
    const std::string out =
        capture_stdout([&] { EXPECT_EQ(plog_scan_entries(&o->ctx, 0, nullptr, &passed), -1); });
    EXPECT_EQ(out, "Parsing Error going past index. \n");
    EXPECT_EQ(passed, 0u);
    std::memcpy(lengths, o->ctx.lengths, 3 * sizeof(uint16_t));
    // Lengths include the terminating NUL: "a" gives 2, "ccc" gives 4 and "dddd" gives 5.
    EXPECT_EQ(lengths[0], 2);
    EXPECT_EQ(lengths[2], 4);

    o->ctx.count = 4;
    EXPECT_EQ(plog_scan_entries(&o->ctx, 0, nullptr, &passed), 0);
    EXPECT_EQ(passed, 4u);
    EXPECT_EQ(o->ctx.lengths[3], 5);
}

TEST_F(FileOpen, ScanFillsPerUuidTableWithLowestDataType)
{
    Ring r = ring_of(0x1000, {text_entry(7, "a", 1, 0, 1030), text_entry(7, "b", 2, 0, 1025),
                              text_entry(9, "c", 3, 0, 1024), text_entry(7, "d", 4, 0, 1026),
                              text_entry(3000, "e", 5, 0, 1024)});
    store.write("plog.log", r.bytes());
    auto o = open_type(kMisc);
    ASSERT_EQ(o->rc, 0);
    // Zero marks a slot as unused. Otherwise the minimum for uuid 7 would stay 0 instead of
    // becoming 1025, the lowest of 1030, 1025 and 1026.
    std::vector<uint16_t> table(PLOG_UUID_SLOTS, 0);
    uint32_t passed = 0;
    EXPECT_EQ(plog_scan_entries(&o->ctx, 0, table.data(), &passed), 0);
    EXPECT_EQ(passed, 5u);
    EXPECT_EQ(table[7], 1025);
    EXPECT_EQ(table[9], 1024);
    // Without this reset, slot 7 would still hold 1025 from the unfiltered scan and could not show
    // that filtering by uuid 9 skips it.
    std::fill(table.begin(), table.end(), 0);
    EXPECT_EQ(plog_scan_entries(&o->ctx, 9, table.data(), &passed), 0);
    EXPECT_EQ(table[7], 0);
    EXPECT_EQ(table[9], 1024);
}

TEST_F(FileOpen, CyclingOffsetsEndTheScan)
{
    /* A sealed entry whose successor is itself (wrap_off just past it) and a
       write_off that is never met: the scan must fail, not spin. */
    Ring r = ring_of(0x1000, {text_entry(1, "loop", 1)});
    Bytes file = r.bytes();
    // The file grows to 200 bytes so that write offset 100 lies inside it; the open then has to
    // fail in the scan, not on the offset check.
    file.resize(200, 0);
    plog::image::encode_gheader(file.data(), 30, 20, 100);
    store.write("plog.log", file);
    auto o = open_type(kMisc);
    EXPECT_EQ(o->rc, -1);
}

TEST_F(FileOpen, HardwareLogAcceptance)
{
    plog::image::Hwlog one(1, 0, 0);
    Bytes file = one.bytes();
    ASSERT_EQ(file.size(), 102u);
    store.write("transceiver.log", file);
    auto o = open_type(kXcvr);
    EXPECT_EQ(o->rc, 0);
    EXPECT_EQ(o->out, "");
    EXPECT_EQ(o->ctx.size, 102u);
    EXPECT_NE(o->ctx.base, nullptr);

    file.resize(101);
    store.write("transceiver.log", file);
    o = open_type(kXcvr);
    EXPECT_EQ(o->rc, -1);
    EXPECT_EQ(o->out, "Persistent log file too small or corrupt.\n");

    /* inst_count 0: no instance header is tested. */
    Bytes none = plog::image::Hwlog(0, 4, 16).bytes();
    // The image is brought to 120 bytes, above the 102-byte minimum, so its size cannot be the
    // reason for a refusal.
    none.resize(120, 0xAB);
    store.write("transceiver.log", none);
    o = open_type(kXcvr);
    EXPECT_EQ(o->rc, 0);

    plog::image::Hwlog three(3, 2, 16);
    file = three.bytes();
    // Unlike a ring, a hardware log with a damaged global header leaves corrupt at 0.
    flip_byte(file, 1);
    store.write("transceiver.log", file);
    o = open_type(kXcvr);
    EXPECT_EQ(o->rc, -1);
    EXPECT_EQ(o->out, "Persistent log file gheader corrupt.\n");
    EXPECT_EQ(o->ctx.corrupt, 0u);
    EXPECT_EQ(o->ctx.count, 0u);

    file = three.bytes();
    // The damage is in the last of the three blocks, so checking only the first instance header
    // would miss it.
    flip_byte(file, three.block_off(2) + 30);
    store.write("transceiver.log", file);
    o = open_type(kXcvr);
    EXPECT_EQ(o->rc, -1);
    EXPECT_EQ(o->out, "Persistent log file instance header corrupt .\n");
    EXPECT_EQ(o->ctx.base, nullptr);

    /* An instance table reaching past the end of the file is refused. */
    file = three.bytes();
    file.resize(three.block_off(2) + 60 + 31);
    store.write("transceiver.log", file);
    o = open_type(kXcvr);
    EXPECT_EQ(o->rc, -1);
    EXPECT_EQ(o->out, "Persistent log file instance table exceeds the file size.\n");
    EXPECT_EQ(o->ctx.corrupt, 0u);
}

TEST_F(FileOpen, CloseReleasesEverythingOnce)
{
    // Closing a zeroed context or a null pointer succeeds, which lets cleanup code call close
    // unconditionally.
    plog_file_ctx_t never{};
    EXPECT_EQ(plog_file_close(&never), 0);
    EXPECT_EQ(plog_file_close(nullptr), 0);

    store.write("plog.log", three_entries().bytes());
    const int before = open_descriptors();
    for (int i = 0; i < 3; ++i) {
        // A plain context is used instead of Opened, so that both closes are explicit and their
        // results can be checked.
        plog_file_ctx_t ctx{};
        ASSERT_EQ(plog_file_open(&ctx, kMisc), 0);
        EXPECT_GT(ctx.log_fd, 0);
        EXPECT_EQ(plog_file_close(&ctx), 0);
        EXPECT_EQ(plog_file_close(&ctx), 0); /* a second close is harmless */
    }
    // Three rounds have run, so one descriptor leaked per open would leave the count 3 too high.
    EXPECT_EQ(open_descriptors(), before);
}

} // namespace
