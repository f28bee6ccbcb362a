/*
 * The kernel log reader's internal chunk copy. Kernel log entries lie back
 * to back and may continue across the ring end at offset 20, so a header or
 * payload can lie in two pieces; a chunk joins them into one buffer.
 */
#ifndef PLOG_KLOG_KLOG_H
#define PLOG_KLOG_KLOG_H

#include <cstdint>

/*
 * Copies `size` bytes of the ring that starts at offset 20 and ends at
 * `ring_end` from `offset` on (joining the two pieces of a chunk split at the
 * ring end) into a newly allocated buffer, and advances `offset` past them.
 * The buffer holds one more byte, a NUL, so that a text payload always ends
 * inside it. Its address goes to `out` as soon as it exists, also when the
 * call then fails; the caller frees it in every case (out is null when
 * nothing was allocated). 0, or -1 after the failure's message.
 *
 * `base` is the image; [0, ring_end) must lie inside it (the reader
 * checks wrap_off against the mapped length before it reads any entry), and
 * no byte outside [20, ring_end) is read.
 */
int klog_get_chunk(const uint8_t *const &base, uint32_t &offset, uint32_t ring_end, uint32_t size,
                   uint8_t *&out) noexcept;

#endif
