/* A full disk, on a small tmpfs mounted over the test's store (as root;
   skipped otherwise): the daemon keeps every entry that fits, counts only
   those that do not, leaves no written byte that no header names, rebuilds a
   damaged file once room comes back, and its log stays small however many
   entries it drops. */
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "store/plog_layout.h"
#include "tests/support/text.h"
#include "tests/tools/plogd_harness.h"
#include "tools/common/plogd_counters.h"

namespace
{

using namespace plog::test;

/* A tmpfs of `kib` KiB over dir, unmounted (even when the test fails) when
   it goes. */
class SmallDisk
{
  public:
    SmallDisk(const std::string &dir, int kib) : dir_(dir)
    {
        const std::string opts = "size=" + std::to_string(kib) + "k,mode=0755";
        if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, opts.c_str()) == 0)
            mounted_ = true;
        else
            why_ = std::strerror(errno);
    }
    ~SmallDisk()
    {
        if (mounted_)
            ::umount2(dir_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;
    bool mounted() const { return mounted_; }
    const std::string &why() const { return why_; }

    /* Fills all but `leave` bytes with a file at `path`. */
    void fill(const std::string &path, uint64_t leave) const
    {
        struct statvfs vs;
        ASSERT_EQ(::statvfs(dir_.c_str(), &vs), 0);
        const uint64_t free = uint64_t{vs.f_bavail} * vs.f_frsize;
        ASSERT_GT(free, leave);
        std::ofstream(path, std::ios::binary) << std::string(free - leave, 'f');
    }

  private:
    std::string dir_;
    bool mounted_ = false;
    std::string why_;
};

plog::PlogdCounters counters_of(PlogdClient &client)
{
    plog::PlogdCounters c;
    const auto answer = client.ask(plog::kPlogdOpcCounters, {});
    EXPECT_TRUE(answer);
    if (answer) {
        EXPECT_TRUE(plog::plogd_counters_decode(answer->data(), answer->size(), c));
    }
    return c;
}

std::string line_text(int i)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "full disk line n%06d", i);
    return buf;
}

/* The texts of the live entries of a sound ring file, oldest first; the
   test fails when the file is not one, or holds bytes past its last entry
   (written, but named by no header). */
std::vector<std::string> texts_of(const Bytes &file, uint32_t capacity)
{
    std::vector<std::string> out;
    const auto ring = plog::image::ring_load(file.data(), file.size(), capacity);
    EXPECT_TRUE(ring) << "not a sound ring";
    if (!ring)
        return out;
    uint32_t end = PLOG_DATA_OFF;
    for (const auto &slot : ring->live) {
        const auto *p = reinterpret_cast<const char *>(file.data() + slot.pos + 20);
        out.emplace_back(p, strnlen(p, slot.length));
        end = std::max(end, slot.pos + 20 + slot.length);
    }
    EXPECT_EQ(file.size(), end) << "bytes past the last entry that no header names";
    return out;
}

class PlogdFullDisk : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (!disk_.mounted())
            GTEST_SKIP() << "no tmpfs can be mounted here (" << disk_.why()
                         << "); the full-disk tests need root";
    }

    TempStore store_;
    SmallDisk disk_{store_.dir(), 256};
    PlogdClient client_;
    const uint32_t capacity_ = max_size_of(PLOG_FT_PLATFORM);
};

TEST_F(PlogdFullDisk, StoresWhatFitsCountsTheRestAndKeepsItsLogSmall)
{
    /* Room for about a third of the lines; the ring itself could take all. */
    disk_.fill(store_.path("filler"), 48 * 1024);
    PlogdProcess daemon(store_);
    ASSERT_TRUE(daemon.start()) << daemon.log();
    constexpr int kLines = 3000;
    for (int i = 0; i < kLines; ++i)
        ASSERT_EQ(client_.send(PLOG_OPC_TEXT_ENTRY,
                               text_case(551, PLOG_FT_PLATFORM, line_text(i), 1000 + i).message),
                  0);
    ASSERT_FALSE(client_.stats().empty());
    const plog::PlogdCounters c = counters_of(client_);

    const auto file = read_file(store_.path("platform.log"));
    ASSERT_TRUE(file);
    const std::vector<std::string> texts = texts_of(*file, capacity_);
    /* Stored: the first lines, in order, as many as fit in the room left
       (about 41 bytes each, in whole pages). */
    EXPECT_GT(texts.size(), 1000u);
    EXPECT_EQ(c.entries_stored, texts.size());
    EXPECT_EQ(c.entries_dropped, kLines - texts.size());
    for (size_t i = 0; i < texts.size(); ++i)
        ASSERT_EQ(texts[i], line_text(static_cast<int>(i))) << i;

    /* Room again: the next lines follow the ones stored. */
    store_.remove("filler");
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(
            client_.send(PLOG_OPC_TEXT_ENTRY,
                         text_case(551, PLOG_FT_PLATFORM, line_text(kLines + i), 9000 + i).message),
            0);
    ASSERT_FALSE(client_.stats().empty());
    const auto after = read_file(store_.path("platform.log"));
    ASSERT_TRUE(after);
    const std::vector<std::string> more = texts_of(*after, capacity_);
    ASSERT_EQ(more.size(), texts.size() + 10);
    EXPECT_EQ(more.back(), line_text(kLines + 9));

    /* Some 1,800 drops: a few lines, each with its priority, and a summary
       with the count once the daemon stops. */
    EXPECT_EQ(daemon.stop(), 0);
    const std::string log = daemon.log();
    EXPECT_LE(count_of(log, "dropped an entry"), 12u) << log;
    EXPECT_LT(log.size(), 8000u) << log;
    EXPECT_NE(log.find("<3>plogd: " + store_.path("platform.log") + ": the disk took "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(std::to_string(c.entries_dropped) + " in all over "), std::string::npos)
        << log;
}

TEST_F(PlogdFullDisk, ADamagedFileIsRebuiltOnceRoomComesBack)
{
    plog::image::Ring ring(capacity_);
    for (int i = 0; i < 400; ++i)
        ring.append(text_entry(551, line_text(i), 100 + i));
    Bytes damaged = ring.bytes();
    plog::image::flip_byte(damaged, ring.entry_pos(300) + 2); /* entries 300 on are lost */
    store_.write("platform.log", damaged);
    /* No room for the rebuilt file beside the damaged one. */
    disk_.fill(store_.path("filler"), 4096);

    PlogdProcess daemon(store_);
    ASSERT_TRUE(daemon.start()) << daemon.log();
    ASSERT_EQ(client_.send(PLOG_OPC_TEXT_ENTRY,
                           text_case(551, PLOG_FT_PLATFORM, "while full", 5000).message),
              0);
    ASSERT_FALSE(client_.stats().empty());
    EXPECT_EQ(counters_of(client_).entries_dropped, 1u);
    EXPECT_EQ(read_file(store_.path("platform.log")), damaged);

    store_.remove("filler");
    /* A retry waits a second at least. */
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_EQ(client_.send(PLOG_OPC_TEXT_ENTRY,
                           text_case(551, PLOG_FT_PLATFORM, "room again", 5001).message),
              0);
    ASSERT_FALSE(client_.stats().empty());
    const plog::PlogdCounters c = counters_of(client_);
    EXPECT_EQ(c.files_rebuilt, 1u);
    EXPECT_EQ(c.entries_stored, 1u);
    const auto file = read_file(store_.path("platform.log"));
    ASSERT_TRUE(file);
    const std::vector<std::string> texts = texts_of(*file, capacity_);
    ASSERT_EQ(texts.size(), 301u);
    EXPECT_EQ(texts[299], line_text(299));
    EXPECT_EQ(texts.back(), "room again");
    /* One copy of the damaged file, however many tries. */
    size_t copies = 0;
    for (const std::string &n : store_names(store_))
        copies += n.rfind("platform.log.corrupt-", 0) == 0;
    EXPECT_EQ(copies, 1u);
}

} // namespace
