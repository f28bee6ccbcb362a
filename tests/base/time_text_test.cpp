/* The time text against the C library's own asctime, over the seconds a
   32-bit stamp holds, daylight-saving changes and runs of one second. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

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

} // namespace
