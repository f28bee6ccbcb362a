/* The writer core against the library's own readers: every ring it builds,
   wrapped or not, opens, indexes and walks back to exactly its live entries. */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "store/plog_layout.h"
#include "store/plog_store.h"
#include "tests/support/fixture.h"
#include "tools/common/plog_sample_store.h"

namespace
{

using namespace plog::test;

/* Opens plog.log, records the lengths index as the show driver does, and
   returns the entry positions found walking back from the newest. */
std::vector<uint32_t> walk_back(const TempStore &store, const Bytes &file, uint32_t *count)
{
    store.write("plog.log", file);
    plog_file_ctx_t ctx{};
    std::vector<uint32_t> seen;
    if (plog_file_open(&ctx, PLOG_FT_MISC) != 0) {
        *count = UINT32_MAX;
        return seen;
    }
    *count = ctx.count;
    if (ctx.count > 0) {
        ctx.lengths = static_cast<uint16_t *>(calloc(ctx.count, sizeof(uint16_t)));
        ctx.scan_mode = 2;
        uint32_t passed = 0;
        EXPECT_EQ(plog_scan_entries(&ctx, 0, nullptr, &passed), 0);
        const plog::RingHeader g = plog::load_ring_header(ctx.base);
        uint32_t p = ctx.newest_off;
        for (int32_t i = static_cast<int32_t>(ctx.count) - 1; i >= 0; --i) {
            seen.push_back(p);
            EXPECT_EQ(plog::load_entry_header(ctx.base + p).length, ctx.lengths[i]);
            if (i == 0)
                break;
            const auto prev = plog::ring_predecessor(p, ctx.lengths[i - 1], g.wrap_off);
            if (!prev)
                break;
            p = *prev;
        }
    }
    plog_file_close(&ctx);
    return seen;
}

TEST(Writer, WrappedRingsWalkBackToTheirLiveEntries)
{
    TempStore store;
    std::mt19937 rng(7);
    for (uint32_t capacity : {200u, 333u, 1024u, 4096u}) {
        Ring ring(capacity);
        const uint32_t max_len = plog::image::ring_max_payload(capacity);
        for (int i = 0; i < 400; ++i) {
            const uint32_t len = 1 + rng() % std::min<uint32_t>(max_len, 90);
            Entry e = text_entry(static_cast<uint16_t>(1 + i % 5),
                                 std::string(len - 1, 'a' + i % 26), static_cast<uint32_t>(i));
            ASSERT_TRUE(ring.append(e));
            const Bytes file = ring.bytes();
            ASSERT_LE(file.size(), capacity);
            uint32_t count = 0;
            const auto seen = walk_back(store, file, &count);
            const auto &live = ring.state().live;
            ASSERT_EQ(count, live.size()) << "capacity " << capacity << " entry " << i;
            ASSERT_EQ(seen.size(), live.size());
            for (size_t k = 0; k < live.size(); ++k)
                ASSERT_EQ(seen[k], live[live.size() - 1 - k].pos) << capacity << "/" << i;
            const auto loaded = plog::image::ring_load(file.data(), file.size(), capacity);
            ASSERT_TRUE(loaded.has_value());
            ASSERT_EQ(loaded->live.size(), live.size());
        }
    }
}

TEST(Writer, RefusesEntriesThatCannotFit)
{
    Ring ring(200);
    EXPECT_FALSE(ring.append(text_entry(1, std::string(150, 'x'), 1)));
    EXPECT_TRUE(ring.append(text_entry(1, "fits", 1)));
}

TEST(Writer, KernelRingEntriesContinueAcrossTheEnd)
{
    KlogRing k(100);
    k.start_at(92);
    ASSERT_TRUE(k.append(text_entry(0, "hello", 5)));
    const Bytes file = k.bytes();
    ASSERT_EQ(file.size(), 100u);
    /* 8 header bytes at 92..99, the other 12 and the payload from 20. */
    uint8_t hdr[20];
    std::memcpy(hdr, file.data() + 92, 8);
    std::memcpy(hdr + 8, file.data() + 20, 12);
    EXPECT_TRUE(plog_seal_ok(hdr, 10));
    EXPECT_EQ(plog::load_be32(hdr + 4), 6u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(file.data() + 32)), "hello");
    EXPECT_EQ(k.write_off(), 38u);
    EXPECT_EQ(k.oldest_off(), 92u);
}

} // namespace

namespace
{

Bytes read_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

/* The fixture writer and the sample store never write through a symbolic
   link planted where a file goes: they refuse, naming it, and the file it
   points at is left as it is. A plain file is replaced, with mode 0644
   whatever the umask. */
TEST(Writer, FilesAreNeverWrittenThroughALink)
{
    TempStore store;
    const std::string target = store.dir() + "/../victim";
    const Bytes victim = {'k', 'e', 'e', 'p'};
    ASSERT_TRUE(plog::image::write_file(target, victim));
    for (const char *name : {"platform.log", "transceiver.log"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(::symlink(target.c_str(), store.path(name).c_str()), 0);
        std::string err;
        EXPECT_FALSE(plog::image::write_file(store.path(name), {1, 2, 3}, &err));
        EXPECT_EQ(err, store.path(name) + ": a symbolic link; not written through");
        EXPECT_FALSE(plog::sample::write_sample_store(store.dir(), &err));
        EXPECT_NE(err.find(store.path(name) + ": a symbolic link"), std::string::npos) << err;
        EXPECT_EQ(read_bytes(target), victim);
        store.remove(name);
    }
    const mode_t old = ::umask(0077);
    EXPECT_TRUE(plog::sample::write_sample_store(store.dir(), nullptr));
    ::umask(old);
    struct stat st;
    ASSERT_EQ(::lstat(store.path("platform.log").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    for (const auto &e : std::filesystem::directory_iterator(store.dir()))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos);
}

/* The sample store's missing folders are made with mode 0755 whatever the
   umask; a folder already there keeps its mode, and a file in the way is
   refused, naming it. */
TEST(Writer, SampleStoreFoldersHaveTheirModeWhateverTheUmask)
{
    TempStore store;
    ASSERT_EQ(::chmod(store.dir().c_str(), 0700), 0);
    const std::string inner = store.dir() + "/copy/sample";
    const mode_t old = ::umask(0077);
    std::string err;
    EXPECT_TRUE(plog::sample::write_sample_store(inner + "/", &err)) << err;
    ::umask(old);
    struct stat st;
    for (const std::string &dir : {store.dir() + "/copy", inner}) {
        ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
        EXPECT_EQ(st.st_mode & 07777, 0755u) << dir;
    }
    ASSERT_EQ(::stat(store.dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_TRUE(std::filesystem::exists(inner + "/platform.log"));

    store.write("plain", {1});
    EXPECT_FALSE(plog::sample::write_sample_store(store.path("plain") + "/store", &err));
    EXPECT_EQ(err, "cannot create " + store.path("plain") + "/store: " + store.path("plain") +
                       ": Not a directory");
}

} // namespace
