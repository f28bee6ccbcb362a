/* Copying one chunk out of a kernel log ring: whole, ending at the ring end,
   split across it, and every refusal with its message. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "klog/plog_klog.h"
#include "tests/support/capture.h"

namespace
{

using plog::test::capture_stdout;

// Chunks live in [20, 100): offset 20 is the lowest accepted, so 100 - 20 = 80 bytes is the
// largest chunk. Both limits show up in the expected messages.
constexpr uint32_t kRingEnd = 100;

/* A ring area whose byte at offset i is i, so a copy shows where it came from. */
std::vector<uint8_t> numbered_ring()
{
    std::vector<uint8_t> ring(kRingEnd);
    for (uint32_t i = 0; i < kRingEnd; ++i)
        ring[i] = static_cast<uint8_t>(i);
    return ring;
}

struct ChunkCase {
    const char *name;
    uint32_t offset;
    uint32_t size;
    int rc;
    uint32_t offset_after;      /* checked when rc == 0 */
    std::vector<uint8_t> bytes; /* expected copy when rc == 0 */
    // Independent of rc: the two bad-offset cases fail with a buffer already allocated and still
    // hand it out, while the two oversize cases leave a null pointer.
    bool allocated;             /* a buffer was handed out */
    std::string message;
};

std::vector<uint8_t> run(uint32_t from, uint32_t n)
{
    std::vector<uint8_t> v;
    for (uint32_t i = 0; i < n; ++i)
        v.push_back(static_cast<uint8_t>(from + i));
    return v;
}

std::vector<uint8_t> join(std::vector<uint8_t> a, const std::vector<uint8_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(KlogChunk, CopiesJoinsAndRefuses)
{
    // In the first split case 92 + 20 passes 100, so bytes 92 to 99 come first, then 12 from
    // offset 20, and the offset ends at 32. A chunk that ends on 100 leaves the offset at 100; it
    // is the next read that starts again from 20.
    const std::vector<ChunkCase> cases = {
        {"inside", 30, 10, 0, 40, run(30, 10), true, ""},
        {"ends exactly at the ring end", 90, 10, 0, 100, run(90, 10), true, ""},
        {"at the ring end reads from 20", 100, 5, 0, 25, run(20, 5), true, ""},
        {"split: 8 before the end, 12 from 20", 92, 20, 0, 32, join(run(92, 8), run(20, 12)), true,
         ""},
        {"empty chunk", 50, 0, 0, 50, {}, true, ""},
        {"whole data area", 20, 80, 0, 100, run(20, 80), true, ""},
        {"split filling the whole area", 60, 80, 0, 60, join(run(60, 40), run(20, 40)), true, ""},
        {"size above the ring end",
         20,
         101,
         -1,
         0,
         {},
         false,
         "Allocated size 101 is greater than max 100\n"},
        {"size above the data area",
         20,
         81,
         -1,
         0,
         {},
         false,
         "Allocated size 81 is greater than max 80\n"},
        {"offset below 20", 10, 20, -1, 0, {}, true, "Offset value 10 is less than min 20 \n"},
        {"offset beyond the ring end",
         120,
         20,
         -1,
         0,
         {},
         true,
         "\nklog_get_chunk: Repository corrupted ? offset(120) > max(100) \n"},
    };
    const std::vector<uint8_t> ring = numbered_ring();
    for (const ChunkCase &c : cases) {
        SCOPED_TRACE(c.name);
        const uint8_t *base = ring.data();
        uint32_t offset = c.offset;
        // A non-null start value shows that the size refusals set the pointer to null themselves;
        // left at 1 it would fail the check on c.allocated.
        uint8_t *out = reinterpret_cast<uint8_t *>(1); /* must be overwritten */
        int rc = 0;
        const std::string printed =
            capture_stdout([&] { rc = klog_get_chunk(base, offset, kRingEnd, c.size, out); });
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(printed, c.message);
        EXPECT_EQ(out != nullptr, c.allocated);
        if (c.rc == 0) {
            EXPECT_EQ(offset, c.offset_after);
            EXPECT_EQ(std::vector<uint8_t>(out, out + c.size), c.bytes);
            // The NUL lies one past the requested bytes, so the buffer holds size + 1 and even an
            // empty chunk gets a real allocation.
            EXPECT_EQ(out[c.size], 0) << "a text chunk ends in a NUL";
        } else {
            EXPECT_EQ(offset, c.offset) << "a failed read does not advance";
        }
        // The caller owns the buffer on failure as well; for the size refusals this frees null,
        // which does nothing.
        free(out);
    }
}

TEST(KlogChunk, SizeTestComesBeforeAnyAllocation)
{
    /* A damaged 32-bit length must not cost an allocation of that size. */
    const std::vector<uint8_t> ring = numbered_ring();
    const uint8_t *base = ring.data();
    uint32_t offset = 20;
    uint8_t *out = nullptr;
    const std::string printed = capture_stdout(
        [&] { EXPECT_EQ(klog_get_chunk(base, offset, kRingEnd, 0xFFFFFFF0u, out), -1); });
    EXPECT_EQ(out, nullptr);
    // The length 4294967280 is compared as unsigned and so exceeds 100, but the message prints it
    // as signed, hence -16.
    EXPECT_EQ(printed, "Allocated size -16 is greater than max 100\n");
}

} // namespace
