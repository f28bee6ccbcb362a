/*
 * Builds record payloads as raw bytes, with their multi-byte numbers in big-endian order. The
 * functions start from zeroed storage, fill in the fields given and return a vector, so the same
 * input gives the same bytes on every run.
 */
#include "tools/common/plog_payloads.h"

#include <algorithm>
#include <cstdio>

#include "base/plog_bytes.h"

namespace plog::image
{

std::vector<uint8_t> sys_srvc_payload(const char *component, int32_t cmd, uint32_t flags,
                                      int32_t code, const std::vector<uint8_t> &data)
{
    std::vector<uint8_t> p(sizeof(plog_sys_srvc_rec_t), 0);
    // At most 31 characters are taken, so a longer name is cut; the bytes behind it stay zero.
    std::memcpy(p.data(), component, strnlen(component, 31));
    store_be32(p.data() + offsetof(plog_sys_srvc_rec_t, cmd), static_cast<uint32_t>(cmd));
    store_be32(p.data() + offsetof(plog_sys_srvc_rec_t, flags), flags);
    store_be32(p.data() + offsetof(plog_sys_srvc_rec_t, error_code), static_cast<uint32_t>(code));
    store_be16(p.data() + offsetof(plog_sys_srvc_rec_t, data_len),
               static_cast<uint16_t>(data.size()));
    if (!data.empty())
        std::memcpy(p.data() + offsetof(plog_sys_srvc_rec_t, data), data.data(),
                    std::min<size_t>(data.size(), 64));
    return p;
}

std::vector<uint8_t> exception_payload(const ExceptionFields &f)
{
    plog_exception_t ex;
    // Clearing the whole struct also clears any padding, which bytes_of() copies out along with
    // the fields.
    std::memset(&ex, 0, sizeof ex);
    ex.ex_id = plog_be32(f.ex_id);
    ex.code_a = plog_be16(f.code_a);
    ex.code_b = plog_be16(f.code_b);
    ex.severity = f.severity;
    ex.code_c = f.code_c;
    ex.code_d = f.code_d;
    ex.ex_word = plog_be32(f.ex_word);
    ex.ex_byte = f.ex_byte;
    // Ports count from 1 and bits from 0: port 48 sets bit 47. Instances below follow the same
    // rule.
    for (const unsigned p : f.ports)
        plog_bitmap_set(ex.port_bitmap, p - 1);
    // A text too long for the field is cut, and the terminating NUL is kept.
    snprintf(ex.text, sizeof ex.text, "%s", f.text);
    ex.dest_flags = plog_be32(f.dest_flags);
    ex.sec = plog_be32(f.sec);
    ex.usec = plog_be32(f.usec);
    for (const unsigned i : f.instances)
        plog_bitmap_set(ex.inst_bitmap, i - 1);
    return bytes_of(ex);
}

std::vector<uint8_t> recover_payload(std::initializer_list<unsigned> ports, uint32_t dest_flags)
{
    plog_exception_recover_t r;
    std::memset(&r, 0, sizeof r);
    for (const unsigned p : ports)
        plog_bitmap_set(r.port_bitmap, p - 1);
    r.dest_flags = plog_be32(dest_flags);
    return bytes_of(r);
}

} // namespace plog::image
