/*
 * The datagram layout of the host message transport.
 *
 * Every datagram is a 20-byte header followed by the payload; fields are
 * big-endian:
 *
 *   0  u32  magic 0x72747131 ("rtq1")
 *   4  u16  version 1
 *   6  u16  flags: kFrameRequest (an answer is awaited, the token marks it)
 *               or kFrameReply (the token names the request answered)
 *   8  u32  opcode
 *  12  u32  token (0 when neither flag is set)
 *  16  u32  payload length: exactly the bytes that follow the header
 *
 * The sender's address is not in the header: the receiver takes it from the
 * kernel (the name of the socket that sent the datagram), so a peer cannot
 * have answers sent elsewhere.
 */
#ifndef PLOG_HOST_RTQ_FRAME_H
#define PLOG_HOST_RTQ_FRAME_H

#include "base/plog_bytes.h"

#include <cstddef>
#include <cstdint>

namespace rtq
{

constexpr uint32_t kFrameMagic = 0x72747131;
constexpr uint16_t kFrameVersion = 1;
constexpr uint16_t kFrameRequest = 0x0001;
constexpr uint16_t kFrameReply = 0x0002;
constexpr size_t kFrameHeader = 20;
/* Largest payload one message may carry; the socket buffers are sized for it. */
constexpr uint32_t kMaxPayload = 128 * 1024;

struct Frame {
    uint16_t flags;
    uint32_t opcode;
    uint32_t token;
    uint32_t payload_len;
};

inline void frame_encode(uint8_t *out, const Frame &f) noexcept
{
    plog::store_be32(out, kFrameMagic);
    plog::store_be16(out + 4, kFrameVersion);
    plog::store_be16(out + 6, f.flags);
    plog::store_be32(out + 8, f.opcode);
    plog::store_be32(out + 12, f.token);
    plog::store_be32(out + 16, f.payload_len);
}

/* True when the n bytes at p are a well-formed datagram: a known header whose
   payload length is exactly what follows it, and a token wherever a flag
   says one is needed. */
inline bool frame_decode(const uint8_t *p, size_t n, Frame &f) noexcept
{
    if (n < kFrameHeader)
        return false;
    if (plog::load_be32(p) != kFrameMagic || plog::load_be16(p + 4) != kFrameVersion)
        return false;
    f.flags = plog::load_be16(p + 6);
    f.opcode = plog::load_be32(p + 8);
    f.token = plog::load_be32(p + 12);
    f.payload_len = plog::load_be32(p + 16);
    if (f.payload_len != n - kFrameHeader || f.payload_len > kMaxPayload)
        return false;
    if ((f.flags & ~(kFrameRequest | kFrameReply)) != 0 || f.flags == (kFrameRequest | kFrameReply))
        return false;
    return (f.flags == 0) == (f.token == 0);
}

} // namespace rtq

#endif /* PLOG_HOST_RTQ_FRAME_H */
