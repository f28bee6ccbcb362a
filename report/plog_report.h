/*
 * The reporting half inside the library: the one path by which an entry goes
 * to the persistent log daemon, the supervisor's exception message and the
 * range lists of the board failure line. None of these names is exported.
 */
#ifndef PLOG_REPORT_REPORT_H
#define PLOG_REPORT_REPORT_H

#include <cstddef>
#include <cstdint>

#include "plog_err_msg.h"

/* Sends one entry (24-byte header, then `length` bytes at msg) to the daemon
   under `opcode`. 0; -EINVAL, -EINVAL, -EBADF, -EFAULT, -EINVAL for a bad
   uuid, data type, file type, msg or length (checked in that order, nothing
   sent); or minus the transport's error number, never 0, after a failed send
   (printed). */
int send_err_msg_to_plog(int handle, uint16_t uuid, uint16_t file_type, uint16_t data_type,
                         uint16_t length, uint8_t tag, const void *msg, uint32_t opcode) noexcept;

/* The same for an entry the caller built at buf + sizeof(plog_msg_hdr_t):
   the header is stamped into buf's first bytes and the whole goes as one
   contiguous piece. The errors are send_err_msg_to_plog's (buf for msg). */
int send_err_msg_in_place(int handle, uint16_t uuid, uint16_t file_type, uint16_t data_type,
                          uint16_t length, uint8_t tag, uint8_t *buf, uint32_t opcode) noexcept;

/* Builds the supervisor's exception message from rec (stamping rec's time
   when it has none) and sends it. 0, a platform call's non-zero code, or the
   transport's positive error number; every failure is printed. */
int send_exception_to_sup(int handle, plog_exception_t *rec) noexcept;

namespace plog
{

/* Size of the buffer that holds one range list; it keeps at most 79
   characters. */
inline constexpr size_t kRangeListSize = 80;

/* Renders the set elements of `set` (an array of host-order 64-bit words,
   element n being bit n % 64 of word n / 64, `count` elements) as a range
   list such as "0-2,5", each element numbered n + first. The list stops at
   the first item that does not fit whole; that item is kept cut short. */
void render_range_list(const uint64_t *set, unsigned count, unsigned first,
                       char (&out)[kRangeListSize]) noexcept;

/* Writes the current time of day into rec's sec and usec when both are 0. */
void stamp_exception_time(plog_exception_t *rec) noexcept;

} // namespace plog

#endif
