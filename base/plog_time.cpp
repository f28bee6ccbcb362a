#include "base/plog_time.h"

#include <cstdio>

namespace plog {

void time_zone_init() noexcept
{
    tzset();
}

void ctime_text(uint32_t sec, char (&out)[kTimeTextSize]) noexcept
{
    static const char kDays[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t t = static_cast<time_t>(sec);
    struct tm tm {};
    if (localtime_r(&t, &tm) == nullptr || tm.tm_wday < 0 || tm.tm_wday > 6 || tm.tm_mon < 0 ||
        tm.tm_mon > 11) {
        snprintf(out, sizeof out, "?");
        return;
    }
    /* The layout of asctime: "%.3s %.3s%3d %.2d:%.2d:%.2d %d". */
    snprintf(out, sizeof out, "%.3s %.3s%3d %.2d:%.2d:%.2d %d", kDays[tm.tm_wday],
             kMonths[tm.tm_mon], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
}

bool time_in_window(time_t t, time_t t_start, time_t t_end, int mode) noexcept
{
    const bool after_start = difftime(t, t_start) >= 0.0;
    const bool before_end = difftime(t_end, t) >= 0.0;
    switch (mode) {
    case 0:
        return true;
    case 1:
        return after_start;
    case 2:
        return before_end;
    case 3:
        return after_start && before_end;
    default:
        return false;
    }
}

} // namespace plog
