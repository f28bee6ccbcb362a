/*
 * Splits a received error message into its 24-byte big-endian header and the entry that fills the
 * rest, so that tests can compare plain values.
 */
#include "tests/report/report_endpoint.h"

#include "base/plog_bytes.h"

namespace plog::test
{

ErrMsg decode_err_msg(const std::vector<uint8_t> &bytes)
{
    ErrMsg m{};
    // Too short for a header: all fields stay zero and reserved_zero false.
    if (bytes.size() < 24)
        return m;
    const uint8_t *p = bytes.data();
    m.uuid = load_be16(p);
    m.data_type = load_be16(p + 2);
    m.length = load_be16(p + 4);
    m.tag = p[6];
    m.reserved7 = p[7];
    m.sec = load_be32(p + 8);
    m.usec = load_be32(p + 12);
    m.file_type = load_be16(p + 16);
    m.reserved_zero = p[18] == 0 && p[19] == 0 && load_be32(p + 20) == 0 && p[7] == 0;
    m.entry.assign(p + 24, p + bytes.size());
    return m;
}

} // namespace plog::test
