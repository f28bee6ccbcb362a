/* plog show on a terminal, run under a pseudo-terminal with the pager
   replaced by a recording one: the pager and how it is chosen, control
   characters escaped in the shell form while a pipe gets the library's bytes,
   and nothing of it when the output is not a terminal. */
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fixture.h"
#include "tests/support/program.h"
#include "tests/support/text.h"

namespace
{

namespace fs = std::filesystem;

using plog::test::file_text;
using plog::test::SplitRun;

// The status stays -1 when no terminal could be made or when the program ended by a signal, which
// includes the kill at the deadline, so a test that expects 0 fails in those cases too. 127 means
// that execve itself failed.
struct TerminalRun {
    int status = -1;
    std::string screen; /* every byte the program and its pager wrote to the terminal */
};

/* Runs argv with a pseudo-terminal as its standard input, output and error,
   in raw mode so that the bytes reach the test as written; `unset` names
   variables of the test's environment left out (unless env sets them). */
TerminalRun run_on_terminal(const std::vector<std::string> &argv,
                            const std::vector<std::string> &env,
                            const std::vector<std::string> &unset = {})
{
    std::vector<std::string> envs;
    for (const auto &e : plog::test::environment_with(env)) {
        bool drop = false;
        for (const auto &u : unset) {
            bool set_here = false;
            // The comparison takes in the "=", so "LESS" matches "LESS=R" but not "LESSOPEN=x",
            // and "PAGER" cannot match "PLOG_PAGER=cat".
            for (const auto &x : env)
                set_here = set_here || x.compare(0, u.size() + 1, u + "=") == 0;
            drop = drop || (!set_here && e.compare(0, u.size() + 1, u + "=") == 0);
        }
        if (!drop)
            envs.push_back(e);
    }
    // These pointers refer to the strings inside argv and envs, so envs must be complete before
    // this point: a later push_back could move its strings. The lists are built before the fork,
    // which leaves the child little to do before execve.
    std::vector<char *> cargv, cenv;
    for (const auto &a : argv)
        cargv.push_back(const_cast<char *>(a.c_str()));
    cargv.push_back(nullptr);
    for (const auto &e : envs)
        cenv.push_back(const_cast<char *>(e.c_str()));
    cenv.push_back(nullptr);

    TerminalRun r;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0)
        return r;
    if (pid == 0) {
        struct termios t {
        };
        // A terminal in its usual mode turns each "\n" written into "\r\n", and the screen would
        // then differ from the output of a pipe. The mode is set before execve, so it holds from
        // the program's first byte.
        tcgetattr(STDIN_FILENO, &t);
        cfmakeraw(&t);
        tcsetattr(STDIN_FILENO, TCSANOW, &t);
        // execve does not search PATH, so argv[0] has to be a path to the program.
        execve(cargv[0], cargv.data(), cenv.data());
        // _exit skips the exit handlers and stdio buffers that the child copied from the test
        // process; exit could write buffered test output a second time.
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    char buf[4096];
    for (;;) {
        // The wait of 100 ms lets the loop look at the clock while the terminal is silent; a plain
        // read would block for as long as a hung program lived.
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            const ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0)
                break; /* EIO: every writer of the terminal has gone */
            r.screen.append(buf, static_cast<size_t>(n));
        } else if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            break;
        }
    }
    // The master is closed before the wait, so a child that still writes to the terminal is not
    // left blocked on a full one. waitpid also reaps a child that was killed above.
    close(master);
    int st = 0;
    waitpid(pid, &st, 0);
    if (WIFEXITED(st))
        r.status = WEXITSTATUS(st);
    return r;
}

// Each test gets its own directory with a sample store, a store with control characters and a
// recording pager. pipe_run and tty_run start the same program with the same base environment, so
// the output of a pipe can serve as the expected text for the terminal.
class PlogTerminal : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/plog-terminal-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        sample_ = root_ + "/sample";
        ASSERT_EQ(pipe_run({"sample", "--store", sample_}).status, 0);
        /* A text entry whose bytes would drive a terminal. */
        fs::create_directories(root_ + "/esc");
        // The space after \x07 ends the hex escape; without it the "be" of "bell" would be read as
        // more hex digits.
        const plog::test::Ring ring = plog::test::ring_of(
            4096, {plog::test::text_entry(551, "esc \x1b[31mred\x07 bell", 1700000000),
                   plog::test::text_entry(551, "plain", 1700000001)});
        const auto bytes = ring.bytes();
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before a test runs plog on it.
        std::ofstream(root_ + "/esc/platform.log", std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        // A shell command: cat keeps what plog sends, and once that input has ended, printf writes
        // the LESS it was given. There is no newline after it, so the file can be compared with
        // the bare flags.
        pager_ = "cat > " + root_ + "/paged; printf %s \"$LESS\" > " + root_ + "/less";
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    std::vector<std::string> base_env() const
    {
        return {"TZ=UTC", "LD_LIBRARY_PATH=" + std::string(PLOG_LIB_DIR), "TERM=xterm",
                "RTQ_SOCKET_DIR=" + root_ + "/rtq"};
    }
    SplitRun pipe_run(std::vector<std::string> args, std::vector<std::string> env = {}) const
    {
        args.insert(args.begin(), PLOG_BIN);
        std::vector<std::string> all = base_env();
        all.insert(all.end(), env.begin(), env.end());
        return plog::test::run_split(args, all);
    }
    TerminalRun tty_run(std::vector<std::string> args, std::vector<std::string> env,
                        const std::vector<std::string> &unset = {}) const
    {
        args.insert(args.begin(), PLOG_BIN);
        std::vector<std::string> all = base_env();
        all.insert(all.end(), env.begin(), env.end());
        return run_on_terminal(args, all, unset);
    }
    // The shell creates the file before cat reads, so this is true whenever the recording pager
    // was started, even if it received nothing.
    bool paged() const { return fs::exists(root_ + "/paged"); }
    // Needed before each run whose pager is checked, or files left by an earlier run would answer
    // for it. Removing a file that does not exist is no error.
    void forget_pager() const
    {
        fs::remove(root_ + "/paged");
        fs::remove(root_ + "/less");
    }

    std::string root_, sample_, pager_;
};

TEST_F(PlogTerminal, ThePagerTakesTheOutputOnATerminalOnly)
{
    // Settings of the person running the tests would otherwise choose the pager or its flags.
    // PLOG_PAGER is listed too, but stays in the runs below because they set it themselves.
    const std::vector<std::string> unset = {"PLOG_PAGER", "PAGER", "PLOG_LESS", "LESS"};
    // Both output forms are tried. The merged lines need --color=never because they are coloured
    // on a terminal and not in a pipe, which would make the two outputs differ. args[3], "--merge"
    // or "--type", tells the forms apart in a failure.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"show", "--store", sample_, "--merge", "--color=never"},
          std::vector<std::string>{"show", "--store", sample_, "--type", "platform"}}) {
        const std::string want = pipe_run(args).out;
        // With an empty text the comparison with the pager's input would prove nothing.
        ASSERT_FALSE(want.empty());
        forget_pager();
        const TerminalRun t = tty_run(args, {"PLOG_PAGER=" + pager_}, unset);
        EXPECT_EQ(t.status, 0);
        EXPECT_EQ(t.screen, "") << "the pager, not plog, writes to the terminal";
        EXPECT_EQ(file_text(root_ + "/paged"), want) << args[3];
        EXPECT_EQ(file_text(root_ + "/less"), "FRSXMK");
    }
    const std::vector<std::string> merged = {"show", "--store", sample_, "--merge",
                                             "--color=never"};
    const std::string want = pipe_run(merged).out;

    /* $PAGER when $PLOG_PAGER is not set; $PLOG_LESS for less's flags. */
    forget_pager();
    tty_run(merged, {"PAGER=" + pager_, "PLOG_LESS=R"}, {"PLOG_PAGER"});
    EXPECT_EQ(file_text(root_ + "/paged"), want);
    EXPECT_EQ(file_text(root_ + "/less"), "R");

    /* No pager: --no-pager, "cat", an empty name, or a pipe. */
    const struct {
        std::vector<std::string> extra;
        std::vector<std::string> env;
    } none[] = {
        {{"--no-pager"}, {"PLOG_PAGER=" + pager_}},
        {{}, {"PLOG_PAGER=cat", "PAGER=" + pager_}},
        {{}, {"PLOG_PAGER="}},
    };
    // In the "cat" case PAGER names the recording pager, so the test also shows that "cat" ends
    // the choice and does not fall through to $PAGER.
    for (const auto &c : none) {
        forget_pager();
        std::vector<std::string> args = merged;
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const TerminalRun t = tty_run(args, c.env, {"PLOG_LESS"});
        EXPECT_EQ(t.status, 0);
        EXPECT_EQ(t.screen, want) << c.env.front();
        EXPECT_FALSE(paged()) << c.env.front();
    }
    forget_pager();
    EXPECT_EQ(pipe_run(merged, {"PLOG_PAGER=" + pager_}).out, want);
    EXPECT_FALSE(paged()) << "into a pipe";
}

TEST_F(PlogTerminal, ControlCharactersAreEscapedOnATerminalAndKeptInAPipe)
{
    const std::vector<std::string> args = {"show", "--store", root_ + "/esc", "--type", "25"};
    const SplitRun piped = pipe_run(args);
    ASSERT_EQ(piped.status, 0) << piped.err;
    // Without raw bytes in the piped output the replacements below would change nothing, and the
    // test would no longer show any escaping.
    ASSERT_NE(piped.out.find("esc \x1b[31mred\x07 bell"), std::string::npos) << piped.out;

    std::string want = piped.out;
    // The search resumes at the start of the inserted text. That text is four printable
    // characters, a backslash first, and holds no raw byte, so it cannot match again and the loop
    // ends.
    for (const auto &[raw, shown] : {std::pair<std::string, std::string>{"\x1b", "\\x1b"},
                                     std::pair<std::string, std::string>{"\x07", "\\x07"}})
        for (size_t at = want.find(raw); at != std::string::npos; at = want.find(raw, at))
            want.replace(at, raw.size(), shown);
    const TerminalRun t = tty_run(args, {"PLOG_PAGER=" + pager_});
    EXPECT_EQ(t.status, 0);
    EXPECT_EQ(file_text(root_ + "/paged"), want) << "escaped for the terminal behind the pager";
    const TerminalRun direct =
        tty_run({"show", "--store", root_ + "/esc", "--type", "25", "--no-pager"}, {});
    EXPECT_EQ(direct.screen, want);

    /* The line forms: the entry is no text entry, so hex; nothing raw either. */
    const TerminalRun lines =
        tty_run({"show", "--store", root_ + "/esc", "--merge", "--no-pager", "--color=never"}, {});
    EXPECT_EQ(lines.screen.find('\x1b'), std::string::npos) << lines.screen;
    // An empty screen would pass the check before this one; the plain entry shows that the lines
    // were printed.
    EXPECT_NE(lines.screen.find("platform.log uuid=551 type=1024 tag=0: plain\n"),
              std::string::npos)
        << lines.screen;
}

TEST_F(PlogTerminal, PrioritiesFilterAndColourTheLines)
{
    /* The sample holds errors (an exception of severity 1, two service
       errors), notices and the rest info. */
    const auto count = [&](std::vector<std::string> args) {
        // The merged form prints one line for an entry, also as JSON, so the number of newlines is
        // the number of entries that passed the filter.
        args.insert(args.begin(), {"show", "--store", sample_, "--merge"});
        const SplitRun r = pipe_run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return std::count(r.out.begin(), r.out.end(), '\n');
    };
    const long all = count({});
    // A single priority selects itself and everything more urgent: "err" gives 3, "crit" gives 0,
    // and "notice" gives the errors plus the notices. A range selects only what lies between its
    // ends, so "info..info" is what remains of the total.
    const long errors = count({"-p", "err"});
    EXPECT_EQ(errors, 3);
    EXPECT_EQ(count({"-p", "3"}), errors);
    EXPECT_EQ(count({"--priority=crit"}), 0);
    const long notices = count({"-p", "notice..notice"});
    EXPECT_GT(notices, 0);
    EXPECT_EQ(count({"-p", "notice"}), errors + notices);
    EXPECT_EQ(count({"-p", "warning..err"}), errors) << "no warning in the sample";
    EXPECT_EQ(count({"-p", "err..notice"}), errors + notices) << "a range in either order";
    EXPECT_EQ(count({"-p", "debug"}), all);
    EXPECT_EQ(count({"-p", "info..info", "-o", "json"}), all - errors - notices);

    const std::string red = "\x1b[1;31m";
    // No --color here, so the terminal and NO_COLOR decide; --no-pager puts the bytes on the
    // screen.
    const std::vector<std::string> errs = {"show", "--store", sample_,     "--merge",
                                           "-p",   "err",     "--no-pager"};
    const TerminalRun coloured = tty_run(errs, {}, {"NO_COLOR"});
    EXPECT_EQ(std::count(coloured.screen.begin(), coloured.screen.end(), '\n'), 3);
    EXPECT_NE(coloured.screen.find(red), std::string::npos) << coloured.screen;
    const std::vector<std::string> info = {"show", "--store",    sample_,     "--merge",
                                           "-p",   "info..info", "--no-pager"};
    const TerminalRun plain_info = tty_run(info, {}, {"NO_COLOR"});
    EXPECT_EQ(plain_info.screen.find('\x1b'), std::string::npos) << "info is not coloured";

    /* Off with NO_COLOR or --color=never, on into a pipe with --color=always. */
    EXPECT_EQ(tty_run(errs, {"NO_COLOR=1"}).screen.find('\x1b'), std::string::npos);
    std::vector<std::string> never = errs;
    never.push_back("--color=never");
    EXPECT_EQ(tty_run(never, {}, {"NO_COLOR"}).screen.find('\x1b'), std::string::npos);
    EXPECT_EQ(pipe_run(errs).out.find('\x1b'), std::string::npos);
    // The bare --color counts as "always" and wins over both the pipe and NO_COLOR.
    std::vector<std::string> always = errs;
    always.push_back("--color");
    EXPECT_NE(pipe_run(always, {"NO_COLOR=1"}).out.find(red), std::string::npos);
}

} // namespace
