/* The decoded forms of plog show over a store holding one entry of every
   kind, run as a program in a pinned zone: golden lines of every kind in
   every form, the JSON parsed back, and the export read back by the journal's
   own tools (systemd-journal-remote writes a journal file from it, journalctl
   reads, filters and shows it). */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plugins/brik_cli/brik_cli_layout.h"
#include "records/plog_record.h"
#include "tests/support/fixture.h"
#include "tests/support/program.h"
#include "tools/common/plog_payloads.h"

namespace plog::test
{
namespace
{

namespace fs = std::filesystem;

// A zone written out as a rule needs no zone files on the machine. The sign in CET-1 is reversed
// by POSIX: it means one hour east of UTC, so the November times below print as +01:00.
const std::string kZone = "TZ=CET-1CEST,M3.5.0,M10.5.0/3";
constexpr uint32_t T = 1700000000; /* 2023-11-14 23:13:20 +01:00 */

using plog::image::entry_of;

// The verbose test prints these values in decimal, so 0x4707 comes back there as 18183 and T - 5
// as 1699999995.
Bytes link_flap()
{
    image::ExceptionFields ex;
    ex.ex_id = 0x4707;
    ex.code_a = 0x12;
    ex.code_b = 0x5;
    ex.severity = 3;
    ex.text = "link flap on port 3";
    ex.ports = {3};
    ex.instances = {1};
    ex.sec = T - 5;
    return image::exception_payload(ex);
}

// Two lower-case digits a byte, high half first, in the order of the bytes: 0xde gives "de". The
// hex fields of the program are compared with this.
std::string hex(const Bytes &b)
{
    std::string out;
    for (const uint8_t c : b) {
        out += "0123456789abcdef"[c >> 4];
        out += "0123456789abcdef"[c & 15];
    }
    return out;
}

/* One entry of every kind, a second apart, in the files they live in. */
void write_every_kind(const TempStore &s)
{
    // The times run from T to T + 10 without a gap or a repeat, so the merged order is fixed.
    // kMessages, both lists of heads and the JSON expectations follow that order by index: an
    // entry added or moved here must be added or moved in each of them.
    s.write("exception.log", ring_of(0x1000, {entry_of(80, PLOG_DT_EXCEPTION, link_flap(), T, 7, 8),
                                              entry_of(80, rec::kRecoverDataType,
                                                       image::recover_payload({3}), T + 1, 0, 8)})
                                 .bytes());
    // The flags 0x11 print as "Flags 11", in hex without a prefix, and the two data bytes appear
    // in JSON as "01ff".
    s.write("plog.log",
            ring_of(0x1000,
                    {entry_of(249, PLOG_DT_SYS_SRVC,
                              image::sys_srvc_payload("sysmgr", 3, 0x11, -5, {1, 0xff}), T + 2)})
                .bytes());
    // The first text ends in a line end, which the message drops and the JSON text keeps. The
    // second has one in the middle, which the one-line forms must escape as \x0a so that an entry
    // stays one line.
    s.write("platform.log",
            ring_of(0x1000, {text_entry(551, "fan tray 2 removed\n", T + 3, 0, PLOG_DT_TEXT, 9),
                             text_entry(551, "two\nlines", T + 4, 0, PLOG_DT_TEXT, 9)})
                .bytes());
    // Bytes with no decoded form of their own: the message shows their number and their hex, and
    // JSON calls the kind raw.
    s.write("brik.log",
            ring_of(0x1000, {entry_of(298, 1030, Bytes{0xde, 0xad, 0x00, 0x01}, T + 5)}).bytes());
    // The record carries T - 100, but its line is headed 23:13:26, which is T + 6: lines are dated
    // by the entry, not by what the payload says.
    s.write(
        "card_boot_history.log",
        ring_of(0x1000,
                {entry_of(298, PLOG_DT_TEXT,
                          image::bytes_of(brik_boot_rec_make(27, 0, T - 100, 0, "9.2(1)")), T + 6)})
            .bytes());
    s.write(
        "card_first_power_on.log",
        ring_of(0x1000, {entry_of(298, PLOG_DT_TEXT,
                                  image::bytes_of(brik_power_on_rec_make(27, 0, T - 1000)), T + 7)})
            .bytes());
    s.write("memory.log",
            ring_of(0x1000,
                    {entry_of(298, PLOG_DT_TEXT,
                              image::bytes_of(brik_mem_rec_make("SAMPLEMEM", "M0001", 16)), T + 8)})
                .bytes());
    /* A kernel entry lying across its ring end. */
    KlogRing k(200);
    // Starting at 170 in a ring of 200 leaves 30 bytes before the end, so the entry continues at
    // the front and the reader has to join the two pieces.
    k.start_at(170);
    // The <4> is the kernel's level prefix: it becomes priority 4 and is left out of the message,
    // while the JSON text keeps it.
    k.append(text_entry(0, "<4>eth0: link down", T + 9));
    s.write("kernel.log", k.bytes());
    Hwlog hw(1, 4, BRIK_XCVR_REC_SIZE);
    // The heads show uuid, type and tag of this entry as 0. Its ports 9 to 12 are what the
    // port_last check and the journal filter on 12 look for.
    hw.fill(0, {{T + 10, image::bytes_of(brik_xcvr_data_make(1, 9, 12, BRIK_XCVR_INSERT, "OPTICS",
                                                             "SFP-8G", "XS0002"))}});
    s.write("transceiver.log", hw.bytes());
}

// Each test writes a store of its own, so none depends on what another left behind.
class DecodedForms : public ::testing::Test
{
  protected:
    void SetUp() override { write_every_kind(store_); }

    // Puts the common arguments and variables in front of the caller's. As the later of two
    // settings for one name holds, a test can override the zone through env. The socket directory
    // is the store's own, which keeps the run apart from a live transport.
    SplitRun show(std::vector<std::string> args, std::vector<std::string> env = {})
    {
        args.insert(args.begin(), {PLOG_BIN, "show", "--store", store_.dir(), "--merge"});
        env.insert(env.begin(), {kZone, "RTQ_SOCKET_DIR=" + store_.socket_dir()});
        return run_split(args, env);
    }

    TempStore store_;
};

// Has to stand before kMessages: namespace-scope objects of one file are initialised in the order
// of their definitions, and kMessages builds strings from this one.
const std::string kChassis = plog_get_chassis_id_string(27);

/* The message of each entry, oldest first, as cat prints it. */
const std::vector<std::string> kMessages = {
    "link flap on port 3",
    "recovered on ports 3",
    "Component sysmgr Cmd 3 Flags 11 Error Code -5",
    "fan tray 2 removed",
    "two\\x0alines",
    "[4 bytes] dead0001",
    "card in slot 1 (" + kChassis + ") up, software 9.2(1)",
    "first power-on of the card in slot 1 (" + kChassis + ")",
    "memory module SAMPLEMEM serial M0001, 16 GB",
    "eth0: link down",
    "transceiver inserted, module 1 ports 9-12: OPTICS SFP-8G serial XS0002",
};

// The line end after the last line yields no extra empty entry, while blank lines in between are
// kept.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

TEST_F(DecodedForms, OneLineFormsOfEveryKind)
{
    const std::vector<std::string> iso_heads = {
        "2023-11-14T23:13:20.000007+01:00 exception.log uuid=80 type=1028 tag=8: ",
        "2023-11-14T23:13:21.000000+01:00 exception.log uuid=80 type=1029 tag=8: ",
        "2023-11-14T23:13:22.000000+01:00 plog.log uuid=249 type=1025 tag=0: ",
        "2023-11-14T23:13:23.000000+01:00 platform.log uuid=551 type=1024 tag=9: ",
        "2023-11-14T23:13:24.000000+01:00 platform.log uuid=551 type=1024 tag=9: ",
        "2023-11-14T23:13:25.000000+01:00 brik.log uuid=298 type=1030 tag=0: ",
        "2023-11-14T23:13:26.000000+01:00 card_boot_history.log uuid=298 type=1024 tag=0: ",
        "2023-11-14T23:13:27.000000+01:00 card_first_power_on.log uuid=298 type=1024 tag=0: ",
        "2023-11-14T23:13:28.000000+01:00 memory.log uuid=298 type=1024 tag=0: ",
        "2023-11-14T23:13:29.000000+01:00 kernel.log uuid=0 type=1024 tag=0: ",
        "2023-11-14T23:13:30.000000+01:00 transceiver.log uuid=0 type=0 tag=0: ",
    };
    // The short form drops ".log", puts the uuid in brackets and leaves out type and tag.
    const std::vector<std::string> short_heads = {
        "Nov 14 23:13:20 exception[80]: ",
        "Nov 14 23:13:21 exception[80]: ",
        "Nov 14 23:13:22 plog[249]: ",
        "Nov 14 23:13:23 platform[551]: ",
        "Nov 14 23:13:24 platform[551]: ",
        "Nov 14 23:13:25 brik[298]: ",
        "Nov 14 23:13:26 card_boot_history[298]: ",
        "Nov 14 23:13:27 card_first_power_on[298]: ",
        "Nov 14 23:13:28 memory[298]: ",
        "Nov 14 23:13:29 kernel[0]: ",
        "Nov 14 23:13:30 transceiver[0]: ",
    };
    struct Form {
        const char *name;
        const std::vector<std::string> *heads;
    };
    // A null heads pointer stands for cat, which prints the message alone. The whole output is
    // compared at once, so an extra line or a changed order fails as well.
    for (const Form f :
         {Form{"short-iso", &iso_heads}, Form{"short", &short_heads}, Form{"cat", nullptr}}) {
        SCOPED_TRACE(f.name);
        const SplitRun r = show({"-o", f.name});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::string want;
        for (size_t i = 0; i < kMessages.size(); ++i)
            want += (f.heads != nullptr ? (*f.heads)[i] : "") + kMessages[i] + "\n";
        EXPECT_EQ(r.out, want);
    }
    /* UTC on request. */
    const SplitRun utc = show({"-o", "short", "--utc", "-n", "1"});
    // The option wins over the pinned zone, so the hour is 22 instead of 23, and -n 1 keeps the
    // newest entry, not the oldest.
    EXPECT_EQ(utc.out, "Nov 14 22:13:30 transceiver[0]: " + kMessages.back() + "\n");
}

TEST(MergedForms, EqualTimesKeepTheFilesOrderAndAFileOutOfOrderIsSortedToo)
{
    /* plog.log is read before platform.log: at equal times its entries come
       first, and each file's own in their order. */
    struct Case {
        const char *what;
        std::vector<uint32_t> platform_times; /* of p1, p2, p3 */
        const char *want;
    };
    // In the second case p2 at 40 stands before p3 at 20 in the file. A merge that compared only
    // the next entry of each file would hold p3 back behind p2 and give p1 g1 g2 p2 p3. The
    // expected order needs platform.log sorted first: 10, 20, 40 against 20, 30, with g1 before p3
    // at the tie.
    const Case cases[] = {
        {"each file in time order", {10, 20, 20}, "p1 g1 p2 p3 g2 "},
        {"platform.log out of order", {10, 40, 20}, "p1 g1 p3 g2 p2 "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempStore store;
        store.write(
            "plog.log",
            ring_of(0x1000, {text_entry(249, "g1", 20), text_entry(249, "g2", 30)}).bytes());
        std::vector<image::Entry> p;
        // The names follow the position in the file, not the time, so the output shows how entries
        // were moved.
        for (size_t i = 0; i < 3; ++i)
            p.push_back(text_entry(551, "p" + std::to_string(i + 1), c.platform_times[i]));
        store.write("platform.log", ring_of(0x1000, p).bytes());
        const SplitRun r =
            run_split({PLOG_BIN, "show", "--store", store.dir(), "--merge", "-o", "cat"},
                      {"TZ=UTC", "RTQ_SOCKET_DIR=" + store.socket_dir()});
        EXPECT_EQ(r.status, 0) << r.err;
        std::string got;
        for (const auto &l : lines_of(r.out))
            got += l + " ";
        EXPECT_EQ(got, c.want);
    }
}

TEST_F(DecodedForms, VerboseListsEveryField)
{
    // Type 1 is the file type, not the data type, so both entries of exception.log are listed.
    const SplitRun r = show({"-o", "verbose", "--type", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string hex_ex = hex(link_flap());
    // Fields that link_flap() does not set, such as ex_word and ex_byte, come from the payload
    // builder: a change of its values shows up here.
    EXPECT_EQ(r.out, "2023-11-14T23:13:20.000007+01:00 exception.log offset 20\n"
                     "    file_type=1\n    uuid=80\n    data_type=1028\n    tag=8\n"
                     "    sec=1700000000\n    usec=7\n    kind=exception\n    priority=4\n"
                     "    message=link flap on port 3\n    ex_id=18183\n    ex_code=0xC1205321\n"
                     "    severity=3\n    code_a=18\n    code_b=5\n    code_c=3\n    code_d=33\n"
                     "    ex_word=51966\n    ex_byte=7\n    ports=3\n    instances=1\n"
                     "    dest_flags=1\n    raised_sec=1699999995\n    raised_usec=0\n"
                     "    text=link flap on port 3\n    hex=" +
                         hex_ex +
                         "\n\n"
                         "2023-11-14T23:13:21.000000+01:00 exception.log offset 272\n"
                         "    file_type=1\n    uuid=80\n    data_type=1029\n    tag=8\n"
                         "    sec=1700000001\n    usec=0\n    kind=recovery\n    priority=5\n"
                         "    message=recovered on ports 3\n    ports=3\n    dest_flags=1\n"
                         "    hex=" +
                         hex(image::recover_payload({3})) + "\n\n");
}

TEST_F(DecodedForms, JsonOfEveryKindParsesBack)
{
    const SplitRun r = show({"-o", "json"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<nlohmann::json> objs;
    for (const auto &l : lines_of(r.out))
        objs.push_back(nlohmann::json::parse(l));
    ASSERT_EQ(objs.size(), kMessages.size());
    struct Want {
        const char *kind;
        int priority;
    };
    // Text entries have priority 6 except the kernel's, whose prefix sets 4.
    const Want want[] = {{"exception", 4}, {"recovery", 5},      {"system_service", 3},
                         {"text", 6},      {"text", 6},          {"raw", 6},
                         {"card_boot", 6}, {"card_power_on", 6}, {"memory", 6},
                         {"text", 4},      {"transceiver", 5}};
    for (size_t i = 0; i < objs.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(objs[i]["kind"], want[i].kind);
        EXPECT_EQ(objs[i]["priority"], want[i].priority);
        // An entry has no hex exactly when its kind is text. The kind is tested besides the member
        // because the exception also has a text: for it the left side is false, and hex is
        // present.
        EXPECT_EQ(objs[i].contains("text") && want[i].kind == std::string("text"),
                  !objs[i].contains("hex"));
    }
    EXPECT_EQ(objs[0]["ex_code"], "0xC1205321");
    EXPECT_EQ(objs[0]["ports"], "3");
    EXPECT_EQ(objs[0]["raised_sec"], T - 5);
    EXPECT_EQ(objs[2]["error_code"], -5);
    EXPECT_EQ(objs[2]["data"], "01ff");
    EXPECT_EQ(objs[3]["text"], "fan tray 2 removed\n") << "the text whole, the message without "
                                                          "its line end";
    EXPECT_EQ(objs[4]["message"], "two\nlines");
    EXPECT_EQ(objs[5]["hex"], "dead0001");
    EXPECT_EQ(objs[6]["chassis"], kChassis);
    EXPECT_EQ(objs[8]["size_gb"], 16);
    EXPECT_EQ(objs[9]["text"], "<4>eth0: link down") << "joined across the ring end";
    EXPECT_EQ(objs[10]["port_last"], 12);

    /* json-pretty is the same objects, one member a line. */
    const SplitRun pretty = show({"-o", "json-pretty"});
    ASSERT_EQ(pretty.status, 0) << pretty.err;
    std::istringstream in(pretty.out);
    for (const auto &o : objs) {
        // Extraction stops at the end of one object, so the objects are read one after another
        // although each spans many lines.
        nlohmann::json p;
        in >> p;
        EXPECT_EQ(p, o);
    }
    // Parsed objects compare equal whatever their layout and member order, so the indentation and
    // the order of the first members are checked on the raw text.
    EXPECT_NE(pretty.out.find("{\n  \"file_type\": 1,\n  \"file\": \"exception.log\",\n"),
              std::string::npos);
}

/* The journal's own tools, as installed by the test command; a message
   says when they are not. */
std::string journal_remote()
{
    // The tool lies in either folder depending on the distribution. When neither has it the result
    // is empty and the export test is skipped, not failed.
    for (const char *p :
         {"/lib/systemd/systemd-journal-remote", "/usr/lib/systemd/systemd-journal-remote"})
        if (access(p, X_OK) == 0)
            return p;
    return {};
}

TEST_F(DecodedForms, ExportIsReadByTheJournal)
{
    const std::string remote = journal_remote();
    if (remote.empty() || access("/usr/bin/journalctl", X_OK) != 0)
        GTEST_SKIP() << "systemd-journal-remote and journalctl are not installed "
                        "(Debian: systemd-journal-remote)";
    // Both files go beside the store's folder, so that show does not find its own output among the
    // files it reads.
    const std::string exported = store_.dir() + "/../export.txt";
    const std::string journal = store_.dir() + "/../out.journal";
    // The && runs the journal tool only if show succeeded, so the status covers both steps.
    const ProgramRun w = run_program(
        shell_quoted(PLOG_BIN) + " show --store " + shell_quoted(store_.dir()) +
        " --merge -o export > " + shell_quoted(exported) + " && " + shell_quoted(remote) + " -o " +
        shell_quoted(journal) + " - < " + shell_quoted(exported) + " 2>&1");
    ASSERT_EQ(w.status, 0) << w.out;
    // The zone here is UTC, so the hours are one less than in the other forms. args is not quoted,
    // which lets a caller pass several words.
    auto journalctl = [&](const std::string &args) {
        return run_program("TZ=UTC journalctl --no-pager --file " + shell_quoted(journal) + " " +
                           args + " 2>&1");
    };
    /* Every entry, in order, with its message. */
    const ProgramRun all = journalctl("-o cat");
    EXPECT_EQ(all.status, 0) << all.out;
    std::string want;
    // The export carries the real line break, so the journal prints this message on two lines
    // where plog's own cat form escapes it.
    for (const auto &m : kMessages)
        want += (m == "two\\x0alines" ? std::string("two\nlines") : m) + "\n";
    EXPECT_EQ(all.out, want);
    /* Filters by priority and by file. */
    EXPECT_EQ(journalctl("PRIORITY=4 -o cat").out, "link flap on port 3\neth0: link down\n");
    EXPECT_EQ(journalctl("PLOG_FILE=exception.log -o cat").out,
              "link flap on port 3\nrecovered on ports 3\n");
    // Matches on different fields must all hold, so this also shows that the fields of a kind can
    // be searched.
    EXPECT_EQ(journalctl("PLOG_KIND=transceiver PLOG_PORT_LAST=12 -o cat").out,
              kMessages.back() + "\n");
    /* The time, the identifier and the fields of a kind. */
    EXPECT_EQ(journalctl("SYSLOG_IDENTIFIER=exception -n 1 -o short-iso").out,
              "2023-11-14T22:13:21+0000 exception: recovered on ports 3\n");
    const ProgramRun ex = journalctl("PLOG_KIND=exception -o json");
    ASSERT_EQ(ex.status, 0) << ex.out;
    // Parsing the whole output as one object works because the store holds a single exception; a
    // second line would make it throw.
    const auto j = nlohmann::json::parse(ex.out);
    // The journal counts in microseconds: 1700000000 seconds and 7 microseconds. It gives its
    // values as strings, hence "3" and "80" where plog's own JSON has numbers.
    EXPECT_EQ(j["__REALTIME_TIMESTAMP"], "1700000000000007");
    EXPECT_EQ(j["PLOG_EX_CODE"], "0xC1205321");
    EXPECT_EQ(j["PLOG_SEVERITY"], "3");
    EXPECT_EQ(j["PLOG_UUID"], "80");
    EXPECT_EQ(j["PLOG_TEXT"], "link flap on port 3");
    // 464 digits are 232 payload bytes. The verbose offsets 20 and 272 are 252 apart, which leaves
    // 20 bytes for the rest of the entry.
    EXPECT_EQ(j["PLOG_HEX"].get<std::string>().size(), 464u);
}

} // namespace
} // namespace plog::test
