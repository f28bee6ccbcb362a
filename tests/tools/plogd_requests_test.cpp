/* The statistics and expansion requests, and messages meant for others. */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "base/plog_bytes.h"
#include "platform/plog_rtq.h"
#include "store/plog_layout.h"
#include "tests/tools/plogd_harness.h"
#include "tools/common/plogd_counters.h"

namespace
{

using namespace plog::test;

// Checks a running daemon from the outside: a test sets up a temporary store, starts the daemon on
// it, sends messages and compares statistics answers, file bytes, counters and the daemon's log
// with what it expects. Files must be in the store before the start, because that is when existing
// entries are counted. A statistics request doubles as a barrier: once it is answered, the
// messages sent before it have been handled, so several tests ask for one before they look at
// files or log lines. Expected files are built in memory with ring_of and compared whole.
class PlogdRequests : public ::testing::Test
{
  protected:
    TempStore store_;
    PlogdClient client_;
};

// Counts 20 bytes of header plus the payload for each entry of the uuid. A text payload includes
// its closing zero byte, so "one", "two two" and "three" take 24, 28 and 26 bytes, 78 in all.
uint32_t usage_bytes(const std::vector<Entry> &entries, uint16_t uuid)
{
    uint32_t n = 0;
    for (const Entry &e : entries)
        if (e.uuid == uuid)
            n += 20 + static_cast<uint32_t>(e.payload.size());
    return n;
}

TEST_F(PlogdRequests, StatisticsCountTheEntriesOfTheFilesAtStart)
{
    const std::vector<Entry> exc = {text_entry(80, "one", 1), text_entry(80, "two two", 2),
                                    text_entry(80, "three", 3)};
    const std::vector<Entry> misc = {text_entry(249, "a", 4), text_entry(73, "bb", 5),
                                     text_entry(249, "ccc", 6)};
    store_.write("exception.log", ring_of(max_size_of(PLOG_FT_EXCEPTION), exc).bytes());
    store_.write("plog.log", ring_of(max_size_of(PLOG_FT_MISC), misc).bytes());
    /* A damaged file is rebuilt at start and its survivor counted; a file
       the daemon does not write is not. */
    Bytes damaged = ring_of(max_size_of(PLOG_FT_PLATFORM), {text_entry(551, "x", 7)}).bytes();
    // Only the first byte of the file changes; the bytes of the entry itself stay intact, which is
    // why it can survive the rebuild.
    flip_byte(damaged, 0);
    store_.write("platform.log", damaged);
    store_.write("card_first_power_on.log",
                 ring_of(max_size_of(PLOG_FT_FIRST_POWER_ON), {text_entry(298, "p", 8)}).bytes());

    PlogdProcess daemon(store_);
    ASSERT_TRUE(daemon.start()) << daemon.log();
    const Bytes answer = client_.stats();
    // 2614 uuids at 8 bytes each, a count and a size, make 20912.
    ASSERT_EQ(answer.size(), 20912u);
    EXPECT_EQ(stats_of(answer, 80), std::make_pair(3u, usage_bytes(exc, 80)));
    EXPECT_EQ(stats_of(answer, 249), std::make_pair(2u, usage_bytes(misc, 249)));
    EXPECT_EQ(stats_of(answer, 73), std::make_pair(1u, usage_bytes(misc, 73)));
    EXPECT_EQ(stats_of(answer, 551), std::make_pair(1u, 22u));
    uint64_t logs = 0;
    for (uint16_t u = 0; u < 2614; ++u)
        logs += stats_of(answer, u).first;
    // 3 + 2 + 1 + 1 entries. The one with uuid 298 in card_first_power_on.log would make it 8 if
    // that file were counted.
    EXPECT_EQ(logs, 7u);

    /* Kept current as entries arrive. */
    ASSERT_EQ(client_.send(PLOG_OPC_EXCEPTION, text_case(80, PLOG_FT_EXCEPTION, "four", 9).message),
              0);
    // "four" with its zero byte and header adds 25 bytes, taking uuid 80 from 78 to 103.
    EXPECT_EQ(stats_of(client_.stats(), 80), std::make_pair(4u, usage_bytes(exc, 80) + 25u));
}

TEST_F(PlogdRequests, ExpansionIsAcknowledgedOnlyWhenWellFormed)
{
    PlogdProcess daemon(store_);
    ASSERT_TRUE(daemon.start()) << daemon.log();
    // Builds a payload of any size, writing only the fields that fit, so that short requests do
    // not write past the buffer. With 15 bytes the kind and file type are right but the two values
    // stay zero; with 17 everything is right except for one byte too many.
    auto request = [](size_t size, uint16_t kind, uint16_t ft) {
        Bytes b(size, 0);
        if (size >= 4) {
            plog::store_be16(b.data(), kind);
            plog::store_be16(b.data() + 2, ft);
        }
        if (size >= 16) {
            plog::store_be32(b.data() + 8, 3);
            plog::store_be32(b.data() + 12, 17);
        }
        return b;
    };
    // The first case is the only good one; each of the others breaks a single condition: file
    // type, kind, or length (one short, one over, empty).
    const struct {
        Bytes payload;
        uint8_t answer;
    } cases[] = {
        {request(16, 4, 85), 1}, {request(16, 4, 86), 0}, {request(16, 3, 85), 0},
        {request(15, 4, 85), 0}, {request(17, 4, 85), 0}, {Bytes{}, 0},
    };
    for (const auto &c : cases) {
        const auto answer = client_.ask(PLOG_OPC_EXPANSION, c.payload);
        // A malformed request must still be answered, with a zero, so that the sender is not left
        // waiting.
        ASSERT_TRUE(answer) << c.payload.size();
        EXPECT_EQ(*answer, (Bytes{0, 0, 0, c.answer})) << c.payload.size();
    }
    EXPECT_NE(daemon.log().find("values 3, 17"), std::string::npos);
    EXPECT_TRUE(store_names(store_).empty()); /* nothing is written for it */

    /* The library's own request, as the show driver makes it. */
    plog_card_info_t card{};
    // instance and inst_select differ on purpose: the 2 in the "values 2, 0" line checked below
    // can then only come from inst_select.
    card.instance = 1;
    card.inst_select = 2;
    card.exp_value = -5; /* negative values are sent as 0 */
    card.expand = 1;
    int rc = -2;
    const std::string out = capture_stdout([&] { rc = plog_hwlog_do_expansion(85, &card); });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, "EXPANSION completed sucessfully\n");
    EXPECT_NE(daemon.log().find("values 2, 0"), std::string::npos);
}

TEST_F(PlogdRequests, MessagesForOtherReceiversAreLoggedOnRequest)
{
    // Both rounds share one store and one client. This works because the daemon is stopped at the
    // end of each round and leaves the store empty.
    for (bool log_others : {false, true}) {
        PlogdProcess daemon(store_, log_others ? std::vector<std::string>{"--log-others"}
                                               : std::vector<std::string>{});
        ASSERT_TRUE(daemon.start()) << daemon.log();
        // Remembers what was logged at start, so that the searches below see only lines caused by
        // the messages of this round.
        const std::string before = daemon.log();
        for (uint32_t opcode : {1173u, 1174u, 7013u})
            ASSERT_EQ(client_.send(opcode, Bytes(68, 1)), 0);
        ASSERT_EQ(client_.send(4242, Bytes(3, 1)), 0);
        // The answer comes after the four messages have been handled, so their log lines can be
        // searched for without a sleep.
        ASSERT_EQ(client_.stats().size(), 20912u);
        const std::string log = daemon.log().substr(before.size());
        // Comparing with log_others tests both directions: the line must appear with the option
        // and must be absent without it. The unknown opcode 4242 below is logged either way.
        EXPECT_EQ(log.find("opcode 1174 (raw recover record), 68 bytes") != std::string::npos,
                  log_others)
            << log;
        EXPECT_EQ(log.find("opcode 7013 (supervisor exception message)") != std::string::npos,
                  log_others);
        EXPECT_NE(log.find("unknown opcode 4242"), std::string::npos);
        EXPECT_EQ(daemon.stop(), 0);
        EXPECT_TRUE(store_names(store_).empty());
    }
}

/* A recover record is kept in the exception log after the exception it
   clears, stamped with the time it came, and counted like any entry; one of
   the wrong length is refused and stores nothing. */
TEST_F(PlogdRequests, RecoverRecordsAreStoredInTheExceptionLog)
{
    PlogdProcess daemon(store_);
    ASSERT_TRUE(daemon.start()) << daemon.log();
    const Entry x = text_entry(PLOG_UUID_EXCEPTION, "port 3 down", 50);
    ASSERT_EQ(client_.send(PLOG_OPC_EXCEPTION, entry_message(x.uuid, PLOG_FT_EXCEPTION, x.data_type,
                                                             x.tag, x.sec, x.usec, x.payload)),
              0);
    plog_exception_recover_t rec{};
    // Bits count from 0 and ports from 1, so bit 2 is port 3, the port named in the exception
    // above.
    plog_bitmap_set(rec.port_bitmap, 2);
    rec.dest_flags = plog_be32(PLOG_EXC_DEST_PLOG);
    const time_t before = time(nullptr);
    ASSERT_EQ(libplog_report_exception_recover(client_.handle(), &rec), 0);
    // One byte short, one byte over and empty, around the valid length of 68.
    for (size_t size : {67u, 69u, 0u})
        ASSERT_EQ(client_.send(PLOG_OPC_RECOVER, Bytes(size, 1)), 0);
    // Two entries: "port 3 down" with its zero byte is 12 bytes, the recover record 68, and each
    // has a 20-byte header, 120 in all. The three refused messages add nothing.
    EXPECT_EQ(stats_of(client_.stats(), PLOG_UUID_EXCEPTION),
              std::make_pair(2u, 20u + 12u + 20u + 68u));
    // Taken after the statistics answer, when the record is already stored, so before and after
    // enclose the daemon's time stamp.
    const time_t after = time(nullptr);

    Entry r;
    r.uuid = PLOG_UUID_EXCEPTION;
    r.data_type = PLOG_DT_EXCEPTION_RECOVER;
    r.tag = 8;
    const auto *p = reinterpret_cast<const uint8_t *>(&rec);
    r.payload.assign(p, p + sizeof rec);
    const auto file = read_file(store_.path("exception.log"));
    ASSERT_TRUE(file);
    // The daemon chose the time of the second entry, so the test can't know it yet. This ring
    // serves only to find where that entry lies, which its unset time does not affect.
    const Ring shape = ring_of(max_size_of(PLOG_FT_EXCEPTION), {x, r});
    // Keeps the header load below from reading past the end of a file that is shorter than
    // expected.
    ASSERT_GT(file->size(), shape.entry_pos(1) + plog::kEntryHeaderSize);
    const plog::EntryHeader h = plog::load_entry_header(file->data() + shape.entry_pos(1));
    EXPECT_GE(h.sec, static_cast<uint32_t>(before));
    EXPECT_LE(h.sec, static_cast<uint32_t>(after));
    // With the time taken over from the file, the whole file can be compared, so a difference in
    // any other byte still fails.
    r.sec = h.sec;
    r.usec = h.usec;
    EXPECT_EQ(*file, ring_of(max_size_of(PLOG_FT_EXCEPTION), {x, r}).bytes());

    plog::PlogdCounters counters;
    std::string err;
    ASSERT_TRUE(plog::plogd_counters_ask(counters, err)) << err;
    EXPECT_EQ(counters.entries_stored, 2u);
    // One for each wrong length; the statistics request and the valid messages do not count as
    // refused.
    EXPECT_EQ(counters.messages_refused, 3u);
    EXPECT_NE(daemon.log().find("dropped a recover record of 67 bytes (a record is 68)"),
              std::string::npos)
        << daemon.log();
}

/* As its service runs it: a daemon of a user of its own, in a socket folder
   open to all, stores what root reports and answers root's requests (whose
   sockets it could not send to were they root's alone). */
TEST_F(PlogdRequests, ADaemonOfItsOwnUserServesAnotherUser)
{
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root and setpriv to run the daemon as another user";
    // Must match the numbers given to setpriv below, since the store is handed to this user.
    constexpr uid_t kUser = 65534;
    const std::filesystem::path root = std::filesystem::path(store_.dir()).parent_path();
    // Others may pass through the parent folder but not list it, which is enough for the daemon to
    // reach the store.
    ASSERT_EQ(chmod(root.c_str(), 0711), 0);
    ASSERT_EQ(chown(store_.dir().c_str(), kUser, kUser), 0);
    // Both users must be able to create sockets here; the sticky bit keeps them from removing each
    // other's.
    ASSERT_EQ(chmod(store_.socket_dir().c_str(), 01777), 0);
    PlogdProcess daemon(store_);
    daemon.wrap_with({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    ASSERT_TRUE(daemon.start()) << daemon.log();

    plog_exception_recover_t rec{};
    plog_bitmap_set(rec.port_bitmap, 0);
    rec.dest_flags = plog_be32(PLOG_EXC_DEST_PLOG);
    ASSERT_EQ(libplog_report_exception_recover(client_.handle(), &rec), 0);
    EXPECT_EQ(stats_of(client_.stats(), PLOG_UUID_EXCEPTION), std::make_pair(1u, 88u));
    struct stat st;
    ASSERT_EQ(stat(store_.path("exception.log").c_str(), &st), 0);
    // The owner of the new file shows that the daemon really ran as the other user and not as
    // root.
    EXPECT_EQ(st.st_uid, kUser);
    EXPECT_EQ(daemon.stop(), 0);
}

/* The library's reporting half and statistics command against the daemon:
   an exception report lands in exception.log and shows through its
   plug-in; the statistics command prints what the daemon counts. */
TEST_F(PlogdRequests, TheLibraryReportsShowsAndCountsThroughTheDaemon)
{
    PlogdProcess daemon(store_);
    ASSERT_TRUE(daemon.start()) << daemon.log();
    plog_exception_t rec{};
    rec.ex_id = plog_be32(0x4711);
    rec.severity = 3;
    rec.code_d = 0x42;
    plog_bitmap_set(rec.port_bitmap, 0);
    plog_bitmap_set(rec.port_bitmap, 1);
    plog_bitmap_set(rec.inst_bitmap, 4);
    snprintf(rec.text, sizeof rec.text, "%s", "link flap");
    rec.dest_flags = plog_be32(PLOG_EXC_DEST_PLOG);
    rec.sec = plog_be32(3600);
    rec.usec = plog_be32(5);
    ASSERT_EQ(libplog_report_exception(client_.handle(), &rec), 0);
    // A 20-byte header and the 232-byte exception record.
    ASSERT_EQ(stats_of(client_.stats(), 80), std::make_pair(1u, 252u));

    uint16_t ft = PLOG_FT_EXCEPTION, uuid = 0, dt = 0;
    uint8_t tag = 0;
    uint32_t limit = 0;
    int rc = -2;
    const std::string out = capture_stdout([&] {
        // The zero uuid, data type, tag and limit do not narrow the output: the entry is shown
        // although its uuid is 80.
        rc = plog_show_file_type(nullptr, nullptr, &ft, nullptr, 1, &uuid, &dt, &tag, &limit);
    });
    EXPECT_EQ(rc, 0);
    // Port bits 0 and 1 print as 1-2 and instance bit 4 as 5, since the output counts from 1. The
    // time is 3600 seconds after the epoch, one in the morning in UTC.
    EXPECT_NE(out.find("Exception ID 0x00004711 Code 0xC0000042 Severity 3\n"
                       "Raised Thu Jan  1 01:00:00 1970 (     5 us)\n"
                       "Word 0x00000000 Byte 0x00\n"
                       "Ports: 1-2\n"
                       "Instances: 5\n"
                       "Text: link flap\n"),
              std::string::npos)
        << out;

    ParamBlock params;
    params.add_int(PLOG_TOK_STAT_UUID, 80);
    const std::string stat = capture_stdout([&] { plog_get_stat(params.data()); });
    EXPECT_EQ(stat, "Statistics for UUID No (80)  Number of Logs (1)Total Size used (252)\n");
}

} // namespace

namespace
{

/* A client that asks for statistics again and again and never reads the
   answers cannot hold the daemon: once its queue is full the answers to it
   are dropped and counted (logged at the 1st, 10th, 100th), and every other
   sender's lines are stored and answered as before. */
TEST(PlogdNeverWaits, AClientThatNeverReadsDelaysNobody)
{
    TempStore store;
    PlogdProcess daemon(store);
    ASSERT_TRUE(daemon.start()) << daemon.log();
    // Separate clients, so that the full queue of stalled can't hold up the sender of the lines or
    // the one that asks for the final statistics.
    PlogdClient stalled, reporter, asker;
    constexpr int kRequests = 200;
    std::vector<rtq_desc_t> requests(kRequests);
    std::vector<Entry> lines;
    for (int i = 0; i < kRequests; ++i) {
        // Sends the request and never receives the answer, unlike stats(), which returns it.
        ASSERT_EQ(rtq_send(stalled.handle(), &plog::kDaemonAddr, PLOG_OPC_STATS, nullptr, 0,
                           &requests[static_cast<size_t>(i)], 0, nullptr),
                  0);
        // Every fourth round, i = 0, 4 up to 196, also sends a line: 50 lines mixed in among the
        // 200 requests.
        if (i % 4 == 0) {
            const TextCase c = text_case(551, PLOG_FT_PLATFORM, "line " + std::to_string(i), i);
            ASSERT_EQ(reporter.send(PLOG_OPC_TEXT_ENTRY, c.message), 0);
            lines.push_back(c.entry);
        }
    }
    /* Answered (within the harness's generous guard), and everything sent
       before it is stored. */
    ASSERT_EQ(asker.stats().size(), 20912u) << daemon.log();
    EXPECT_EQ(read_file(store.path("platform.log")),
              ring_of(max_size_of(PLOG_FT_PLATFORM), lines).bytes());
    plog::PlogdCounters counters;
    std::string err;
    ASSERT_TRUE(plog::plogd_counters_ask(counters, err)) << err;
    EXPECT_GT(counters.answers_dropped, 100u);
    // Fewer than all 200, because the first answers still fit into the queue of the stalled
    // client.
    EXPECT_LT(counters.answers_dropped, static_cast<uint64_t>(kRequests));
    EXPECT_EQ(counters.entries_stored, lines.size());
    const std::string log = daemon.log();
    size_t said = 0;
    for (size_t at = log.find("answer dropped"); at != std::string::npos;
         at = log.find("answer dropped", at + 1))
        ++said;
    EXPECT_GE(said, 1u);
    // With 101 to 199 drops, only the 1st, 10th and 100th are logged, so three lines at most.
    EXPECT_LE(said, 3u) << log;
    for (rtq_desc_t &r : requests)
        rtq_drop(stalled.handle(), &r);
    EXPECT_EQ(daemon.stop(), 0);
}

} // namespace
