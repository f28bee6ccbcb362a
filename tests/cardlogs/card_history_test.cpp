/*
 * Checks how the card history display groups the records of a ring into rows, by looking at the
 * calls that reach a recording plug-in instead of at printed rows. Rings are built from short
 * patterns of boot and shutdown records, and the pointers handed over are turned into file offsets
 * so that they can be compared with computed positions. Failed record checks show up as numbered
 * messages in the debug history, which is compared as well. The recorded calls and the debug
 * history outlive a single display run, so a loop over cases has to clear them before each one.
 * The last tests call the library's small helper functions directly, without a file.
 */
#include <tuple>

#include "tests/cardlogs/cardlogs_support.h"

namespace plog::test
{
namespace
{

// Distance in bytes from one boot history entry to the next. It has to match what record_entry and
// the ring produce for a boot record, since the expected offsets below are computed from it.
constexpr uint32_t kStride = 176;
constexpr const char *kFunc = "plog_card_history_show_file_type";

const std::string kRule79(79, '-');
const std::string kHeading =
    "Boot History Record\n" + kRule79 + "\n" +
    "S.   CType Slot        Up               Down         UpTime  DownTime Software\n"
    "No         Num      Timestamp        Timestamp                        version\n" +
    kRule79 + "\n\n";

/* Position of record i and of its payload. */
constexpr uint32_t pos(int i)
{
    // The first entry follows 20 bytes of global header: record 0 starts at 20, record 1 at 196
    // and record 2 at 372.
    return 20 + kStride * static_cast<uint32_t>(i);
}
constexpr long pl(int i)
{
    // The payload comes 20 bytes into the entry, so the payload of record 0 is at 40 and that of
    // record 1 at 216.
    return pos(i) + 20;
}

// The number tells which check in the display failed. In the cases below 713 and 741 concern the
// record a walk starts with, 774 the successor in a row, 793 the record after a failed successor,
// 820 the start of the next pair and 839 the record tried after that one failed.
std::string eheader(int check)
{
    return "ERROR: " + std::to_string(check) + " " + kFunc + ":Eheader verify failed \n";
}

/* A boot history ring from a pattern: 'U' a boot record, 'D' a shutdown
   record (non-zero down time). */
Ring boot_ring(const std::string &pattern)
{
    Ring r(0x40000);
    uint32_t t = 1000000000;
    for (const char c : pattern) {
        // The clock moves on an hour before each record, so the first one is stamped 1000003600. A
        // shutdown record goes down 60 seconds after its own up time; a boot record keeps 0, which
        // is how the display tells the two apart.
        t += 3600;
        r.append(record_entry(brik_boot_rec_make(0, 2, t, c == 'D' ? t + 60 : 0, "9.1(2)")));
    }
    return r;
}

/* {row, cur, succ, next} as payload offsets, -1 for null. */
using Row = std::tuple<int, long, long, long>;
using Rows = std::vector<Row>;

// Turns the recorded pointers into offsets from the start of the file, as the address of the
// file's bytes differs from run to run. The context must be the one the display ran on, or the
// offsets mean nothing.
Rows card_rows(const FileCtx &f, const std::vector<brik_rec_call_t> &calls, int form)
{
    Rows out;
    for (const auto &c : calls) {
        EXPECT_EQ(c.form, form);
        out.emplace_back(c.row, f.off(c.a), f.off(c.b), f.off(c.c));
    }
    return out;
}

class CardHistory : public RecordingTest
{
  protected:
    int show(FileCtx &f, std::string &out, uint16_t ft = PLOG_FT_BOOT_HISTORY)
    {
        int rc = 0;
        out = capture_stdout([&] { rc = plog_card_history_show_file_type(f.ctx(), ft, nullptr); });
        return rc;
    }
    // Runs the display once and compares its result, its output, the calls and the debug history.
    // Calls and messages add up over runs, so both must have been cleared before. The output is
    // the bare heading because the recording plug-in prints no rows.
    void expect_walk(FileCtx &f, const Rows &rows, const std::vector<std::string> &hist)
    {
        std::string out;
        EXPECT_EQ(show(f, out), 0);
        EXPECT_EQ(out, kHeading);
        EXPECT_EQ(card_rows(f, calls(), BRIK_REC_HISTORY), rows);
        EXPECT_EQ(hist_texts(), hist);
    }
    TempStore store_;
};

// A row holds a record, its successor and the record after that, and the third becomes the first
// of the next row. With UDUDU, row 1 takes records 0, 1 and 2, row 2 takes 2, 3 and 4, and row 3
// has only record 4. The walk then ends on check 774 because no successor is there; with UDUD it
// ends on 820, because the successor exists but the next pair does not.
TEST_F(CardHistory, RowsPairRecordsAsTheRingHoldsThem)
{
    /* Every ring here ends well before its wrap_off (the capacity), which
       lies far beyond the end of the file. */
    struct Case {
        const char *pattern;
        Rows rows;
        std::vector<std::string> hist;
    };
    const Case cases[] = {
        /* a pair, a pair, and the last record: rows 1 to 3 */
        {"UDUDU",
         {{1, pl(0), pl(1), pl(2)}, {2, pl(2), pl(3), pl(4)}, {3, pl(4), -1, -1}},
         {eheader(774)}},
        {"UDUD", {{1, pl(0), pl(1), pl(2)}, {2, pl(2), pl(3), -1}}, {eheader(820)}},
        /* the oldest record closes a pair whose boot record is gone */
        {"DUDUD", {{1, pl(1), pl(2), pl(3)}, {2, pl(3), pl(4), -1}}, {eheader(820)}},
        /* successors without a down time are passed as null; still two per row */
        {"UUU", {{1, pl(0), -1, pl(2)}, {2, pl(2), -1, -1}}, {eheader(774)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        // The fixture clears only once per test, so without these two calls a case would also see
        // the rows and messages of the cases before it.
        Recorder::get().clear();
        plog_host_hist_clear();
        const Ring ring = boot_ring(c.pattern);
        const Bytes file = ring.bytes();
        ASSERT_GT(ring.state().wrap_off, file.size());
        FileCtx f(store_, PLOG_FT_BOOT_HISTORY, file);
        expect_walk(f, c.rows, c.hist);
    }
}

TEST_F(CardHistory, EmptyRingMakesOneCallWithTheFirstRecord)
{
    Bytes file = boot_ring("U").bytes();
    // Equal oldest and write offsets mark the ring as empty, although the bytes of one record are
    // still in the file. The display hands over that first record all the same, and no check is
    // reported.
    set_gheader(file, 0x40000, pos(0), pos(0));
    FileCtx f(store_, PLOG_FT_BOOT_HISTORY, file);
    expect_walk(f, {{1, pl(0), -1, -1}}, {});
}

TEST_F(CardHistory, DamagedRecordsFollowTheirCheckNumbers)
{
    /* The open refuses a ring with a damaged entry; the display gets the file
       directly. */
    struct Case {
        const char *pattern;
        std::vector<int> damaged;
        Rows rows;
        std::vector<int> checks;
    };
    // A damaged record at the start of the walk is reported but still handed over. A damaged
    // successor becomes null, and the record after it is handed over even if it is damaged too. A
    // damaged start of the next pair becomes null in its row, and the walk resumes two records
    // later: with record 4 damaged, row 3 starts at record 6.
    const Case cases[] = {
        {"UDU", {0}, {{1, pl(0), pl(1), pl(2)}, {2, pl(2), -1, -1}}, {713, 774}},
        {"DUDU", {1}, {{1, pl(1), pl(2), pl(3)}, {2, pl(3), -1, -1}}, {741, 774}},
        /* successor damaged: the row goes on with the record after it */
        {"UDUDUD",
         {3},
         {{1, pl(0), pl(1), pl(2)}, {2, pl(2), -1, pl(4)}, {3, pl(4), pl(5), -1}},
         {774, 820}},
        {"UDUDUD",
         {3, 4},
         {{1, pl(0), pl(1), pl(2)}, {2, pl(2), -1, pl(4)}, {3, pl(4), pl(5), -1}},
         {774, 793, 820}},
        /* next pair's first record damaged: the walk skips that pair */
        {"UDUDUDUD",
         {4},
         {{1, pl(0), pl(1), pl(2)}, {2, pl(2), pl(3), -1}, {3, pl(6), pl(7), -1}},
         {820, 820}},
        {"UDUDUDUD",
         {4, 6},
         {{1, pl(0), pl(1), pl(2)}, {2, pl(2), pl(3), -1}, {3, pl(6), pl(7), -1}},
         {820, 839, 820}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.pattern << " damaged " << c.damaged.size());
        Recorder::get().clear();
        plog_host_hist_clear();
        const Ring ring = boot_ring(c.pattern);
        Bytes file = ring.bytes();
        // The ring gives the place of the entry to damage and the file is the copy that gets
        // changed, so the ring itself still describes the intact layout.
        for (const int i : c.damaged)
            flip_byte(file, entry_field(ring, static_cast<size_t>(i)));
        FileCtx f(file);
        std::vector<std::string> hist;
        // The order counts: the messages must appear in the order in which the walk meets the
        // failed checks.
        for (const int check : c.checks)
            hist.push_back(eheader(check));
        expect_walk(f, c.rows, hist);
    }
}

// For this file type the display itself prints nothing, not even a heading, and hands the one
// record over in the power-on form with both other pointers null.
TEST_F(CardHistory, FirstPowerOnMakesOneCallWithoutHeading)
{
    Ring ring(0x1000);
    ring.append(record_entry(brik_power_on_rec_make(0, 0, 1000000000)));
    FileCtx f(store_, PLOG_FT_FIRST_POWER_ON, ring.bytes());
    std::string out;
    EXPECT_EQ(show(f, out, PLOG_FT_FIRST_POWER_ON), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(card_rows(f, calls(), BRIK_REC_POWER_ON), (Rows{{1, pl(0), -1, -1}}));
    EXPECT_TRUE(hist_texts().empty());
}

TEST_F(CardHistory, HeaderFailures)
{
    const Bytes good = boot_ring("UDU").bytes();
    struct Case {
        const char *name;
        Bytes file;
        std::string out;
        std::string hist_prefix;
        std::string hist_suffix;
    };
    Bytes bad_seal = good;
    // One changed byte within the 20-byte global header, without sealing it again, makes the
    // header check fail before any offset is used.
    flip_byte(bad_seal, 9);
    Bytes start_past_end = good;
    // The header is sealed again, so its own check passes and the range check has to catch it: the
    // start at 372 lies beyond the ring end at 196.
    set_gheader(start_past_end, pos(1), pos(2), pos(0));
    Bytes write_past_size = good;
    // One byte past the end is the smallest write offset that must be refused.
    set_gheader(write_past_size, 0x40000, pos(0), static_cast<uint32_t>(good.size() + 1));
    // The first two failures go to the debug history and leave the output empty; the third is
    // printed and leaves the history empty. An empty prefix stands for no history message at all.
    const Case cases[] = {
        {"seal", bad_seal, "", std::string("ERROR: ") + kFunc + ":Gheader verify failed \n", ""},
        {"start beyond ring end", start_past_end, "", std::string("ERROR: ") + kFunc + ": start 0x",
         " :Error\n"},
        {"write offset beyond file", write_past_size,
         std::string(kFunc) + ": end greater than :error \n", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        plog_host_hist_clear();
        FileCtx f(c.file);
        std::string out;
        EXPECT_EQ(show(f, out), -1);
        EXPECT_EQ(out, c.out);
        EXPECT_TRUE(calls().empty());
        const std::vector<std::string> hist = hist_texts();
        if (c.hist_prefix.empty()) {
            EXPECT_TRUE(hist.empty());
            continue;
        }
        ASSERT_EQ(hist.size(), 1u);
        // A search limited to position 0 tests for a prefix. Only the ends of the message are
        // compared, because the start message has addresses in its middle.
        EXPECT_EQ(hist[0].rfind(c.hist_prefix, 0), 0u) << hist[0];
        EXPECT_TRUE(hist[0].ends_with(c.hist_suffix)) << hist[0];
    }
    /* start greater than the ring end names both addresses */
    plog_host_hist_clear();
    FileCtx f(start_past_end);
    std::string out;
    show(f, out);
    char expect[200];
    // The expected text is built from the base of this same context, as the addresses belong to
    // its heap copy. Using the same pointer format also keeps the test independent of how the
    // platform spells a pointer.
    snprintf(expect, sizeof expect,
             "ERROR: %s: start 0x%p greater than max mmap region 0x%p :Error\n", kFunc,
             static_cast<const void *>(f.ctx()->base + pos(2)),
             static_cast<const void *>(f.ctx()->base + pos(1)));
    EXPECT_EQ(hist_texts(), std::vector<std::string>{expect});
}

TEST_F(CardHistory, NoReadOutsideTheFile)
{
    /* The first record lies beyond the end of the file: refused. */
    {
        Bytes file = boot_ring("UD").bytes();
        // The ring end stays at 0x40000, so the start at 372 passes the ring end check and only
        // the size of the file can refuse it.
        set_gheader(file, 0x40000, pos(2), pos(1));
        FileCtx f(file);
        std::string out;
        EXPECT_EQ(show(f, out), -1);
        EXPECT_EQ(out, "");
        EXPECT_TRUE(calls().empty());
        const auto hist = hist_texts();
        ASSERT_EQ(hist.size(), 1u);
        EXPECT_NE(hist[0].find("start 0x"), std::string::npos);
        EXPECT_NE(hist[0].find("beyond the end of the mapped file"), std::string::npos);
    }
    /* An empty ring in a file that holds no record: the heading only. */
    for (const uint16_t ft : {PLOG_FT_BOOT_HISTORY, PLOG_FT_FIRST_POWER_ON}) {
        SCOPED_TRACE(ft);
        Recorder::get().clear();
        plog_host_hist_clear();
        // Unlike the empty ring above, this file has no record bytes after its header, so there is
        // nothing to hand over and no call is made.
        FileCtx f(store_, ft, Ring(0x1000).bytes());
        std::string out;
        EXPECT_EQ(show(f, out, ft), 0);
        EXPECT_EQ(out, ft == PLOG_FT_BOOT_HISTORY ? kHeading : "");
        EXPECT_TRUE(calls().empty());
        EXPECT_TRUE(hist_texts().empty());
    }
    /* A lone shutdown record: the row would start at write_off, at the end
       of the file; nothing is handed from there. */
    {
        Recorder::get().clear();
        plog_host_hist_clear();
        FileCtx f(boot_ring("D").bytes());
        std::string out;
        EXPECT_EQ(show(f, out), 0);
        EXPECT_EQ(out, kHeading);
        EXPECT_TRUE(calls().empty());
        const auto hist = hist_texts();
        // The walk first looks past the shutdown record for a boot record (741), then for that
        // one's successor (774), and then finds that the row itself would start outside the file.
        // The display still returns 0.
        ASSERT_EQ(hist.size(), 3u);
        EXPECT_EQ(hist[0], eheader(741));
        EXPECT_EQ(hist[1], eheader(774));
        EXPECT_NE(hist[2].find(": record 0x"), std::string::npos);
        EXPECT_NE(hist[2].find("beyond the end of the mapped file"), std::string::npos);
    }
    /* A file cut inside its third record: that record is not valid. */
    {
        Recorder::get().clear();
        plog_host_hist_clear();
        Bytes file = boot_ring("UDU").bytes();
        file.resize(pos(3) - 10);
        // The write offset must move back from 548, because the file now ends at 538 and a write
        // offset beyond the file would be refused before the walk. The third record starts at 372
        // and lacks its last ten bytes.
        set_gheader(file, 0x40000, pos(0), pos(2));
        FileCtx f(file);
        expect_walk(f, {{1, pl(0), pl(1), -1}}, {eheader(820)});
    }
}

TEST(CardHelpers, FirstPowerOnLines)
{
    const brik_power_on_rec_t rec = brik_power_on_rec_make(0, 0, 1000000000);
    int rc = -1;
    // The 7 does not show in the expected text; card type and slot come from the record, and the
    // stored slot 0 prints as 1.
    const std::string out = capture_stdout([&] { rc = plog_print_card_first_data(7, &rec); });
    const std::string last = "Bootup Timestamp...:  Sun Sep  9 01:46:40 2001\n";
    EXPECT_EQ(out, " Fisrt Power On Record\n" + std::string(79, '-') +
                       "\n"
                       "Card Type..........:  " +
                       plog_get_chassis_id_string(0) +
                       "\n"
                       "Slot Number........:  1\n" +
                       last);
    // The result is the character count of the last line alone, not of everything printed.
    EXPECT_EQ(rc, static_cast<int>(last.size()));
}

TEST(CardHelpers, ChassisNames)
{
    // Id 1 has no name of its own, so its text serves as the reference for the other unknown ids,
    // including the largest 32-bit value.
    const std::string unknown = plog_get_chassis_id_string(1);
    for (const uint32_t id : {5u, 12u, 18u, 37u, 255u, 0xFFFFFFFFu})
        EXPECT_EQ(plog_get_chassis_id_string(id), unknown) << id;
    struct Known {
        uint32_t id;
        const char *size;
        int family;
    };
    const Known known[] = {
        {0, "(9 slots)", 0},      {2, "(6 slots)", 0},   {3, "(13 slots)", 0},
        {4, "(1 slot)", 0},       {10, "(18 slots)", 1}, {11, "(10 slots)", 1},
        {19, "(1 slot)", 0},      {22, "(9 slots)", 1},  {27, "(2 rack units)", 0},
        {28, "(6 slots)", 1},     {29, "(4 slots)", 1},  {35, "(1 slot)", 0},
        {36, "(2 rack units)", 0}};
    std::vector<std::string> seen;
    // The first four characters of the name of id 0 stand for family 0. A name must begin with
    // them exactly when its row says family 0.
    const std::string family0 = std::string(plog_get_chassis_id_string(0)).substr(0, 4);
    for (const Known &k : known) {
        const std::string name = plog_get_chassis_id_string(k.id);
        SCOPED_TRACE(name);
        EXPECT_NE(name, unknown);
        EXPECT_TRUE(name.ends_with(std::string(" ") + k.size + " Chassis"));
        EXPECT_EQ(name.rfind(family0, 0) == 0, k.family == 0);
        // Compares each name with the ones before it, so two ids that share a name fail even if
        // size and family are right.
        for (const auto &s : seen)
            EXPECT_NE(s, name);
        seen.push_back(name);
    }
}

// Three results: 0 for no record, 1 for a record with a down time, 2 for one whose down time is 0.
TEST(CardHelpers, DownTimeTest)
{
    const brik_boot_rec_t up = brik_boot_rec_make(0, 0, 10, 0, "");
    const brik_boot_rec_t down = brik_boot_rec_make(0, 0, 10, 20, "");
    EXPECT_EQ(check_if_first_downtime(nullptr), 0);
    EXPECT_EQ(check_if_first_downtime(&down), 1);
    EXPECT_EQ(check_if_first_downtime(&up), 2);
}

} // namespace
} // namespace plog::test
