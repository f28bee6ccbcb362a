/* The plog tool's own forms over the sample store, run as a program: the
   short-iso and json lines (golden, in a pinned zone and in UTC; the json
   parsed back), the merged timeline, the newest N, the text filter, the time
   window, one copied file, the offline statistics, and every failure with
   its message stream and exit status. */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/program.h"

namespace
{

namespace fs = std::filesystem;

using plog::test::SplitRun;

/* Central European time: +01:00 in November, so every hour differs from UTC. */
const std::string kZone = "TZ=CET-1CEST,M3.5.0,M10.5.0/3";

// Fixture for the whole suite. One sample store is made once and read by all tests, so its state
// is static; a test that needs a broken or renamed file works on a copy in its own folder under
// root_ and leaves store_ as it was. The expected texts, times and counts below are those of that
// sample, so a change to what "plog sample" writes has to be followed here.
class PlogForms : public ::testing::Test
{
  protected:
    // Runs once before the first test. A failure here is only recorded: either early return or a
    // non-zero status leaves ready_ false, and SetUp then fails every test with a message.
    static void SetUpTestSuite()
    {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/plog-forms-test-XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            return;
        // Both paths have to be set before the call of plog below, because plog builds the socket
        // folder from root_.
        root_ = tmpl;
        store_ = root_ + "/store";
        const SplitRun r = plog({"sample", "--store", store_});
        ready_ = r.status == 0;
    }
    // A fatal failure in SetUp keeps the test body from running, so no test goes on to compare
    // output against a store that was not made.
    void SetUp() override { ASSERT_TRUE(ready_) << "plog sample failed"; }
    static void TearDownTestSuite()
    {
        // The error_code overload reports a failed removal in ec instead of throwing out of the
        // teardown; the result is ignored on purpose of cleanup only.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    /* plog with args, the zone pinned and a socket folder of the test's. */
    static SplitRun plog(std::vector<std::string> args, std::vector<std::string> env = {})
    {
        // args is taken by value, so the program name goes into a copy and the tables of cases can
        // still print their own arguments afterwards.
        args.insert(args.begin(), PLOG_BIN);
        // The defaults go in front and the caller's entries after them. Tests that pass their own
        // RTQ_SOCKET_DIR expect messages naming that folder, so for a name given twice the later
        // entry has to win; keep this order.
        env.insert(env.begin(), {kZone, "LD_LIBRARY_PATH=" + std::string(PLOG_LIB_DIR),
                                 "RTQ_SOCKET_DIR=" + root_ + "/rtq"});
        return plog::test::run_split(args, env);
    }
    static SplitRun show(std::vector<std::string> args)
    {
        // The store is always named first. A test that adds --store to args therefore gives it
        // twice, which the table of refused options uses, and a test of --file has to call plog
        // directly.
        args.insert(args.begin(), {"show", "--store", store_});
        return plog(args);
    }

    static std::vector<std::string> lines(const std::string &text)
    {
        // getline drops the newline and makes no extra element for a final one: "a\nb\n" gives two
        // lines, an empty text none. A last line without a newline still counts, so the size is
        // the number of lines printed.
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);)
            out.push_back(l);
        return out;
    }
    static std::vector<nlohmann::json> parse_lines(const std::string &text)
    {
        std::vector<nlohmann::json> out;
        // Every line has to be a complete JSON value by itself. parse throws on anything else, an
        // empty line included, and the exception fails the test.
        for (const auto &l : lines(text))
            out.push_back(nlohmann::json::parse(l));
        return out;
    }

    // GoogleTest builds a new fixture object for each test, so only static members carry the store
    // from SetUpTestSuite to the tests.
    static std::string root_;
    static std::string store_;
    static bool ready_;
};

std::string PlogForms::root_;
std::string PlogForms::store_;
bool PlogForms::ready_ = false;

// How short-iso words the two entries of uuid 249 with data type 1025. Their payload is not text:
// the json form gives it as hex, and the tests that collect texts from json would see "<hex>" in
// their place.
const std::string kSysSrvc1 = "Component sysmgr Cmd 3 Flags 11 Error Code -5";
const std::string kSysSrvc2 = "Component cfgmgr Cmd 9 Flags 0 Error Code 12";

TEST_F(PlogForms, ShortIsoGoldenInThePinnedZoneAndInUtc)
{
    SplitRun r = show({"--type", "5", "-o", "short-iso"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The whole output is compared, so this fixes the order (oldest first), six digits of fraction
    // even when they are zero, the offset written as +01:00 and the newline after the last entry.
    EXPECT_EQ(r.out,
              "2023-11-14T23:13:20.000000+01:00 plog.log uuid=258 type=1024 tag=0: sample: "
              "supervisor services started\n"
              "2023-11-14T23:14:20.000250+01:00 plog.log uuid=253 type=1024 tag=0: sample: fan "
              "tray 1 speed normal\n"
              "2023-11-14T23:15:20.000000+01:00 plog.log uuid=249 type=1025 tag=0: " +
                  kSysSrvc1 +
                  "\n"
                  "2023-11-14T23:15:50.000000+01:00 plog.log uuid=249 type=1025 tag=0: " +
                  kSysSrvc2 +
                  "\n"
                  "2023-11-14T23:16:20.000000+01:00 plog.log uuid=258 type=1024 tag=0: sample: "
                  "configuration saved\n");

    r = show({"--type", "5", "-o", "short-iso", "--utc"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The same five instants one hour lower on the clock, 23:13:20+01:00 being 22:13:20Z. UTC is
    // written as Z and not as +00:00.
    EXPECT_EQ(r.out,
              "2023-11-14T22:13:20.000000Z plog.log uuid=258 type=1024 tag=0: sample: supervisor "
              "services started\n"
              "2023-11-14T22:14:20.000250Z plog.log uuid=253 type=1024 tag=0: sample: fan tray 1 "
              "speed normal\n"
              "2023-11-14T22:15:20.000000Z plog.log uuid=249 type=1025 tag=0: " +
                  kSysSrvc1 +
                  "\n"
                  "2023-11-14T22:15:50.000000Z plog.log uuid=249 type=1025 tag=0: " +
                  kSysSrvc2 +
                  "\n"
                  "2023-11-14T22:16:20.000000Z plog.log uuid=258 type=1024 tag=0: sample: "
                  "configuration saved\n");
}

TEST_F(PlogForms, ShellFormIsTheLibrarysInTheZoneAskedForWithAFinalNewline)
{
    const std::string local = show({"--type", "5", "--uuid", "258"}).out;
    const std::string utc = show({"--type", "5", "--uuid", "258", "--utc"}).out;
    const std::string tail = "\n\nTue Nov 14 %s 2023 \nsample: supervisor services started\n";
    // The form has a blank line before the date, a space after the year and the message on a line
    // of its own. find is used because the library's output holds other text around this entry.
    EXPECT_NE(local.find("\n\nTue Nov 14 23:13:20 2023 \nsample: supervisor services started\n"),
              std::string::npos)
        << local;
    EXPECT_NE(utc.find("\n\nTue Nov 14 22:13:20 2023 \nsample: supervisor services started\n"),
              std::string::npos)
        << utc;
    EXPECT_EQ(local.back(), '\n');
    /* A window in ISO form reaches the library as the switch's form: only
       the entry at 22:16:20 UTC is on or after 22:16:00 UTC. */
    const SplitRun r = show({"--type", "5", "--uuid", "258", "--since", "2023-11-14T22:16:00Z"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The Z in --since settles only how the bound is read. Without --utc the entry is still
    // printed in the pinned zone, so 22:16:20 UTC appears as 23:16:20.
    EXPECT_NE(r.out.find("23:16:20 2023 \nsample: configuration saved\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("supervisor services started"), std::string::npos) << r.out;
}

TEST_F(PlogForms, JsonParsesBackWithEveryField)
{
    const SplitRun r = show({"--type", "5", "-o", "json", "--utc"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto objs = parse_lines(r.out);
    // An assertion that stops the test, since objs is indexed below. Five objects match the five
    // lines of the short-iso golden.
    ASSERT_EQ(objs.size(), 5u);
    // The second entry of the file, the fan tray one, is examined because its microseconds are not
    // zero: a form that dropped or misplaced the fraction would pass on the others.
    const nlohmann::json first = objs[1];
    EXPECT_EQ(first["file_type"], 5);
    EXPECT_EQ(first["file"], "plog.log");
    EXPECT_EQ(first["uuid"], 253);
    EXPECT_EQ(first["data_type"], 1024);
    EXPECT_EQ(first["tag"], 0);
    // The file's first entry is at 1700000000, which is 22:13:20 UTC; this one is 60 seconds
    // later. sec and usec are plain numbers, and time joins them with usec padded to six digits,
    // so 250 becomes .000250.
    EXPECT_EQ(first["sec"], 1700000060);
    EXPECT_EQ(first["usec"], 250);
    EXPECT_EQ(first["time"], "2023-11-14T22:14:20.000250Z");
    EXPECT_EQ(first["text"], "sample: fan tray 1 speed normal");
    // text and hex exclude each other: a text entry has no hex, and the entry checked next has no
    // text.
    EXPECT_FALSE(first.contains("hex"));
    EXPECT_TRUE(first["offset"].is_number_unsigned());
    /* A non-text payload comes whole, as hex. */
    EXPECT_FALSE(objs[2].contains("text"));
    const std::string hex = objs[2]["hex"];
    // Two digits for each byte, so 220 digits are a payload of 110 bytes. The 12 digits compared
    // next are its first six bytes.
    EXPECT_EQ(hex.size(), 220u);
    EXPECT_EQ(hex.substr(0, 12), "7379736d6772"); /* "sysmgr" */
    /* Offsets grow oldest first in a ring that has not wrapped. */
    for (size_t i = 1; i < objs.size(); ++i)
        EXPECT_GT(objs[i]["offset"], objs[i - 1]["offset"]);
    /* The zone of the command without --utc. */
    const auto local = parse_lines(show({"--type", "5", "-o", "json"}).out);
    // The zone changes only the time string. sec stays 1700000060 in both runs, so a reader of the
    // json can sort and compare without knowing the zone.
    ASSERT_EQ(local.size(), 5u);
    EXPECT_EQ(local[1]["time"], "2023-11-14T23:14:20.000250+01:00");
    EXPECT_EQ(local[1]["sec"], 1700000060);
}

TEST_F(PlogForms, MergeIsOneTimelineAcrossFiles)
{
    const SplitRun merged = show({"--merge", "-o", "json"});
    ASSERT_EQ(merged.status, 0) << merged.err;
    const auto objs = parse_lines(merged.out);
    std::set<std::string> files;
    for (size_t i = 0; i < objs.size(); ++i) {
        files.insert(objs[i]["file"].get<std::string>());
        if (i == 0)
            continue;
        // Joins seconds and microseconds into one number, for example 1700000060 and 250 into
        // 1700000060000250, which fits easily in 64 bits. Comparing the two fields separately
        // would call a smaller usec in a later second a step back. Equal times are allowed.
        const auto t = [&](size_t k) {
            return objs[k]["sec"].get<int64_t>() * 1000000 + objs[k]["usec"].get<int64_t>();
        };
        EXPECT_LE(t(i - 1), t(i)) << "line " << i << " goes back in time";
    }
    // Without this, a merge that read a single file would pass the order check as well.
    EXPECT_GE(files.size(), 8u);
    /* The same entries as the file-by-file show, the kernel logs and the
       transceiver log among them. */
    const auto by_file = parse_lines(show({"-o", "json"}).out);
    // Only the number of entries is compared, since the file-by-file output has another order. It
    // shows that the merge neither drops an entry nor prints one twice overall.
    EXPECT_EQ(objs.size(), by_file.size());
    EXPECT_EQ(files.count("kernel.log"), 1u);
    EXPECT_EQ(files.count("transceiver.log"), 1u);

    /* Newest first, and the newest N of the timeline. */
    const SplitRun r = show({"--merge", "--utc", "-r", "-n", "5"});
    EXPECT_EQ(r.status, 0) << r.err;
    // -n picks the five newest of the merged timeline and -r only turns the printing round, so the
    // times fall from 22:28:20 to 22:20:00. --merge with no -o prints short-iso lines, and the
    // padding inside the last message is kept as stored.
    EXPECT_EQ(r.out,
              "2023-11-14T22:28:20.000000Z transceiver.log uuid=0 type=0 tag=0: transceiver "
              "removed, module 1 port 3: SAMPLEOPTICS SFP-8G-SW serial XS0001\n"
              "2023-11-14T22:25:00.000000Z transceiver.log uuid=0 type=0 tag=0: transceiver "
              "inserted, module 1 ports 9-12: SAMPLEOPTICS SFP-8G-SW serial XS0002\n"
              "2023-11-14T22:21:40.000000Z transceiver.log uuid=0 type=0 tag=0: transceiver "
              "inserted, module 1 port 3: SAMPLEOPTICS SFP-8G-SW serial XS0001\n"
              "2023-11-14T22:20:10.000000Z err_stats.log uuid=1130 type=1024 tag=0: err-stats: "
              "crc errors 4 on fc1/2\n"
              "2023-11-14T22:20:00.000000Z err_stats.log uuid=74 type=1024 tag=0: IPS1/1       "
              "      |TCP_RETRANS_RATE_XCD_THRESH        |12         |3        |\n");
}

TEST_F(PlogForms, NewestGrepAndTimeWindowSelect)
{
    struct Case {
        // Only the selecting options; the loop adds the json form and show adds the store.
        std::vector<std::string> args;
        std::vector<std::string> texts; /* in the order printed */
    };
    // The first row shows that -n counts after the filters: the two newest entries of the file are
    // a uuid 249 one and "configuration saved", yet with --uuid 258 the older "supervisor services
    // started" is returned. The bounds take in an entry exactly on them: the first lies at
    // 22:13:20 UTC, and a local --since of 23:13:21, one second later, drops it. An empty
    // selection is a success. "-1h" after --until is a value and not an option, and lies far after
    // the sample's times.
    const std::vector<Case> cases = {
        {{"--type", "5", "-n", "2", "--uuid", "258"},
         {"sample: supervisor services started", "sample: configuration saved"}},
        {{"--type", "5", "-n", "1"}, {"sample: configuration saved"}},
        {{"--merge", "--grep", "fan|saved"},
         {"sample: fan tray 1 speed normal", "sample: configuration saved"}},
        /* ISO with a zone, the switch's form in local time, whole seconds
           and both ends included */
        {{"--type", "5", "--uuid", "258", "--since", "2023-11-14T22:13:20Z", "--until",
          "11/14/23-23:16:20"},
         {"sample: supervisor services started", "sample: configuration saved"}},
        {{"--type", "5", "--uuid", "258", "--since", "2023-11-14 23:13:21"},
         {"sample: configuration saved"}},
        {{"--type", "5", "--until", "2023-11-14T22:13:20+00:00"},
         {"sample: supervisor services started"}},
        {{"--type", "5", "--since", "now"}, {}},
        {{"--type", "5", "--until", "-1h", "-n", "1", "--tag", "0", "--data-type", "1024"},
         {"sample: configuration saved"}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", "json"});
        const SplitRun r = show(args);
        std::string what;
        for (const auto &a : c.args)
            what += a + " ";
        EXPECT_EQ(r.status, 0) << what << r.err;
        std::vector<std::string> got;
        // An entry without text is given a placeholder instead of being skipped, so one that was
        // selected wrongly shows up in the comparison.
        for (const auto &o : parse_lines(r.out))
            got.push_back(o.value("text", std::string("<hex>")));
        // Comparing the vectors checks the order and the number of entries along with their texts.
        EXPECT_EQ(got, c.texts) << what;
    }
}

TEST_F(PlogForms, OneCopiedFileByNameOrType)
{
    const std::string copy_dir = root_ + "/copy";
    fs::create_directories(copy_dir);
    fs::copy_file(store_ + "/plog.log", copy_dir + "/plog.log",
                  fs::copy_options::overwrite_existing);
    // The same bytes under a name that tells nothing of the type, so that the tool has to look at
    // the entries.
    fs::copy_file(store_ + "/plog.log", copy_dir + "/from-the-switch.bin",
                  fs::copy_options::overwrite_existing);
    // Each short-iso line carries the file's name, so this equality holds only for the copy that
    // is still called plog.log.
    const std::string golden = show({"--type", "5", "-o", "short-iso"}).out;
    SplitRun r = plog({"show", "--file", copy_dir + "/plog.log"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, golden) << "--file chooses short-iso";
    /* A renamed copy: its entries' components name its type. */
    r = plog({"show", "--file", copy_dir + "/from-the-switch.bin", "--utc"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("from-the-switch.bin uuid=258 type=1024 tag=0: sample: supervisor"),
              std::string::npos)
        << r.out;
    /* One that nothing tells: a ring without an entry of a registered
       component. */
    {
        // The unnamed stream is destroyed at the end of this statement, which closes the file, so
        // its 64 bytes are written before plog opens it.
        std::ofstream(copy_dir + "/noise.bin") << std::string(64, 'x');
        r = plog({"show", "--file", copy_dir + "/noise.bin"});
        // A type that cannot be worked out is answered like a wrong command line, with status 2
        // and a pointer to the help. Status 1 is for files and stores that could not be read.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "plog show: neither the name of '" + copy_dir +
                             "/noise.bin' nor its entries tell its file type; give it with "
                             "--type\nRun \"plog show --help\" for the options.\n");
    }
    r = plog({"show", "--type=5", "--file=" + copy_dir + "/from-the-switch.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Skips the time stamp, the first word of the line, and compares the second: 19 characters of
    // file name and the space after it. The copy's own name is shown even when --type is given.
    EXPECT_EQ(r.out.substr(r.out.find(' ') + 1, 20), "from-the-switch.bin ");
}

TEST_F(PlogForms, RepeatedFiltersMeanAnyAndASingleOptionTwiceIsRefused)
{
    // Reduces the output to the set of file names, so order and the number of entries in a file
    // play no part. The status is checked with EXPECT because an ASSERT cannot be used in a lambda
    // that returns a value.
    const auto files_of = [&](std::vector<std::string> args) {
        std::set<std::string> files;
        args.insert(args.end(), {"-o", "json"});
        const SplitRun r = show(args);
        EXPECT_EQ(r.status, 0) << r.err;
        for (const auto &o : parse_lines(r.out))
            files.insert(o["file"].get<std::string>());
        return files;
    };
    // Two values of one filter widen the selection: an entry of either type passes. The same pair
    // is then asked for by name, with and without the .log ending.
    EXPECT_EQ(files_of({"--type", "25", "--type", "3"}),
              (std::set<std::string>{"platform.log", "brik.log"}));
    EXPECT_EQ(files_of({"--type", "platform", "--type=brik.log"}),
              (std::set<std::string>{"platform.log", "brik.log"}));
    // Two entries of uuid 258 and one of uuid 253 make three; requiring both values at once would
    // give none.
    EXPECT_EQ(
        lines(show({"--type", "5", "--uuid", "258", "--uuid", "253", "-o", "json"}).out).size(),
        3u);
    /* -n alone keeps 10, "all" every one. */
    const size_t total = lines(show({"--merge"}).out).size();
    // With ten entries or fewer, the default of -n could not be told from printing everything.
    ASSERT_GT(total, 10u);
    EXPECT_EQ(lines(show({"--merge", "-n"}).out).size(), 10u);
    EXPECT_EQ(lines(show({"--merge", "-n", "all"}).out).size(), total);
    EXPECT_EQ(lines(show({"--merge", "-n", "3"}).out).size(), 3u);
    EXPECT_EQ(lines(show({"--merge", "--lines=2"}).out).size(), 2u);

    // Each row is refused with status 2 before anything is printed. In the first row the --store
    // is the second one, after the one show puts in. An option with two names counts as one, so
    // --start after --since is a repetition, and -o is reported by its long name. Some refusals
    // belong to a form: several --uuid values are accepted with json above but not with -o shell,
    // and neither is a time with a fraction.
    const struct {
        std::vector<std::string> args;
        std::string err_start;
    } refused[] = {
        {{"--store", store_}, "plog show: --store given more than once\n"},
        {{"--type", "5", "-o", "json", "-o", "json"}, "plog show: --output given more than once\n"},
        {{"--type", "5", "--since", "today", "--start", "today"},
         "plog show: --since/--start given more than once\n"},
        {{"--type", "5", "--until", "now", "--end", "now"},
         "plog show: --until/--end given more than once\n"},
        {{"--type", "5", "-p", "err", "-p", "3"}, "plog show: --priority given more than once\n"},
        {{"--type", "nosuch"}, "plog show: --type needs a file type 1..128 or the name of a"},
        {{"--type", "5", "--uuid", "1", "--uuid", "2", "-o", "shell"},
         "plog show: the shell form takes one --uuid"},
        {{"--type", "5", "-p", "fatal"}, "plog show: -p takes a priority"},
        {{"--type", "5", "-p", "warning..bogus"}, "plog show: -p takes a priority"},
        {{"--type", "5", "--color=sometimes"}, "plog show: --color takes auto, always or never"},
        {{"--type", "5", "--grep", "x", "--case-sensitive=maybe"},
         "plog show: --case-sensitive takes yes or no"},
        {{"--type", "5", "--case-sensitive"}, "plog show: --case-sensitive applies to --grep"},
        {{"--type", "5", "--since", "@1700000000.5", "-o", "shell"},
         "plog show: the shell form takes whole seconds"},
        {{"--sup", "--lc"}, "plog show: --sup and --lc exclude each other\n"},
    };
    for (const auto &c : refused) {
        const SplitRun r = show(c.args);
        EXPECT_EQ(r.status, 2) << c.args.back() << r.err;
        EXPECT_EQ(r.out, "");
        // rfind with position 0 can match only at the start, so this means "begins with". The rest
        // of the message, such as the pointer to the help, is left open.
        EXPECT_EQ(r.err.rfind(c.err_start, 0), 0u) << r.err;
    }
    /* Commands other than show refuse a repeated option too. */
    const SplitRun v = plog({"verify", "--store", store_, "--store", store_});
    EXPECT_EQ(v.status, 2);
    EXPECT_EQ(v.err, "plog verify: --store given more than once\nRun \"plog verify --help\" for "
                     "the options.\n");
}

TEST_F(PlogForms, GrepHasSmartCaseAndTimesKeepTheirFraction)
{
    // Searches the whole store, so a result equal to fan also shows that no entry of another file
    // matched.
    const auto texts = [&](std::vector<std::string> args) {
        args.insert(args.end(), {"--merge", "-o", "json"});
        const SplitRun r = show(args);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> got;
        for (const auto &o : parse_lines(r.out))
            got.push_back(o.value("text", std::string("<hex>")));
        return got;
    };
    const std::vector<std::string> fan = {"sample: fan tray 1 speed normal"};
    // The stored text is in lower case. A pattern without capitals would match in any case, but
    // one capital is enough to make the match exact, so neither this pattern nor "Fan tray" finds
    // anything until --case-sensitive=no overrules it.
    EXPECT_EQ(texts({"--grep", "FAN TRAY"}), std::vector<std::string>{})
        << "an upper-case letter makes the match case-sensitive";
    EXPECT_EQ(texts({"--grep", "Fan tray"}), std::vector<std::string>{});
    EXPECT_EQ(texts({"--grep", "FAN TRAY", "--case-sensitive=no"}), fan);
    EXPECT_EQ(texts({"-g", "fan\\stray"}), fan) << "an escape is no upper-case letter";
    // The option without a value means yes. It is followed by --merge from the lambda, which has
    // to stay an option and not be taken as the value.
    EXPECT_EQ(texts({"--grep", "fan\\S*", "--case-sensitive"}), fan);
    // Printed lines begin with a time or a brace, so ^ can match here only if the pattern is
    // applied to the message alone.
    EXPECT_EQ(texts({"--grep", "^sample: fan"}), fan) << "anchored at the message";

    /* The fan entry lies at 22:14:20.000250 UTC: a fraction moves the edge. */
    EXPECT_EQ(texts({"--grep", "fan", "--since", "@1700000060.00025"}), fan);
    // .00025 means 250 microseconds, exactly the entry's time, and a bound includes its own
    // instant. One microsecond more, .000251, leaves the entry before the window.
    EXPECT_EQ(texts({"--grep", "fan", "--since", "@1700000060.000251"}),
              std::vector<std::string>{});
    EXPECT_EQ(texts({"--grep", "fan", "--until", "2023-11-14T22:14:20.00025Z"}), fan);
    // The mirror of the --since pair: 249 microseconds end the window one microsecond before the
    // entry.
    EXPECT_EQ(texts({"--grep", "fan", "--until", "2023-11-14T22:14:20.000249Z"}),
              std::vector<std::string>{});
    // With no fraction, --until reaches to the end of the second named, so 22:14:20 still covers
    // an entry at .000250. The next check names the second before and finds nothing.
    EXPECT_EQ(texts({"--grep", "fan", "--until", "2023-11-14T22:14:20Z"}), fan)
        << "a whole second includes all of it";
    EXPECT_EQ(texts({"--grep", "fan", "--until", "@1700000059"}), std::vector<std::string>{});
}

TEST_F(PlogForms, EveryShowTellsOfAnUnreadableOrRefusedFileByItsStatus)
{
    const std::string copy = root_ + "/unreadable";
    fs::remove_all(copy);
    // Without the recursive option fs::copy takes the files directly in the folder. The removal
    // before it makes sure that no old file or folder is in the way.
    fs::copy(store_, copy);
    fs::remove(copy + "/platform.log");
    // A folder under the file's name cannot be read as a log by any user, root included, so this
    // case does not depend on permissions.
    fs::create_directories(copy + "/platform.log");
    fs::resize_file(copy + "/brik.log", 30); /* too small to be a ring */

    struct Case {
        std::vector<std::string> args;
        std::string shown; /* a text of another file, still shown */
    };
    // The default shell form, the merged timeline and json each have to report the two bad files
    // and still show the good ones.
    const std::vector<Case> cases = {
        {{"show", "--store", copy}, "sample: configuration saved"},
        {{"show", "--store", copy, "--merge"}, "sample: configuration saved"},
        {{"show", "--store", copy, "-o", "json"}, "sample: configuration saved"},
    };
    for (const auto &c : cases) {
        SplitRun r = plog(c.args);
        // Status 1 says that part of the store could not be shown, although the rest was printed.
        // A script can tell this from success even with -q, which silences the messages but not
        // the status, as the second run checks.
        EXPECT_EQ(r.status, 1) << c.args.back();
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << c.args.back();
        EXPECT_NE(r.err.find("plog show: " + copy +
                             "/platform.log: unreadable: not a regular file (a directory)\n"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("plog show: " + copy +
                             "/brik.log: refused: file of 30 bytes is too "
                             "small\n"),
                  std::string::npos)
            << r.err;
        std::vector<std::string> quiet = c.args;
        quiet.push_back("-q");
        r = plog(quiet);
        EXPECT_EQ(r.status, 1) << "quiet, and still the status";
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(PlogForms, ACopiedFileInEveryCommand)
{
    const std::string dir = root_ + "/copies";
    const std::string tmp = root_ + "/tmp";
    fs::create_directories(dir);
    fs::create_directories(tmp);
    fs::copy_file(store_ + "/platform.log", dir + "/from-slot-3.bin",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(store_ + "/kernel.log", dir + "/kernel.log",
                  fs::copy_options::overwrite_existing);
    /* The shell form of a renamed copy is the library's show of its type. */
    const SplitRun want = show({"--type", "25"});
    ASSERT_EQ(want.status, 0);
    // TMPDIR points at a folder that starts empty, so anything the tool leaves behind after
    // showing the copy is seen by the is_empty check.
    SplitRun r =
        plog({"show", "-o", "shell", "--file", dir + "/from-slot-3.bin"}, {"TMPDIR=" + tmp});
    EXPECT_EQ(r.status, 0) << r.err;
    // The output equals that of the store's own platform.log, so the shell form must not let the
    // copy's name through.
    EXPECT_EQ(r.out, want.out);
    EXPECT_TRUE(fs::is_empty(tmp)) << "the tool's folder for the copy is left behind";
    // The entries are those of a type 25 file, but --type 5 overrules what they say. The output
    // then holds none of their text, and the status is still 0.
    r = plog({"show", "-o", "shell", "--file", dir + "/from-slot-3.bin", "--type", "5"});
    EXPECT_EQ(r.status, 0) << "a type given holds, whatever the entries say";
    EXPECT_EQ(r.out.find("power supply"), std::string::npos) << r.out;

    r = plog({"verify", "--file", dir + "/from-slot-3.bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, dir + "/from-slot-3.bin (type  25)  sound, 2 entries\n");
    // verify puts the state of each file, a missing one too, on standard output as its report;
    // only the status tells of the failure.
    r = plog({"verify", "--file", dir + "/missing.log", "--type", "platform"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, dir + "/missing.log (type  25)  unreadable: No such file or directory\n");

    const auto stat_lines = lines(plog({"stat", "--file", dir + "/from-slot-3.bin", "--utc"}).out);
    ASSERT_GE(stat_lines.size(), 2u);
    EXPECT_EQ(stat_lines[1].substr(0, 40), "from-slot-3.bin              25        2");

    r = plog({"klog", "--file", dir + "/kernel.log"}, {"TMPDIR=" + tmp});
    EXPECT_EQ(r.status, 0) << r.err;
    // klog over the single copy has to print exactly what it prints for the store the copy came
    // from.
    EXPECT_EQ(r.out, plog({"klog", "--store", store_}).out);
    EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(PlogForms, StatCountsTheStoreOffline)
{
    const SplitRun r = plog({"stat", "--store", store_, "--utc", "--uuid", "258"});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto l = lines(r.out);
    // The least there can be: a heading and a row for the files, a heading and a row for the
    // components. The checks below count from the end because the number of file rows is not fixed
    // here.
    ASSERT_GE(l.size(), 4u) << r.out;
    EXPECT_EQ(l[0], "file                       type  entries      bytes       size        max  "
                    "oldest                            newest");
    // The uuid narrows entries and bytes but not size. Each entry takes a 20-byte header and its
    // payload, a text one byte more than its characters: 20 + 36 + 20 + 28 = 104. The file has a
    // 20-byte header of its own, and with the fan entry (20 + 32) and two payloads of 110 bytes
    // the size is 20 + 104 + 52 + 260 = 436.
    EXPECT_NE(std::find(l.begin(), l.end(),
                        "plog.log                      5        2        104        436     "
                        "524288  2023-11-14T22:13:20.000000Z       2023-11-14T22:16:20.000000Z"),
              l.end())
        << r.out;
    EXPECT_EQ(l[l.size() - 2], "component  entries      bytes");
    // The same 2 entries and 104 bytes as in the plog.log row, because the component's total over
    // the whole store lies in that file.
    EXPECT_EQ(l.back(), "258              2        104");
    /* Without --uuid every component of every file. */
    const auto all = lines(plog({"stat", "--store", store_}).out);
    EXPECT_NE(std::find(all.begin(), all.end(), "298              8        910"), all.end());
}

TEST_F(PlogForms, FailuresSayWhatToDo)
{
    const std::string plain = root_ + "/plain-file";
    std::ofstream(plain) << "not a store\n";
    const std::string empty = root_ + "/empty";
    fs::create_directories(empty);
    const std::string no_such = root_ + "/no/such/dir";
    // Deliberately never created. The rows for log, stat and report-exception point the tool at
    // it, and the check after the loop makes sure that none of them made the folder.
    const std::string no_rtq = root_ + "/no-rtq";

    struct Row {
        std::vector<std::string> args;
        std::vector<std::string> env;
        int status;
        std::string err; /* exact standard error */
    };
    const std::string forms =
        "mm/dd/yy-HH:MM:SS (the switch's form), YYYY-MM-DD[THH:MM[:SS[.ffffff]]][Z|+HH:MM],\n"
        "HH:MM[:SS[.ffffff]] (today), @EPOCH[.ffffff] (seconds since 1970, UTC), now, today,\n"
        "yesterday, tomorrow, an offset from now such as -1h, -30min, +2d, or \"N UNIT ago\"\n"
        "such as \"1 hour ago\" (units us, ms, s, min, h, d, w, also spelt out); without a\n"
        "zone a time is local (UTC with --utc); a fraction beyond microseconds is refused\n";
    // Two kinds of failure are kept apart: status 1 when the command line is good but a store,
    // file or socket folder cannot be used, and 2 when the command line itself is refused. A row
    // with an empty err leaves the wording open, and the loop then asks only for some message.
    const std::vector<Row> rows = {
        {{"show", "--store", no_such},
         {},
         1,
         "plog show: cannot read the store " + no_such + ": No such file or directory\n"},
        {{"show", "--store", plain, "-o", "json"},
         {},
         1,
         "plog show: cannot read the store " + plain + ": Not a directory\n"},
        {{"show", "--store", empty},
         {},
         1,
         "plog show: the store " + empty + " holds no log file\n"},
        {{"verify", "--store", no_such},
         {},
         1,
         "plog verify: cannot read the store " + no_such + ": No such file or directory\n"},
        {{"klog", "--store", no_such},
         {},
         1,
         "plog klog: cannot read the store " + no_such + ": No such file or directory\n"},
        {{"stat", "--store", plain},
         {},
         1,
         "plog stat: cannot read the store " + plain + ": Not a directory\n"},
        {{"klog", "--store", store_, "--type", "22"},
         {},
         1,
         "plog klog: " + store_ + "/kernel_big.log: No such file or directory\n"},
        {{"show", "--store", store_, "--type", "5", "--start", "yesterdy"},
         {},
         2,
         "plog show: --start 'yesterdy' is not a time; accepted forms:\n" + forms},
        {{"klog", "--store", store_, "--until", "11/14/23 22:13"},
         {},
         2,
         "plog klog: --until '11/14/23 22:13' is not a time; accepted forms:\n" + forms},
        {{"show", "--store", store_, "--since", "2023-11-15", "--until", "2023-11-14"},
         {},
         2,
         "plog show: the start time lies after the end time\n"
         "Run \"plog show --help\" for the options.\n"},
        {{"show", "--store", store_, "-o", "shell", "--merge"},
         {},
         2,
         "plog show: --merge, -n, -p, --grep, -f and -r need a form other than -o shell\n"
         "Run \"plog show --help\" for the options.\n"},
        {{"show", "--store", store_, "-f", "-r"},
         {},
         2,
         "plog show: -f and -r exclude each other\n"
         "Run \"plog show --help\" for the options.\n"},
        {{"show", "--store", store_, "--grep", "("}, {}, 2, ""},
        {{"show", "--store"},
         {},
         2,
         "plog show: --store needs a value\nRun \"plog show --help\" for the options.\n"},
        {{"show", "--s", "x"},
         {},
         2,
         "plog show: option '--s' is ambiguous: --store, --since, --start, --sup\n"
         "Run \"plog show --help\" for the options.\n"},
        {{"show", "--bogus=1"},
         {},
         2,
         "plog show: unknown option '--bogus=1'\nRun \"plog show --help\" for the options.\n"},
        {{"log", "fan", "tray"},
         {"RTQ_SOCKET_DIR=" + no_rtq},
         1,
         "plog log: the socket folder " + no_rtq +
             " does not exist, so plogd is not listening there (start plogd, or set "
             "RTQ_SOCKET_DIR to the folder of the plogd meant)\n"},
        {{"stat"},
         {"RTQ_SOCKET_DIR=" + no_rtq},
         1,
         "plog stat: the socket folder " + no_rtq +
             " does not exist, so plogd is not listening there (start plogd, or set "
             "RTQ_SOCKET_DIR to the folder of the plogd meant)\n"},
        {{"report-exception", "--plog"},
         {"RTQ_SOCKET_DIR=" + no_rtq},
         1,
         "plog report-exception: the socket folder " + no_rtq +
             " does not exist, so plogd is not listening there (start plogd, or set "
             "RTQ_SOCKET_DIR to the folder of the plogd meant)\n"},
    };
    for (const auto &row : rows) {
        // The row's environment follows the defaults, so its RTQ_SOCKET_DIR replaces the
        // fixture's.
        const SplitRun r = plog(row.args, row.env);
        std::string what;
        for (const auto &a : row.args)
            what += a + " ";
        EXPECT_EQ(r.status, row.status) << what << r.err;
        // Holds for every row: a failure leaves standard output empty, so a reader in a pipe never
        // takes a message for log data.
        EXPECT_EQ(r.out, "") << what;
        if (!row.err.empty())
            EXPECT_EQ(r.err, row.err) << what;
        else
            EXPECT_NE(r.err, "") << what;
    }
    EXPECT_FALSE(fs::exists(no_rtq)) << "a client created the socket folder";

    /* No file at all is no damage (a new switch's store), but is noted. */
    const SplitRun none = plog({"verify", "--store", empty});
    // show fails with status 1 on this same folder, as a row above expects. verify instead lists
    // the known files as absent and succeeds, with a note on standard error.
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_NE(none.out.find("platform.log               (type  25)  absent\n"), std::string::npos);
    EXPECT_EQ(none.out.find("sound"), std::string::npos) << none.out;
    EXPECT_EQ(none.err, "plog verify: note: the store " + empty + " holds no log file\n");
}

TEST_F(PlogForms, NoDaemonListeningIsSaidSo)
{
    /* The folder exists, nobody has bound the daemon's address in it. */
    const std::string rtq = root_ + "/rtq-empty";
    // The folder has to exist: a missing one is reported with another message, checked in the test
    // before this one.
    fs::create_directories(rtq);
    const SplitRun r = plog({"stat"}, {"RTQ_SOCKET_DIR=" + rtq});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Failed to send request to plog daemon: 2\n");
    EXPECT_EQ(r.err, "plog stat: no answer through the socket folder " + rtq +
                         ": plogd is not listening (no fe000000.1016 there)\n");
    // A store is named, yet --expand still needs the daemon, so the command fails in the same way
    // as stat.
    const SplitRun expand = plog({"show", "--store", store_, "--type", "85", "--expand", "1", "2"},
                                 {"RTQ_SOCKET_DIR=" + rtq});
    EXPECT_EQ(expand.status, 1);
    EXPECT_EQ(expand.err, "plog show: no answer through the socket folder " + rtq +
                              ": plogd is not listening (no fe000000.1016 there)\n");
    const SplitRun log = plog({"log", "x"}, {"RTQ_SOCKET_DIR=" + rtq});
    EXPECT_EQ(log.status, 1);
    EXPECT_NE(log.err.find("plog log: no answer through the socket folder " + rtq +
                           ": plogd is not listening (no fe000000.1016 there)\n"),
              std::string::npos)
        << log.err;
}

TEST_F(PlogForms, DamagedAndUnreadableFilesAreNamed)
{
    const std::string copy = root_ + "/damaged";
    fs::remove_all(copy);
    fs::copy(store_, copy);
    /* brik.log: a header that fails its seal after the first entry; plog.log:
       a folder where the file should be. */
    {
        // Opened for reading and writing together so that the file is not truncated. The block
        // closes the stream, and with it writes the changed byte, before plog reads the copy.
        std::fstream f(copy + "/brik.log", std::ios::in | std::ios::out | std::ios::binary);
        unsigned char len[2] = {};
        // Skips the 20-byte file header and goes to offset 4 of the first entry's header, where
        // the payload length is stored in two bytes, high byte first.
        f.seekg(20 + 4);
        f.read(reinterpret_cast<char *>(len), 2);
        // Past the file header, the first entry's header and its payload lies the second header,
        // and 2 bytes into it the data type. With length bytes 0x00 and 0x1d the length is 29 and
        // the write lands at 20 + 20 + 29 + 2 = 71. The first entry stays whole, which the checks
        // on the shown text rely on. The seek is also what allows a write after a read on the same
        // stream.
        f.seekp(20 + 20 + (len[0] << 8 | len[1]) + 2); /* the second header's data type */
        f.put('\x55');
    }
    fs::remove(copy + "/plog.log");
    fs::create_directories(copy + "/plog.log");

    SplitRun r = plog({"verify", "--store", copy});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("plog.log                   (type   5)  unreadable: not a regular file "
                         "(a directory)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("brik.log                   (type   3)  DAMAGED"), std::string::npos)
        << r.out;

    r = plog({"show", "--store", copy, "--merge", "--utc"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("plog show: " + copy +
                         "/plog.log: unreadable: not a regular file (a directory)\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("plog show: " + copy + "/brik.log: damaged: "), std::string::npos)
        << r.err;
    /* The rest of the store is still shown, the damaged file up to its damage. */
    EXPECT_NE(r.out.find("brik.log uuid=298 type=1024 tag=0: brik: board self-test passed\n"),
              std::string::npos)
        << r.out;
    // This text must not appear: reading the ring stops at the broken header, and nothing after it
    // is shown.
    EXPECT_EQ(r.out.find("port group 2 ready"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("platform: power supply 2 absent\n"), std::string::npos);
}

TEST_F(PlogForms, UnreadableStoreFolderAndFile)
{
    /* Root reads a folder of mode 000: as root, the tool runs as nobody. */
    std::vector<std::string> as_user;
    if (geteuid() == 0) {
        if (access("/usr/bin/setpriv", X_OK) != 0)
            GTEST_SKIP() << "root, and no setpriv to drop to another user";
        // The supplementary groups are dropped as well, so that none of root's groups can still
        // open the locked paths.
        as_user = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
        // mkdtemp makes the folder with mode 0700. 0711 lets the other user pass through to paths
        // it knows without being able to list the folder.
        chmod(root_.c_str(), 0711);
    }
    auto run_as = [&](std::vector<std::string> args) {
        // The program name goes in first and the setpriv words in front of it, giving "setpriv ...
        // plog args". When not root, as_user is empty and the second insert adds nothing. plog()
        // does not fit here because it puts the program first.
        args.insert(args.begin(), PLOG_BIN);
        args.insert(args.begin(), as_user.begin(), as_user.end());
        return plog::test::run_split(args, {"LD_LIBRARY_PATH=" + std::string(PLOG_LIB_DIR)});
    };
    // Shows that the chosen user can run the tool and reach the store, so the refusals below come
    // from the modes set here and not from the way there.
    ASSERT_EQ(run_as({"verify", "--store", store_}).status, 0) << "the sample is readable";

    const std::string locked = root_ + "/locked";
    fs::create_directories(locked);
    chmod(locked.c_str(), 0);
    const SplitRun r = run_as({"show", "--store", locked});
    // Given back at once, before any check, so that the teardown can open and remove the folder
    // when it does not run as root.
    chmod(locked.c_str(), 0700);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "plog show: cannot read the store " + locked + ": Permission denied\n");

    const std::string copy = root_ + "/one-locked-file";
    fs::remove_all(copy);
    fs::copy(store_, copy);
    // The folder itself stays open to all, so only platform.log is refused and the rest of the
    // store can still be read.
    chmod(copy.c_str(), 0755);
    chmod((copy + "/platform.log").c_str(), 0);
    const SplitRun v = run_as({"verify", "--store", copy});
    EXPECT_EQ(v.status, 1);
    EXPECT_NE(v.out.find("platform.log               (type  25)  unreadable: Permission denied\n"),
              std::string::npos)
        << v.out;
    const SplitRun s = run_as({"show", "--store", copy, "--merge"});
    EXPECT_EQ(s.status, 1);
    // The whole of standard error is compared, so the locked file is reported once and no other
    // file is complained of.
    EXPECT_EQ(s.err, "plog show: " + copy + "/platform.log: unreadable: Permission denied\n");
}

TEST_F(PlogForms, OptionsHelpAndVersionOfEveryCommand)
{
    for (const char *cmd : {"show", "klog", "verify", "stat", "log", "board-error",
                            "report-exception", "report-recover", "sample", "types", "html"}) {
        SplitRun r = plog({cmd, "--version"});
        EXPECT_EQ(r.status, 0) << cmd;
        // The literals around PLOG_VERSION are joined at compile time, so the macro has to be
        // defined as a quoted string.
        EXPECT_EQ(r.out, "plog " PLOG_VERSION "\n") << cmd;
        /* --version is the one spelling, at the top as in every command. */
        r = plog({cmd, "-V"});
        EXPECT_EQ(r.status, 2) << cmd;
        EXPECT_EQ(r.out, "") << cmd;
        r = plog({cmd, "--help"});
        EXPECT_EQ(r.status, 0) << cmd;
        // The usage line has to stand at the very start of the help and name the command asked
        // for.
        EXPECT_EQ(r.out.rfind(std::string("usage: plog ") + cmd, 0), 0u) << r.out;
        EXPECT_NE(r.out.find("  -h, --help"), std::string::npos) << cmd;
        EXPECT_NE(r.out.find("      --version"), std::string::npos) << cmd;
    }
    SplitRun top = plog({"--version"});
    EXPECT_EQ(top.status, 0);
    EXPECT_EQ(top.out, "plog " PLOG_VERSION "\n");
    top = plog({"-V"});
    EXPECT_EQ(top.status, 2);
    EXPECT_EQ(top.out, "");
    EXPECT_EQ(top.err, "plog: unknown option '-V'\nRun \"plog --help\" for the options.\n");
    top = plog({"frobnicate"});
    EXPECT_EQ(top.status, 2);
    EXPECT_EQ(top.err,
              "plog: unknown command 'frobnicate'\nRun \"plog --help\" for the commands.\n");
    /* "--opt=value" and "--" */
    SplitRun r = show({"--type=5", "-o", "short-iso", "-n1", "--"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The number may be joined to the short option, as in -n1, and a closing -- with nothing after
    // it is accepted.
    EXPECT_EQ(lines(r.out).size(), 1u);
    r = show({"--type", "5", "--", "-n", "1"});
    EXPECT_EQ(r.status, 2) << "words after -- are operands, and show takes none";
}

} // namespace
