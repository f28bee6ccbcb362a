/* The file-type driver over damaged files: the corrupt-file notice to the
   daemon (read back at a stand-in endpoint), the second open, the pre-scan's
   own notice, and the files that are never reported. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <sstream>
#include <thread>

#include "show/plog_driver.h"
#include "store/plog_store.h"
#include "tests/show/driver_support.h"

namespace
{

using namespace plog::test;

constexpr uint32_t kCap = 0x4000;
const std::string kCorrupt = "Persistent log file is corrupt.\n";

Ring three_entries()
{
    return ring_of(kCap, {text_entry(258, "one", kT), text_entry(258, "two", kT + 1),
                          text_entry(258, "three", kT + 2)});
}

class DriverDamage : public ::testing::Test
{
  protected:
    /* Damages the byte at `at` of a store file in place, as a writer would,
       and (with image_too) of the image the open context holds, its private
       copy, which a change of the file never reaches. */
    void damage_in_place(const std::string &name, size_t at, const plog_file_ctx_t &ctx,
                         bool image_too = true)
    {
        const int fd = open(store_.path(name).c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        uint8_t b = 0;
        ASSERT_EQ(pread(fd, &b, 1, static_cast<off_t>(at)), 1);
        b = static_cast<uint8_t>(~b);
        ASSERT_EQ(pwrite(fd, &b, 1, static_cast<off_t>(at)), 1);
        close(fd);
        if (!image_too)
            return;
        patch_image(ctx, at, &b, 1);
        ASSERT_EQ(ctx.base[at], b);
    }

    static plog::ShowRequest request(uint16_t ft)
    {
        plog::ShowRequest req;
        req.file_type = ft;
        return req;
    }

    TempStore store_;
};

TEST_F(DriverDamage, DamagedGlobalHeaderIsReportedAndOpenedOnceMore)
{
    DaemonEndpoint daemon;
    ASSERT_TRUE(daemon.bound());
    Bytes file = three_entries().bytes();
    flip_byte(file, 1); /* the magic */
    store_.write("plog.log", file);

    const Shown s = show_file_type(DriverCall{});
    EXPECT_EQ(s.rc, -1);
    /* First open, notice, second open: the message twice, one notice. */
    EXPECT_EQ(s.out, kCorrupt + kCorrupt);
    const std::vector<Received> got = daemon.drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].opcode, static_cast<uint32_t>(PLOG_OPC_CORRUPT_FILE));
    EXPECT_EQ(got[0].payload, notice_payload(PLOG_FT_MISC, 0));
}

TEST_F(DriverDamage, IndexDamageReportsTheValidEntries)
{
    DaemonEndpoint daemon;
    ASSERT_TRUE(daemon.bound());
    const Ring ring = three_entries();

    /* The third header fails its seal: two valid entries before it. */
    Bytes third = ring.bytes();
    flip_byte(third, entry_field(ring, 2, 12));
    store_.write("slowport.log", third);
    DriverCall c;
    c.file_type = PLOG_FT_SLOWPORT;
    Shown s = show_file_type(c);
    EXPECT_EQ(s.rc, -1);
    EXPECT_EQ(s.out, "");
    std::vector<Received> got = daemon.drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].opcode, static_cast<uint32_t>(PLOG_OPC_CORRUPT_FILE));
    EXPECT_EQ(got[0].payload, notice_payload(PLOG_FT_SLOWPORT, 2));

    /* The first header fails: nothing valid, nothing reported. */
    Bytes first = ring.bytes();
    flip_byte(first, entry_field(ring, 0, 12));
    store_.write("slowport.log", first);
    s = show_file_type(c);
    EXPECT_EQ(s.rc, -1);
    EXPECT_EQ(s.out, "");
    EXPECT_TRUE(daemon.drain().empty());
}

TEST_F(DriverDamage, NoDaemonListeningTheShowGoesOnSilently)
{
    Bytes file = three_entries().bytes();
    flip_byte(file, 17); /* the global header's seal */
    store_.write("plog.log", file);
    Shown s = show_file_type(DriverCall{});
    EXPECT_EQ(s.rc, -1);
    EXPECT_EQ(s.out, kCorrupt + kCorrupt) << "the second open still happens";

    EXPECT_EQ(plog_notify_corrupt(PLOG_FT_MISC, 3), 0) << "a send nobody hears is not a failure";

    /* A sound file in the same store is shown as usual afterwards. */
    store_.write("plog.log", three_entries().bytes());
    s = show_file_type(DriverCall{});
    EXPECT_EQ(s.rc, 0);
    EXPECT_EQ(s.out, text_out(kT + 2, "three") + text_out(kT + 1, "two") + text_out(kT, "one"));
}

TEST_F(DriverDamage, NoticeWithoutATransportFailsQuietly)
{
    /* The socket directory cannot be created: the bind fails, -1, no output. */
    setenv("RTQ_SOCKET_DIR", "/proc/plog-no-such-dir", 1);
    const std::string out =
        capture_stdout([] { EXPECT_EQ(plog_notify_corrupt(PLOG_FT_MISC, 0), -1); });
    EXPECT_EQ(out, "");
    setenv("RTQ_SOCKET_DIR", store_.socket_dir().c_str(), 1);
}

TEST_F(DriverDamage, PreScanFailureIsReportedOnceAndOpensOnceMore)
{
    /* The file turns damaged between the open and the pre-scan, in the file
       and in the image the context holds. */
    DaemonEndpoint daemon;
    ASSERT_TRUE(daemon.bound());
    const Ring ring = three_entries();
    store_.write("plog.log", ring.bytes());
    plog_file_ctx_t ctx{};
    ASSERT_EQ(plog_file_open(&ctx, PLOG_FT_MISC), 0);
    damage_in_place("plog.log", entry_field(ring, 2, 12), ctx);

    const uint16_t ft = PLOG_FT_MISC;
    const plog::ShowRequest req = request(ft);
    int rc = 0;
    const std::string out = capture_stdout([&] { rc = plog::show_ring_file(ctx, req); });
    /* The re-open finds the same damage and fails without another notice. */
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(ctx.base, nullptr);
    EXPECT_EQ(ctx.log_fd, 0);
    const std::vector<Received> got = daemon.drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload, notice_payload(PLOG_FT_MISC, 2));
}

TEST_F(DriverDamage, HeaderDamagedBetweenWalks)
{
    /* The file's header is damaged after the open; the walks go on over
       the sound image, and the check between walks, which reads the file,
       finds the seal broken, says so, leaves the cursors where the walk
       ended and goes on. Slow-port rows print for any data type and every
       walk prints the heading. */
    const Ring ring =
        ring_of(kCap, {text_entry(2586, "a\n", kT, 0, 1), text_entry(2586, "b\n", kT, 0, 2),
                       text_entry(2586, "c\n", kT, 0, 1)});
    store_.write("slowport.log", ring.bytes());
    plog_file_ctx_t ctx{};
    ASSERT_EQ(plog_file_open(&ctx, PLOG_FT_SLOWPORT), 0);
    damage_in_place("slowport.log", 5, ctx, false); /* the header's seal word */

    const uint16_t ft = PLOG_FT_SLOWPORT;
    int rc = -1;
    const std::string out = capture_stdout([&] { rc = plog::show_ring_file(ctx, request(ft)); });
    EXPECT_EQ(rc, 0);
    /* Sound, the second walk would show "b"; not rewound, it shows nothing. */
    const std::string &H = kSlowportHeading;
    EXPECT_EQ(out, H + "c\na\n" + kCorrupt + H + kCorrupt);
    EXPECT_EQ(ctx.base, nullptr);

    store_.write("slowport.log", ring.bytes());
    ctx = plog_file_ctx_t{};
    ASSERT_EQ(plog_file_open(&ctx, PLOG_FT_SLOWPORT), 0);
    const std::string sound = capture_stdout([&] { rc = plog::show_ring_file(ctx, request(ft)); });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(sound, H + "c\na\n" + H + "b\n");
}

TEST_F(DriverDamage, HardwareLogHeaderDamageIsNeverReported)
{
    DaemonEndpoint daemon;
    ASSERT_TRUE(daemon.bound());
    Hwlog hw(1, 2, 16);
    Bytes file = hw.bytes();
    flip_byte(file, 3);
    store_.write("transceiver.log", file);
    DriverCall c;
    c.file_type = PLOG_FT_TRANSCEIVER;
    const Shown s = show_file_type(c);
    EXPECT_EQ(s.rc, -1);
    EXPECT_EQ(s.out, "Persistent log file gheader corrupt.\n");
    EXPECT_TRUE(daemon.drain().empty());
}

TEST_F(DriverDamage, OversizedAndShortFilesAreNotReported)
{
    DaemonEndpoint daemon;
    ASSERT_TRUE(daemon.bound());
    store_.write("plog.log", Bytes(39, 0));
    Shown s = show_file_type(DriverCall{});
    EXPECT_EQ(s.rc, -1);
    EXPECT_EQ(s.out, "Persistent log file too small or corrupt.\n");
    EXPECT_TRUE(daemon.drain().empty());
}

TEST_F(DriverDamage, FileTruncatedInPlaceUnderLiveShowsNeverFaults)
{
    /* Another process cuts the file short in place and writes it back, over
       and over, while shows read it: a show reads a whole file, a shorter
       one (refused or shown as far as it is sound), or none, but never
       touches a page that is gone, and prints no line that is not one of
       the file's. */
    std::vector<Entry> entries;
    for (uint32_t i = 0; i < 1500; ++i)
        entries.push_back(text_entry(551, "line " + std::to_string(i) + std::string(40, '.'), kT));
    const Bytes file = ring_of(0x80000, entries).bytes();
    store_.write("platform.log", file);
    DriverCall c;
    c.file_type = PLOG_FT_PLATFORM;
    const Shown whole = show_file_type(c);
    ASSERT_EQ(whole.rc, 0);

    const std::string path = store_.path("platform.log");
    std::atomic<bool> running{true};
    std::thread cutter([&] {
        const int fd = open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        for (uint32_t round = 0; running.load(); ++round) {
            const off_t keep = static_cast<off_t>((round * 7919u) % file.size());
            EXPECT_EQ(ftruncate(fd, keep), 0);
            EXPECT_EQ(pwrite(fd, file.data(), file.size(), 0), static_cast<ssize_t>(file.size()));
            /* Whole for a moment, so that some shows find it so. */
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        close(fd);
    });
    std::set<std::string> lines;
    {
        std::istringstream in(whole.out);
        for (std::string line; std::getline(in, line);)
            lines.insert(line);
    }
    int shown_whole = 0;
    int strange = 0;
    /* At least 200 shows, and on until one found the file whole: a loaded
       machine may schedule every one of the first 200 into a cut. */
    for (int i = 0; i < 200 || (shown_whole == 0 && i < 20000); ++i) {
        const Shown s = show_file_type(c);
        if (s.rc == 0 && s.out == whole.out)
            ++shown_whole;
        std::istringstream in(s.out);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("line ", 0) == 0 && lines.count(line) == 0)
                ++strange;
    }
    EXPECT_EQ(strange, 0);
    running = false;
    cutter.join();
    EXPECT_GT(shown_whole, 0);
}

} // namespace
