/*
 * Payloads of the records that the reporting half and the daemon store,
 * built as their writers build them: for the sample store, the daemon's
 * tests and the test fixtures, so that none of them lays out bytes by hand.
 */
#ifndef PLOG_TOOLS_PAYLOADS_H
#define PLOG_TOOLS_PAYLOADS_H

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "plog_err_msg.h"

namespace plog::image
{

template <typename T> std::vector<uint8_t> bytes_of(const T &record)
{
    std::vector<uint8_t> b(sizeof record);
    std::memcpy(b.data(), &record, sizeof record);
    return b;
}

/* A system service error payload (110 bytes): name, command, flags, error
   code and up to 64 data bytes (the data length is data.size()). */
std::vector<uint8_t> sys_srvc_payload(const char *component, int32_t cmd, uint32_t flags,
                                      int32_t code, const std::vector<uint8_t> &data);

/* What an exception record holds; the codes c and d and the words are
   fixed unless set. */
struct ExceptionFields {
    uint32_t ex_id = 0;
    uint16_t code_a = 0;
    uint16_t code_b = 0;
    uint8_t severity = 0;
    uint8_t code_c = 0x3;
    uint8_t code_d = 0x21;
    uint32_t ex_word = 0xCAFE;
    uint8_t ex_byte = 7;
    const char *text = "";
    std::vector<unsigned> ports;     /* 1..512 */
    std::vector<unsigned> instances; /* 1..64 */
    uint32_t dest_flags = PLOG_EXC_DEST_PLOG;
    uint32_t sec = 0;
    uint32_t usec = 0;
};

/* The 232-byte exception record. */
std::vector<uint8_t> exception_payload(const ExceptionFields &f);

/* The 68-byte recover record for the ports given. */
std::vector<uint8_t> recover_payload(std::initializer_list<unsigned> ports,
                                     uint32_t dest_flags = PLOG_EXC_DEST_PLOG);

} // namespace plog::image

#endif
