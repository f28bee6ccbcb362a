/* Damage: a sound file is left alone; a damaged one, found at start, behind
   the daemon's back or through a corrupt-file notice, is kept as a copy and
   rebuilt with the entries that survive, and appends go on from there; a
   symbolic link is never followed; every drop is counted. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

#include "base/plog_bytes.h"
#include "store/plog_layout.h"
#include "tests/tools/plogd_harness.h"
#include "tools/common/plogd_counters.h"

namespace
{

using namespace plog::test;

Bytes notice(uint32_t file_type, uint32_t count)
{
    Bytes b(8);
    plog::store_be32(b.data(), file_type);
    plog::store_be32(b.data() + 4, count);
    return b;
}

std::vector<Entry> platform_entries(int n)
{
    std::vector<Entry> v;
    for (int i = 0; i < n; ++i)
        v.push_back(text_entry(551, "platform line " + std::to_string(i), 100 + i));
    return v;
}

/* The copy kept beside a file, if there is exactly one. */
std::optional<std::string> kept_copy(const TempStore &store, const std::string &name)
{
    std::optional<std::string> found;
    for (const std::string &n : store_names(store)) {
        if (n.rfind(name + ".corrupt-", 0) != 0)
            continue;
        if (found)
            return std::nullopt;
        found = n;
    }
    return found;
}

class PlogdRepair : public ::testing::Test
{
  protected:
    const uint32_t capacity_ = max_size_of(PLOG_FT_PLATFORM);
    TempStore store_;
    PlogdClient client_;
};

TEST_F(PlogdRepair, NoticeForASoundFileChangesNothing)
{
    const Bytes file = ring_of(capacity_, platform_entries(5)).bytes();
    store_.write("platform.log", file);
    PlogdProcess daemon(store_);
    ASSERT_TRUE(daemon.start()) << daemon.log();
    ASSERT_EQ(client_.send(PLOG_OPC_CORRUPT_FILE, notice(PLOG_FT_PLATFORM, 2)), 0);
    ASSERT_FALSE(client_.stats().empty());
    EXPECT_EQ(read_file(store_.path("platform.log")), file);
    EXPECT_EQ(store_names(store_), std::vector<std::string>{"platform.log"});
    EXPECT_NE(daemon.log().find("sound; left as it is"), std::string::npos);
}

/* Each damage, the entries that survive it, and the repaired file. */
TEST_F(PlogdRepair, DamagedFilesAreKeptAsACopyAndRewritten)
{
    const std::vector<Entry> entries = platform_entries(6);
    const Ring ring = ring_of(capacity_, entries);
    /* A wrapped ring: its newest lap starts at offset 20. */
    Ring wrapped(200);
    for (int i = 0; i < 7; ++i)
        wrapped.append(text_entry(551, "lap " + std::to_string(i), i));
    ASSERT_GT(wrapped.state().oldest_off, wrapped.state().write_off);

    struct Case {
        const char *what;
        Bytes file;
        std::vector<Entry> survivors;
    };
    std::vector<Case> cases;
    Bytes b = ring.bytes();
    flip_byte(b, entry_field(ring, 3, 2));
    cases.push_back({"fourth entry header", b, {entries.begin(), entries.begin() + 3}});
    b = ring.bytes();
    flip_byte(b, entry_field(ring, 0, 12));
    cases.push_back({"oldest entry header", b, {}});
    b = ring.bytes();
    flip_byte(b, 0);
    cases.push_back({"global header, read from offset 20", b, entries});
    b = ring.bytes();
    b.resize(ring.entry_pos(5) + 10);
    cases.push_back({"cut inside the newest entry", b, {entries.begin(), entries.begin() + 5}});
    b = wrapped.bytes();
    flip_byte(b, 5);
    std::vector<Entry> lap;
    for (size_t i = 0; i < wrapped.state().live.size(); ++i) {
        const uint32_t pos = wrapped.entry_pos(i);
        if (pos < wrapped.state().write_off) {
            const auto eh = plog::load_entry_header(b.data() + pos);
            lap.push_back(
                text_entry(551, reinterpret_cast<const char *>(b.data() + pos + 20), eh.sec));
        }
    }
    ASSERT_FALSE(lap.empty());
    cases.push_back({"wrapped ring's global header", b, lap});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempStore store;
        PlogdClient client;
        store.write("platform.log", c.file);
        PlogdProcess daemon(store);
        ASSERT_TRUE(daemon.start()) << daemon.log();

        /* Rebuilt at start, before any notice. */
        const Bytes answer = client.stats();
        const auto copy = kept_copy(store, "platform.log");
        ASSERT_TRUE(copy) << daemon.log();
        EXPECT_EQ(read_file(store.path(*copy)), c.file);
        EXPECT_EQ(read_file(store.path("platform.log")), ring_of(capacity_, c.survivors).bytes())
            << daemon.log();
        EXPECT_EQ(stats_of(answer, 551).first, c.survivors.size());
        EXPECT_NE(daemon.log().find("cannot be appended to safely: rebuilding it"),
                  std::string::npos);

        /* Appends go on from the rebuilt ring; a notice now finds it sound. */
        const TextCase after = text_case(551, PLOG_FT_PLATFORM, "after the repair", 901);
        ASSERT_EQ(client.send(PLOG_OPC_TEXT_ENTRY, after.message), 0);
        ASSERT_EQ(client.send(PLOG_OPC_CORRUPT_FILE, notice(PLOG_FT_PLATFORM, 3)), 0);
        ASSERT_FALSE(client.stats().empty());
        std::vector<Entry> want = c.survivors;
        want.push_back(after.entry);
        EXPECT_EQ(read_file(store.path("platform.log")), ring_of(capacity_, want).bytes());
        EXPECT_NE(daemon.log().find("sound; left as it is"), std::string::npos);
        plog::PlogdCounters counters;
        std::string err;
        ASSERT_TRUE(plog::plogd_counters_ask(counters, err)) << err;
        EXPECT_EQ(counters.files_rebuilt, 1u);
        EXPECT_EQ(counters.entries_stored, 1u);
        EXPECT_EQ(counters.entries_dropped, 0u);
    }
}

/* A file changed behind the running daemon's back so that it cannot be
   appended to safely: the next entry finds out by itself, without a notice;
   the file is kept and rebuilt, and the entry stored. */
TEST_F(PlogdRepair, AFileChangedBehindItsBackIsRebuiltAtTheNextEntry)
{
    const std::vector<Entry> entries = platform_entries(4);
    const Ring ring = ring_of(capacity_, entries);
    struct Case {
        const char *what;
        Bytes file;
        std::vector<Entry> survivors;
        bool copy;
    };
    Bytes past_end = ring.bytes();
    plog::image::encode_gheader(past_end.data(), ring.state().wrap_off, ring.state().oldest_off,
                                static_cast<uint32_t>(past_end.size() + 100));
    Bytes too_large = ring.bytes();
    too_large.resize(capacity_ + 1, 0);
    const Bytes whole = ring.bytes();
    Bytes cut = whole;
    cut.resize(ring.entry_pos(2) + 7);
    const std::vector<Case> cases = {
        {"truncated to empty", {}, {}, false},
        {"truncated to 40 bytes", Bytes(whole.begin(), whole.begin() + 40), {}, true},
        {"cut inside an entry", cut, {entries.begin(), entries.begin() + 2}, true},
        {"write offset past the end", past_end, entries, true},
        {"extended past its maximum", too_large, entries, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempStore store;
        PlogdClient client;
        PlogdProcess daemon(store);
        ASSERT_TRUE(daemon.start()) << daemon.log();
        for (const Entry &e : entries)
            ASSERT_EQ(client.send(PLOG_OPC_TEXT_ENTRY,
                                  entry_message(e.uuid, PLOG_FT_PLATFORM, e.data_type, e.tag, e.sec,
                                                e.usec, e.payload)),
                      0);
        ASSERT_FALSE(client.stats().empty());
        ASSERT_EQ(read_file(store.path("platform.log")), ring.bytes());

        /* In place, as an operator's truncate or a stray writer would. */
        {
            std::FILE *f = std::fopen(store.path("platform.log").c_str(), "r+b");
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(::ftruncate(fileno(f), 0), 0);
            if (!c.file.empty()) { /* fwrite's buffer must not be null */
                ASSERT_EQ(std::fwrite(c.file.data(), 1, c.file.size(), f), c.file.size());
            }
            std::fclose(f);
        }
        const TextCase late = text_case(551, PLOG_FT_PLATFORM, "after the change", 900);
        ASSERT_EQ(client.send(PLOG_OPC_TEXT_ENTRY, late.message), 0);
        const Bytes answer = client.stats();
        std::vector<Entry> want = c.survivors;
        want.push_back(late.entry);
        EXPECT_EQ(read_file(store.path("platform.log")), ring_of(capacity_, want).bytes())
            << daemon.log();
        EXPECT_EQ(stats_of(answer, 551).first, want.size());
        const auto copy = kept_copy(store, "platform.log");
        EXPECT_EQ(copy.has_value(), c.copy) << daemon.log();
        if (copy) {
            EXPECT_EQ(read_file(store.path(*copy)), c.file);
        }
        plog::PlogdCounters counters;
        std::string err;
        ASSERT_TRUE(plog::plogd_counters_ask(counters, err)) << err;
        EXPECT_EQ(counters.files_rebuilt, 1u);
        EXPECT_EQ(counters.entries_dropped, 0u);
        EXPECT_EQ(counters.entries_stored, entries.size() + 1);
    }
}

/* A symbolic link where a store file should be is never followed: the file
   it points at is left as it is, the link is named in the log, and every
   entry for it is counted as dropped until it is replaced by a file. */
TEST_F(PlogdRepair, ASymbolicLinkInTheStoreIsRefusedAndItsEntriesCounted)
{
    const Bytes outside = ring_of(capacity_, platform_entries(2)).bytes();
    const std::string target = store_.dir() + "/../outside.log";
    ASSERT_TRUE(plog::image::write_file(target, outside));
    ASSERT_EQ(::symlink(target.c_str(), store_.path("platform.log").c_str()), 0);
    PlogdProcess daemon(store_);
    ASSERT_TRUE(daemon.start()) << daemon.log();
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(client_.send(PLOG_OPC_TEXT_ENTRY,
                               text_case(551, PLOG_FT_PLATFORM, "through a link", 5).message),
                  0);
    ASSERT_FALSE(client_.stats().empty());
    EXPECT_EQ(read_file(target), outside);
    const std::string log = daemon.log();
    EXPECT_NE(log.find(store_.path("platform.log") + ": a symbolic link, which the daemon never "
                                                     "follows"),
              std::string::npos)
        << log;
    plog::PlogdCounters counters;
    std::string err;
    ASSERT_TRUE(plog::plogd_counters_ask(counters, err)) << err;
    EXPECT_EQ(counters.entries_dropped, 3u);
    EXPECT_EQ(counters.entries_stored, 0u);

    /* Replaced by a file: taken again. */
    store_.remove("platform.log");
    const TextCase late = text_case(551, PLOG_FT_PLATFORM, "a file again", 6);
    ASSERT_EQ(client_.send(PLOG_OPC_TEXT_ENTRY, late.message), 0);
    ASSERT_FALSE(client_.stats().empty());
    EXPECT_EQ(read_file(store_.path("platform.log")), ring_of(capacity_, {late.entry}).bytes());
    EXPECT_EQ(read_file(target), outside);
}

/* The show driver's own notice reaches the daemon; once it has repaired the
   file, the next show prints the entries that survived. */
TEST_F(PlogdRepair, TheShowDriversNoticeLeadsToARepair)
{
    const Ring ring = ring_of(capacity_, platform_entries(4));
    Bytes b = ring.bytes();
    flip_byte(b, entry_field(ring, 2, 2));
    PlogdProcess daemon(store_);
    ASSERT_TRUE(daemon.start()) << daemon.log();
    store_.write("platform.log", b); /* behind its back: only the notice tells it */

    uint16_t ft = PLOG_FT_PLATFORM, uuid = 0, dt = 0;
    uint8_t tag = 0;
    uint32_t limit = 0;
    auto show = [&] {
        return capture_stdout([&] {
            plog_show_file_type(nullptr, nullptr, &ft, nullptr, 1, &uuid, &dt, &tag, &limit);
        });
    };
    (void)show();
    ASSERT_FALSE(client_.stats().empty());
    EXPECT_NE(daemon.log().find("corrupt-file notice for file type 25 (platform.log), 2 valid"),
              std::string::npos)
        << daemon.log();
    ASSERT_TRUE(kept_copy(store_, "platform.log"));
    const std::string out = show();
    EXPECT_NE(out.find("platform line 0"), std::string::npos) << out;
    EXPECT_NE(out.find("platform line 1"), std::string::npos);
    EXPECT_EQ(out.find("platform line 2"), std::string::npos);
}

TEST_F(PlogdRepair, NoticesForOtherFilesChangeNothing)
{
    PlogdProcess daemon(store_);
    ASSERT_TRUE(daemon.start()) << daemon.log();
    ASSERT_EQ(client_.send(PLOG_OPC_CORRUPT_FILE, notice(PLOG_FT_PLATFORM, 1)), 0); /* missing */
    ASSERT_EQ(client_.send(PLOG_OPC_CORRUPT_FILE, notice(PLOG_FT_KERNEL, 1)), 0);
    ASSERT_EQ(client_.send(PLOG_OPC_CORRUPT_FILE, notice(PLOG_FT_TRANSCEIVER, 0)), 0);
    ASSERT_EQ(client_.send(PLOG_OPC_CORRUPT_FILE, notice(2, 0)), 0);
    ASSERT_EQ(client_.send(PLOG_OPC_CORRUPT_FILE, notice(0x10019, 0)), 0);
    ASSERT_EQ(client_.send(PLOG_OPC_CORRUPT_FILE, Bytes(7, 0)), 0);
    ASSERT_FALSE(client_.stats().empty());
    EXPECT_TRUE(store_names(store_).empty());
    const std::string log = daemon.log();
    EXPECT_NE(log.find("nothing to repair"), std::string::npos);
    EXPECT_NE(log.find("a kernel log, not checked here"), std::string::npos);
    EXPECT_NE(log.find("the hardware log, not checked here"), std::string::npos);
    EXPECT_NE(log.find("file type 2 (0 valid entries): not a registered file type"),
              std::string::npos);
    EXPECT_NE(log.find("dropped a corrupt-file notice of 7 bytes"), std::string::npos);
}

} // namespace

namespace
{

/* A power cut after the global header reached the disk but (some of) the
   entries written before it did not: writeback keeps no order. Where the
   lost entries belong, the file still holds the ones they replaced, which
   the header had let go; with entries of one size they even chain up to
   write_off. The daemon keeps one ordered run: every entry that reached the
   disk, none that had been let go. */
TEST_F(PlogdRepair, AHeaderOnDiskBeforeItsEntriesLosesOnlyThoseEntries)
{
    auto line = [](int i) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "n%06d", i);
        return text_entry(551, buf, 1000 + static_cast<uint32_t>(i));
    };
    Ring ring(capacity_);
    int n = 0;
    /* Two laps and a half: the newest lap overwrites the one before. */
    while (ring.state().oldest_off <= ring.state().write_off || n < 30000)
        ring.append(line(n++));
    const Bytes before = ring.bytes();
    constexpr int kRun = 8;
    for (int i = 0; i < kRun; ++i)
        ring.append(line(n++));
    const Bytes after = ring.bytes();
    ASSERT_EQ(before.size(), after.size());
    const size_t live = ring.state().live.size();
    const uint32_t run_from = ring.entry_pos(live - kRun);
    const uint32_t run_to = ring.entry_pos(live - 1) + 20 + 8;
    ASSERT_LT(run_from, run_to) << "the run wraps; pick another length";
    std::vector<Entry> all;
    for (size_t i = 0; i < live; ++i) {
        const auto *p = after.data() + ring.entry_pos(i);
        const auto eh = plog::load_entry_header(p);
        all.push_back(text_entry(551, reinterpret_cast<const char *>(p + 20), eh.sec));
    }

    struct Case {
        const char *what;
        uint32_t written_to; /* the run's bytes on disk: [run_from, written_to) */
        size_t kept;         /* of the run's entries */
    };
    const Case cases[] = {
        {"none of the entries", run_from, 0},
        {"three of them", ring.entry_pos(live - kRun + 3), 3},
        {"all but the newest", ring.entry_pos(live - 1), kRun - 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes cut = after;
        std::copy(before.begin() + c.written_to, before.begin() + run_to,
                  cut.begin() + c.written_to);
        TempStore store;
        store.write("platform.log", cut);
        PlogdProcess daemon(store);
        ASSERT_TRUE(daemon.start()) << daemon.log();
        PlogdClient client;
        ASSERT_FALSE(client.stats().empty());
        const std::vector<Entry> want(all.begin(), all.end() - (kRun - static_cast<long>(c.kept)));
        EXPECT_EQ(read_file(store.path("platform.log")), ring_of(capacity_, want).bytes())
            << daemon.log();
        if (c.kept < kRun) {
            EXPECT_NE(daemon.log().find("entries the global header had let go"), std::string::npos)
                << daemon.log();
        }
    }
}

} // namespace
