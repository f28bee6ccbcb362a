/*
 * Turns the time texts of the command line into microseconds since the epoch, and formats times
 * back into text. parse_time_arg() tries the fixed words, then one pattern after another against
 * the whole text; the first that matches settles the result, even when its fields are then
 * refused. Texts without a zone go through localtime_r and mktime and so follow TZ, which
 * use_utc() changes for the whole process and which therefore has to run first. ISO texts with a
 * zone are computed by days_from_civil() and ignore TZ.
 */
#include "tools/plog/plog_time_args.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <regex>

namespace plog::cli
{

const char *const kTimeForms =
    "mm/dd/yy-HH:MM:SS (the switch's form), YYYY-MM-DD[THH:MM[:SS[.ffffff]]][Z|+HH:MM],\n"
    "HH:MM[:SS[.ffffff]] (today), @EPOCH[.ffffff] (seconds since 1970, UTC), now, today,\n"
    "yesterday, tomorrow, an offset from now such as -1h, -30min, +2d, or \"N UNIT ago\"\n"
    "such as \"1 hour ago\" (units us, ms, s, min, h, d, w, also spelt out); without a\n"
    "zone a time is local (UTC with --utc); a fraction beyond microseconds is refused";

namespace
{

constexpr int64_t kMicro = 1000000;

/* Local midnight `days_back` days before today. */
int64_t midnight(int64_t now_sec, int days_back)
{
    const time_t t = static_cast<time_t>(now_sec);
    struct tm tm {
    };
    localtime_r(&t, &tm);
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    // mktime normalises the day: day 0 is the last of the previous month, and a days_back of -1
    // gives tomorrow. Stepping by calendar day also stays right where a clock change makes a day
    // 23 or 25 hours long.
    tm.tm_mday -= days_back;
    tm.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&tm)) * kMicro;
}

/* Seconds since the epoch of a civil time read in the process's zone;
   nothing when a field is out of range (mktime would roll it over). */
std::optional<int64_t> local_seconds(int year, int mon, int day, int hour, int min, int sec)
{
    // Second 60 is allowed and rolls over: 12:30:60 becomes 12:31:00. Negative times of day need
    // no test, since the callers read them from digits only.
    if (mon < 1 || mon > 12 || day < 1 || day > 31 || hour > 23 || min > 59 || sec > 60)
        return std::nullopt;
    struct tm tm {
    };
    tm.tm_year = year - 1900;
    tm.tm_mon = mon - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    tm.tm_isdst = -1;
    const time_t t = mktime(&tm);
    if (tm.tm_mday != day || tm.tm_mon != mon - 1)
        return std::nullopt; /* 02/30 and the like */
    return static_cast<int64_t>(t);
}

/* Days since the epoch of a civil date (proleptic Gregorian). */
int64_t days_from_civil(int64_t y, int m, int d)
{
    // Years are counted from March, which puts the leap day last. 1970-01-01 becomes year 1969
    // with era 4, yoe 369, doy 306 and doe 135080, and 584388 + 135080 - 719468 = 0.
    y -= m <= 2;
    // Division truncates toward zero; the shift by 399 makes it round down, so that year -1 (from
    // January 0000) falls in era -1 with yoe 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::optional<int64_t> unit_micros(const std::string &unit)
{
    static const struct {
        const char *name;
        int64_t micros;
    } units[] = {{"us", 1},
                 {"usec", 1},
                 {"ms", 1000},
                 {"msec", 1000},
                 {"s", kMicro},
                 {"sec", kMicro},
                 {"second", kMicro},
                 {"seconds", kMicro},
                 {"m", 60 * kMicro},
                 {"min", 60 * kMicro},
                 {"minute", 60 * kMicro},
                 {"minutes", 60 * kMicro},
                 {"h", 3600 * kMicro},
                 {"hour", 3600 * kMicro},
                 {"hours", 3600 * kMicro},
                 {"d", 86400 * kMicro},
                 {"day", 86400 * kMicro},
                 {"days", 86400 * kMicro},
                 {"w", 7 * 86400 * kMicro},
                 {"week", 7 * 86400 * kMicro},
                 {"weeks", 7 * 86400 * kMicro}};
    // Names must match exactly, and a lone "m" means minutes; there is no unit for months.
    for (const auto &u : units)
        if (unit == u.name)
            return u.micros;
    return std::nullopt;
}

} // namespace

std::optional<int64_t> parse_time_arg(const std::string &text, int64_t now_sec)
{
    if (text == "now")
        return now_sec * kMicro;
    if (text == "today")
        return midnight(now_sec, 0);
    if (text == "yesterday")
        return midnight(now_sec, 1);
    if (text == "tomorrow")
        return midnight(now_sec, -1);

    std::smatch m;
    static const std::regex ago(R"((\d{1,9})\s*([a-z]+)\s+ago)");
    if (std::regex_match(text, m, ago)) {
        const auto unit = unit_micros(m[2]);
        if (!unit)
            return std::nullopt;
        return now_sec * kMicro - std::stoll(m[1]) * *unit;
    }

    static const std::regex epoch(R"(@(\d{1,12})(?:\.(\d{1,6}))?)");
    if (std::regex_match(text, m, epoch)) {
        std::string f = m[2].matched ? m[2].str() : "";
        // Padding on the right turns the digits into a count of microseconds: ".5" becomes 500000,
        // ".00025" becomes 000250, and no fraction becomes 0.
        f.resize(6, '0');
        // Twelve digits of seconds stay below 10^18 microseconds, well within int64_t.
        return std::stoll(m[1]) * kMicro + std::stoll(f);
    }

    static const std::regex clock(R"((\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,6}))?)?)");
    if (std::regex_match(text, m, clock)) {
        const time_t t = static_cast<time_t>(now_sec);
        struct tm tm {
        };
        localtime_r(&t, &tm);
        // The date is today's in the process's zone, so 23:00 asked for at noon lies in the
        // future.
        const auto s = local_seconds(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, std::stoi(m[1]),
                                     std::stoi(m[2]), m[3].matched ? std::stoi(m[3]) : 0);
        if (!s)
            return std::nullopt;
        std::string f = m[4].matched ? m[4].str() : "";
        f.resize(6, '0');
        return *s * kMicro + std::stoll(f);
    }

    static const std::regex relative(R"(([+-])(\d{1,9})\s*([a-z]+))");
    if (std::regex_match(text, m, relative)) {
        const auto unit = unit_micros(m[3]);
        if (!unit)
            return std::nullopt;
        // A day is a fixed 86400 seconds here, so "-1d" can land on another clock time across a
        // clock change, unlike the calendar steps of midnight().
        const int64_t span = std::stoll(m[2]) * *unit;
        return now_sec * kMicro + (m[1] == "-" ? -span : span);
    }

    static const std::regex switch_form(R"((\d{2})/(\d{2})/(\d{2})-(\d{2}):(\d{2}):(\d{2}))");
    if (std::regex_match(text, m, switch_form)) {
        /* Two-digit years as the C library's strptime reads them. */
        const int yy = std::stoi(m[3]);
        // 68 is read as 2068 and 69 as 1969. The form puts the month first, hence group 3 for the
        // year.
        const auto s =
            local_seconds(yy < 69 ? 2000 + yy : 1900 + yy, std::stoi(m[1]), std::stoi(m[2]),
                          std::stoi(m[4]), std::stoi(m[5]), std::stoi(m[6]));
        if (!s)
            return std::nullopt;
        return *s * kMicro;
    }

    static const std::regex iso(
        R"((\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,6}))?)?)?)"
        R"((Z|[+-]\d{2}(?::?\d{2})?)?)");
    if (!std::regex_match(text, m, iso))
        return std::nullopt;
    const int year = std::stoi(m[1]), mon = std::stoi(m[2]), day = std::stoi(m[3]);
    // A date alone means its midnight, and seconds may be left out.
    const int hour = m[4].matched ? std::stoi(m[4]) : 0;
    const int min = m[5].matched ? std::stoi(m[5]) : 0;
    const int sec = m[6].matched ? std::stoi(m[6]) : 0;
    int64_t frac = 0;
    if (m[7].matched) {
        std::string f = m[7];
        f.resize(6, '0');
        frac = std::stoll(f);
    }
    if (m[8].matched && !m[4].matched)
        return std::nullopt; /* a zone needs a time of day */
    if (!m[8].matched) {
        const auto s = local_seconds(year, mon, day, hour, min, sec);
        if (!s)
            return std::nullopt;
        return *s * kMicro + frac;
    }
    if (mon < 1 || mon > 12 || day < 1 || day > 31 || hour > 23 || min > 59 || sec > 60)
        return std::nullopt;
    int64_t offset = 0;
    const std::string zone = m[8];
    if (zone != "Z") {
        const int zh = std::stoi(zone.substr(1, 2));
        // The last two digits are the minutes in both +0130 and +01:30; +01 alone has none.
        const std::string rest = zone.size() > 3 ? zone.substr(zone.size() - 2) : "00";
        const int zm = std::stoi(rest);
        if (zh > 23 || zm > 59)
            return std::nullopt;
        offset = (zh * 3600 + zm * 60) * (zone[0] == '-' ? -1 : 1);
    }
    const int64_t s = days_from_civil(year, mon, day) * 86400 + hour * 3600 + min * 60 + sec;
    // A zone east of UTC is ahead of it, so its offset is subtracted: 2023-11-14T23:13:20+01:00
    // gives 1700003600 - 3600 = 1700000000.
    return (s - offset) * kMicro + frac;
}

std::string switch_time_text(int64_t usec_since_epoch)
{
    int64_t sec = usec_since_epoch / kMicro;
    // Division truncates toward zero, so a negative time with a fraction needs one second less:
    // -1500000 gives -1, then -2.
    if (usec_since_epoch < 0 && usec_since_epoch % kMicro != 0)
        --sec;
    const time_t t = static_cast<time_t>(sec);
    struct tm tm {
    };
    localtime_r(&t, &tm);
    char out[32];
    strftime(out, sizeof out, "%m/%d/%y-%H:%M:%S", &tm);
    return out;
}

void use_utc()
{
    setenv("TZ", "UTC0", 1);
    // localtime_r need not look at TZ again by itself; tzset makes the change take effect.
    tzset();
}

std::string iso_time(uint32_t sec, uint32_t usec, bool utc)
{
    const time_t t = static_cast<time_t>(sec);
    struct tm tm {
    };
    if (utc)
        gmtime_r(&t, &tm);
    else
        localtime_r(&t, &tm);
    char date[32];
    strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
    char zone[48] = "Z";
    if (!utc) {
        const long off = tm.tm_gmtoff;
        // The sign is printed apart, so the divisions work on the magnitude: -19800 gives
        // "-05:30".
        const long a = off < 0 ? -off : off;
        snprintf(zone, sizeof zone, "%c%02ld:%02ld", off < 0 ? '-' : '+', a / 3600, a / 60 % 60);
    }
    char out[128];
    // Zero padding keeps 250 as ".000250"; microseconds beyond a second are cut off, not carried
    // into the seconds.
    snprintf(out, sizeof out, "%s.%06u%s", date, usec % 1000000u, zone);
    return out;
}

} // namespace plog::cli
