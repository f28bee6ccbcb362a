/* The kernel log reader over kernel log files built by the writer core:
   entries split at the ring end, the time window, damaged entries and
   headers, and offsets that point outside the file. */
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "base/plog_bytes.h"
#include "plog_err_msg.h"
#include "tests/support/fixture.h"

namespace
{

using namespace plog::test;
using plog::image::encode_gheader;
using plog::image::encode_klog_header;

constexpr uint32_t kT = 1041480306; /* 01/02/03-04:05:06 UTC */
constexpr const char *kTText = "01/02/03-04:05:06";

/* What plog_print prints for a text entry (TZ=UTC). */
std::string text_out(uint32_t sec, const std::string &text)
{
    const time_t t = sec;
    struct tm tm {
    };
    gmtime_r(&t, &tm);
    char when[64];
    strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y", &tm);
    return "\n\n" + std::string(when) + " \n" + text;
}

/* What plog_disp_opaque_data prints for a raw entry. */
std::string raw_out(uint32_t data_type, uint32_t sec, const Bytes &data)
{
    const uint32_t tp[2] = {sec, 0};
    return capture_stdout([&] {
        plog_disp_opaque_data(data_type, tp, data.data(), 0, static_cast<uint32_t>(data.size()));
    });
}

Entry raw_entry(uint16_t data_type, const Bytes &data, uint32_t sec)
{
    Entry e;
    e.data_type = data_type;
    e.sec = sec;
    e.payload = data;
    return e;
}

class KlogReader : public ::testing::Test
{
  protected:
    /* Writes kernel.log and shows it; the output lands in out_. */
    int show(const Bytes &file, const char *start = nullptr, const char *end = nullptr,
             uint32_t file_type = PLOG_FT_KERNEL)
    {
        store_.write(file_type == PLOG_FT_KERNEL_BIG ? "kernel_big.log" : "kernel.log", file);
        return run(start, end, file_type);
    }
    int run(const char *start = nullptr, const char *end = nullptr,
            uint32_t file_type = PLOG_FT_KERNEL)
    {
        int rc = 0;
        out_ = capture_stdout([&] { rc = klog_show_file_type(start, end, file_type); });
        return rc;
    }

    TempStore store_;
    std::string out_;
};

TEST_F(KlogReader, TextAndRawEntriesInOrder)
{
    KlogRing ring(400);
    const Bytes raw = {0x00, 0x41, 0x7F, 0x20, 0xFF};
    ASSERT_TRUE(ring.append(text_entry(0, "kernel: first", kT)));
    ASSERT_TRUE(ring.append(raw_entry(7, raw, kT + 1)));
    ASSERT_TRUE(ring.append(text_entry(0, "kernel: third", kT + 2)));
    EXPECT_EQ(show(ring.bytes()), 0);
    EXPECT_EQ(out_, text_out(kT, "kernel: first") + raw_out(7, kT + 1, raw) +
                        text_out(kT + 2, "kernel: third"));
    EXPECT_NE(out_.find("Unknown type 7, raw data:"), std::string::npos);

    /* kernel_big.log is read the same way. */
    EXPECT_EQ(show(ring.bytes(), nullptr, nullptr, PLOG_FT_KERNEL_BIG), 0);
    EXPECT_EQ(out_, text_out(kT, "kernel: first") + raw_out(7, kT + 1, raw) +
                        text_out(kT + 2, "kernel: third"));
}

TEST_F(KlogReader, HeaderStraddlingTheRingEndIsReadWhole)
{
    /* 8 header bytes before the ring end, 12 at offset 20, payload from 32. */
    KlogRing ring(200);
    ring.start_at(192);
    ASSERT_TRUE(ring.append(text_entry(0, "split header", kT)));
    ASSERT_TRUE(ring.append(text_entry(0, "next", kT + 1)));
    const Bytes file = ring.bytes();
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(file.data()) + 32), "split header");
    EXPECT_EQ(show(file), 0);
    EXPECT_EQ(out_, text_out(kT, "split header") + text_out(kT + 1, "next"));
}

TEST_F(KlogReader, PayloadSplitAndPayloadEndingAtTheRingEnd)
{
    /* First entry's payload ends exactly at the ring end: the next header is
       read from offset 20. */
    const std::string text = "ends at the ring end";
    KlogRing ring(200);
    ring.start_at(200 - 20 - static_cast<uint32_t>(text.size() + 1));
    ASSERT_TRUE(ring.append(text_entry(0, text, kT)));
    ASSERT_TRUE(ring.append(text_entry(0, "from twenty", kT + 1)));
    EXPECT_EQ(ring.entry_pos(1), 20u);
    EXPECT_EQ(show(ring.bytes()), 0);
    EXPECT_EQ(out_, text_out(kT, text) + text_out(kT + 1, "from twenty"));

    /* A payload split across the ring end is joined. */
    KlogRing split(200);
    split.start_at(170);
    ASSERT_TRUE(split.append(text_entry(0, "payload split over the end", kT)));
    EXPECT_EQ(show(split.bytes()), 0);
    EXPECT_EQ(out_, text_out(kT, "payload split over the end"));
}

TEST_F(KlogReader, EmptyRingAndFileSizes)
{
    KlogRing empty(40);
    const Bytes file = empty.bytes();
    ASSERT_EQ(file.size(), 40u);
    EXPECT_EQ(show(file), 0);
    EXPECT_EQ(out_, "");

    /* Empty whatever wrap_off holds. */
    Bytes odd = file;
    encode_gheader(odd.data(), 12345, 30, 30);
    EXPECT_EQ(show(odd), 0);
    EXPECT_EQ(out_, "");

    EXPECT_EQ(show(Bytes(file.begin(), file.begin() + 39)), -1);
    EXPECT_EQ(out_, "Persistent log file too small or corrupt.\n");
}

TEST_F(KlogReader, RefusedSilently)
{
    EXPECT_EQ(run(), -1) << "no file";
    EXPECT_EQ(out_, "");
    EXPECT_EQ(run(nullptr, nullptr, 129), -1);
    EXPECT_EQ(out_, "");
    EXPECT_EQ(run(nullptr, nullptr, 2), -1) << "file type without a registry row";
    EXPECT_EQ(out_, "");
}

TEST_F(KlogReader, TimeStringsInTheWrongForm)
{
    KlogRing ring(200);
    ASSERT_TRUE(ring.append(text_entry(0, "x", kT)));
    store_.write("kernel.log", ring.bytes());
    EXPECT_EQ(run("01-02-03 04:05:06"), -1);
    EXPECT_EQ(out_, "start time string format needs to be mm/dd/yy-HH:MM:SS\n");
    EXPECT_EQ(run(nullptr, "010203-04:05:06"), -1);
    EXPECT_EQ(out_, "end time string format needss to be mm/dd/yy-HH:MM:SS\n");
    EXPECT_EQ(run(kTText, "01/02/03 04:05:06"), -1);
    EXPECT_EQ(out_, "end time string format needss to be mm/dd/yy-HH:MM:SS\n");
}

TEST_F(KlogReader, WindowBoundsAreInclusive)
{
    KlogRing ring(400);
    ASSERT_TRUE(ring.append(text_entry(0, "before", kT - 1)));
    ASSERT_TRUE(ring.append(text_entry(0, "at", kT, 999999)));
    ASSERT_TRUE(ring.append(text_entry(0, "after", kT + 1)));
    store_.write("kernel.log", ring.bytes());
    const std::string at =
        "\n\nThu Jan  2 04:05:06 2003 (999999 us) \nat"; /* microseconds take no part */

    EXPECT_EQ(run(kTText, nullptr), 0);
    EXPECT_EQ(out_, at + text_out(kT + 1, "after"));
    EXPECT_EQ(run(nullptr, kTText), 0);
    EXPECT_EQ(out_, text_out(kT - 1, "before") + at);
    EXPECT_EQ(run(kTText, kTText), 0);
    EXPECT_EQ(out_, at);
    EXPECT_EQ(run("01/02/03-04:05:07junk", nullptr), 0) << "text after the form is ignored";
    EXPECT_EQ(out_, text_out(kT + 1, "after"));
    EXPECT_EQ(run("01/01/99-00:00:00", "01/01/99-00:00:01"), 0) << "nothing inside";
    EXPECT_EQ(out_, "");
}

TEST_F(KlogReader, EntryLengthBeyondTheRingEnd)
{
    KlogRing ring(200);
    ASSERT_TRUE(ring.append(text_entry(0, "kept", kT)));
    ASSERT_TRUE(ring.append(text_entry(0, "damaged", kT + 1)));
    Bytes file = ring.bytes();
    const uint32_t pos = ring.entry_pos(1);
    encode_klog_header(file.data() + pos, PLOG_DT_TEXT, 201, kT + 1, 0);
    EXPECT_EQ(show(file), 0);
    char where[64];
    snprintf(where, sizeof where, "Cannot read entry payload at offset %08X\n", pos + 20);
    EXPECT_EQ(out_, text_out(kT, "kept") + "Allocated size 201 is greater than max 200\n" + where);
}

TEST_F(KlogReader, OldestOffsetBelowTheDataArea)
{
    KlogRing ring(200);
    ASSERT_TRUE(ring.append(text_entry(0, "x", kT)));
    Bytes file = ring.bytes();
    encode_gheader(file.data(), 200, 10, ring.write_off());
    EXPECT_EQ(show(file), 0);
    EXPECT_EQ(out_, "Offset value 10 is less than min 20 \n"
                    "Cannot read entry header at offset 0000000A\n");
}

TEST_F(KlogReader, DamagedHeaders)
{
    KlogRing ring(200);
    ASSERT_TRUE(ring.append(text_entry(0, "kept", kT)));
    ASSERT_TRUE(ring.append(text_entry(0, "lost", kT + 1)));
    ASSERT_TRUE(ring.append(text_entry(0, "lost too", kT + 2)));
    Bytes file = ring.bytes();
    flip_byte(file, ring.entry_pos(1) + 13);
    EXPECT_EQ(show(file), 0);
    EXPECT_EQ(out_, text_out(kT, "kept") + "Entry header failed checksum\n");

    Bytes bad_magic = ring.bytes();
    flip_byte(bad_magic, 0);
    EXPECT_EQ(show(bad_magic), -1);
    EXPECT_EQ(out_, "Persistent log file is corrupt.\n");

    Bytes bad_seal = ring.bytes();
    flip_byte(bad_seal, 17);
    EXPECT_EQ(show(bad_seal), -1);
    EXPECT_EQ(out_, "Persistent log file is corrupt.\n");
}

TEST_F(KlogReader, OffsetsBeyondTheFileImageAreRefused)
{
    KlogRing ring(200);
    ASSERT_TRUE(ring.append(text_entry(0, "x", kT)));
    const Bytes good = ring.bytes();
    struct Offsets {
        uint32_t wrap, oldest, write;
    };
    for (const Offsets &o : {Offsets{201, 20, ring.write_off()}, Offsets{0xFFFFFFFF, 20, 60},
                             Offsets{200, 201, ring.write_off()}, Offsets{200, 20, 201}}) {
        SCOPED_TRACE(testing::Message() << o.wrap << " " << o.oldest << " " << o.write);
        Bytes file = good;
        encode_gheader(file.data(), o.wrap, o.oldest, o.write);
        EXPECT_EQ(show(file), -1);
        EXPECT_EQ(out_, "Persistent log file is corrupt.\n");
    }
}

TEST_F(KlogReader, ChunkLongerThanTheDataAreaIsRefused)
{
    /* A length that fits below the ring end but not in the data area would
       wrap onto itself and, at a ring end equal to the file size, read past
       the mapping. */
    KlogRing ring(200);
    ASSERT_TRUE(ring.append(text_entry(0, "kept", kT)));
    ASSERT_TRUE(ring.append(text_entry(0, "damaged", kT + 1)));
    Bytes file = ring.bytes();
    const uint32_t pos = ring.entry_pos(1);
    encode_klog_header(file.data() + pos, PLOG_DT_TEXT, 190, kT + 1, 0);
    EXPECT_EQ(show(file), 0);
    char where[64];
    snprintf(where, sizeof where, "Cannot read entry payload at offset %08X\n", pos + 20);
    EXPECT_EQ(out_, text_out(kT, "kept") + "Allocated size 190 is greater than max 180\n" + where);
}

TEST_F(KlogReader, RingThatNeverMeetsWriteOffEndsAfterABoundedWalk)
{
    /* Four sealed empty entries fill [20, 100); write_off 30 lies inside one,
       so the walk would go round for ever. It stops after one pass over the
       data area: each entry is shown once. */
    Bytes file(100, 0);
    for (uint32_t p = 20; p < 100; p += 20)
        encode_klog_header(file.data() + p, PLOG_DT_TEXT, 0, kT, 0);
    encode_gheader(file.data(), 100, 20, 30);
    EXPECT_EQ(show(file), 0);
    std::string expected;
    for (int i = 0; i < 4; ++i)
        expected += text_out(kT, "");
    EXPECT_EQ(out_, expected + "Persistent log file is corrupt.\n");
}

TEST_F(KlogReader, EntryFillingTheRingIsShownOnceWhateverTheFileSize)
{
    /* One sealed entry whose length fills the data area and a write_off that
       is never met: a walk bounded by entries would show it once per 20 bytes
       of file. Bounded by the bytes walked, it shows it once, so the steps of
       the walk do not grow with the file. */
    for (const uint32_t size : {0x10000u, 0x80000u}) {
        SCOPED_TRACE(size);
        out_.clear();
        Bytes file(size, 0);
        const uint32_t length = size - 2 * 20;
        encode_klog_header(file.data() + 20, PLOG_DT_TEXT, length, kT, 0);
        std::memcpy(file.data() + 40, "whole ring", 11);
        encode_gheader(file.data(), size, 20, 30);
        EXPECT_EQ(show(file), 0);
        EXPECT_EQ(out_, text_out(kT, "whole ring") + "Persistent log file is corrupt.\n");
    }
}

TEST_F(KlogReader, TextWithoutItsNulStopsAtTheEntryEnd)
{
    KlogRing ring(200);
    ASSERT_TRUE(ring.append(raw_entry(PLOG_DT_TEXT, {'a', 'b', 'c'}, kT)));
    ASSERT_TRUE(ring.append(text_entry(0, "next", kT + 1)));
    EXPECT_EQ(show(ring.bytes()), 0);
    EXPECT_EQ(out_, text_out(kT, "abc") + text_out(kT + 1, "next"));
}

} // namespace
