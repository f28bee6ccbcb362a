/* The file-type driver over sound files: the time window, the lengths index,
   the uuid and data type filters, the walks per uuid and data type, and the
   entry limit. */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "base/plog_time.h"
#include "show/plog_driver.h"
#include "show/plog_print.h"
#include "store/plog_store.h"
#include "tests/show/driver_support.h"

namespace
{

using namespace plog::test;

constexpr uint32_t kCap = 0x4000;

/* A slow-port row: its text is printed as it stands. */
Entry row(uint16_t uuid, uint16_t data_type, const std::string &text, uint32_t sec = kT)
{
    return text_entry(uuid, text, sec, 0, data_type);
}

class Driver : public ::testing::Test
{
  protected:
    void TearDown() override { plog_entry_count = 0; }
    TempStore store_;
};

TEST(DriverWindow, ModesAndBounds)
{
    struct Case {
        const char *start;
        const char *end;
        time_t t_start, t_end;
        int32_t mode;
    };
    for (const Case &c : {Case{nullptr, nullptr, 0, 0, 0}, Case{kTText, nullptr, kT, 0, 1},
                          Case{nullptr, kTText, 0, kT, 2},
                          Case{"01/02/03-04:05:05", "12/31/69-23:59:59", kT - 1, -1, 3},
                          Case{"01/02/03-04:05:06 and more", nullptr, kT, 0, 1}}) {
        SCOPED_TRACE(testing::Message()
                     << (c.start ? c.start : "-") << " " << (c.end ? c.end : "-"));
        plog::TimeWindow w{1, 1, 9};
        std::string out =
            capture_stdout([&] { EXPECT_TRUE(plog::parse_window(c.start, c.end, w)); });
        EXPECT_EQ(out, "");
        EXPECT_EQ(w.t_start, c.t_start);
        EXPECT_EQ(w.t_end, c.t_end);
        EXPECT_EQ(w.mode, c.mode);
    }
}

TEST(DriverWindow, StringsOutsideTheFormFail)
{
    const std::string start_msg =
        "Start time string is wrong. The correct format is mm/dd/yy-HH:MM:SS\n";
    const std::string end_msg =
        "End time string is wrong. The correct format is mm/dd/yy-HH:MM:SS\n";
    for (const char *bad : {"01-02-03-04:05:06", "010203-04:05:06", "01/02/03 04:05:06",
                            "01/02/03-040506", "", "yesterday"}) {
        SCOPED_TRACE(bad);
        plog::TimeWindow w{};
        EXPECT_EQ(capture_stdout([&] { EXPECT_FALSE(plog::parse_window(bad, nullptr, w)); }),
                  start_msg);
        EXPECT_EQ(capture_stdout([&] { EXPECT_FALSE(plog::parse_window(kTText, bad, w)); }),
                  end_msg);
    }
    /* Through the driver: -1 before any file is looked at. */
    TempStore store;
    DriverCall c;
    c.start = "01/02/03";
    Shown s = show_file_type(c);
    EXPECT_EQ(s.rc, -1);
    EXPECT_EQ(s.out, start_msg);
    c.start = kTText;
    c.end = "04:05:06";
    s = show_file_type(c);
    EXPECT_EQ(s.rc, -1);
    EXPECT_EQ(s.out, end_msg);
}

TEST_F(Driver, WindowSelectsTheEntriesShown)
{
    store_.write("plog.log",
                 ring_of(kCap, {text_entry(258, "before", kT - 1), text_entry(258, "at", kT),
                                text_entry(258, "after", kT + 1)})
                     .bytes());
    struct Case {
        const char *start;
        const char *end;
        std::string out;
    };
    const std::string before = text_out(kT - 1, "before");
    const std::string at = text_out(kT, "at");
    const std::string after = text_out(kT + 1, "after");
    for (const Case &c :
         {Case{nullptr, nullptr, after + at + before}, Case{kTText, nullptr, after + at},
          Case{nullptr, kTText, at + before}, Case{kTText, kTText, at}}) {
        DriverCall call;
        call.start = c.start;
        call.end = c.end;
        const Shown s = show_file_type(call);
        EXPECT_EQ(s.rc, 0);
        EXPECT_EQ(s.out, c.out);
    }
}

TEST_F(Driver, EmptyRingPrintsNothing)
{
    const Bytes empty = Ring(kCap).bytes();
    ASSERT_EQ(empty.size(), 40u);
    store_.write("plog.log", empty);
    store_.write("slowport.log", empty);
    DriverCall c;
    Shown s = show_file_type(c);
    EXPECT_EQ(s.rc, 0);
    EXPECT_EQ(s.out, "");
    c.file_type = PLOG_FT_SLOWPORT;
    s = show_file_type(c);
    EXPECT_EQ(s.rc, 0);
    EXPECT_EQ(s.out, "") << "no uuid present, no walk, no heading";

    /* A uuid and data type given: one walk from no position (the empty ring
       has no newest entry), its heading and nothing else. */
    c.uuid = 2586;
    c.data_type = 1024;
    s = show_file_type(c);
    EXPECT_EQ(s.rc, 0);
    EXPECT_EQ(s.out, kSlowportHeading);
}

TEST_F(Driver, LengthsIndex)
{
    /* A single entry: one slot holding 20, index_pos 0. */
    store_.write("plog.log", ring_of(kCap, {text_entry(258, "only", kT)}).bytes());
    plog_file_ctx_t ctx{};
    ASSERT_EQ(plog_file_open(&ctx, PLOG_FT_MISC), 0);
    ASSERT_EQ(ctx.count, 1u);
    ASSERT_EQ(plog::build_lengths_index(ctx), 0);
    ASSERT_NE(ctx.lengths, nullptr);
    EXPECT_EQ(ctx.lengths[0], 20);
    EXPECT_EQ(ctx.index_pos, 0);
    EXPECT_EQ(ctx.scan_mode, 0);
    plog_file_close(&ctx);

    /* Three entries: their lengths oldest first, index_pos count - 2. */
    store_.write("plog.log", ring_of(kCap, {text_entry(258, "a", kT), text_entry(258, "bb", kT),
                                            text_entry(258, "cccc", kT)})
                                 .bytes());
    ctx = plog_file_ctx_t{};
    ASSERT_EQ(plog_file_open(&ctx, PLOG_FT_MISC), 0);
    ASSERT_EQ(plog::build_lengths_index(ctx), 0);
    EXPECT_EQ(std::vector<uint16_t>(ctx.lengths, ctx.lengths + 3),
              (std::vector<uint16_t>{2, 3, 5}));
    EXPECT_EQ(ctx.index_pos, 1);
    plog_file_close(&ctx);

    /* More entries than counted: both messages, no array left. */
    ctx = plog_file_ctx_t{};
    ASSERT_EQ(plog_file_open(&ctx, PLOG_FT_MISC), 0);
    ctx.count = 2;
    const std::string out = capture_stdout([&] { EXPECT_EQ(plog::build_lengths_index(ctx), -1); });
    EXPECT_EQ(out,
              "Parsing Error going past index. \nFile Parse Error during data initialization.\n");
    EXPECT_EQ(ctx.lengths, nullptr);
    EXPECT_EQ(ctx.scan_mode, 0);
    plog_file_close(&ctx);

    /* An empty ring: no array. */
    store_.write("plog.log", Ring(kCap).bytes());
    ctx = plog_file_ctx_t{};
    ASSERT_EQ(plog_file_open(&ctx, PLOG_FT_MISC), 0);
    EXPECT_EQ(plog::build_lengths_index(ctx), 0);
    EXPECT_EQ(ctx.lengths, nullptr);
    plog_file_close(&ctx);

    /* And the single entry is shown. */
    store_.write("plog.log", ring_of(kCap, {text_entry(258, "only", kT)}).bytes());
    const Shown s = show_file_type(DriverCall{});
    EXPECT_EQ(s.rc, 0);
    EXPECT_EQ(s.out, text_out(kT, "only"));
}

TEST_F(Driver, UuidFilterAtTheTopOfTheRange)
{
    store_.write("slowport.log",
                 ring_of(kCap, {row(2613, 1024, "r2613\n"), row(2586, 1024, "r2586\n")}).bytes());
    DriverCall c;
    c.file_type = PLOG_FT_SLOWPORT;
    c.uuid = 2613;
    Shown s = show_file_type(c);
    EXPECT_EQ(s.rc, 0);
    /* Walked like any other component (its heading); it has no registry row
       in this file type, so its entry itself prints nothing. */
    EXPECT_EQ(s.out, kSlowportHeading);

    c.uuid = 2614;
    s = show_file_type(c);
    EXPECT_EQ(s.rc, 0);
    EXPECT_EQ(s.out, "");
    c.data_type = 1024;
    s = show_file_type(c);
    EXPECT_EQ(s.rc, 0);
    EXPECT_EQ(s.out, "") << "nothing is stored for a uuid above 2613";

    c.uuid = 2586;
    c.data_type = 0;
    s = show_file_type(c);
    EXPECT_EQ(s.rc, 0);
    EXPECT_EQ(s.out, kSlowportHeading + "r2586\n");
}

TEST_F(Driver, OneWalkPerUuidAndDataType)
{
    store_.write("slowport.log",
                 ring_of(kCap, {row(2586, 3, "a3\n"), row(1130, 5, "b5\n"), row(2586, 1, "a1\n"),
                                row(2586, 2, "a2\n"), row(2586, 1, "a1 newer\n")})
                     .bytes());
    const std::string &H = kSlowportHeading;
    struct Case {
        const char *name;
        uint16_t uuid;
        uint16_t data_type;
        std::string out;
    };
    for (const Case &c : {
             Case{"every uuid and data type, ascending", 0, 0,
                  H + "b5\n" + H + "a1 newer\na1\n" + H + "a2\n" + H + "a3\n"},
             Case{"one uuid, every data type", 2586, 0,
                  H + "a1 newer\na1\n" + H + "a2\n" + H + "a3\n"},
             Case{"data type with a uuid: one walk from it", 2586, 2, H + "a2\n"},
             Case{"data type without a uuid: each uuid once from its lowest", 0, 2,
                  H + "b5\n" + H + "a1 newer\na1\n"},
         }) {
        SCOPED_TRACE(c.name);
        DriverCall call;
        call.file_type = PLOG_FT_SLOWPORT;
        call.uuid = c.uuid;
        call.data_type = c.data_type;
        const Shown s = show_file_type(call);
        EXPECT_EQ(s.rc, 0);
        EXPECT_EQ(s.out, c.out);
    }
}

TEST_F(Driver, TagFilterReachesTheWalker)
{
    store_.write("plog.log", ring_of(kCap, {text_entry(258, "tag one", kT, 0, PLOG_DT_TEXT, 1),
                                            text_entry(258, "tag two", kT, 0, PLOG_DT_TEXT, 2)})
                                 .bytes());
    DriverCall c;
    c.tag = 1;
    const Shown s = show_file_type(c);
    EXPECT_EQ(s.rc, 0);
    EXPECT_EQ(s.out, text_out(kT, "tag one"));
}

TEST_F(Driver, EntryLimitStopsFurtherWalks)
{
    store_.write("plog.log", ring_of(kCap, {text_entry(253, "first of 253", kT),
                                            text_entry(258, "only of 258", kT + 1),
                                            text_entry(253, "second of 253", kT + 2)})
                                 .bytes());
    /* A limit of 1: uuid 253 uses it up, uuid 258 is not walked. */
    plog_entry_count = 1;
    DriverCall c;
    c.entry_limit = 1;
    Shown s = show_file_type(c);
    EXPECT_EQ(s.rc, 0);
    EXPECT_EQ(count_of(s.out, kCollectLine), 1u) << s.out;
    EXPECT_NE(s.out.find("of 253"), std::string::npos);
    EXPECT_EQ(s.out.find("only of 258"), std::string::npos);
    EXPECT_EQ(plog_entry_count, 0u);

    /* A limit not reached: every uuid is walked. */
    plog_entry_count = 10;
    c.entry_limit = 10;
    s = show_file_type(c);
    EXPECT_EQ(s.rc, 0);
    EXPECT_EQ(count_of(s.out, kCollectLine), 2u) << s.out;
    EXPECT_NE(s.out.find("only of 258"), std::string::npos);
    EXPECT_EQ(plog_entry_count, 7u);
}

TEST_F(Driver, WalkerFailureEndsTheShow)
{
    /* plog_print refuses data type 7: the walk of 258 fails, 259 is never
       reached. */
    store_.write("plog.log",
                 ring_of(kCap, {text_entry(253, "shown", kT), text_entry(258, "refused", kT, 0, 7),
                                text_entry(259, "never", kT)})
                     .bytes());
    const Shown s = show_file_type(DriverCall{});
    EXPECT_EQ(s.rc, -1);
    EXPECT_EQ(s.out,
              text_out(kT, "shown") + "Failed to print the string for data type7\n fd 0 line 1849");
}

TEST_F(Driver, FileTypesWithoutAFileFailSilently)
{
    for (uint16_t ft : {0, 2, 129, 200, PLOG_FT_MISC}) {
        SCOPED_TRACE(ft);
        DriverCall c;
        c.file_type = ft;
        const Shown s = show_file_type(c);
        EXPECT_EQ(s.rc, -1);
        EXPECT_EQ(s.out, "");
    }
    EXPECT_EQ(plog_show_file_type(nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                                  nullptr),
              -1);
}

TEST_F(Driver, NullFiltersReadAsZero)
{
    store_.write("plog.log", ring_of(kCap, {text_entry(258, "x", kT)}).bytes());
    const uint16_t ft = PLOG_FT_MISC;
    int rc = 0;
    const std::string out = capture_stdout([&] {
        rc = plog_show_file_type(nullptr, nullptr, &ft, nullptr, 0, nullptr, nullptr, nullptr,
                                 nullptr);
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, text_out(kT, "x"));
}

} // namespace

namespace
{

/* The worst legal ring for the walks: (nearly) every entry its own uuid and
   data type, so that the driver walks once per entry. A literal walk passes the
   whole ring each time (quadratic); the indexed walks visit each entry once.
   Counted in headers visited, not timed; the output is what the printer
   makes of each shown entry, in the driver's order. */
TEST_F(Driver, EveryEntryItsOwnUuidAndDataTypeCostsOneVisitEach)
{
    const uint16_t shown_uuids[] = {74, 253, 258, 259, 309}; /* text rows of plog.log */
    constexpr uint32_t kEntries = 8000;
    std::vector<Entry> entries;
    std::map<std::pair<uint16_t, uint16_t>, std::vector<uint32_t>> groups;
    const auto shown = [&](uint16_t u) {
        return std::find(std::begin(shown_uuids), std::end(shown_uuids), u) !=
               std::end(shown_uuids);
    };
    for (uint32_t i = 0; i < kEntries; ++i) {
        auto uuid = static_cast<uint16_t>(1 + i % PLOG_UUID_MAX);
        auto data_type = static_cast<uint16_t>(1 + i / PLOG_UUID_MAX);
        if (uuid == 73 || uuid == 91 || uuid == 249)
            uuid = 0; /* rows with plug-ins: never walked */
        if (shown(uuid))
            data_type = PLOG_DT_TEXT; /* the only type the text printer takes */
        entries.push_back(text_entry(uuid, "e" + std::to_string(i), kT + i, 0, data_type));
        groups[{uuid, data_type}].push_back(i);
    }
    const Ring ring = ring_of(0x80000, entries);
    ASSERT_EQ(ring.state().live.size(), kEntries);
    store_.write("plog.log", ring.bytes());

    std::string expected;
    {
        plog::time_zone_init();
        expected = capture_stdout([&] {
            for (const auto &[key, seqs] : groups) {
                if (!shown(key.first))
                    continue;
                for (auto it = seqs.rbegin(); it != seqs.rend(); ++it) {
                    const Entry &e = entries[*it];
                    const uint32_t tp[2] = {e.sec, e.usec};
                    (void)plog::print_text_entry(e.data_type, tp,
                                                 reinterpret_cast<const char *>(e.payload.data()),
                                                 static_cast<uint16_t>(e.payload.size()));
                }
            }
        });
    }

    const uint64_t before = plog::walk_headers_visited();
    DriverCall c;
    c.file_type = PLOG_FT_MISC;
    const Shown s = show_file_type(c);
    const uint64_t visited = plog::walk_headers_visited() - before;
    EXPECT_EQ(s.rc, 0);
    EXPECT_EQ(s.out, expected);
    EXPECT_LE(visited, 2u * kEntries) << "walks visit more than their own entries";
}

} // namespace

namespace
{

/* The indexed walks against the literal ones over random rings: wrapped or
   not, of one group or several, with tags, entry limits, windows, uuid and data type filters, and
   uuids without a display row. The output must be the same to the byte. */
TEST_F(Driver, IndexedWalksPrintWhatTheLiteralWalksPrint)
{
    const uint16_t uuids[] = {74, 253, 258, 259, 309, 1000, 1001};
    std::mt19937 rng(5);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        Ring ring(0x800 + rng() % 0x1000);
        const uint32_t n = 5 + rng() % 200;
        /* Every fourth ring is one group (walked along its chain), every
           fourth after it one group until a few entries from the end. */
        const uint32_t same_until = round % 4 == 0 ? n : round % 4 == 1 ? n - 3 : 0;
        for (uint32_t i = 0; i < n; ++i) {
            const uint16_t uuid = i < same_until ? uuids[0] : uuids[rng() % std::size(uuids)];
            const uint16_t data_type =
                uuid >= 1000 ? static_cast<uint16_t>(1 + rng() % 5) : uint16_t{PLOG_DT_TEXT};
            ASSERT_TRUE(
                ring.append(text_entry(uuid, "r" + std::to_string(i), kT + rng() % 40, rng() % 3,
                                       data_type, static_cast<uint8_t>(rng() % 3))));
        }
        store_.write("plog.log", ring.bytes());
        DriverCall c;
        c.file_type = PLOG_FT_MISC;
        c.uuid = rng() % 3 == 0 ? uuids[rng() % std::size(uuids)] : 0;
        c.data_type = rng() % 4 == 0 ? static_cast<uint16_t>(rng() % 2 ? PLOG_DT_TEXT : 3) : 0;
        c.tag = static_cast<uint8_t>(rng() % 3 == 0 ? 1 + rng() % 2 : 0);
        c.entry_limit = rng() % 4 == 0 ? 1 + rng() % 5 : 0;
        c.start = rng() % 4 == 0 ? "01/02/03-04:05:20" : nullptr;
        const auto run = [&](bool indexed) {
            plog::use_walk_index(indexed);
            plog_entry_count = c.entry_limit;
            const Shown s = show_file_type(c);
            plog::use_walk_index(true);
            return s;
        };
        const Shown literal = run(false);
        const Shown indexed = run(true);
        EXPECT_EQ(indexed.rc, literal.rc);
        EXPECT_EQ(indexed.out, literal.out);
    }
}

} // namespace
