/* plog report-exception, report-recover, stat, log and board-error, each run
   once as a program against real endpoints, with their usage errors. */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/plog_bytes.h"
#include "tests/report/report_fixture.h"
#include "tests/report/stat_responder.h"
#include "tests/support/text.h"

// Spawns the plog program with a list of arguments, collects its exit status and both output
// streams, and compares them with the messages that arrive at endpoints the test itself holds
// open. run_plog returns only when the program has ended, so an endpoint must exist before the
// run, and its messages are read afterwards. The statuses checked are 0 for success, 1 when the
// request itself fails and 2 for a usage error. Errors from the library are expected on standard
// output, usage errors on standard error.
extern char **environ;

namespace
{

using namespace plog::test;

// status stays -1 if the program could not be started, and is also -1 if a signal ended it, so
// neither can pass for an exit status.
struct PlogRun {
    int status = -1;
    std::string out;
    std::string err;
};

/* Runs plog with args; its output goes to files in the test's store. */
PlogRun run_plog(const TempStore &store, const std::vector<std::string> &args)
{
    const std::string out = store.path("plog.out");
    const std::string err = store.path("plog.err");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Truncated on each run, because a test may run plog several times and must not read the
    // output of an earlier run.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> all = {PLOG_BIN};
    all.insert(all.end(), args.begin(), args.end());
    // The pointers lead into the strings of all, so all must not change or go away before the
    // spawn.
    std::vector<char *> argv;
    for (auto &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    PlogRun r;
    pid_t pid = 0;
    if (posix_spawn(&pid, PLOG_BIN, &fa, nullptr, argv.data(), environ) == 0) {
        int st = 0;
        // The output files are complete only once the program has ended, so the wait comes before
        // they are read.
        waitpid(pid, &st, 0);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    r.out = file_text(out);
    r.err = file_text(err);
    return r;
}

class PlogCli : public ReportTest
{
  protected:
    PlogRun plog(const std::vector<std::string> &args) { return run_plog(store_, args); }
};

TEST_F(PlogCli, ReportException)
{
    Daemon daemon;
    Forward forward;
    Supervisor sup;
    const PlogRun r = plog(
        {"report-exception", "--id",     "0x1234",   "--code-a", "0x3ff",    "--code-b", "63",
         "--severity",       "4",        "--code-c", "0xf",      "--code-d", "255",      "--word",
         "0x11223344",       "--byte",   "7",        "--ports",  "1-4,8",    "--insts",  "2,60-64",
         "--text",           "fan tray", "--plog",   "--sup",    "--fwd"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const auto msg = daemon.recv();
    ASSERT_TRUE(msg);
    // The record follows 24 bytes of message header, hence the copy from offset 24 below.
    ASSERT_EQ(msg->bytes.size(), 24u + 232u);
    plog_exception_t rec;
    memcpy(&rec, msg->bytes.data() + 24, sizeof rec);
    EXPECT_EQ(plog::load_be32(&rec.ex_id), 0x1234u);
    // All four code parts are given their largest values, 10, 6, 4 and 8 one-bits wide, so a part
    // that was cut short would leave an extra zero in the code.
    EXPECT_EQ(plog_exception_code(&rec), 0xFFF3FFFFu);
    EXPECT_EQ(rec.severity, 4);
    EXPECT_EQ(plog::load_be32(&rec.ex_word), 0x11223344u);
    EXPECT_EQ(rec.ex_byte, 7);
    EXPECT_STREQ(rec.text, "fan tray");
    // Goes through all 512 ports, so a bit set by mistake fails as well as a missing one. Port p
    // is bit p - 1.
    for (unsigned p = 1; p <= 512; ++p)
        EXPECT_EQ(plog_bitmap_test(rec.port_bitmap, p - 1), p <= 4 || p == 8) << p;
    for (unsigned i = 1; i <= 64; ++i)
        EXPECT_EQ(plog_bitmap_test(rec.inst_bitmap, i - 1), i == 2 || i >= 60) << i;
    // The three destination options together set three flag bits, 1 + 2 + 4.
    EXPECT_EQ(plog::load_be32(&rec.dest_flags), 7u);
    EXPECT_TRUE(forward.recv());
    const auto to_sup = sup.recv();
    ASSERT_TRUE(to_sup);
    EXPECT_EQ(to_sup->opcode, 7013u);
}

TEST_F(PlogCli, ReportFailureAndUsageErrors)
{
    // Without a Daemon object nobody holds the socket, so the send fails with errno 2, which comes
    // back as -2 and prints as 0xfffffffe.
    PlogRun r = plog({"report-exception", "--plog"}); /* no daemon */
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "send_err_msg_to_plog: rtq_send() failure, errno=2\n"
                     "libplog_report_exception: send_err_msg_to_plog() failed: 0xfffffffe\n"
                     "libplog_report_exception() failed: 0xfffffffe\n");

    // The values lie just outside what is accepted: 256 does not fit a byte, ports start at 1 and
    // end at 512, and a range may not run backwards. Other cases leave out a value, the message
    // words or --kind, or use an option the command does not have.
    for (const std::vector<std::string> &bad :
         {std::vector<std::string>{"report-exception", "--severity", "256"},
          {"report-exception", "--ports", "0-3"},
          {"report-exception", "--insts", "4-2"},
          {"report-exception", "--id"},
          {"report-exception", "--bogus"},
          {"report-recover", "--text", "x"},
          {"stat", "--uuid", "12x"},
          {"log"},
          {"board-error", "--uuid", "1", "--file-type", "3", "message"},
          {"board-error", "--uuid", "1", "--file-type", "3", "--kind", "hw"},
          {"board-error", "--uuid", "1", "--file-type", "3", "--kind", "maybe", "m"},
          {"board-error", "--uuid", "1", "--file-type", "3", "--kind", "hw", "--ports", "513",
           "m"}}) {
        r = plog(bad);
        EXPECT_EQ(r.status, 2) << bad[0] << " " << (bad.size() > 1 ? bad[1] : "");
        EXPECT_EQ(r.out, "");
        // Position 0 means that the error text begins with the name of the command, not merely
        // contains it.
        EXPECT_EQ(r.err.find("plog " + bad[0] + ": "), 0u) << r.err;
        EXPECT_NE(r.err.find("Run \"plog " + bad[0] + " --help\""), std::string::npos) << r.err;
    }
}

TEST_F(PlogCli, ReportRecover)
{
    Daemon daemon;
    Forward forward;
    // Also covers the form with an equals sign, where option and value are one argument.
    PlogRun r = plog({"report-recover", "--ports=510-512", "--fwd"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const auto got = daemon.recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->opcode, 1175u);
    // 64 bytes of port bitmap for 512 ports, then 4 bytes of destination flags, which are read at
    // offset 64 below.
    ASSERT_EQ(got->bytes.size(), 68u);
    for (unsigned p = 1; p <= 512; ++p)
        EXPECT_EQ(plog_bitmap_test(got->bytes.data(), p - 1), p >= 510) << p;
    // The record reaches the daemon's endpoint although only --fwd was given, and carries that
    // flag alone.
    EXPECT_EQ(plog::load_be32(&got->bytes[64]), PLOG_EXC_DEST_FWD);
    EXPECT_TRUE(forward.recv());
}

TEST_F(PlogCli, Stat)
{
    std::vector<uint8_t> answer = stat_answer();
    stat_set(answer, 80, 12, 3456);
    {
        // The block ends this responder before the next one is created.
        StatResponder daemon(1152, answer);
        const PlogRun r = plog({"stat", "--uuid", "80"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out,
                  "Statistics for UUID No (80)  Number of Logs (12)Total Size used (3456)\n");
        EXPECT_TRUE(daemon.served());
    }
    {
        // The payload is the same as before and only the opcode is wrong, so the failure can come
        // from nothing else.
        StatResponder daemon(1153, answer);
        const PlogRun r = plog({"stat"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "Received invalid opcode (1153) waiting for responsefrom plog daemon\n");
        EXPECT_TRUE(daemon.served());
    }
}

TEST_F(PlogCli, LogAndBoardError)
{
    Daemon daemon;
    PlogRun r = plog({"log", "psu", "2", "lost", "input"});
    EXPECT_EQ(r.status, 0) << r.err;
    auto got = daemon.recv();
    ASSERT_TRUE(got);
    ErrMsg m = decode_err_msg(got->bytes);
    EXPECT_EQ(m.uuid, 551);
    // The separate arguments are joined with single spaces, and the closing zero byte is part of
    // the entry.
    EXPECT_EQ(std::string(m.entry.begin(), m.entry.end()), std::string("psu 2 lost input") + '\0');

    r = plog({"board-error", "--uuid", "298", "--file-type", "0x3", "--tag", "5", "--kind", "hw",
              "--insts", "0-2,5", "--ports", "1-4,8", "disk", "gone"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    got = daemon.recv();
    ASSERT_TRUE(got);
    m = decode_err_msg(got->bytes);
    EXPECT_EQ(m.uuid, 298);
    EXPECT_EQ(m.file_type, 3);
    EXPECT_EQ(m.tag, 5);
    EXPECT_EQ(std::string(m.entry.begin(), m.entry.end()),
              std::string("[HW]Inst(s): 0-2,5 Port(s): 1-4,8  disk gone") + '\0');

    /* refused by the library: its message, ended by the tool, and status 1 */
    r = plog({"board-error", "--uuid", "298", "--file-type", "3", "--kind", "7", ""});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "libplog_brik_err_log: empty message string passed\n");
    r = plog({"board-error", "--uuid", "0", "--file-type", "3", "--kind", "sw", "m"});
    EXPECT_EQ(r.status, 1);
    // 0xffffffea is -22, the result for uuid 0.
    EXPECT_EQ(r.out, "libplog_brik_err_log: send_err_msg_to_plog() failed: 0xffffffea\n");
    // Neither refused call may have sent anything to the daemon.
    EXPECT_TRUE(daemon.idle());
}

} // namespace
