/* The seal of every header and the byte helpers' range check. */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "base/plog_bytes.h"
#include "base/plog_seal.h"
#include "tools/common/plog_image.h"

namespace
{

TEST(Seal, FoldedSum)
{
    const std::vector<uint8_t> zeros(60, 0x00), ones(60, 0xFF);
    for (size_t words : {10u, 21u, 30u}) {
        EXPECT_FALSE(plog_seal_ok(zeros.data(), words)) << words;
        EXPECT_TRUE(plog_seal_ok(ones.data(), words)) << words;
    }
    /* 0x8000 + 0x8000 carries once: 0x0001 after the fold, not sealed;
       0xFFFE + 0x0001 is exactly 0xFFFF. */
    const uint8_t carry[] = {0x80, 0x00, 0x80, 0x00};
    EXPECT_EQ(plog::seal_sum(carry, 2), 0x0001);
    const uint8_t exact[] = {0xFF, 0xFE, 0x00, 0x01};
    EXPECT_TRUE(plog_seal_ok(exact, 2));
    EXPECT_FALSE(plog_seal_ok(nullptr, 10));
}

/* The sum taken two words at a time in the host's order against the plain
   word-by-word fold, over odd and even lengths and carries of every size. */
TEST(Seal, SumIsTheWordByWordFold)
{
    std::mt19937 rng(7);
    std::vector<uint8_t> b(64);
    for (int round = 0; round < 2000; ++round) {
        const size_t words = 1 + rng() % 31;
        const unsigned fill = rng() % 3; /* random, all 0xFF, mostly 0 */
        for (auto &x : b)
            x = fill == 1 ? 0xFF : static_cast<uint8_t>(fill == 2 && rng() % 4 != 0 ? 0 : rng());
        uint32_t want = 0;
        for (size_t i = 0; i < words; ++i) {
            want += plog::load_be16(b.data() + 2 * i);
            want = (want & 0xFFFFu) + (want >> 16);
        }
        ASSERT_EQ(plog::seal_sum(b.data(), words), want) << words;
    }
}

TEST(Seal, WriterCompletesAnyHeader)
{
    std::vector<uint8_t> h(20);
    for (unsigned seed = 0; seed < 200; ++seed) {
        for (size_t i = 0; i < h.size(); ++i)
            h[i] = static_cast<uint8_t>(seed * 31 + i * 7);
        plog::image::seal_words(h.data(), 10, 6);
        EXPECT_TRUE(plog_seal_ok(h.data(), 10)) << seed;
        h[3] ^= 0x10;
        EXPECT_FALSE(plog_seal_ok(h.data(), 10)) << seed;
    }
}

TEST(Bytes, RangeCheckCannotOverflow)
{
    EXPECT_TRUE(plog::range_ok(100, 0, 100));
    EXPECT_TRUE(plog::range_ok(100, 100, 0));
    EXPECT_FALSE(plog::range_ok(100, 101, 0));
    EXPECT_FALSE(plog::range_ok(100, 1, 100));
    EXPECT_FALSE(plog::range_ok(100, UINT64_MAX, 2));
    EXPECT_FALSE(plog::range_ok(100, 2, UINT64_MAX));
}

} // namespace
