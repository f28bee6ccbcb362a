/* The ring cursor: both orders over a wrapped ring, every reason a walk
   stops, resuming after a marked entry, and the settle step that makes an
   image read while a writer appends consistent. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "store/plog_file_image.h"
#include "store/plog_ring_cursor.h"
#include "tests/support/fixture.h"

namespace
{

using namespace plog::test;
using plog::RingCursor;
using plog::RingEntry;
using plog::RingStop;

Entry numbered(uint32_t i, size_t len = 30)
{
    std::string text = "entry " + std::to_string(i);
    text.resize(len - 1, '.');
    return text_entry(258, text, 1000 + i);
}

/* The text numbered(i) stores. */
std::string text_of_entry(uint32_t i, size_t len = 30)
{
    const Entry e = numbered(i, len);
    return reinterpret_cast<const char *>(e.payload.data());
}

std::string text_of(const RingEntry &e)
{
    const auto v = e.payload_view();
    return std::string(v.begin(), v.end()).c_str();
}

std::vector<std::string> forward(RingCursor &c)
{
    std::vector<std::string> out;
    RingEntry e;
    while (c.next(e))
        out.push_back(text_of(e));
    return out;
}

std::vector<std::string> live_texts(const Ring &r)
{
    std::vector<std::string> out;
    const Bytes b = r.bytes();
    for (const auto &slot : r.state().live)
        out.emplace_back(reinterpret_cast<const char *>(b.data() + slot.pos + 20));
    return out;
}

TEST(RingCursor, WalksAWrappedRingBothWays)
{
    Ring ring(400);
    for (uint32_t i = 1; i <= 11; ++i)
        ASSERT_TRUE(ring.append(numbered(i)));
    ASSERT_LT(ring.state().write_off, ring.state().oldest_off) << "the ring has wrapped";
    const Bytes file = ring.bytes();
    RingCursor c(file);
    ASSERT_TRUE(c.header_ok());
    const std::vector<std::string> want = live_texts(ring);
    EXPECT_EQ(forward(c), want);
    EXPECT_EQ(c.stop(), RingStop::end);
    EXPECT_EQ(c.passed(), want.size());

    std::vector<std::string> back;
    RingEntry e;
    while (c.prev(e))
        back.push_back(text_of(e));
    EXPECT_EQ(back, std::vector<std::string>(want.rbegin(), want.rend()));
    EXPECT_EQ(c.stop(), RingStop::end);

    c.rewind();
    EXPECT_EQ(forward(c), want);
}

TEST(RingCursor, StopsWithTheReasonAndTheOffset)
{
    const Ring ring = ring_of(0x1000, {numbered(1), numbered(2), numbered(3)});
    const Bytes good = ring.bytes();
    const uint32_t second = ring.entry_pos(1);
    struct Case {
        const char *what;
        Bytes file;
        RingStop stop;
        uint32_t offset;
        uint32_t passed;
    };
    std::vector<Case> cases;
    {
        Bytes f = good;
        flip_byte(f, second + 8);
        cases.push_back({"seal", f, RingStop::damaged, second, 1});
    }
    /* The newest entry claims a payload longer than the file holds. */
    Bytes longer = good;
    {
        Entry e = numbered(3);
        e.payload.resize(500);
        uint8_t hdr[20 + 500];
        plog::image::encode_entry(hdr, e);
        std::copy(hdr, hdr + 20, longer.begin() + ring.entry_pos(2));
        cases.push_back(
            {"payload past the end", longer, RingStop::truncated, ring.entry_pos(2), 2});
    }
    {
        Bytes f = good;
        f.resize(ring.entry_pos(2) + 10); /* the newest header cut short */
        plog::image::encode_gheader(f.data(), ring.state().wrap_off, PLOG_DATA_OFF,
                                    static_cast<uint32_t>(f.size()));
        cases.push_back({"header cut", f, RingStop::outside, ring.entry_pos(2), 2});
    }
    {
        Bytes f = good;
        plog::image::encode_gheader(f.data(), ring.state().wrap_off, 0, ring.state().write_off);
        cases.push_back({"inside the global header", f, RingStop::outside, 0, 0});
    }
    {
        Bytes f = good;
        flip_byte(f, 1);
        cases.push_back({"magic", f, RingStop::bad_header, 0, 0});
    }
    {
        /* write_off inside an entry: the offsets go round for ever. */
        Bytes f = good;
        plog::image::encode_gheader(f.data(), ring.entry_pos(2) + 50, PLOG_DATA_OFF,
                                    ring.entry_pos(1) + 3);
        const uint32_t bound = static_cast<uint32_t>(f.size() / 20);
        cases.push_back({"cycle", f, RingStop::endless, PLOG_DATA_OFF, bound + 1});
    }
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        RingCursor c(k.file);
        (void)forward(c);
        EXPECT_EQ(c.stop(), k.stop) << plog::ring_stop_text(c.stop());
        if (k.stop != RingStop::endless) {
            EXPECT_EQ(c.stop_offset(), k.offset);
        }
        EXPECT_EQ(c.passed(), k.passed);
    }

    /* The show's rules take a payload past the end as an entry without one
       (and the walk goes on to its successor, outside the file here). */
    RingCursor lenient(longer, plog::kShowRules);
    RingEntry e;
    uint32_t n = 0;
    while (lenient.next(e))
        ++n;
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(e.payload, nullptr);
    EXPECT_EQ(lenient.stop(), RingStop::outside);
}

TEST(RingCursor, ResumesAfterAMarkOrSaysItWasReclaimed)
{
    Ring ring(400);
    for (uint32_t i = 1; i <= 3; ++i)
        ASSERT_TRUE(ring.append(numbered(i)));
    Bytes first = ring.bytes();
    RingCursor c(first);
    RingEntry e, newest;
    while (c.next(e))
        newest = e;
    const plog::RingMark mark = RingCursor::mark(newest);

    RingCursor same(first);
    const plog::RingResume nothing_new = same.resume_after(mark);
    EXPECT_FALSE(nothing_new.reclaimed);
    EXPECT_TRUE(nothing_new.at_end);
    EXPECT_TRUE(forward(same).empty());

    for (uint32_t i = 4; i <= 6; ++i)
        ASSERT_TRUE(ring.append(numbered(i)));
    Bytes later = ring.bytes();
    RingCursor more(later);
    const plog::RingResume r = more.resume_after(mark);
    EXPECT_FALSE(r.reclaimed);
    EXPECT_FALSE(r.at_end);
    EXPECT_EQ(forward(more),
              (std::vector<std::string>{text_of_entry(4), text_of_entry(5), text_of_entry(6)}));

    /* The writer laps the reader: the marked entry is gone. */
    for (uint32_t i = 7; i <= 20; ++i)
        ASSERT_TRUE(ring.append(numbered(i)));
    Bytes lapped = ring.bytes();
    RingCursor gone(lapped);
    EXPECT_TRUE(gone.resume_after(mark).reclaimed);
    EXPECT_EQ(forward(gone), live_texts(ring));
}

TEST(RingCursor, OpensAFileByPath)
{
    TempStore store;
    const Ring ring = ring_of(0x1000, {numbered(1), numbered(2)});
    store.write("copy.log", ring.bytes());
    RingCursor::OpenFail fail{};
    RingCursor c = RingCursor::open(store.path("copy.log").c_str(), fail);
    ASSERT_EQ(fail, RingCursor::OpenFail::none);
    EXPECT_EQ(forward(c), live_texts(ring));

    (void)RingCursor::open(store.path("none.log").c_str(), fail);
    EXPECT_EQ(fail, RingCursor::OpenFail::absent);
    store.write("short.log", Bytes(30, 0));
    (void)RingCursor::open(store.path("short.log").c_str(), fail);
    EXPECT_EQ(fail, RingCursor::OpenFail::too_small);
    (void)RingCursor::open(store.path("copy.log").c_str(), fail, 100);
    EXPECT_EQ(fail, RingCursor::OpenFail::too_large);
}

/* Writes the file in place, as the daemon does. */
void write_in_place(const std::string &path, const Bytes &bytes)
{
    const int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

TEST(RingCursor, SettleCutsOffWhatTheWriterReclaimedDuringTheRead)
{
    TempStore store;
    const std::string path = store.path("ring.log");
    Ring ring(400);
    for (uint32_t i = 1; i <= 6; ++i)
        ASSERT_TRUE(ring.append(numbered(i, 30)));
    store.write("ring.log", ring.bytes());
    plog::FileImage file;
    ASSERT_EQ(file.open(path.c_str()), plog::FileImage::Fail::none);
    ASSERT_EQ(file.load(), plog::FileImage::Fail::none);

    /* After the read the writer wraps and reclaims the two oldest entries:
       the image still holds them, and the bytes now at 20 are the new one. */
    Ring moved = ring;
    ASSERT_TRUE(moved.append(numbered(7, 30)));
    ASSERT_TRUE(moved.append(numbered(8, 30)));
    ASSERT_EQ(moved.state().oldest_off, ring.entry_pos(2));
    write_in_place(path, moved.bytes());
    ASSERT_TRUE(plog::trim_ring_image(file));
    RingCursor c(file.data(), file.size());
    EXPECT_EQ(forward(c), (std::vector<std::string>{text_of_entry(3), text_of_entry(4),
                                                    text_of_entry(5), text_of_entry(6)}));
    EXPECT_EQ(c.stop(), RingStop::end);

    /* Lapped: the live oldest entry lies past what the image holds. */
    for (uint32_t i = 9; i <= 16; ++i)
        ASSERT_TRUE(moved.append(numbered(i, 30)));
    write_in_place(path, moved.bytes());
    plog::FileImage stale;
    store.write("old.log", ring.bytes());
    ASSERT_EQ(stale.open(store.path("old.log").c_str()), plog::FileImage::Fail::none);
    ASSERT_EQ(stale.load(), plog::FileImage::Fail::none);
    write_in_place(store.path("old.log"), moved.bytes());
    EXPECT_FALSE(plog::trim_ring_image(stale));
}

TEST(RingCursor, SettleRefusesAnImageReadAcrossALapThatOffsetsCannotShow)
{
    /* The read was descheduled after the global header while the writer
       went round the ring: the image holds the old header over the newer
       bytes. The live oldest entry lies inside the old range and its header
       is the same in image and file, so the offsets look like a writer that
       only reclaimed a few entries; the old write offset is no entry
       boundary of the newer bytes. */
    TempStore store;
    Ring ring(400);
    for (uint32_t i = 1; i <= 6; ++i)
        ASSERT_TRUE(ring.append(numbered(i, 30)));
    const uint32_t old_write = ring.state().write_off;
    Ring moved = ring;
    bool found = false;
    for (uint32_t i = 7; i < 200 && !found; ++i) {
        ASSERT_TRUE(moved.append(numbered(i, 37)));
        const auto &st = moved.state();
        bool boundary = false;
        for (const auto &slot : st.live)
            boundary = boundary || slot.pos == old_write;
        found = i > 12 && st.oldest_off < old_write &&
                (st.write_off < st.oldest_off || st.write_off > old_write) && !boundary;
    }
    ASSERT_TRUE(found);
    Bytes torn = moved.bytes();
    const Bytes old_header = ring.bytes();
    std::copy(old_header.begin(), old_header.begin() + 20, torn.begin());
    const std::string path = store.path("ring.log");
    store.write("ring.log", torn);
    plog::FileImage file;
    ASSERT_EQ(file.open(path.c_str()), plog::FileImage::Fail::none);
    ASSERT_EQ(file.load(), plog::FileImage::Fail::none);
    write_in_place(path, moved.bytes());
    EXPECT_FALSE(plog::trim_ring_image(file));

    /* Read again, the image is the file's ring. */
    ASSERT_EQ(plog::settle_ring_image(file, UINT32_MAX), plog::FileImage::Fail::none);
    RingCursor c(file.data(), file.size());
    EXPECT_EQ(forward(c), live_texts(moved));
    EXPECT_EQ(c.stop(), RingStop::end);
}

TEST(RingCursor, SettleRefusesAnImageReadAcrossLapsThatBringTheHeaderBack)
{
    /* Entries of one size: seven appends to the full ring bring all three
       offsets back, so a read lapped meanwhile finds its own global header
       in the file again, over a body half old and half new. */
    TempStore store;
    Ring ring(400);
    for (uint32_t i = 1; i <= 10; ++i)
        ASSERT_TRUE(ring.append(numbered(i, 30)));
    Ring moved = ring;
    for (uint32_t i = 11; i <= 17; ++i)
        ASSERT_TRUE(moved.append(numbered(i, 30)));
    const Bytes before = ring.bytes(), after = moved.bytes();
    ASSERT_EQ(before.size(), after.size());
    ASSERT_TRUE(std::equal(before.begin(), before.begin() + 20, after.begin()));
    Bytes torn = before;
    std::copy(after.begin() + 200, after.end(), torn.begin() + 200);
    const std::string path = store.path("ring.log");
    store.write("ring.log", torn);
    /* An older time, so that the write below moves it on any clock. */
    const struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0);
    plog::FileImage file;
    ASSERT_EQ(file.open(path.c_str()), plog::FileImage::Fail::none);
    ASSERT_EQ(file.load(), plog::FileImage::Fail::none);
    write_in_place(path, after);
    EXPECT_FALSE(plog::trim_ring_image(file));

    ASSERT_EQ(plog::settle_ring_image(file, UINT32_MAX), plog::FileImage::Fail::none);
    RingCursor c(file.data(), file.size());
    EXPECT_EQ(forward(c), live_texts(moved));
}

TEST(RingCursor, SettleRefusesAnImageReadWhileTheFileWasCutInOneClockTick)
{
    /* The read met a cut: the image holds the header whole over a body
       partly zeroed. The file is now shorter with the same header, and its
       time did not move (a cut and a rewrite within one tick of the clock):
       its changed size alone shows that the image is no state of it. */
    TempStore store;
    Ring ring(400);
    for (uint32_t i = 1; i <= 6; ++i)
        ASSERT_TRUE(ring.append(numbered(i, 30)));
    Bytes torn = ring.bytes();
    std::fill(torn.begin() + ring.entry_pos(4), torn.end(), uint8_t{0});
    const std::string path = store.path("ring.log");
    store.write("ring.log", torn);
    const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    plog::FileImage file;
    ASSERT_EQ(file.open(path.c_str()), plog::FileImage::Fail::none);
    ASSERT_EQ(file.load(), plog::FileImage::Fail::none);

    write_in_place(path, ring.bytes());
    ASSERT_EQ(truncate(path.c_str(), ring.entry_pos(5)), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_FALSE(plog::trim_ring_image(file));
}

} // namespace
