/* The time text against the C library's own asctime, over the seconds a
   32-bit stamp holds, daylight-saving changes and runs of one second. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "base/plog_time.h"

namespace
{

std::string asctime_text(uint32_t sec)
{
    const time_t t = sec;
    struct tm tm {
    };
    char buf[64];
    EXPECT_NE(localtime_r(&t, &tm), nullptr);
    EXPECT_NE(asctime_r(&tm, buf), nullptr);
    std::string s = buf;
    s.pop_back(); /* its newline */
    return s;
}

TEST(TimeText, AsAsctimeInEveryZoneAndRun)
{
    const char *zones[] = {"UTC", "EST5EDT,M3.2.0,M11.1.0", "<+0545>-5:45",
                           "AEST-10AEDT,M10.1.0,M4.1.0/3"};
    /* Around a spring and an autumn change (New York, 2013), the epoch, the
       largest values, single-digit days and years of four digits. */
    const uint32_t seconds[] = {0u,          1u,          59u,         3599u,       86399u,
                                1362898799u, 1362898800u, 1362902400u, 1383454799u, 1383454800u,
                                1383458400u, 1372914367u, 2147483647u, 2147483648u, 4294967295u};
    for (const char *zone : zones) {
        SCOPED_TRACE(zone);
        setenv("TZ", zone, 1);
        plog::time_zone_init();
        for (const uint32_t sec : seconds) {
            for (int repeat = 0; repeat < 2; ++repeat) { /* the second time from the run */
                char text[plog::kTimeTextSize];
                plog::ctime_text(sec, text);
                EXPECT_EQ(std::string(text), asctime_text(sec)) << sec;
            }
        }
    }
    setenv("TZ", "UTC", 1);
    plog::time_zone_init();
}

TEST(TimeText, FollowsAChangeOfZoneOutsideAShowOnly)
{
    const auto text = [](uint32_t sec) {
        char t[plog::kTimeTextSize];
        plog::ctime_text(sec, t);
        return std::string(t);
    };
    setenv("TZ", "UTC", 1);
    EXPECT_EQ(text(3600), "Thu Jan  1 01:00:00 1970");
    setenv("TZ", "<+0545>-5:45", 1);
    EXPECT_EQ(text(3600), "Thu Jan  1 06:45:00 1970");
    unsetenv("TZ"); /* the system's zone: whatever it is, as ctime says */
    const time_t t = 3600;
    std::string system = ctime(&t);
    system.pop_back();
    EXPECT_EQ(text(3600), system);
    {
        /* A show loads the zone at its start and keeps it to its end. */
        setenv("TZ", "UTC", 1);
        const plog::ShowZone zone;
        EXPECT_EQ(text(3600), "Thu Jan  1 01:00:00 1970");
        setenv("TZ", "JST-9", 1);
        EXPECT_EQ(text(3600), "Thu Jan  1 01:00:00 1970");
    }
    EXPECT_EQ(text(3600), "Thu Jan  1 10:00:00 1970");
    setenv("TZ", "UTC", 1);
    plog::time_zone_init();
}

/* Runs of seconds through one cache, as a walk meets them: forward and back,
   dense across changes of offset (a whole hour, half an hour at 02:00 on a
   30-minute zone, a leap second) and sparse over a year, where one cached
   hour would show a change inside it. */
TEST(TimeText, RunsAcrossOffsetChangesAndLeapSeconds)
{
    struct Zone {
        const char *tz;
        uint32_t dense_from; /* a change of offset, or a leap second, inside */
    };
    const Zone zones[] = {
        {"EST5EDT,M3.2.0,M11.1.0", 1362898799u - 5400},
        {"EST5EDT,M3.2.0,M11.1.0", 1383454799u - 5400},
        {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", 1380988800u - 43200},
        {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", 1396713600u - 43200},
        {"Australia/Lord_Howe", 1380988800u - 43200},
        {"right/UTC", 1483228800u + 26 - 5400},
    };
    for (const Zone &z : zones) {
        SCOPED_TRACE(z.tz);
        setenv("TZ", z.tz, 1);
        plog::time_zone_init();
        std::vector<uint32_t> run;
        for (uint32_t s = z.dense_from; s < z.dense_from + 3 * 86400; s += 17)
            run.push_back(s);
        for (uint32_t s = z.dense_from + 3 * 86400; s > z.dense_from; s -= 13)
            run.push_back(s);
        for (uint32_t s = z.dense_from - 200 * 86400; s < z.dense_from + 200 * 86400; s += 613)
            run.push_back(s);
        plog::TimeText cache;
        for (const uint32_t sec : run) {
            char text[plog::kTimeTextSize];
            const size_t n = cache.put(sec, text);
            ASSERT_EQ(std::string(text, n), asctime_text(sec)) << sec;
            char thread_text[plog::kTimeTextSize];
            plog::ctime_text(sec, thread_text);
            ASSERT_EQ(std::string(thread_text), asctime_text(sec)) << sec;
        }
    }
    setenv("TZ", "UTC", 1);
    plog::time_zone_init();
}

} // namespace
