#include "base/plog_time.h"

#include <cstring>

namespace plog
{

char *put_int(char *p, long v, int width, char pad) noexcept
{
    char digits[24];
    int n = 0;
    const bool negative = v < 0;
    unsigned long u =
        negative ? 0ul - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    do {
        digits[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (negative && pad == '0') {
        *p++ = '-';
        for (int i = n; i < width; ++i)
            *p++ = pad;
    } else {
        for (int i = n + (negative ? 1 : 0); i < width; ++i)
            *p++ = pad;
        if (negative)
            *p++ = '-';
    }
    while (n > 0)
        *p++ = digits[--n];
    return p;
}

namespace
{

/* Two digits of 0..99 at p (the layout of %.2d there); the end. */
char *put_2(char *p, int v) noexcept
{
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
    return p + 2;
}

/* Entries come in runs of the same second: the last text is kept, per
   thread, until the time zone is loaded again. */
thread_local bool cached = false;
thread_local uint32_t cached_sec = 0;
thread_local char cached_text[kTimeTextSize];
thread_local size_t cached_len = 0;

} // namespace

void time_zone_init() noexcept
{
    tzset();
    cached = false;
}

size_t ctime_text(uint32_t sec, char (&out)[kTimeTextSize]) noexcept
{
    static const char kDays[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (cached && cached_sec == sec) {
        std::memcpy(out, cached_text, cached_len + 1);
        return cached_len;
    }
    const time_t t = static_cast<time_t>(sec);
    struct tm tm {
    };
    if (localtime_r(&t, &tm) == nullptr || tm.tm_wday < 0 || tm.tm_wday > 6 || tm.tm_mon < 0 ||
        tm.tm_mon > 11) {
        out[0] = '?';
        out[1] = '\0';
        return 1;
    }
    /* The layout of asctime: "%.3s %.3s%3d %.2d:%.2d:%.2d %d", digits
       written directly. */
    char *p = out;
    std::memcpy(p, kDays[tm.tm_wday], 3);
    p[3] = ' ';
    std::memcpy(p + 4, kMonths[tm.tm_mon], 3);
    p = put_int(p + 7, tm.tm_mday, 3, ' ');
    *p++ = ' ';
    const bool clock_fields = tm.tm_hour >= 0 && tm.tm_hour <= 99 && tm.tm_min >= 0 &&
                              tm.tm_min <= 99 && tm.tm_sec >= 0 && tm.tm_sec <= 99;
    p = clock_fields ? put_2(p, tm.tm_hour) : put_int(p, tm.tm_hour, 2, '0');
    *p++ = ':';
    p = clock_fields ? put_2(p, tm.tm_min) : put_int(p, tm.tm_min, 2, '0');
    *p++ = ':';
    p = clock_fields ? put_2(p, tm.tm_sec) : put_int(p, tm.tm_sec, 2, '0');
    *p++ = ' ';
    p = put_int(p, long{tm.tm_year} + 1900, 0, ' ');
    *p = '\0';
    cached_len = static_cast<size_t>(p - out);
    std::memcpy(cached_text, out, cached_len + 1);
    cached_sec = sec;
    cached = true;
    return cached_len;
}

bool time_in_window(time_t t, time_t t_start, time_t t_end, int mode) noexcept
{
    /* Only the bounds the mode names are computed: no window costs nothing. */
    switch (mode) {
    case 0:
        return true;
    case 1:
        return difftime(t, t_start) >= 0.0;
    case 2:
        return difftime(t_end, t) >= 0.0;
    case 3:
        return difftime(t, t_start) >= 0.0 && difftime(t_end, t) >= 0.0;
    default:
        return false;
    }
}

} // namespace plog
