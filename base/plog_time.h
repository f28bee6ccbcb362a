/*
 * ctime-style time text ("Wed Jun 30 21:49:08 1993", local time, no newline),
 * formatted from localtime_r so that a show does not stat the time zone file
 * once per entry: call plog::time_zone_init() once per show first. Also
 * the readers' time-window test.
 */
#ifndef PLOG_BASE_TIME_H
#define PLOG_BASE_TIME_H

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace plog
{

inline constexpr size_t kTimeTextSize = 64;

/* Writes v in decimal at p, right-aligned in `width` characters padded with
   `pad` (the layout of %<width>d, or of %.2d with pad '0'); the end. At
   most 21 characters beyond the padding. */
char *put_int(char *p, long v, int width, char pad) noexcept;

/* Loads the time zone once (tzset). */
void time_zone_init() noexcept;

/* The ctime text of `sec` without its newline into out; for a time that
   cannot be converted, "?". Made without a formatted print, and converted
   once per distinct second in a run. Returns the text's length. */
size_t ctime_text(uint32_t sec, char (&out)[kTimeTextSize]) noexcept;

/* The window test of the readers, both bounds inclusive, by difftime: mode
   0 no bound, 1 start only, 2 end only, 3 both; any other mode shows
   nothing. */
bool time_in_window(time_t t, time_t t_start, time_t t_end, int mode) noexcept;

} // namespace plog

#endif
