/* The fixture builder of the tests: the writer core (ring, kernel log and
   hardware log images with their seals, deliberate damage) and the shell's
   parameter block, plus the temporary store and output capture. */
#ifndef PLOG_TESTS_FIXTURE_H
#define PLOG_TESTS_FIXTURE_H

#include <sys/mman.h>

#include <cstring>

#include "plog_err_msg.h"
#include "tests/support/capture.h"
#include "tests/support/temp_store.h"
#include "tools/common/plog_image.h"
#include "tools/common/plog_param_block.h"

namespace plog::test
{

using image::Bytes;
using image::Entry;
using image::flip_byte;
using image::Hwlog;
using image::KlogRing;
using image::RecordSeal;
using image::Ring;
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

/* Writes n bytes at off into the image an opened context holds, as a file
   changing under a shared mapping would have shown them. The image is the
   reader's private read-only copy of the file, so a change to the file
   itself never reaches it; a test of how a walk meets such damage makes
   it here. */
inline void patch_image(const plog_file_ctx_t &ctx, size_t off, const uint8_t *data, size_t n)
{
    auto *base = const_cast<uint8_t *>(ctx.base);
    if (base == nullptr || off + n > ctx.size)
        return;
    (void)mprotect(base, ctx.size, PROT_READ | PROT_WRITE);
    std::memcpy(base + off, data, n);
    (void)mprotect(base, ctx.size, PROT_READ);
}

} // namespace plog::test

#endif
