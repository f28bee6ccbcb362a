/* The show entry points and the module banners: one file type and every
   file type on supervisor and line cards, the filtered and parameter-block
   forms, and the debug-history events of failed registry lookups. */
#include <gtest/gtest.h>

#include <map>

#include "platform/host/plog_host.h"
#include "store/plog_store.h"
#include "tests/show/driver_support.h"

namespace
{

using namespace plog::test;

constexpr uint32_t kCap = 0x4000;

// The supervisor rule is shorter than the line card's, so a search for it with a newline would
// also hit the end of a line-card rule.
const std::string kSupRule = "-------------------------------";
const std::string kLcRule = "---------------------------------";

// `line` brings its own newline. An empty one leaves the two rules directly below each other,
// which is the box expected for a name without a text.
std::string sup_banner(const std::string &line)
{
    return "\n" + kSupRule + "\n" + line + kSupRule + "\n";
}

/* The line-card banner box; `line` already formatted. */
std::string lc_banner(const std::string &line)
{
    // Unlike the supervisor box, this one puts a space before the line and ends with a newline and
    // a space, so the first entry's text follows that space.
    return "\n" + kLcRule + "\n " + line + kLcRule + "\n ";
}

/* The line-card banner of a file type for module 3. */
std::string lc_banner_of(uint16_t file_type)
{
    static const std::map<uint16_t, std::string> kLines = {
        {1, "Module: 3 exception-log \n"},
        {4, "Module: 3 error-stats\n"},
        {5, "Module: 3 misc\n"},
        {6, "Module: 3 environmental-history- sensor error \n"},
        {8, "Module: 3 interrupt-stats\n"},
        {9, "Module: 3 cpu-hog\n"},
        {10, "Module: 3 mem-leak\n"},
        {11, "Module: 3 register-log \n"},
        {34, "Module: 3 counter-stats\n"},
        {85, "Module: 3 transceiver log\n"},
        {86, "Module: 3 card-first-power-on\n"},
        {87, "Module: 3 card-boot-history\n"},
        {96, "Module: 3 slowport-monitor-events\n"},
        {97, "Module: 3 txwait\n"},
    };
    // A file type without a line gets an empty box, not an empty string. Blanks before the
    // newlines differ between types and are compared exactly.
    const auto it = kLines.find(file_type);
    return lc_banner(it != kLines.end() ? it->second : "");
}

plog_card_info_t card(int32_t module, int32_t is_sup)
{
    plog_card_info_t c{};
    c.instance = -1;
    c.module = module;
    c.is_sup = is_sup;
    return c;
}

/* The texts of the debug-history events recorded since the last clear. */
std::vector<std::string> history()
{
    std::vector<std::string> out;
    for (size_t i = 0; i < plog_host_hist_count(); ++i) {
        // The buffer is zeroed and offered one byte short, so the text read from it below is
        // terminated whatever was stored.
        uint8_t buf[600] = {};
        uint32_t event = 0;
        uint32_t length = 0;
        EXPECT_EQ(plog_host_hist_get(i, &event, buf, sizeof buf - 1, &length), 0);
        EXPECT_EQ(event, 0x730000u);
        uint32_t word = 0;
        memcpy(&word, buf, sizeof word);
        EXPECT_EQ(word, 101u);
        const std::string text(reinterpret_cast<const char *>(buf + 4));
        // The length counts the 4-byte word, the text and one closing zero. For the event numbered
        // 1424 the text has 61 characters, so the length is 4 + 61 + 1 = 66.
        EXPECT_EQ(length, text.size() + 5);
        out.push_back(text);
    }
    return out;
}

// The number is part of the recorded text and tells which lookup failed. One of the formats also
// ends in a newline, which the comparison must include.
std::string lookup_event(int line, bool newline = false)
{
    return "ERROR: plog_show_entries_uuid : plog_get_filename failed " + std::to_string(line) +
           (newline ? "\n" : "");
}

// Runs the entry points against a store of files that each test writes itself. GoogleTest builds a
// new fixture for each test, so the store starts anew, while the event history and the entry count
// belong to the process and have to be reset by hand.
class EntryPoints : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // An inherited HEVO_DEBUG is removed so that the results do not depend on the caller's
        // environment.
        unsetenv("HEVO_DEBUG");
        plog_host_hist_clear();
    }
    // Tests set this global to non-zero values, and one left behind would carry over into the next
    // test.
    void TearDown() override { plog_entry_count = 0; }

    // Takes the return code inside the capture, so code and output come from the same single run
    // of `fn`.
    template <typename Fn> Shown call(Fn fn)
    {
        Shown s{0, {}};
        s.out = capture_stdout([&] { s.rc = fn(); });
        return s;
    }

    TempStore store_;
};

// File type 0 asks for every file type. The expected text is built in ascending order of file type
// and compared as a whole, so a wrong order, a missing box and a stray line all fail.
TEST_F(EntryPoints, EveryFileTypeOnALineCard)
{
    store_.write("plog.log", ring_of(kCap, {text_entry(258, "misc entry", kT)}).bytes());
    store_.write("crdcfg.log", ring_of(kCap, {text_entry(313, "card config", kT)}).bytes());
    // This ring holds an entry on purpose: its absence from the output shows that file type 83 is
    // passed over, not merely empty.
    store_.write("xbar_intf.log", ring_of(kCap, {text_entry(1058, "skipped", kT)}).bytes());
    KlogRing kernel(400);
    ASSERT_TRUE(kernel.append(text_entry(0, "kernel says", kT)));
    store_.write("kernel.log", kernel.bytes());

    const plog_card_info_t lc = card(3, 0);
    const Shown s = call([&] { return plog_show_entries_uuid(nullptr, nullptr, 0, 0, &lc, 0); });
    EXPECT_EQ(s.rc, 0);

    std::string expected;
    size_t missing = 0;
    for (uint16_t ft = 1; ft <= 128; ++ft) {
        // Counted ahead of the `continue` lines, so that a file type left out of the output would
        // still count as a failed lookup.
        if (plog_get_filename(ft) == nullptr)
            ++missing;
        if (ft == 83)
            continue; /* "xbar_intf.log" */
        if (ft == 21) {
            expected += text_out(kT, "kernel says"); /* no banner */
            continue;
        }
        if (ft == 22)
            continue; /* kernel_big.log absent: nothing */
        // These three get no box in the full walk. File types without a registry row do get one,
        // an empty box. Asked for alone, 61 gets an empty box too, as OneFileTypeBanners shows.
        if (ft != 3 && ft != 7 && ft != 61)
            expected += lc_banner_of(ft);
        if (ft == 5)
            expected += text_out(kT, "misc entry");
        if (ft == 61)
            expected += text_out(kT, "card config");
        if (ft == 85) /* the transceiver log's own message for a missing file */
            expected += "No data present in " + store_.path("transceiver.log") + ".\n";
    }
    EXPECT_EQ(s.out, expected);

    /* Every file type without a registry row is recorded once, line 1424. */
    const std::vector<std::string> events = history();
    // A line card adds one event per failed lookup. The supervisor test below expects two.
    EXPECT_EQ(events.size(), missing);
    for (const std::string &e : events)
        EXPECT_EQ(e, lookup_event(1424));
}

// Checks chosen parts of the output instead of the whole text: where the entry stands, how often a
// banner occurs and how many rules are printed.
TEST_F(EntryPoints, EveryFileTypeOnASupervisor)
{
    store_.write("plog.log", ring_of(kCap, {text_entry(258, "misc entry", kT)}).bytes());
    const plog_card_info_t sup = card(2, 1);
    const Shown s = call([&] { return plog_show_entries(nullptr, nullptr, 0, &sup, 0); });
    EXPECT_EQ(s.rc, 0);
    /* plog.log serves file types 5 and 88: both get the "misc " banner; only
       file type 5 has a row for uuid 258. */
    const std::string misc = sup_banner("Module: 2 misc \n");
    EXPECT_NE(s.out.find(misc + text_out(kT, "misc entry")), std::string::npos);
    EXPECT_EQ(count_of(s.out, "Module: 2 misc \n"), 2u);
    EXPECT_EQ(count_of(s.out, "Module: 2 card-boot-history\n"), 1u);
    /* Two rules per file type with a row, except 3, 83, 21 and 22. */
    size_t rows = 0;
    // A file type without a row gets no box on a supervisor, so only those with a file name count
    // here. This differs from the line card, where such types get an empty box.
    for (uint16_t ft = 1; ft <= 128; ++ft)
        if (plog_get_filename(ft) != nullptr && ft != 3 && ft != 83 && ft != 21 && ft != 22)
            ++rows;
    EXPECT_EQ(count_of(s.out, kSupRule + "\n"), 2 * rows);

    /* The failed lookups: line 1424 with the first format and, for the
       banner, 1453 with the second. */
    std::vector<std::string> events = history();
    ASSERT_FALSE(events.empty());
    // An even number is required before the loop, which reads events[i + 1] and would otherwise
    // run past the end.
    ASSERT_EQ(events.size() % 2, 0u);
    // Both events of one file type stand next to each other, the walk's lookup before the
    // banner's, so the list alternates between the two formats.
    for (size_t i = 0; i < events.size(); i += 2) {
        EXPECT_EQ(events[i], lookup_event(1424));
        EXPECT_EQ(events[i + 1], lookup_event(1453, true));
    }
}

// Runs single file types with a supervisor, a line card and no card block over the same store, so
// the differences between cases of one file type come from the card alone.
TEST_F(EntryPoints, OneFileTypeBanners)
{
    store_.write("plog.log", ring_of(kCap, {text_entry(258, "misc entry", kT)}).bytes());
    store_.write("crdcfg.log", ring_of(kCap, {text_entry(313, "card config", kT)}).bytes());
    store_.write("brik.log", Ring(kCap).bytes());
    const plog_card_info_t sup = card(2, 1);
    const plog_card_info_t lc = card(3, 0);
    struct Case {
        const char *name;
        uint16_t file_type;
        const plog_card_info_t *card;
        int rc;
        std::string out;
    };
    // File type 7 returns -1 when asked for alone, while the walk over all file types on a line
    // card returns 0 although it passes that type too. A null card drops the banner but still
    // shows the entries.
    for (const Case &c : {
             Case{"supervisor, file type 5", 5, &sup, 0,
                  sup_banner("Module: 2 misc \n") + text_out(kT, "misc entry")},
             Case{"supervisor, file type 3: no banner", 3, &sup, 0, ""},
             Case{"line card, file type 5", 5, &lc, 0,
                  lc_banner("Module: 3 misc\n") + text_out(kT, "misc entry")},
             Case{"line card, 61 alone: an empty box", 61, &lc, 0,
                  lc_banner("") + text_out(kT, "card config")},
             Case{"line card, file type 3: no banner", 3, &lc, 0, ""},
             Case{"line card, file type 7: no banner", 7, &lc, -1, ""},
             Case{"no card block: no banner", 5, nullptr, 0, text_out(kT, "misc entry")},
         }) {
        // Names the failing case in the report, since all cases share the same two checks.
        SCOPED_TRACE(c.name);
        const Shown s =
            call([&] { return plog_show_entries(nullptr, nullptr, c.file_type, c.card, 0); });
        EXPECT_EQ(s.rc, c.rc);
        EXPECT_EQ(s.out, c.out);
    }
    EXPECT_TRUE(history().empty()) << "every file type above has a row";
}

// File type 2 has no registry row. A line card fails one lookup and still prints an empty box. A
// supervisor needs the file name for its banner, so it fails a second lookup and prints nothing.
// The numbers differ from those of the full walk, and here the second text has no newline.
TEST_F(EntryPoints, FailedLookupsOfOneFileType)
{
    const plog_card_info_t lc = card(3, 0);
    Shown s = call([&] { return plog_show_entries_uuid(nullptr, nullptr, 2, 0, &lc, 0); });
    EXPECT_EQ(s.rc, -1);
    EXPECT_EQ(s.out, lc_banner(""));
    EXPECT_EQ(history(), (std::vector<std::string>{lookup_event(1387)}));

    // The history accumulates. Without this the second comparison would find three events instead
    // of two.
    plog_host_hist_clear();
    const plog_card_info_t sup = card(2, 1);
    s = call([&] { return plog_show_entries_uuid(nullptr, nullptr, 2, 0, &sup, 0); });
    EXPECT_EQ(s.rc, -1);
    EXPECT_EQ(s.out, "") << "no file name, no supervisor banner";
    EXPECT_EQ(history(), (std::vector<std::string>{lookup_event(1387), lookup_event(1399)}));
}

TEST_F(EntryPoints, UuidAndTarnFilters)
{
    // The last two entries share uuid 253 and differ only in text and data type, so a filter that
    // looked at the uuid alone would show both.
    store_.write("plog.log",
                 ring_of(kCap, {text_entry(258, "of 258", kT), text_entry(253, "of 253", kT),
                                text_entry(253, "of 253, other type", kT, 0, 2000)})
                     .bytes());
    const plog_card_info_t lc = card(3, 0);
    // Starts above zero so that the zero checked afterwards can only come from the call.
    plog_entry_count = 5;
    Shown s = call([&] { return plog_show_entries_uuid(nullptr, nullptr, 5, 258, &lc, 0); });
    EXPECT_EQ(s.rc, 0);
    EXPECT_EQ(s.out, lc_banner("Module: 3 misc\n") + text_out(kT, "of 258"));
    EXPECT_EQ(plog_entry_count, 0u) << "reset on entry";

    s = call([&] { return plog_show_entries_uuid_tarn(nullptr, nullptr, 5, 1024, 253, &lc, 0); });
    EXPECT_EQ(s.rc, 0);
    EXPECT_EQ(s.out, text_out(kT, "of 253")) << "one walk of that data type, no banner";

    plog_entry_count = 5;
    // With file type 0 this form shows nothing and succeeds, whereas plog_show_entries_uuid takes
    // 0 as every file type. The count is reset all the same.
    s = call([&] { return plog_show_entries_uuid_tarn(nullptr, nullptr, 0, 1024, 253, &lc, 0); });
    EXPECT_EQ(s.rc, 0);
    EXPECT_EQ(s.out, "");
    EXPECT_EQ(plog_entry_count, 0u);

    // The store holds entries that would match, so the exact output also shows that a bad start
    // time stops the call before an entry is printed.
    s = call([&] { return plog_show_entries_uuid_tarn("bad", nullptr, 5, 0, 0, nullptr, 0); });
    EXPECT_EQ(s.rc, -1);
    EXPECT_EQ(s.out, "Start time string is wrong. The correct format is mm/dd/yy-HH:MM:SS\n");
}

TEST_F(EntryPoints, PrintInfoTokens)
{
    // The entries are written oldest first, ten seconds apart. The walks print them newest first,
    // so the expected texts below run the other way.
    store_.write("plog.log", ring_of(kCap, {text_entry(258, "early", kT - 10),
                                            text_entry(258, "tagged", kT, 0, PLOG_DT_TEXT, 7),
                                            text_entry(253, "late", kT + 10)})
                                 .bytes());
    /* File type and limit: the count is set to the limit, the walks collect. */
    ParamBlock block;
    block.add_int(PLOG_TOK_FILE_TYPE, 5).add_int(PLOG_TOK_ENTRY_LIMIT, 10);
    Shown s = call([&] { return plog_print_info(block.data()); });
    EXPECT_EQ(s.rc, 0);
    // Two walks end here, yet the count drops by three and not by six: 10 - 3 = 7.
    EXPECT_EQ(count_of(s.out, kCollectLine), 2u) << s.out;
    EXPECT_EQ(plog_entry_count, 7u) << "10, less the three entries shown";

    /* Without a limit: no collecting walk, the count stays 0. */
    ParamBlock plain;
    // Token 77 comes first, so the later tokens are found only if an unknown one is stepped over
    // by its proper length.
    plain.add_int(77, 1).add_int(PLOG_TOK_FILE_TYPE, 88).add_int(PLOG_TOK_FILE_TYPE, 5);
    // A left-over count of 3 must not act as a limit for a block that has none.
    plog_entry_count = 3;
    s = call([&] { return plog_print_info(plain.data()); });
    EXPECT_EQ(s.rc, 0);
    EXPECT_EQ(s.out,
              text_out(kT + 10, "late") + text_out(kT, "tagged") + text_out(kT - 10, "early"))
        << "unknown token skipped, the last file type wins";
    EXPECT_EQ(plog_entry_count, 0u);

    /* uuid, data type, tag and the window. */
    ParamBlock filters;
    // The values are wider than the fields: 0x10000 + 258 becomes 258 and 0x107 becomes 7. The
    // window runs from 04:05:00 to 04:05:10, so "tagged" at 04:05:06 is inside, while "early" at
    // 04:04:56 and "late" at 04:05:16 are outside.
    filters.add_int(PLOG_TOK_FILE_TYPE, 5)
        .add_int(PLOG_TOK_UUID, 0x10000 + 258) /* low 16 bits */
        .add_int(PLOG_TOK_DATA_TYPE, PLOG_DT_TEXT)
        .add_int(PLOG_TOK_TAG, 0x107) /* low 8 bits */
        .add_text(PLOG_TOK_START_TIME, "01/02/03-04:05:00")
        .add_text(PLOG_TOK_END_TIME, "01/02/03-04:05:10");
    s = call([&] { return plog_print_info(filters.data()); });
    EXPECT_EQ(s.rc, 0);
    EXPECT_EQ(s.out, text_out(kT, "tagged"));

    /* A 300-character start text is cut to the buffer; its form still parses. */
    ParamBlock longer;
    // The 17 characters of the time and 283 of filling make 300. The start is inclusive: "tagged"
    // lies exactly on it and is shown, "early" is ten seconds before it and is not.
    longer.add_int(PLOG_TOK_FILE_TYPE, 5)
        .add_text(PLOG_TOK_START_TIME, std::string(kTText) + std::string(283, 'x'));
    s = call([&] { return plog_print_info(longer.data()); });
    EXPECT_EQ(s.rc, 0);
    EXPECT_EQ(s.out, text_out(kT + 10, "late") + text_out(kT, "tagged"));

    ParamBlock long_end;
    // Here cutting does not help: digits without slashes or colons do not form a time, however
    // many are kept.
    long_end.add_int(PLOG_TOK_FILE_TYPE, 5).add_text(PLOG_TOK_END_TIME, std::string(300, '9'));
    s = call([&] { return plog_print_info(long_end.data()); });
    EXPECT_EQ(s.rc, -1);
    EXPECT_EQ(s.out, "End time string is wrong. The correct format is mm/dd/yy-HH:MM:SS\n");
}

TEST_F(EntryPoints, PrintInfoFailures)
{
    Shown s = call([] { return plog_print_info(nullptr); });
    EXPECT_EQ(s.rc, -1);
    EXPECT_EQ(s.out, "KILN Parameter information NULL\n");

    ParamBlock no_type;
    // Without a file type token the type stays 0, which this entry point looks up like any other
    // number instead of taking it as every file type.
    no_type.add_int(PLOG_TOK_UUID, 258);
    s = call([&] { return plog_print_info(no_type.data()); });
    EXPECT_EQ(s.rc, -1) << "file type 0 has no registry row";
    EXPECT_EQ(s.out, "");

    ParamBlock missing;
    missing.add_int(PLOG_TOK_FILE_TYPE, 5);
    // The output is left unchecked, only the return code counts.
    s = call([&] { return plog_print_info(missing.data()); });
    EXPECT_EQ(s.rc, -1) << "no plog.log in the store";
}

// Calls the banner function directly, without a store: it works from the name, module and file
// type it is given.
TEST(Banners, Supervisor)
{
    struct Case {
        const char *name;
        uint16_t file_type;
        std::string line;
    };
    // For stats_client.log the file type picks the line: 10 gives cpu-hog, 11 interrupt-stats and
    // 12 nothing. "plog" without its ending is accepted, but "plog.log.old" is not, so a matching
    // beginning is not enough. An unknown name still prints both rules and returns 0.
    for (const Case &c : {
             Case{"tarn.log", 1, "Module: 4 system-health\n"},
             Case{"", 1, "Module: 4 system-health\n"},
             Case{"reglog.log", 11, "Module: 4 registor-log\n"},
             Case{"temperature_history.log", 6, "Module: 4 environmental-history- sensor error\n"},
             Case{"cardcl.log", 12, "Module: 4 card client log\n"},
             Case{"stats_client.log", 10, "Module: 4 cpu-hog\n"},
             Case{"stats_client.log", 11, "Module: 4 interrupt-stats\n"},
             Case{"stats_client.log", 12, ""},
             Case{"explog_sup.log", 1, "Module: 4 exception-log \n"},
             Case{"dev_log_sup.log", 4, "Module: 4 error-stats \n"},
             Case{"plog.log", 5, "Module: 4 misc \n"},
             Case{"plog", 88, "Module: 4 misc \n"},
             Case{"mem_mon.log", 10, "Module: 4 mem-leak  \n"},
             Case{"card_boot_history.log", 87, "Module: 4 card-boot-history\n"},
             Case{"card_first_power_on.log", 86, "Module: 4 card-first-power-on\n"},
             Case{"exception.log", 1, "Module: 4 exception-log\n"},
             Case{"ctr_stats.log", 34, "Module: 4 counter-stats\n"},
             Case{"slowport.log", 96, ""},
             Case{"plog.log.old", 5, ""},
         }) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.file_type));
        // Starts at -1 so that the check for 0 proves the call has set it.
        int rc = -1;
        const std::string out =
            capture_stdout([&] { rc = plog_sup_mod_info(c.name, 4, c.file_type); });
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(out, sup_banner(c.line));
    }
    // A null name prints nothing at all, not even the rules, and still counts as success.
    EXPECT_EQ(capture_stdout([] { EXPECT_EQ(plog_sup_mod_info(nullptr, 4, 5), 0); }), "");
}

TEST(Banners, LineCard)
{
    // The first fourteen have a line of their own. The other six, among them 0 and 500 from
    // outside the range 1 to 128, must give an empty box and still return 0.
    for (uint16_t ft : {1, 4, 5, 6, 8, 9, 10, 11, 34, 85, 86, 87, 96, 97, 0, 2, 61, 98, 128, 500}) {
        SCOPED_TRACE(ft);
        int rc = -1;
        const std::string out = capture_stdout([&] { rc = plog_lc_mod_info(3, ft); });
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(out, lc_banner_of(ft));
    }
    // The module number is printed as signed, so -7 stays -7 and does not turn into a large
    // positive number.
    EXPECT_EQ(capture_stdout([] { plog_lc_mod_info(-7, 97); }), lc_banner("Module: -7 txwait\n"));
}

} // namespace
