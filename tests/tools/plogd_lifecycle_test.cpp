/* Starting, stopping and being killed: signals stop the daemon cleanly, and
   a SIGKILL in the middle of a stream of entries leaves every file sound. */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "store/plog_layout.h"
#include "store/plog_store.h"
#include "tests/tools/plogd_harness.h"

namespace
{

using namespace plog::test;

bool exists(const std::string &path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

TEST(PlogdLifecycle, SigtermAndSigintStopItCleanly)
{
    for (int sig : {SIGTERM, SIGINT}) {
        TempStore store;
        PlogdProcess daemon(store, {"--foreground"});
        ASSERT_TRUE(daemon.start()) << daemon.log();
        const int st = daemon.stop(sig);
        ASSERT_TRUE(WIFEXITED(st)) << st;
        EXPECT_EQ(WEXITSTATUS(st), 0);
        EXPECT_FALSE(exists(store.socket_dir() + "/fe000000.1016"));
        const std::string log = daemon.log();
        EXPECT_NE(log.find(sig == SIGTERM ? "SIGTERM received" : "SIGINT received"),
                  std::string::npos);
        EXPECT_NE(log.find("plogd: stopped; entries stored 0, entries dropped 0"),
                  std::string::npos);
    }
}

TEST(PlogdLifecycle, AnUnknownArgumentIsAUsageError)
{
    TempStore store;
    PlogdProcess daemon(store, {"--bogus"});
    EXPECT_FALSE(daemon.start());
    EXPECT_NE(daemon.log().find("unknown option '--bogus'"), std::string::npos);
    EXPECT_NE(daemon.log().find("usage: plogd"), std::string::npos);
}

TEST(PlogdLifecycle, ASecondDaemonCannotTakeTheAddress)
{
    TempStore store;
    PlogdProcess first(store);
    ASSERT_TRUE(first.start());
    /* Its answer comes once it has read the (empty) store. */
    ASSERT_FALSE(PlogdClient().stats().empty());
    store.write("platform.log", ring_of(0x80000, {text_entry(551, "x", 1)}).bytes());
    store.write("platform.log.plogd-new", Bytes(40, 0)); /* as if the first were replacing it */
    PlogdProcess second(store);
    (void)second.start(); /* the address is the first daemon's */
    const int st = second.wait_exit();
    ASSERT_TRUE(WIFEXITED(st)) << st;
    EXPECT_EQ(WEXITSTATUS(st), 1);
    EXPECT_NE(second.log().find("cannot bind node 0xFE000000 SAP 1016: Address already in use"),
              std::string::npos)
        << second.log();
    /* It went before touching the store. */
    EXPECT_EQ(store_names(store),
              (std::vector<std::string>{"platform.log", "platform.log.plogd-new"}));
}

/* The files the stream below writes, with their largest sizes. */
const uint16_t kStreamTypes[] = {7, 10, PLOG_FT_PLATFORM, PLOG_FT_EXCEPTION};

void check_sound(const TempStore &store)
{
    for (uint16_t ft : kStreamTypes) {
        const plog_file_info_t *row = plog_get_filename(ft);
        ASSERT_NE(row, nullptr);
        const auto file = read_file(store.path(row->file_name));
        if (!file)
            continue;
        ASSERT_LE(file->size(), row->max_size) << row->file_name;
        ASSERT_TRUE(plog::image::ring_load(file->data(), file->size(), row->max_size))
            << row->file_name;
    }
}

TEST(PlogdLifecycle, SigkillDuringAStreamLeavesEveryFileSound)
{
    TempStore store;
    PlogdProcess daemon(store);
    std::mt19937 rng(5);
    uint32_t seq = 0;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(daemon.start()) << daemon.log();
        std::atomic<bool> stop{false};
        std::thread sender([&, seed = rng()] {
            PlogdClient client;
            std::mt19937 r(seed);
            while (!stop.load()) {
                const uint16_t ft = kStreamTypes[r() % 4];
                const std::string text(1 + r() % 900, static_cast<char>('a' + r() % 26));
                const TextCase c =
                    text_case(static_cast<uint16_t>(1 + r() % 2613), ft, text, ++seq);
                if (client.send(PLOG_OPC_TEXT_ENTRY, c.message) != 0)
                    std::this_thread::yield(); /* the daemon is gone */
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + rng() % 60));
        daemon.kill_hard();
        stop = true;
        sender.join();
        check_sound(store);
    }

    ASSERT_TRUE(daemon.start()) << daemon.log();
    PlogdClient client;
    const Bytes answer = client.stats();
    ASSERT_EQ(answer.size(), 20912u);
    const std::string log = daemon.log();
    EXPECT_EQ(log.find("cannot be appended to safely"), std::string::npos) << log;
    EXPECT_EQ(log.find("its entries are dropped"), std::string::npos) << log;
    for (const std::string &name : store_names(store))
        EXPECT_EQ(name.find(".plogd-new"), std::string::npos) << name;

    /* The readers accept every file, and the counts are those of the files. */
    uint64_t counted = 0;
    for (uint16_t ft : kStreamTypes) {
        const plog_file_info_t *row = plog_get_filename(ft);
        const auto file = read_file(store.path(row->file_name));
        ASSERT_TRUE(file) << row->file_name;
        counted += plog::image::ring_load(file->data(), file->size(), row->max_size)->live.size();
        uint16_t type = ft, uuid = 0, dt = 0;
        uint8_t tag = 0;
        uint32_t limit = 0;
        int rc = -2;
        const std::string out = capture_stdout([&] {
            rc = plog_show_file_type(nullptr, nullptr, &type, nullptr, 1, &uuid, &dt, &tag, &limit);
        });
        EXPECT_EQ(rc, 0) << row->file_name;
        EXPECT_EQ(out.find("corrupt"), std::string::npos) << out.substr(0, 400);
    }
    uint64_t logs = 0;
    for (uint16_t u = 0; u < 2614; ++u)
        logs += stats_of(answer, u).first;
    EXPECT_EQ(logs, counted);
    EXPECT_GT(counted, 0u);
}

/* The daemon killed at every write of a stream of appends that wraps a small
   ring again and again, an entry write torn halfway: after a restart the
   file is sound and holds what the writer core held after some append, or
   such a state less its newest entries (those of a batch cut between its
   first header write and its last: the entries the batch overwrites are
   gone, its own not yet named); never a damaged entry. */
TEST(PlogdLifecycle, KilledAtAnyWriteTheFileHoldsAWholeState)
{
    constexpr uint16_t kFt = 7; /* temperature_err.log, 0x2000 bytes */
    const uint32_t capacity = 0x2000;
    std::mt19937 rng(3);
    std::vector<TextCase> stream;
    for (uint32_t i = 1; i <= 40; ++i)
        stream.push_back(text_case(
            101, kFt, "entry " + std::to_string(i) + " " + std::string(rng() % 1500, 'q'), i));
    /* Every state a crash may leave, by the secs of the live entries. */
    std::vector<std::vector<uint32_t>> states = {{}};
    Ring model(capacity);
    for (const TextCase &c : stream) {
        ASSERT_TRUE(model.append(c.entry));
        std::vector<uint32_t> secs;
        const Bytes b = model.bytes();
        for (size_t k = 0; k < model.state().live.size(); ++k)
            secs.push_back(plog::load_entry_header(b.data() + model.entry_pos(k)).sec);
        for (size_t cut = secs.size(); cut > 0; --cut)
            states.push_back({secs.begin(), secs.begin() + static_cast<long>(cut) - 1});
        states.push_back(secs);
    }

    bool reached_the_end = false;
    for (long n = 1; !reached_the_end; ++n) {
        SCOPED_TRACE(n);
        ASSERT_LT(n, 200);
        TempStore store;
        PlogdProcess daemon(store);
        daemon.add_env("PLOGD_TEST_KILL_AT_WRITE=" + std::to_string(n));
        ASSERT_TRUE(daemon.start()) << daemon.log();
        {
            PlogdClient client;
            for (const TextCase &c : stream)
                if (client.send(PLOG_OPC_TEXT_ENTRY, c.message) != 0)
                    break;
            if (client.stats_unless_dead(daemon).size() == 20912u) {
                reached_the_end = true; /* fewer writes than n: nothing was cut */
                EXPECT_EQ(daemon.stop(), 0);
            }
        }
        if (!reached_the_end) {
            const int st = daemon.wait_exit();
            ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL) << st;
        }

        daemon.clear_env();
        ASSERT_TRUE(daemon.start()) << daemon.log();
        PlogdClient client;
        ASSERT_EQ(client.stats().size(), 20912u);
        EXPECT_EQ(daemon.log().find("cannot be appended to safely"), std::string::npos)
            << daemon.log();
        EXPECT_EQ(daemon.log().find("its entries are dropped"), std::string::npos) << daemon.log();
        const auto file = read_file(store.path("temperature_err.log"));
        ASSERT_TRUE(file);
        const auto ring = plog::image::ring_load(file->data(), file->size(), capacity);
        ASSERT_TRUE(ring);
        std::vector<uint32_t> secs;
        for (const auto &slot : ring->live) {
            const auto eh = plog::load_entry_header(file->data() + slot.pos);
            ASSERT_GE(eh.sec, 1u);
            ASSERT_LE(eh.sec, stream.size());
            const Bytes &want = stream[eh.sec - 1].entry.payload;
            ASSERT_EQ(
                Bytes(file->begin() + slot.pos + 20, file->begin() + slot.pos + 20 + slot.length),
                want);
            secs.push_back(eh.sec);
        }
        EXPECT_NE(std::find(states.begin(), states.end(), secs), states.end());
        if (reached_the_end) {
            EXPECT_EQ(secs, states.back());
        }
        /* The restarted daemon goes on appending to it. */
        ASSERT_EQ(client.send(PLOG_OPC_TEXT_ENTRY, stream[0].message), 0);
        ASSERT_EQ(client.stats().size(), 20912u);
        const auto after = read_file(store.path("temperature_err.log"));
        ASSERT_TRUE(plog::image::ring_load(after->data(), after->size(), capacity));
    }
}

} // namespace

namespace
{

/* Missing store folders are made with mode 0755 whatever the umask, and
   each one made is logged; the files it writes are 0644. */
TEST(PlogdLifecycle, CreatesItsStoreFoldersWithExplicitModes)
{
    TempStore store;
    const std::string nested = store.dir() + "/made/here";
    PlogdProcess daemon(store, {"--store", nested});
    const mode_t old = ::umask(0);
    const bool started = daemon.start();
    ::umask(old);
    ASSERT_TRUE(started) << daemon.log();
    PlogdClient client;
    ASSERT_EQ(client.send(PLOG_OPC_TEXT_ENTRY,
                          text_case(551, PLOG_FT_PLATFORM, "in a new folder", 1).message),
              0);
    ASSERT_FALSE(client.stats().empty());
    for (const std::string &dir : {store.dir() + "/made", nested}) {
        struct stat st;
        ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
        EXPECT_EQ(st.st_mode & 07777, 0755u) << dir;
        EXPECT_NE(daemon.log().find("created the store folder " + dir + " (mode 0755)"),
                  std::string::npos)
            << daemon.log();
    }
    struct stat st;
    ASSERT_EQ(::stat((nested + "/platform.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(daemon.stop(), 0);
}

} // namespace
