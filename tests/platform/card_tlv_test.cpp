#include "plog_platform.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{

TEST(CardSlot, ComesFromCardSlotOrIsOne)
{
    struct Case {
        const char *value;
        int result;
        uint8_t slot;
    };
    const Case cases[] = {
        {nullptr, 0, 1},       {"", 0, 1},           {"7", 0, 7},
        {"0", 0, 0},           {"255", 0, 255},      {"256", EINVAL, 0xEE},
        {"abc", EINVAL, 0xEE}, {"3x", EINVAL, 0xEE}, {"-1", EINVAL, 0xEE},
    };
    for (const Case &c : cases) {
        if (c.value == nullptr)
            unsetenv("CARD_SLOT");
        else
            setenv("CARD_SLOT", c.value, 1);
        uint8_t slot = 0xEE;
        EXPECT_EQ(card_get_slot_num(&slot), c.result) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(slot, c.slot) << (c.value ? c.value : "(unset)");
    }
    unsetenv("CARD_SLOT");
    EXPECT_EQ(card_get_slot_num(nullptr), EINVAL);
}

TEST(Tlv, SizeIsHeaderPlusData)
{
    EXPECT_EQ(tlv_size_get(64), 68u);
    EXPECT_EQ(tlv_size_get(8), 12u);
    EXPECT_EQ(tlv_size_get(0), 4u);
    EXPECT_EQ(tlv_size_get(0x10000), 0u); // beyond the 16-bit length field
    // The supervisor message's area: both TLVs and the area header fit 8 bits.
    EXPECT_LT(tlv_size_get(64) + tlv_size_get(8) + 4, 256u);
}

/* The area of the supervisor message: port bitmap as type 15, instance bitmap
   as type 16, behind the count and the bytes used. */
TEST(Tlv, TwoTlvsEncodeExactly)
{
    std::vector<uint8_t> ports(64), insts(8);
    for (size_t i = 0; i < ports.size(); ++i)
        ports[i] = static_cast<uint8_t>(0x80 + i);
    for (size_t i = 0; i < insts.size(); ++i)
        insts[i] = static_cast<uint8_t>(0x10 + i);

    const uint32_t size = tlv_size_get(64) + tlv_size_get(8) + 4;
    std::vector<uint8_t> area(size, 0);
    ASSERT_EQ(tlv_array_add_tlv(area.data(), size, 15, 64, ports.data(), 1), 0);
    ASSERT_EQ(tlv_array_add_tlv(area.data(), size, 16, 8, insts.data(), 1), 0);

    std::vector<uint8_t> want = {0x00, 0x02, 0x00, 0x50, 0x00, 0x0F, 0x00, 0x40};
    want.insert(want.end(), ports.begin(), ports.end());
    want.insert(want.end(), {0x00, 0x10, 0x00, 0x08});
    want.insert(want.end(), insts.begin(), insts.end());
    EXPECT_EQ(area, want);
}

TEST(Tlv, AppendThatDoesNotFitChangesNothing)
{
    const uint8_t data[64] = {1, 2, 3};
    // Full area: the exact fit succeeds, one more TLV (even empty) does not.
    std::vector<uint8_t> area(84, 0);
    ASSERT_EQ(tlv_array_add_tlv(area.data(), 84, 15, 64, data, 1), 0);
    ASSERT_EQ(tlv_array_add_tlv(area.data(), 84, 16, 8, data, 1), 0);
    const auto full = area;
    EXPECT_EQ(tlv_array_add_tlv(area.data(), 84, 17, 0, nullptr, 1), ENOSPC);
    EXPECT_EQ(area, full);

    // One byte short for the first TLV.
    std::vector<uint8_t> small(4 + 67, 0);
    EXPECT_EQ(tlv_array_add_tlv(small.data(), 71, 15, 64, data, 1), ENOSPC);
    EXPECT_EQ(small, std::vector<uint8_t>(71, 0));
    uint8_t tiny[3] = {};
    EXPECT_EQ(tlv_array_add_tlv(tiny, 3, 15, 0, nullptr, 1), ENOSPC);
}

TEST(Tlv, BadArgumentsAndDamagedHeaderAreRefused)
{
    const uint8_t data[8] = {};
    std::vector<uint8_t> area(84, 0);
    EXPECT_EQ(tlv_array_add_tlv(nullptr, 84, 15, 8, data, 1), EINVAL);
    EXPECT_EQ(tlv_array_add_tlv(area.data(), 84, 15, 8, nullptr, 1), EINVAL);
    EXPECT_EQ(tlv_array_add_tlv(area.data(), 84, 0x10000, 8, data, 1), EINVAL);
    EXPECT_EQ(tlv_array_add_tlv(area.data(), 84, 15, 0x10000, data, 1), EINVAL);
    // A header claiming more bytes than the area has must not send the write
    // past its end.
    area[2] = 0x01;
    area[3] = 0x00;
    EXPECT_EQ(tlv_array_add_tlv(area.data(), 84, 15, 8, data, 1), EINVAL);
}

} // namespace
