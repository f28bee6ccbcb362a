/*
 * Reports to the platform's debug history and debug print, in the one form
 * every reader of the library uses: a record of the word 101 followed by the
 * formatted text (at most 512 bytes), then, when debug print is on, the same
 * format and arguments through tellf.
 */
#ifndef PLOG_PLATFORM_DEBUG_H
#define PLOG_PLATFORM_DEBUG_H

#include <cstdio>

#include "platform/plog_platform.h"

namespace plog
{

inline constexpr unsigned kDebugTextMax = 512;

/* Records already formatted text in the debug history. */
void debug_record(const char *text) noexcept;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
template <typename... Args> void debug_report(const char *fmt, Args... args) noexcept
{
    if (hevo_hist_event_subtype_check(0x730000, 101) == 0) {
        char text[kDebugTextMax];
        snprintf(text, sizeof text, fmt, args...);
        debug_record(text);
    }
    if (hevo_chk_int(101, 0, 0, 1) != 0)
        tellf(1, hevo_dbg_modname, 0, fmt, args...);
}
#pragma GCC diagnostic pop

} // namespace plog

#endif
