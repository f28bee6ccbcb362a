/*
 * The built-in tables: slow-port and transmit-wait events and the FCIP MAC
 * error statistics. Their payloads are ready-made row texts; a text is
 * printed up to its NUL or the end of its entry (`len` bytes), whichever
 * comes first.
 */
#ifndef PLOG_SHOW_TABLES_H
#define PLOG_SHOW_TABLES_H

#include <cstddef>
#include <cstdint>

namespace plog
{

void slowport_heading() noexcept;
void slowport_row(const char *text, size_t len) noexcept;

void txwait_heading() noexcept;
void txwait_row(uint32_t sec, const char *text, size_t len) noexcept;

/* Prints the heading first when is_hdr_disp is still 0, then the row and
   its date line. */
void fcip_mac_row(uint32_t sec, const char *text, size_t len) noexcept;

} // namespace plog

#endif
