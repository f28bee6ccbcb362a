/* Entries reach their ring files exactly as the writer core places them,
   through wraps, and malformed messages change nothing. */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <random>
#include <thread>

#include "store/plog_layout.h"
#include "tests/tools/plogd_harness.h"
#include "tools/common/plogd_counters.h"

namespace
{

using namespace plog::test;

// Each test gets a store, a daemon and a client of its own, then follows the same path: send
// entries, ask for statistics, read the ring files back. A send reports only that the message was
// queued, so the statistics request that follows serves as the barrier: once it is answered, the
// entries sent before it have been dealt with and the files can be compared. Expected bytes come
// from a ring built in memory from the same entries. The member order matters, as daemon_ is built
// from store_ and must be destroyed before it.
class PlogdAppend : public ::testing::Test
{
  protected:
    // A failed assertion here keeps the test body from running, so no test sends to a daemon that
    // did not start.
    void SetUp() override { ASSERT_TRUE(daemon_.start()) << daemon_.log(); }

    TempStore store_;
    PlogdProcess daemon_{store_};
    PlogdClient client_;
};

TEST_F(PlogdAppend, CreatesTheFileAndStoresEveryField)
{
    const TextCase a = text_case(551, PLOG_FT_PLATFORM, "fan tray 2 removed", 1000, 7, 9);
    const TextCase b = text_case(551, PLOG_FT_PLATFORM, "fan tray 2 inserted", 1001, 0, 9);
    Entry x;
    x.uuid = PLOG_UUID_EXCEPTION;
    x.data_type = PLOG_DT_EXCEPTION;
    x.tag = 8;
    // Four different bytes, so a field stored in the wrong byte order cannot pass for the right
    // one.
    x.sec = 0x01020304;
    x.usec = 999999;
    // The cast keeps the low byte: i = 37 gives 259, stored as 3. As 7 is odd, the 232 values all
    // differ, and a shifted or lost byte shows in the comparison.
    for (int i = 0; i < 232; ++i)
        x.payload.push_back(static_cast<uint8_t>(i * 7));
    const Bytes xm =
        entry_message(x.uuid, PLOG_FT_EXCEPTION, x.data_type, x.tag, x.sec, x.usec, x.payload);
    ASSERT_EQ(client_.send(PLOG_OPC_TEXT_ENTRY, a.message), 0);
    ASSERT_EQ(client_.send(PLOG_OPC_EXCEPTION, xm), 0);
    ASSERT_EQ(client_.send(PLOG_OPC_TEXT_ENTRY, b.message), 0);
    ASSERT_FALSE(client_.stats().empty());

    // The whole list is compared, so a stray extra file fails the test as well as a missing one.
    EXPECT_EQ(store_names(store_), (std::vector<std::string>{"exception.log", "platform.log"}));
    EXPECT_EQ(read_file(store_.path("platform.log")),
              ring_of(max_size_of(PLOG_FT_PLATFORM), {a.entry, b.entry}).bytes());
    EXPECT_EQ(read_file(store_.path("exception.log")),
              ring_of(max_size_of(PLOG_FT_EXCEPTION), {x}).bytes());
}

TEST_F(PlogdAppend, FileTypesSharingAFileShareOneRing)
{
    const TextCase a = text_case(249, PLOG_FT_MISC, "from file type 5", 10);
    const TextCase b = text_case(129, 88, "from file type 88", 11);
    ASSERT_EQ(client_.send(PLOG_OPC_TEXT_ENTRY, a.message), 0);
    ASSERT_EQ(client_.send(PLOG_OPC_TEXT_ENTRY, b.message), 0);
    ASSERT_FALSE(client_.stats().empty());
    EXPECT_EQ(store_names(store_), std::vector<std::string>{"plog.log"});
    // Both entries are expected in sending order in one ring, whose capacity is looked up through
    // just one of the two file types.
    EXPECT_EQ(read_file(store_.path("plog.log")),
              ring_of(max_size_of(PLOG_FT_MISC), {a.entry, b.entry}).bytes());
}

TEST_F(PlogdAppend, AcceptsTheBoundaryValues)
{
    const TextCase low = text_case(1, PLOG_FT_PLATFORM, "", 1); /* length 1: the NUL alone */
    const TextCase high = text_case(PLOG_UUID_MAX, PLOG_FT_PLATFORM, "uuid 2613", 2);
    Entry big;
    big.uuid = 551;
    big.payload.assign(PLOG_MSG_ENTRY_MAX, 'b');
    const Bytes bm = entry_message(big.uuid, PLOG_FT_PLATFORM, 0xFFFF, 0, 0, 0, big.payload);
    // The message above was given this data type directly; the expected entry needs it too, or the
    // two would differ.
    big.data_type = 0xFFFF;
    for (const Bytes *m : {&low.message, &high.message, &bm})
        ASSERT_EQ(client_.send(PLOG_OPC_TEXT_ENTRY, *m), 0);
    ASSERT_FALSE(client_.stats().empty());
    EXPECT_EQ(read_file(store_.path("platform.log")),
              ring_of(max_size_of(PLOG_FT_PLATFORM), {low.entry, high.entry, big}).bytes());
}

/* Many entries of many sizes through a small ring: after every batch the
   file is within its size, byte for byte what the writer core builds, and
   the readers walk exactly the entries still live. */
TEST_F(PlogdAppend, WrapKeepsTheFileWithinItsSizeAndTheLatestEntries)
{
    constexpr uint16_t kFt = 7; /* temperature_err.log, 0x2000 bytes */
    const uint32_t capacity = max_size_of(kFt);
    ASSERT_EQ(capacity, 0x2000u);
    // The fixed seed gives the same sizes and uuids on each run, so a failure can be repeated.
    std::mt19937 rng(11);
    Ring model(capacity);
    std::vector<std::pair<std::string, bool>> texts; /* id, shown (uuid 101 has a display) */
    for (int i = 0; i < 1200; ++i) {
        char id[32];
        // The number has a fixed width, so no id is the beginning of another and a plain substring
        // search can tell them apart later.
        snprintf(id, sizeof id, "entry-%05d ", i);
        const std::string text = id + std::string(rng() % 400, 'a' + i % 26);
        // Two entries in three get uuid 101. The third draws from 1..2613 and may hit 101 by
        // chance, which is why the flag stored below tests the uuid and not i.
        const uint16_t uuid = (i % 3 != 0) ? 101 : static_cast<uint16_t>(1 + rng() % 2613);
        const TextCase c = text_case(uuid, kFt, text, 1000 + i, i % 1000);
        ASSERT_EQ(client_.send(PLOG_OPC_TEXT_ENTRY, c.message), 0);
        ASSERT_TRUE(model.append(c.entry));
        texts.emplace_back(id, uuid == 101);
        // Checks run at i = 99, 199 and so on up to 1199, the last entry, so nothing is still
        // queued when the reader is called after the loop.
        if (i % 100 != 99)
            continue;
        const Bytes answer = client_.stats();
        // Eight bytes for each uuid from 0 to 2613: a count of entries and a count of bytes, which
        // stats_of returns as a pair.
        ASSERT_EQ(answer.size(), 2614u * 8);
        const auto file = read_file(store_.path("temperature_err.log"));
        ASSERT_TRUE(file);
        ASSERT_LE(file->size(), capacity);
        ASSERT_TRUE(plog::image::ring_load(file->data(), file->size(), capacity));
        ASSERT_EQ(*file, model.bytes()) << "after entry " << i;
        /* The statistics follow the entries overwritten by each wrap. */
        std::map<uint16_t, std::pair<uint32_t, uint32_t>> want;
        // Positions come from the model but the bytes from the file, which works because the two
        // were just found equal. An entry with length 100 adds 1 to the count and 120 to the
        // bytes, its 20-byte header included.
        for (size_t k = 0; k < model.state().live.size(); ++k) {
            const auto eh = plog::load_entry_header(file->data() + model.entry_pos(k));
            want[eh.uuid].first += 1;
            want[eh.uuid].second += 20 + eh.length;
        }
        for (const auto &[uuid, usage] : want)
            ASSERT_EQ(stats_of(answer, uuid), usage) << "uuid " << uuid;
        ASSERT_EQ(stats_of(answer, 0), std::make_pair(0u, 0u));
    }

    uint16_t ft = kFt, uuid = 0, dt = 0;
    uint8_t tag = 0;
    uint32_t limit = 0;
    // Starts at a value other than the expected 0, so the result has to come from the call.
    int rc = -2;
    const std::string out = capture_stdout([&] {
        rc = plog_show_file_type(nullptr, nullptr, &ft, nullptr, 1, &uuid, &dt, &tag, &limit);
    });
    EXPECT_EQ(rc, 0);
    const size_t live = model.state().live.size();
    ASSERT_GT(live, 10u);
    // The live entries are the last ones sent: with 1200 sent and 35 live, those from index 1165
    // on. The comparison works both ways, so an overwritten entry that is still printed fails too.
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(out.find(texts[i].first) != std::string::npos,
                  texts[i].second && i >= texts.size() - live)
            << texts[i].first;
}

/* Senders that keep the daemon's socket full: the daemon takes and gathers
   their entries over many wake-ups, and every one is stored once, each
   sender's in its order, before the request that follows them is
   answered. */
TEST_F(PlogdAppend, ABurstFromSeveralSendersIsStoredWholeAndInOrder)
{
    constexpr int kSenders = 4, kEach = 600;
    std::vector<std::thread> senders;
    std::atomic<int> failed{0};
    // t is captured by value because the loop goes on changing it while the threads run.
    for (int t = 0; t < kSenders; ++t)
        senders.emplace_back([t, &failed] {
            PlogdClient own;
            for (int i = 0; i < kEach; ++i) {
                const std::string text = "s" + std::to_string(t) + " " + std::to_string(i);
                const TextCase c = text_case(551, PLOG_FT_PLATFORM, text, 100 + i);
                // Failures are only counted here and asserted on after the join.
                failed += own.send(PLOG_OPC_TEXT_ENTRY, c.message) != 0;
            }
        });
    // The join comes before any assertion that can leave the test, since destroying a thread that
    // is still joinable ends the process. It also puts the statistics request behind every
    // sender's last entry.
    for (std::thread &s : senders)
        s.join();
    ASSERT_EQ(failed.load(), 0);
    const Bytes answer = client_.stats();
    EXPECT_EQ(stats_of(answer, 551).first, static_cast<uint32_t>(kSenders * kEach));

    const std::optional<Bytes> read = read_file(store_.path("platform.log"));
    ASSERT_TRUE(read.has_value());
    const Bytes &file = *read;
    const auto ring =
        plog::image::ring_load(file.data(), file.size(), max_size_of(PLOG_FT_PLATFORM));
    ASSERT_TRUE(ring.has_value());
    ASSERT_EQ(ring->live.size(), static_cast<size_t>(kSenders * kEach));
    // The next number due from each sender. Senders may interleave freely: "s2 0", "s0 0", "s2 1"
    // passes, while "s2 1" before "s2 0" does not.
    std::vector<int> next(kSenders, 0);
    for (const plog::image::Slot &slot : ring->live) {
        const char *text =
            reinterpret_cast<const char *>(file.data() + slot.pos + plog::kEntryHeaderSize);
        int sender = -1, i = -1;
        ASSERT_EQ(std::sscanf(text, "s%d %d", &sender, &i), 2) << text;
        ASSERT_TRUE(sender >= 0 && sender < kSenders) << text;
        EXPECT_EQ(i, next[sender]) << text;
        // Continues from the number found, so one gap is reported once and not again for each
        // later entry.
        next[sender] = i + 1;
    }
    // Catches entries missing from a sender's end, which leave no gap for the loop to see.
    EXPECT_EQ(next, std::vector<int>(kSenders, kEach));
}

TEST_F(PlogdAppend, AnEntryThatCanNeverFitIsDropped)
{
    // With the 20-byte header this makes 4087 bytes, one more than the largest entry the file
    // accepts. The send still returns 0; the drop shows only in the file and the log.
    Bytes big(4067, 'x'); /* over half of temperature_err.log's entry area */
    ASSERT_EQ(client_.send(PLOG_OPC_TEXT_ENTRY, entry_message(101, 7, PLOG_DT_TEXT, 0, 1, 0, big)),
              0);
    big.resize(4066);
    ASSERT_EQ(client_.send(PLOG_OPC_TEXT_ENTRY, entry_message(101, 7, PLOG_DT_TEXT, 0, 2, 0, big)),
              0);
    ASSERT_FALSE(client_.stats().empty());
    const auto file = read_file(store_.path("temperature_err.log"));
    ASSERT_TRUE(file);
    const auto ring = plog::image::ring_load(file->data(), file->size(), 0x2000);
    ASSERT_TRUE(ring);
    ASSERT_EQ(ring->live.size(), 1u);
    // The length tells which of the two was stored.
    EXPECT_EQ(ring->live[0].length, 4066u);
    EXPECT_NE(daemon_.log().find("can never fit"), std::string::npos);
}

TEST_F(PlogdAppend, MalformedMessagesAreDroppedWithoutTouchingAnyFile)
{
    // One good entry gives the file contents to compare against, and is the single entry the
    // statistics may count at the end.
    const TextCase good = text_case(551, PLOG_FT_PLATFORM, "kept", 5);
    ASSERT_EQ(client_.send(PLOG_OPC_TEXT_ENTRY, good.message), 0);
    ASSERT_FALSE(client_.stats().empty());
    const auto before = read_file(store_.path("platform.log"));
    ASSERT_TRUE(before);

    const Bytes text = {'b', 'a', 'd', 0};
    struct Case {
        const char *what;
        Bytes message;
    };
    std::vector<Case> cases = {
        {"shorter than a header", Bytes(23, 0)},
        {"uuid 0", entry_message(0, PLOG_FT_PLATFORM, PLOG_DT_TEXT, 0, 1, 0, text)},
        {"uuid 2614", entry_message(2614, PLOG_FT_PLATFORM, PLOG_DT_TEXT, 0, 1, 0, text)},
        {"data type 1023", entry_message(551, PLOG_FT_PLATFORM, 1023, 0, 1, 0, text)},
        {"length 0", entry_message(551, PLOG_FT_PLATFORM, PLOG_DT_TEXT, 0, 1, 0, {})},
        {"length 16361",
         entry_message(551, PLOG_FT_PLATFORM, PLOG_DT_TEXT, 0, 1, 0, Bytes(16361, 'x'))},
        {"length above the bytes",
         entry_message(551, PLOG_FT_PLATFORM, PLOG_DT_TEXT, 0, 1, 0, text, 5)},
        {"length below the bytes",
         entry_message(551, PLOG_FT_PLATFORM, PLOG_DT_TEXT, 0, 1, 0, text, 3)},
    };
    // 0 and 129 lie outside the range of file types; the others are inside it but are refused for
    // the type itself.
    for (uint16_t ft : {0, 129, 2, 85, 86, 87, 89, 21, 22})
        cases.push_back({"file type", entry_message(298, ft, PLOG_DT_TEXT, 0, 1, 0, text)});
    for (const Case &c : cases) {
        // Each case goes out under both opcodes, so the 17 cases make 34 refused messages.
        ASSERT_EQ(client_.send(PLOG_OPC_TEXT_ENTRY, c.message), 0) << c.what;
        ASSERT_EQ(client_.send(PLOG_OPC_EXCEPTION, c.message), 0) << c.what;
    }
    const Bytes answer = client_.stats();
    ASSERT_EQ(answer.size(), 2614u * 8);

    EXPECT_EQ(store_names(store_), std::vector<std::string>{"platform.log"});
    EXPECT_EQ(read_file(store_.path("platform.log")), before);
    uint64_t logs = 0;
    for (uint16_t u = 0; u < 2614; ++u)
        logs += stats_of(answer, u).first;
    EXPECT_EQ(logs, 1u);
    /* Every one counted; in the log, each kind of fault once (the rest go
       into the rate limit's count). */
    const auto counted = client_.ask(plog::kPlogdOpcCounters, {});
    ASSERT_TRUE(counted);
    plog::PlogdCounters c;
    ASSERT_TRUE(plog::plogd_counters_decode(counted->data(), counted->size(), c));
    EXPECT_EQ(c.messages_refused, 2 * cases.size());
    const std::string log = daemon_.log();
    for (const char *fault :
         {"shorter than its 24-byte header", "uuid outside 1..2613", "data type below 1024",
          "length outside 1..16360", "length other than the entry bytes that came",
          "file type outside 1..128", "file type not registered, or written by other means"}) {
        // The second search starts at the end of the line with the first match and wants the fault
        // at the very end of a line, so a line with more text after the fault does not count as a
        // repeat. If the fault is absent, both searches find nothing and only the first check
        // fails.
        const size_t at = log.find(fault);
        EXPECT_NE(at, std::string::npos) << fault;
        EXPECT_EQ(log.find(std::string(fault) + "\n", log.find('\n', at)), std::string::npos)
            << fault << " logged more than once:\n"
            << log;
    }
}

} // namespace
