/* Corrupt-file notices: a sound file is left alone; a damaged one is kept
   as a copy and rewritten with the entries that survive, and a file refused
   for damage takes entries again once repaired. */
#include <gtest/gtest.h>

#include <algorithm>

#include "base/plog_bytes.h"
#include "store/plog_layout.h"
#include "tests/tools/plogd_harness.h"

namespace {

using namespace plog::test;

Bytes notice(uint32_t file_type, uint32_t count)
{
    Bytes b(8);
    plog::store_be32(b.data(), file_type);
    plog::store_be32(b.data() + 4, count);
    return b;
}

std::vector<Entry> platform_entries(int n)
{
    std::vector<Entry> v;
    for (int i = 0; i < n; ++i)
        v.push_back(text_entry(551, "platform line " + std::to_string(i), 100 + i));
    return v;
}

/* The copy kept beside a file, if there is exactly one. */
std::optional<std::string> kept_copy(const TempStore &store, const std::string &name)
{
    std::optional<std::string> found;
    for (const std::string &n : store_names(store)) {
        if (n.rfind(name + ".corrupt-", 0) != 0)
            continue;
        if (found)
            return std::nullopt;
        found = n;
    }
    return found;
}

class PlogdRepair : public ::testing::Test {
protected:
    const uint32_t capacity_ = max_size_of(PLOG_FT_PLATFORM);
    TempStore store_;
    PlogdClient client_;
};

TEST_F(PlogdRepair, NoticeForASoundFileChangesNothing)
{
    const Bytes file = ring_of(capacity_, platform_entries(5)).bytes();
    store_.write("platform.log", file);
    PlogdProcess daemon(store_);
    ASSERT_TRUE(daemon.start()) << daemon.log();
    ASSERT_EQ(client_.send(PLOG_OPC_CORRUPT_FILE, notice(PLOG_FT_PLATFORM, 2)), 0);
    ASSERT_FALSE(client_.stats().empty());
    EXPECT_EQ(read_file(store_.path("platform.log")), file);
    EXPECT_EQ(store_names(store_), std::vector<std::string>{"platform.log"});
    EXPECT_NE(daemon.log().find("sound; left as it is"), std::string::npos);
}

/* Each damage, the entries that survive it, and the repaired file. */
TEST_F(PlogdRepair, DamagedFilesAreKeptAsACopyAndRewritten)
{
    const std::vector<Entry> entries = platform_entries(6);
    const Ring ring = ring_of(capacity_, entries);
    /* A wrapped ring: its newest lap starts at offset 20. */
    Ring wrapped(200);
    for (int i = 0; i < 7; ++i)
        wrapped.append(text_entry(551, "lap " + std::to_string(i), i));
    ASSERT_GT(wrapped.state().oldest_off, wrapped.state().write_off);

    struct Case {
        const char *what;
        Bytes file;
        std::vector<Entry> survivors;
    };
    std::vector<Case> cases;
    Bytes b = ring.bytes();
    flip_byte(b, entry_field(ring, 3, 2));
    cases.push_back({"fourth entry header", b, {entries.begin(), entries.begin() + 3}});
    b = ring.bytes();
    flip_byte(b, entry_field(ring, 0, 12));
    cases.push_back({"oldest entry header", b, {}});
    b = ring.bytes();
    flip_byte(b, 0);
    cases.push_back({"global header, read from offset 20", b, entries});
    b = ring.bytes();
    b.resize(ring.entry_pos(5) + 10);
    cases.push_back({"cut inside the newest entry", b, {entries.begin(), entries.begin() + 5}});
    b = wrapped.bytes();
    flip_byte(b, 5);
    std::vector<Entry> lap;
    for (size_t i = 0; i < wrapped.state().live.size(); ++i) {
        const uint32_t pos = wrapped.entry_pos(i);
        if (pos < wrapped.state().write_off) {
            const auto eh = plog::load_entry_header(b.data() + pos);
            lap.push_back(text_entry(551, reinterpret_cast<const char *>(b.data() + pos + 20),
                                     eh.sec));
        }
    }
    ASSERT_FALSE(lap.empty());
    cases.push_back({"wrapped ring's global header", b, lap});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempStore store;
        PlogdClient client;
        store.write("platform.log", c.file);
        PlogdProcess daemon(store);
        ASSERT_TRUE(daemon.start()) << daemon.log();

        /* Refused until repaired. */
        const TextCase late = text_case(551, PLOG_FT_PLATFORM, "before the repair", 900);
        ASSERT_EQ(client.send(PLOG_OPC_TEXT_ENTRY, late.message), 0);
        ASSERT_FALSE(client.stats().empty());
        EXPECT_NE(daemon.log().find("refusing to append"), std::string::npos);
        EXPECT_EQ(read_file(store.path("platform.log")), c.file);

        ASSERT_EQ(client.send(PLOG_OPC_CORRUPT_FILE, notice(PLOG_FT_PLATFORM, 3)), 0);
        const Bytes answer = client.stats();
        const auto copy = kept_copy(store, "platform.log");
        ASSERT_TRUE(copy) << daemon.log();
        EXPECT_EQ(read_file(store.path(*copy)), c.file);
        EXPECT_EQ(read_file(store.path("platform.log")), ring_of(capacity_, c.survivors).bytes())
            << daemon.log();
        EXPECT_EQ(stats_of(answer, 551).first, c.survivors.size());

        /* Appends go on from the repaired ring. */
        const TextCase after = text_case(551, PLOG_FT_PLATFORM, "after the repair", 901);
        ASSERT_EQ(client.send(PLOG_OPC_TEXT_ENTRY, after.message), 0);
        ASSERT_FALSE(client.stats().empty());
        std::vector<Entry> want = c.survivors;
        want.push_back(after.entry);
        EXPECT_EQ(read_file(store.path("platform.log")), ring_of(capacity_, want).bytes());
    }
}

/* The show driver's own notice reaches the daemon; once it has repaired the
   file, the next show prints the entries that survived. */
TEST_F(PlogdRepair, TheShowDriversNoticeLeadsToARepair)
{
    const Ring ring = ring_of(capacity_, platform_entries(4));
    Bytes b = ring.bytes();
    flip_byte(b, entry_field(ring, 2, 2));
    store_.write("platform.log", b);
    PlogdProcess daemon(store_);
    ASSERT_TRUE(daemon.start()) << daemon.log();

    uint16_t ft = PLOG_FT_PLATFORM, uuid = 0, dt = 0;
    uint8_t tag = 0;
    uint32_t limit = 0;
    auto show = [&] {
        return capture_stdout([&] {
            plog_show_file_type(nullptr, nullptr, &ft, nullptr, 1, &uuid, &dt, &tag, &limit);
        });
    };
    (void)show();
    ASSERT_FALSE(client_.stats().empty());
    EXPECT_NE(daemon.log().find("corrupt-file notice for file type 25 (platform.log), 2 valid"),
              std::string::npos)
        << daemon.log();
    ASSERT_TRUE(kept_copy(store_, "platform.log"));
    const std::string out = show();
    EXPECT_NE(out.find("platform line 0"), std::string::npos) << out;
    EXPECT_NE(out.find("platform line 1"), std::string::npos);
    EXPECT_EQ(out.find("platform line 2"), std::string::npos);
}

TEST_F(PlogdRepair, NoticesForOtherFilesChangeNothing)
{
    PlogdProcess daemon(store_);
    ASSERT_TRUE(daemon.start()) << daemon.log();
    ASSERT_EQ(client_.send(PLOG_OPC_CORRUPT_FILE, notice(PLOG_FT_PLATFORM, 1)), 0); /* missing */
    ASSERT_EQ(client_.send(PLOG_OPC_CORRUPT_FILE, notice(PLOG_FT_KERNEL, 1)), 0);
    ASSERT_EQ(client_.send(PLOG_OPC_CORRUPT_FILE, notice(PLOG_FT_TRANSCEIVER, 0)), 0);
    ASSERT_EQ(client_.send(PLOG_OPC_CORRUPT_FILE, notice(2, 0)), 0);
    ASSERT_EQ(client_.send(PLOG_OPC_CORRUPT_FILE, notice(0x10019, 0)), 0);
    ASSERT_EQ(client_.send(PLOG_OPC_CORRUPT_FILE, Bytes(7, 0)), 0);
    ASSERT_FALSE(client_.stats().empty());
    EXPECT_TRUE(store_names(store_).empty());
    const std::string log = daemon.log();
    EXPECT_NE(log.find("nothing to repair"), std::string::npos);
    EXPECT_NE(log.find("a kernel log, not checked here"), std::string::npos);
    EXPECT_NE(log.find("the hardware log, not checked here"), std::string::npos);
    EXPECT_NE(log.find("file type 2 (0 valid entries): not a registered file type"),
              std::string::npos);
    EXPECT_NE(log.find("dropped a corrupt-file notice of 7 bytes"), std::string::npos);
}

} // namespace
