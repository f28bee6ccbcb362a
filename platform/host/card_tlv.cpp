/*
 * Host stand-ins for the card slot and the TLV calls.
 *
 * TLV array encoding (all fields big-endian):
 *
 *   area header, 4 bytes:  u16 number of TLVs, u16 bytes of TLVs after the header
 *   each TLV:              u16 type, u16 data length, data
 *
 * TLVs follow the header in the order they were added, so one TLV with n data
 * bytes takes 4 + n bytes and an array of them takes 4 more for the header.
 * The caller hands in a zeroed area the first time (an empty array).
 */
#include "base/plog_bytes.h"
#include "plog_platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace
{

constexpr uint32_t kTlvHeader = 4;
constexpr uint32_t kAreaHeader = 4;
constexpr uint32_t kFieldMax = 0xFFFF;

} // namespace

extern "C" {

int card_get_slot_num(uint8_t *slot)
{
    if (slot == nullptr)
        return EINVAL;
    const char *v = std::getenv("CARD_SLOT");
    if (v == nullptr || *v == '\0') {
        *slot = 1;
        return 0;
    }
    char *end = nullptr;
    errno = 0;
    const unsigned long n = std::strtoul(v, &end, 10);
    if (errno != 0 || *end != '\0' || *v == '-' || *v == '+' || n > 255)
        return EINVAL;
    *slot = static_cast<uint8_t>(n);
    return 0;
}

/* 0 for a data length that the 16-bit length field cannot hold. */
uint32_t tlv_size_get(uint32_t data_len)
{
    return data_len > kFieldMax ? 0 : kTlvHeader + data_len;
}

/* The last argument has no meaning on the host. */
int tlv_array_add_tlv(uint8_t *area, uint32_t area_size, uint32_t type, uint32_t data_len,
                      const void *data, int)
{
    if (area == nullptr || (data == nullptr && data_len != 0))
        return EINVAL;
    if (type > kFieldMax || data_len > kFieldMax)
        return EINVAL;
    if (area_size < kAreaHeader)
        return ENOSPC;

    const uint32_t count = plog::load_be16(area);
    const uint32_t used = plog::load_be16(area + 2);
    const uint32_t room = area_size - kAreaHeader;
    if (used > room)
        return EINVAL; // the header does not describe this area
    const uint32_t need = kTlvHeader + data_len;
    if (need > room - used || used + need > kFieldMax || count == kFieldMax)
        return ENOSPC;

    uint8_t *tlv = area + kAreaHeader + used;
    plog::store_be16(tlv, static_cast<uint16_t>(type));
    plog::store_be16(tlv + 2, static_cast<uint16_t>(data_len));
    if (data_len != 0)
        std::memcpy(tlv + kTlvHeader, data, data_len);
    plog::store_be16(area, static_cast<uint16_t>(count + 1));
    plog::store_be16(area + 2, static_cast<uint16_t>(used + need));
    return 0;
}

} // extern "C"
