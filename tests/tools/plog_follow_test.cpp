/* plog beside a live plogd: show -f follows a ring file as the daemon
   appends to it, across wraps, with no entry repeated or skipped, and says
   so when the writer laps it; the client commands and plogd's own options. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/program.h"
#include "tests/support/text.h"
#include "tests/tools/plogd_harness.h"

// Runs the real plog and plogd programs against a temporary store and checks what the reader
// prints. Entries carry consecutive numbers in their text, so a gap or a repeat shows up as a
// wrong number at some output line. The fixture starts a daemon and sends it entries through a
// client, while a Follower child writes its output to files that the tests poll. Tests wait for
// expected line counts before the next step, since sender, daemon and reader run as separate
// processes.
extern char **environ;

namespace
{

using namespace plog::test;

constexpr uint16_t kFt = 7; /* temperature_err.log, a ring of 0x2000 bytes */
constexpr uint16_t kUuid = 101;

/* "plog show -f ..." as a child, its output in files of the store's tree. */
class Follower
{
  public:
    /* Follows file type kFt, or with merged every ring file of the store. */
    Follower(const TempStore &store, const std::vector<std::string> &extra, bool merged = false)
        : out_(store.dir() + "/../follow.out"), err_(store.dir() + "/../follow.err")
    {
        std::vector<std::string> args = {PLOG_BIN,    "show", "-f",  "--store",
                                         store.dir(), "-o",   "json"};
        if (!merged)
            args.insert(args.end(), {"--type", std::to_string(kFt)});
        args.insert(args.end(), extra.begin(), extra.end());
        // These pointers refer to the strings in args, so args must be complete before this loop
        // and must not change until posix_spawn returns.
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // Standard output and error go to separate files, so a warning can never land among the
        // JSON lines that lines() parses.
        posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // On failure pid_ is reset to -1, the value that running(), and the destructor's guard,
        // treat as no child.
        if (posix_spawn(&pid_, PLOG_BIN, &fa, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Follower()
    {
        // The guard matters because kill(-1, ...) would signal every process the user may signal.
        // interrupt() also leaves -1 here once the child is reaped.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Follower(const Follower &) = delete;
    Follower &operator=(const Follower &) = delete;

    bool running() const { return pid_ > 0; }
    void signal(int sig) const { kill(pid_, sig); }

    /* The JSON lines printed so far. A batch larger than the follower's
       output buffer reaches the file in several writes, so a line without
       its newline yet is not printed so far. */
    std::vector<nlohmann::json> lines() const
    {
        std::vector<nlohmann::json> out;
        std::string text = file_text(out_);
        // With no newline yet, find_last_of gives npos, and npos + 1 wraps to 0, so the whole text
        // is erased and no partial line reaches the JSON parser.
        text.erase(text.find_last_of('\n') + 1);
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);)
            out.push_back(nlohmann::json::parse(l));
        return out;
    }
    /* Waits until at least n lines are out; the lines then. */
    std::vector<nlohmann::json> wait_lines(size_t n) const
    {
        // Polls for about ten seconds at 10 ms a step, then returns whatever is there, so a stuck
        // follower fails the caller's size check instead of hanging the test.
        for (int i = 0; i < 1000; ++i) {
            auto l = lines();
            if (l.size() >= n)
                return l;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return lines();
    }
    /* Interrupts it; its exit status (-1 when it did not exit by itself). */
    int interrupt()
    {
        kill(pid_, SIGINT);
        int st = 0;
        // Waits without a time limit. Once it returns the child has ended, so later calls of
        // lines() and err() see its final output.
        waitpid(pid_, &st, 0);
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    std::string err() const { return file_text(err_); }

  private:
    std::string out_, err_;
    pid_t pid_ = -1;
};

// Length and fill letter vary with i, so entries meet the ring's end at differing offsets and
// mixed-up contents are noticed. Entry 7 is "entry-0007 " followed by 47 times 'h'. Four digits
// keep the number where entry_number() looks, so i must stay below 10000.
std::string entry_text(int i)
{
    char id[32];
    snprintf(id, sizeof id, "entry-%04d ", i);
    return id + std::string(40 + i % 23, 'a' + i % 26);
}

int entry_number(const nlohmann::json &line)
{
    return std::stoi(line["text"].get<std::string>().substr(6, 4));
}

class PlogFollow : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(daemon_.start()) << daemon_.log(); }

    // Sends entries from up to but not including to; entry i gets second 1700000000 + i and
    // microsecond i, so number order is also time order. A failed ASSERT leaves only this helper,
    // and the calling test goes on.
    void send(int from, int to, uint16_t file_type = kFt)
    {
        for (int i = from; i < to; ++i)
            ASSERT_EQ(
                client_.send(PLOG_OPC_TEXT_ENTRY,
                             text_case(kUuid, file_type, entry_text(i), 1700000000 + i, i).message),
                0);
        ASSERT_FALSE(client_.stats().empty()); /* everything sent is in the file */
    }
    /* The entries the file holds now. */
    std::vector<nlohmann::json> in_file()
    {
        // A separate run without -f, giving a view of the ring that does not depend on the
        // follower under test.
        const SplitRun r = run_split({PLOG_BIN, "show", "--store", store_.dir(), "--type",
                                      std::to_string(kFt), "-o", "json"});
        std::vector<nlohmann::json> out;
        std::istringstream in(r.out);
        for (std::string l; std::getline(in, l);)
            out.push_back(nlohmann::json::parse(l));
        return out;
    }

    // The order of these members matters: daemon_ is built from store_, and destruction in reverse
    // order ends the daemon object before its store goes away.
    TempStore store_;
    PlogdProcess daemon_{store_};
    PlogdClient client_;
};

TEST_F(PlogFollow, FollowsAcrossWrapsWithNoneRepeatedOrSkipped)
{
    send(0, 10);
    Follower f(store_, {"-n", "5"});
    ASSERT_TRUE(f.running());
    // Fixes the starting point: with 0 to 9 in the file, -n 5 prints 5 to 9, so output line k is
    // entry k + 5. Sending more before this wait could shift that start.
    ASSERT_EQ(f.wait_lines(5).size(), 5u) << f.err();
    constexpr int kTotal = 400; /* about 30 KiB: the ring wraps three times */
    // Each batch of ten is far smaller than the ring, and waiting for it keeps the reader from
    // being lapped. The first round ends at entry 19 and so expects 15 lines.
    for (int done = 10; done < kTotal; done += 10) {
        send(done, done + 10);
        ASSERT_GE(f.wait_lines(static_cast<size_t>(done + 10 - 5)).size(),
                  static_cast<size_t>(done + 10 - 5))
            << f.err();
    }
    const auto now = in_file();
    ASSERT_FALSE(now.empty());
    EXPECT_GT(entry_number(now.front()), 150) << "the ring should have wrapped";

    EXPECT_EQ(f.interrupt(), 0);
    EXPECT_EQ(f.err(), "");
    const auto lines = f.lines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(kTotal - 5));
    for (size_t i = 0; i < lines.size(); ++i) {
        ASSERT_EQ(entry_number(lines[i]), static_cast<int>(i) + 5) << "line " << i;
        ASSERT_EQ(lines[i]["text"], entry_text(static_cast<int>(i) + 5));
        ASSERT_EQ(lines[i]["file"], "temperature_err.log");
        ASSERT_EQ(lines[i]["usec"], static_cast<int>(i) + 5);
    }
}

TEST_F(PlogFollow, WithoutATypeEveryRingFileIsFollowedInTimeOrderNewFilesToo)
{
    send(0, 6);
    Follower f(store_, {"-n", "2"}, true);
    ASSERT_TRUE(f.running());
    ASSERT_EQ(f.wait_lines(2).size(), 2u) << f.err();
    /* platform.log does not exist yet: plogd makes it for these. */
    send(6, 9, PLOG_FT_PLATFORM);
    send(9, 12);
    const auto lines = f.wait_lines(8);
    EXPECT_EQ(f.interrupt(), 0);
    EXPECT_EQ(f.err(), "");
    ASSERT_EQ(lines.size(), 8u);
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(entry_number(lines[i]), static_cast<int>(i) + 4) << "line " << i;
        EXPECT_EQ(lines[i]["file"], i >= 2 && i < 5 ? "platform.log" : "temperature_err.log")
            << "line " << i;
    }
}

TEST_F(PlogFollow, ALappedReaderSaysEntriesWereMissed)
{
    Follower f(store_, {});
    ASSERT_TRUE(f.running());
    send(0, 5);
    // The reader must have printed these five before it is stopped, so that it holds a position in
    // the ring for the writer to overtake.
    ASSERT_EQ(f.wait_lines(5).size(), 5u) << f.err();
    /* Stopped while the daemon laps the ring. */
    f.signal(SIGSTOP);
    send(5, 400);
    f.signal(SIGCONT);
    const auto now = in_file();
    ASSERT_FALSE(now.empty());
    const int oldest = entry_number(now.front());
    const size_t want = 5 + static_cast<size_t>(400 - oldest);
    ASSERT_EQ(f.wait_lines(want).size(), want) << f.err();
    EXPECT_EQ(f.interrupt(), 0);
    EXPECT_NE(f.err().find("temperature_err.log: the writer overtook the reader: at least 1 entry "
                           "missed\n"),
              std::string::npos)
        << f.err();
    const auto lines = f.lines();
    ASSERT_EQ(lines.size(), want);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(entry_number(lines[static_cast<size_t>(i)]), i);
    for (size_t i = 5; i < lines.size(); ++i)
        EXPECT_EQ(entry_number(lines[i]), oldest + static_cast<int>(i) - 5) << "line " << i;
}

TEST_F(PlogFollow, ClientCommandsTakeTheirTextLiterally)
{
    // In the first command an option-like word follows ordinary text; in the second, "--" comes
    // before a leading -n. Both must be stored as text, with the words joined by single spaces.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{PLOG_BIN, "log", "please", "--help", "me"},
          {PLOG_BIN, "log", "--", "-n", "is", "text", "here"}}) {
        const SplitRun r = run_split(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
    }
    ASSERT_FALSE(client_.stats().empty());
    const SplitRun r = run_split({PLOG_BIN, "show", "--store", store_.dir(), "--type",
                                  std::to_string(PLOG_FT_PLATFORM), "-o", "json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"text\":\"please --help me\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"text\":\"-n is text here\""), std::string::npos) << r.out;
}

TEST(PlogdOptions, VersionEqualsFormAndACreatedStoreIsLogged)
{
    const SplitRun v = run_split({PLOGD_BIN, "--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, "plogd " PLOG_VERSION "\n");

    TempStore store;
    const std::string typo = store.dir() + "/mistyped";
    // The folder does not exist beforehand, so finding both the log line and the directory shows
    // that the --store=value form was parsed and its path used.
    PlogdProcess daemon(store, {"--store=" + typo});
    ASSERT_TRUE(daemon.start()) << daemon.log();
    EXPECT_NE(daemon.log().find("created the store folder " + typo + " (mode 0755)"),
              std::string::npos)
        << daemon.log();
    EXPECT_TRUE(std::filesystem::is_directory(typo));
}

} // namespace
