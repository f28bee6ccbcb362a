/* The fixture builder of the tests: the writer core (ring, kernel log and
   hardware log images with their seals, deliberate damage) and the shell's
   parameter block, plus the temporary store and output capture. */
#ifndef PLOG_TESTS_FIXTURE_H
#define PLOG_TESTS_FIXTURE_H

#include "tests/support/capture.h"
#include "tests/support/temp_store.h"
#include "tools/common/plog_image.h"
#include "tools/common/plog_param_block.h"

namespace plog::test {

using image::Bytes;
using image::Entry;
using image::Hwlog;
using image::KlogRing;
using image::RecordSeal;
using image::Ring;
using image::flip_byte;
using image::text_entry;
using shell::ParamBlock;

/* A ring of `capacity` bytes holding the entries in order. */
inline Ring ring_of(uint32_t capacity, const std::vector<Entry> &entries)
{
    Ring r(capacity);
    for (const auto &e : entries)
        r.append(e);
    return r;
}

/* The byte offset of a field of the i-th live entry's header, for damage. */
inline size_t entry_field(const Ring &r, size_t i, size_t field_off = 2)
{
    return r.entry_pos(i) + field_off;
}

} // namespace plog::test

#endif
