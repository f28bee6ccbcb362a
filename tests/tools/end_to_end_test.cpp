/* Report, store and show through real processes: plogd on a temporary store,
   the plog front end reporting and showing, and the library's reporting
   calls streaming into the daemon while shows read the files it writes. */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/plog_platform.h"
#include "platform/plog_rtq.h"
#include "plog_err_msg.h"
#include "store/plog_store.h"
#include "tests/support/program.h"
#include "tests/tools/plogd_harness.h"
#include "tools/common/plog_image.h"

/* The corrupt-file notice goes out from inside the show driver, which opens
   the file again at once. The test build wraps the transport's send so that
   a test can play a daemon that wins that race: the send returns only after
   the daemon has handled the notice. */
extern "C" int __real_rtq_send(int handle, const rtq_addr_t *dst, uint32_t opcode,
                               const void *payload, uint32_t len, rtq_desc_t *request,
                               uint32_t flags, const uint32_t *opts);

namespace
{

using namespace plog::test;

std::atomic<bool> g_wait_after_notice{false};

} // namespace

extern "C" int __wrap_rtq_send(int handle, const rtq_addr_t *dst, uint32_t opcode,
                               const void *payload, uint32_t len, rtq_desc_t *request,
                               uint32_t flags, const uint32_t *opts)
{
    const int rc = __real_rtq_send(handle, dst, opcode, payload, len, request, flags, opts);
    if (rc == 0 && opcode == PLOG_OPC_CORRUPT_FILE && g_wait_after_notice.load()) {
        /* The daemon takes its messages in order: an answer to a later
           request means the notice has been handled. */
        PlogdClient waiter;
        (void)waiter.stats();
    }
    return rc;
}

namespace
{

/* Runs plog with the arguments; standard error joins standard output when
   asked, else it is dropped. */
ProgramRun plog_run(const std::vector<std::string> &args, bool with_stderr = false)
{
    std::string cmd = shell_quoted(PLOG_BIN);
    for (const std::string &a : args)
        cmd += " " + shell_quoted(a);
    return run_program(cmd + (with_stderr ? " 2>&1" : " 2>/dev/null"));
}

/* A bound handle for the library's reporting calls. */
int report_handle()
{
    return rtq_bind(plog::kRtqKindReport, plog::kRtqEphemeralSap, plog::kRtqBindParams,
                    plog::kRtqNameReport);
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        v.push_back(line);
    return v;
}

size_t occurrences(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

/* The verify line of one file, without its padding. */
std::string verify_line(const std::string &out, const std::string &file_name)
{
    for (const std::string &line : lines_of(out))
        if (line.rfind(file_name + " ", 0) == 0)
            return line.substr(line.find(')') + 1);
    return "(no line for " + file_name + ")";
}

/* A platform line whose text tells its own length and fill, so that a
   show can tell a whole line from a torn one. */
std::string numbered_line(const char *what, uint32_t seq, size_t fill)
{
    char head[48];
    std::snprintf(head, sizeof head, "%s %06u %05zu ", what, seq, fill);
    return head + std::string(fill, static_cast<char>('a' + seq % 26));
}

/* The sequence number of a whole numbered line, or -1 for a torn one. */
long parse_numbered_line(const std::string &what, const std::string &line)
{
    unsigned seq = 0;
    size_t fill = 0;
    if (std::sscanf(line.c_str() + what.size(), " %6u %5zu ", &seq, &fill) != 2)
        return -1;
    return line == numbered_line(what.c_str(), seq, fill) ? static_cast<long>(seq) : -1;
}

/* The numbered lines a show printed, in its order, as parse_numbered_line
   reads them. */
std::vector<long> numbered_lines_shown(const std::string &what, const std::string &out)
{
    std::vector<long> shown;
    for (const std::string &line : lines_of(out))
        if (line.rfind(what + " ", 0) == 0)
            shown.push_back(parse_numbered_line(what, line));
    return shown;
}

class EndToEnd : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        /* The library finds the plug-ins beside it through its run path,
           which a sanitizer's dlopen wrapper hides; name the directory. */
        setenv("LD_LIBRARY_PATH", PLOG_LIB_DIR, 1);
    }
    void TearDown() override { unsetenv("LD_LIBRARY_PATH"); }

    ProgramRun show(std::vector<std::string> args, bool with_stderr = false)
    {
        args.insert(args.begin(), {"show", "--store", store_.dir()});
        return plog_run(args, with_stderr);
    }
    ProgramRun verify() { return plog_run({"verify", "--store", store_.dir()}); }

    TempStore store_;
};

TEST_F(EndToEnd, ReportedThroughTheToolsAndShownFromTheFiles)
{
    PlogdProcess daemon(store_, {"--log-others"});
    ASSERT_TRUE(daemon.start()) << daemon.log();

    const ProgramRun exc = plog_run({"report-exception",
                                     "--id",
                                     "0x4711",
                                     "--code-a",
                                     "0x12",
                                     "--code-b",
                                     "3",
                                     "--code-c",
                                     "1",
                                     "--code-d",
                                     "0x20",
                                     "--severity",
                                     "3",
                                     "--ports",
                                     "1-4,8",
                                     "--insts",
                                     "2",
                                     "--text",
                                     "link down on port group 1",
                                     "--plog",
                                     "--sup",
                                     "--fwd"},
                                    true);
    EXPECT_EQ(exc.status, 0) << exc.out;
    EXPECT_EQ(exc.out, "");
    EXPECT_EQ(plog_run({"report-recover", "--ports", "1-4,8", "--plog", "--fwd"}).status, 0);
    EXPECT_EQ(plog_run({"board-error", "--uuid", "101", "--file-type", "7", "--kind", "hw",
                        "--insts", "0-2", "--ports", "5", "sensor", "read", "failed"})
                  .status,
              0);
    EXPECT_EQ(plog_run({"log", "fan tray 2 inserted"}).status, 0);
    EXPECT_EQ(plog_run({"log", "power supply 1 ok"}).status, 0);

    /* The statistics answer comes after everything sent before it. */
    const ProgramRun stat = plog_run({"stat", "--uuid", "80"});
    EXPECT_EQ(stat.status, 0);
    /* The recover record is stored beside the exception: 20 + 68 bytes. */
    EXPECT_EQ(stat.out, "Statistics for UUID No (80)  Number of Logs (2)Total Size used (340)\n");

    const ProgramRun exc_show = show({"--type", "1"});
    EXPECT_EQ(exc_show.status, 0) << exc_show.out;
    const std::vector<std::string> exc_lines = lines_of(exc_show.out);
    for (const char *want :
         {"Exception ID 0x00004711 Code 0xC1203120 Severity 3", "Word 0x00000000 Byte 0x00",
          "Ports: 1-4,8", "Instances: 2", "Text: link down on port group 1"})
        EXPECT_NE(std::find(exc_lines.begin(), exc_lines.end(), want), exc_lines.end())
            << want << "\n"
            << exc_show.out;
    EXPECT_EQ(occurrences(exc_show.out, "Exception entry "), 1u) << exc_show.out;
    /* Newest first: the recovery, then the exception it clears. */
    const size_t recovery = exc_show.out.find("\nRecovery entry 1, logged ");
    ASSERT_NE(recovery, std::string::npos) << exc_show.out;
    EXPECT_NE(exc_show.out.find("\nPorts: 1-4,8\n", recovery), std::string::npos);
    EXPECT_LT(recovery, exc_show.out.find("\nException entry 2, logged "));

    const ProgramRun board = show({"--type", "7"});
    EXPECT_EQ(board.status, 0);
    EXPECT_NE(board.out.find("\n[HW]Inst(s): 0-2 Port(s): 5  sensor read failed"),
              std::string::npos)
        << board.out;

    const ProgramRun platform = show({"--type", "25"});
    EXPECT_EQ(platform.status, 0);
    const size_t newer = platform.out.find("\npower supply 1 ok");
    const size_t older = platform.out.find("\nfan tray 2 inserted");
    ASSERT_NE(newer, std::string::npos) << platform.out;
    ASSERT_NE(older, std::string::npos) << platform.out;
    EXPECT_LT(newer, older) << "newest first";

    const ProgramRun checked = verify();
    EXPECT_EQ(checked.status, 0) << checked.out;
    EXPECT_EQ(verify_line(checked.out, "exception.log"), "  sound, 2 entries");
    EXPECT_EQ(verify_line(checked.out, "temperature_err.log"), "  sound, 1 entry");
    EXPECT_EQ(verify_line(checked.out, "platform.log"), "  sound, 2 entries");

    EXPECT_EQ(daemon.stop(), 0);
    const std::string log = daemon.log();
    for (const char *seen : {"node 0xFE000000 SAP 0: opcode 1173 (raw exception record), 232 bytes",
                             "node 0xFE000001 SAP 0: opcode 7013 (supervisor exception message)",
                             "node 0xFE000000 SAP 0: opcode 1174 (raw recover record), 68 bytes"})
        EXPECT_NE(log.find(seen), std::string::npos) << seen << "\n" << log;
    EXPECT_EQ(log.find("opcode 1175"), std::string::npos) << log;
}

TEST_F(EndToEnd, PlatformLogWrapsAndShowsItsNewestEntries)
{
    PlogdProcess daemon(store_);
    ASSERT_TRUE(daemon.start()) << daemon.log();
    const uint32_t capacity = max_size_of(PLOG_FT_PLATFORM);
    const int h = report_handle();
    ASSERT_GE(h, 0);
    /* The daemon's placement, replayed by the writer core: which entries a
       ring of this size keeps. */
    Ring model(capacity);
    std::mt19937 rng(11);
    uint64_t written = 0;
    uint32_t sent = 0;
    while (written < 3.5 * capacity) {
        const std::string line = numbered_line("wrap", sent, 2000 + rng() % 10000);
        ASSERT_EQ(brik_platform_log(h, "%s", line.c_str()), 0);
        ASSERT_TRUE(model.append(text_entry(551, line, 0)));
        written += line.size() + 1 + 20;
        ++sent;
    }
    rtq_unbind(h, 0);
    PlogdClient client;
    ASSERT_EQ(client.stats().size(), 20912u);

    const ProgramRun out = show({"--type", "25"});
    ASSERT_EQ(out.status, 0) << out.out.substr(0, 2000);
    const std::vector<long> shown = numbered_lines_shown("wrap", out.out);
    const size_t kept = model.state().live.size();
    ASSERT_EQ(shown.size(), kept);
    ASSERT_LT(kept, sent / 3) << "the ring has wrapped several times";
    for (size_t i = 0; i < shown.size(); ++i)
        EXPECT_EQ(shown[i], static_cast<long>(sent - 1 - i)) << "newest first, none torn";

    const ProgramRun checked = verify();
    EXPECT_EQ(checked.status, 0);
    EXPECT_EQ(verify_line(checked.out, "platform.log"),
              "  sound, " + std::to_string(kept) + " entries");
}

/* A damaged entry in the middle of platform.log: the show's open fails
   silently with the valid entries before it counted, the notice goes to the
   daemon, which keeps a copy and rewrites the ring, and the show's second
   open shows the entries that survived. */
TEST_F(EndToEnd, DamagedFileIsRepairedAfterTheNoticeAndShownOnTheSecondOpen)
{
    std::vector<Entry> entries;
    for (uint32_t i = 0; i < 6; ++i)
        entries.push_back(text_entry(551, "platform line " + std::to_string(i), 1000 + i));
    const uint32_t capacity = max_size_of(PLOG_FT_PLATFORM);
    const Ring ring = ring_of(capacity, entries);
    Bytes damaged = ring.bytes();
    flip_byte(damaged, entry_field(ring, 3, 2));

    uint16_t ft = PLOG_FT_PLATFORM, uuid = 0, dt = 0;
    uint8_t tag = 0;
    uint32_t limit = 0;
    int rc = -2;
    auto show_here = [&] {
        return capture_stdout([&] {
            rc = plog_show_file_type(nullptr, nullptr, &ft, nullptr, 1, &uuid, &dt, &tag, &limit);
        });
    };
    /* What the shows must print: that of a sound file of the survivors. */
    store_.write("platform.log", ring_of(capacity, {entries.begin(), entries.begin() + 3}).bytes());
    const std::string want = show_here();
    ASSERT_EQ(rc, 0);
    ASSERT_NE(want.find("platform line 2"), std::string::npos) << want;
    const ProgramRun sound = show({"--type", "25"}, true);
    ASSERT_EQ(sound.status, 0);

    /* Damaged behind the running daemon's back: it learns of it from the
       notice (it would rebuild a damaged file it finds at start by itself). */
    PlogdProcess daemon(store_);
    ASSERT_TRUE(daemon.start()) << daemon.log();
    store_.write("platform.log", damaged);

    /* In this process, with the send waiting for the daemon: the second open
       finds the repaired file. */
    g_wait_after_notice = true;
    const std::string out = show_here();
    g_wait_after_notice = false;
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, want);
    EXPECT_EQ(
        occurrences(daemon.log(), "corrupt-file notice for file type 25 (platform.log), 3 valid"),
        1u)
        << daemon.log();

    size_t copies = 0;
    for (const std::string &name : store_names(store_))
        if (name.rfind("platform.log.corrupt-", 0) == 0) {
            ++copies;
            EXPECT_EQ(read_file(store_.path(name)), damaged);
        }
    EXPECT_EQ(copies, 1u);

    /* A show as a process now opens the file at once; nothing more to say. */
    const ProgramRun again = show({"--type", "25"}, true);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, sound.out);
    EXPECT_EQ(verify().status, 0);
    EXPECT_EQ(daemon.stop(), 0);
    EXPECT_EQ(occurrences(daemon.log(), "corrupt-file notice for"), 1u) << daemon.log();
}

/* The files written on the switch by other means come from plogd's sample
   writer; every reader takes them. */
TEST_F(EndToEnd, SampleFilesFromTheDaemonAreSoundForEveryReader)
{
    const std::string cmd = shell_quoted(PLOGD_BIN) + " --store " + shell_quoted(store_.dir()) +
                            " --write-samples 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const ProgramRun checked = verify();
    EXPECT_EQ(checked.status, 0) << checked.out;
    for (const char *name : {"kernel.log", "card_boot_history.log", "card_first_power_on.log",
                             "transceiver.log", "memory.log", "exception.log"})
        EXPECT_EQ(verify_line(checked.out, name).rfind("  sound, ", 0), 0u) << name << "\n"
                                                                            << checked.out;
    const ProgramRun all = show({});
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(all.out.find("corrupt"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("Exception ID"), std::string::npos);
}

/* The library's reporting calls, streaming from a thread. */
void report_stream(std::atomic<bool> &stop, uint32_t seed)
{
    const int h = report_handle();
    if (h < 0)
        return;
    std::mt19937 r(seed);
    for (uint32_t seq = 0; !stop.load(); ++seq) {
        switch (r() % 3) {
        case 0: {
            plog_exception_t rec{};
            rec.ex_id = plog_be32(seq);
            rec.severity = 4;
            rec.dest_flags = plog_be32(PLOG_EXC_DEST_PLOG);
            std::snprintf(reinterpret_cast<char *>(rec.text), sizeof rec.text, "stream %u", seq);
            (void)libplog_report_exception(h, &rec);
            break;
        }
        case 1:
            (void)brik_platform_log(h, "%s", numbered_line("kill", seq, r() % 3000).c_str());
            break;
        default: {
            const std::string msg = "stream " + std::to_string(seq);
            plog_brik_err_t req{};
            req.uuid = 101;
            req.file_type = 7;
            req.kind = 0;
            req.msg = msg.c_str();
            (void)libplog_brik_err_log(h, &req);
            break;
        }
        }
    }
    rtq_unbind(h, 0);
}

TEST_F(EndToEnd, SigkillDuringAStreamOfReportsThenRestartAndVerify)
{
    PlogdProcess daemon(store_);
    std::mt19937 rng(17);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(daemon.start()) << daemon.log();
        std::atomic<bool> stop{false};
        std::thread sender(report_stream, std::ref(stop), static_cast<uint32_t>(rng()));
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 80));
        daemon.kill_hard();
        stop = true;
        sender.join();
    }
    ASSERT_TRUE(daemon.start()) << daemon.log();
    PlogdClient client;
    ASSERT_EQ(client.stats().size(), 20912u);
    const ProgramRun checked = verify();
    EXPECT_EQ(checked.status, 0) << checked.out;
    for (const char *name : {"exception.log", "temperature_err.log", "platform.log"})
        EXPECT_EQ(verify_line(checked.out, name).rfind("  sound, ", 0), 0u) << name << "\n"
                                                                            << checked.out;
    EXPECT_EQ(daemon.log().find("cannot be appended to safely"), std::string::npos) << daemon.log();
}

/* A line dropped while its sender saw success shows in "plog stat
   --counters": here plogd refuses platform.log, a symbolic link, and counts
   each line for it; the figures are the ones it logs when it stops. */
TEST_F(EndToEnd, ADroppedLineIsCountedInPlogStat)
{
    const std::string outside = store_.dir() + "/../outside.log";
    ASSERT_TRUE(plog::image::write_file(outside, {}));
    ASSERT_EQ(::symlink(outside.c_str(), store_.path("platform.log").c_str()), 0);
    PlogdProcess daemon(store_);
    ASSERT_TRUE(daemon.start()) << daemon.log();
    EXPECT_EQ(plog_run({"log", "fan tray 2 inserted"}).status, 0);
    EXPECT_EQ(plog_run({"log", "power supply 1 ok"}).status, 0);
    EXPECT_EQ(plog_run({"board-error", "--uuid", "101", "--file-type", "7", "--kind", "hw",
                        "sensor", "read", "failed"})
                  .status,
              0);

    const std::string figures =
        "entries stored 1, entries dropped 2, messages refused 0, files rebuilt 0, "
        "answers dropped 0";
    const ProgramRun counters = plog_run({"stat", "--counters"}, true);
    EXPECT_EQ(counters.status, 0) << counters.out;
    EXPECT_EQ(counters.out, "plogd: " + figures + "\n");
    /* The statistics stay the library's own lines. */
    const ProgramRun stat = plog_run({"stat", "--uuid", "101"});
    EXPECT_EQ(stat.status, 0);
    EXPECT_EQ(stat.out.rfind("Statistics for UUID No (101)", 0), 0u) << stat.out;
    EXPECT_EQ(stat.out.find("plogd:"), std::string::npos) << stat.out;

    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"stat", "--counters", "--uuid", "5"},
          {"stat", "--counters", "--store", store_.dir()}}) {
        const ProgramRun bad = plog_run(args, true);
        EXPECT_EQ(bad.status, 2) << args.back() << "\n" << bad.out;
        EXPECT_NE(bad.out.find("--counters"), std::string::npos) << bad.out;
    }

    EXPECT_EQ(daemon.stop(), 0);
    EXPECT_NE(daemon.log().find("stopped; " + figures), std::string::npos) << daemon.log();
    const ProgramRun gone = plog_run({"stat", "--counters"}, true);
    EXPECT_EQ(gone.status, 1);
    EXPECT_NE(gone.out.find("plog stat: no answer through the socket folder"), std::string::npos)
        << gone.out;
}

/* Two shows in a loop while the daemon writes platform lines as fast as it
   takes them into its 512 KiB ring. Every show must succeed and print only
   whole lines, no show may take the moving file for a damaged one (so no
   corrupt-file notice reaches the daemon), and the store must end sound and
   whole. */
TEST_F(EndToEnd, ShowsRacingTheDaemonPrintOnlyWholeEntriesAndNeverFail)
{
    PlogdProcess daemon(store_);
    ASSERT_TRUE(daemon.start()) << daemon.log();
    const uint32_t capacity = max_size_of(PLOG_FT_PLATFORM);

    std::atomic<bool> writing{true};
    std::atomic<uint32_t> sent{0};
    Ring model(capacity);
    std::thread writer([&] {
        const int h = report_handle();
        std::mt19937 r(23);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        for (uint32_t seq = 0; std::chrono::steady_clock::now() < until; ++seq) {
            const std::string line = numbered_line("race", seq, r() % 6000);
            if (brik_platform_log(h, "%s", line.c_str()) != 0)
                break;
            model.append(text_entry(551, line, 0));
            sent = seq + 1;
        }
        rtq_unbind(h, 0);
        writing = false;
    });

    struct Tally {
        int shows = 0, crashed = 0, failed = 0, whole = 0, torn = 0, caught = 0;
    };
    auto reader = [&](Tally &t) {
        do {
            const ProgramRun r = show({"--type", "25"});
            ++t.shows;
            if (r.signal != 0)
                ++t.crashed;
            if (r.status != 0)
                ++t.failed;
            for (const std::string &line : lines_of(r.out)) {
                if (line.rfind("race ", 0) == 0)
                    ++(parse_numbered_line("race", line) >= 0 ? t.whole : t.torn);
                else if (line.find("corrupt") != std::string::npos ||
                         line.find("Parsing Error") != std::string::npos ||
                         line.find("Parse Error") != std::string::npos)
                    ++t.caught;
            }
        } while (writing.load());
    };
    /* A show of a file not yet created fails by rule: start once it is. */
    for (int i = 0; i < 2000 && access(store_.path("platform.log").c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Tally a, b;
    std::thread ra(reader, std::ref(a));
    std::thread rb(reader, std::ref(b));
    writer.join();
    ra.join();
    rb.join();

    PlogdClient client;
    ASSERT_EQ(client.stats().size(), 20912u);
    const std::string log = daemon.log();
    size_t notices = 0;
    for (size_t at = log.find("corrupt-file notice"); at != std::string::npos;
         at = log.find("corrupt-file notice", at + 1))
        ++notices;
    std::printf("[ stress   ] %u lines written; %d shows (%d returned -1) printed %d whole lines, "
                "%d torn, %d damage messages; %zu corrupt-file notices\n",
                sent.load(), a.shows + b.shows, a.failed + b.failed, a.whole + b.whole,
                a.torn + b.torn, a.caught + b.caught, notices);
    EXPECT_EQ(a.crashed + b.crashed, 0);
    EXPECT_EQ(a.failed + b.failed, 0);
    EXPECT_EQ(a.torn + b.torn, 0);
    EXPECT_EQ(a.caught + b.caught, 0);
    EXPECT_EQ(notices, 0u) << log;
    EXPECT_GT(a.whole + b.whole, 0);

    /* Nothing lost or damaged: the file holds exactly the newest lines that
       fit, as the writer core places them. */
    const ProgramRun checked = verify();
    EXPECT_EQ(checked.status, 0) << checked.out;
    const ProgramRun out = show({"--type", "25"});
    const std::vector<long> shown = numbered_lines_shown("race", out.out);
    ASSERT_EQ(shown.size(), model.state().live.size());
    for (size_t i = 0; i < shown.size(); ++i)
        ASSERT_EQ(shown[i], static_cast<long>(sent.load() - 1 - i));
    EXPECT_EQ(daemon.stop(), 0);
    /* The shows' notices were hints about a file in motion: sound each time
       the daemon looked. */
    EXPECT_EQ(daemon.log().find("repairing"), std::string::npos);
}

} // namespace
