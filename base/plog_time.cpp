#include "base/plog_time.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace plog
{

const char kTwoDigits[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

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
    std::memcpy(p, kTwoDigits + ptrdiff_t{2} * v, 2);
    return p + 2;
}

/* The text of a broken-down time, in the layout of asctime ("%.3s
   %.3s%3d %.2d:%.2d:%.2d %d") with digits written directly, at out; its
   length, and in clock_at where "MM:SS" starts (0 when the fields are not
   the usual two digits each). false when the fields cannot be named. */
bool asctime_layout(const struct tm &tm, char *out, size_t &len, size_t &clock_at) noexcept
{
    static const char kDays[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (tm.tm_wday < 0 || tm.tm_wday > 6 || tm.tm_mon < 0 || tm.tm_mon > 11)
        return false;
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
    clock_at = clock_fields ? static_cast<size_t>(p - out) : 0;
    p = clock_fields ? put_2(p, tm.tm_min) : put_int(p, tm.tm_min, 2, '0');
    *p++ = ':';
    p = clock_fields ? put_2(p, tm.tm_sec) : put_int(p, tm.tm_sec, 2, '0');
    *p++ = ' ';
    p = put_int(p, long{tm.tm_year} + 1900, 0, ' ');
    *p = '\0';
    len = static_cast<size_t>(p - out);
    return true;
}

/* The local hour of t begins at t - start_off and ends 3599 s later: both
   ends convert to the same day and hour, at minute and second 0 and 59. */
bool whole_hour(time_t t, const struct tm &tm) noexcept
{
    const time_t first = t - (tm.tm_min * 60 + tm.tm_sec);
    const time_t last = first + 3599;
    struct tm a {
    };
    struct tm b {
    };
    if (localtime_r(&first, &a) == nullptr || localtime_r(&last, &b) == nullptr)
        return false;
    const auto same_hour = [&](const struct tm &x) {
        return x.tm_year == tm.tm_year && x.tm_mon == tm.tm_mon && x.tm_mday == tm.tm_mday &&
               x.tm_hour == tm.tm_hour && x.tm_wday == tm.tm_wday && x.tm_gmtoff == tm.tm_gmtoff &&
               x.tm_isdst == tm.tm_isdst;
    };
    return same_hour(a) && same_hour(b) && a.tm_min == 0 && a.tm_sec == 0 && b.tm_min == 59 &&
           b.tm_sec == 59;
}

/* The value of TZ that the zone was last loaded for: its text (cut at
   kZoneTextSize - 1 characters, which then never matches), or none. */
constexpr size_t kZoneTextSize = 128;
struct ZoneText {
    bool set = false;
    bool fits = false;
    char text[kZoneTextSize] = {};

    bool matches(const char *tz) const noexcept
    {
        if (tz == nullptr)
            return !set;
        return set && fits && std::strncmp(text, tz, kZoneTextSize) == 0;
    }
    void take(const char *tz) noexcept
    {
        set = tz != nullptr;
        fits = set && std::strlen(tz) < kZoneTextSize;
        if (fits)
            std::memcpy(text, tz, std::strlen(tz) + 1);
    }
};

/* This thread's cache behind ctime_text, one object so that a call looks
   up the thread's storage once: the texts, the zone they were made in, and
   how many shows of this thread have fixed the zone for their length. */
struct ThreadTimeText {
    TimeText text;
    ZoneText zone;
    unsigned fixed = 0;
};
thread_local ThreadTimeText t_time_text;

/* Loads the zone and starts the cache afresh. */
void load_zone(ThreadTimeText &t, const char *tz) noexcept
{
    tzset();
    t.zone.take(tz);
    t.text = TimeText();
}

} // namespace

bool TimeText::convert(uint32_t sec) noexcept
{
    const time_t t = static_cast<time_t>(sec);
    struct tm tm {
    };
    valid_ = false;
    if (localtime_r(&t, &tm) == nullptr || !asctime_layout(tm, text_, len_, clock_at_))
        return false;
    valid_ = true;
    if (clock_at_ != 0 && tm.tm_min <= 59 && tm.tm_sec <= 59 && whole_hour(t, tm)) {
        first_ = int64_t{sec} - (tm.tm_min * 60 + tm.tm_sec);
        last_ = first_ + 3599;
    } else {
        first_ = last_ = sec;
        clock_at_ = 0;
    }
    return true;
}

size_t TimeText::put(uint32_t sec, char *out) noexcept
{
    if (!valid_ || int64_t{sec} < first_ || int64_t{sec} > last_) {
        if (!convert(sec)) {
            out[0] = '?';
            return 1;
        }
    }
    /* The whole buffer: a copy of one fixed size costs less than one of the
       text's length, and out has the room. */
    std::memcpy(out, text_, sizeof text_);
    if (clock_at_ != 0) {
        const auto into = static_cast<int>(int64_t{sec} - first_);
        put_2(out + clock_at_, into / 60);
        put_2(out + clock_at_ + 3, into % 60);
    }
    return len_;
}

void time_zone_init() noexcept
{
    load_zone(t_time_text, getenv("TZ"));
}

void time_zone_follow() noexcept
{
    ThreadTimeText &t = t_time_text;
    const char *tz = getenv("TZ");
    if (!t.zone.matches(tz))
        load_zone(t, tz);
}

ShowZone::ShowZone(Start start) noexcept
{
    if (start == reload)
        time_zone_init();
    else
        time_zone_follow();
    ++t_time_text.fixed;
}

ShowZone::~ShowZone()
{
    --t_time_text.fixed;
}

size_t ctime_text(uint32_t sec, char (&out)[kTimeTextSize]) noexcept
{
    ThreadTimeText &t = t_time_text;
    /* A direct call follows a change of TZ, as ctime would; inside a show
       the zone was loaded at its start. */
    if (t.fixed == 0)
        time_zone_follow();
    const size_t n = t.text.put(sec, out);
    out[n] = '\0';
    return n;
}

bool parse_window_bound(const char *text, struct tm &tm, const char *message, time_t &out) noexcept
{
    if (strptime(text, "%D-%H:%M:%S", &tm) == nullptr) {
        puts(message);
        return false;
    }
    out = mktime(&tm);
    return true;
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
