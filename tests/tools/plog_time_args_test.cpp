/* Every accepted form of a time on plog's command line, in a pinned zone,
   against a fixed "now", and the texts that must be refused. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "tools/plog/plog_time_args.h"

namespace
{

using plog::cli::parse_time_arg;
using plog::cli::switch_time_text;

// Microseconds in a second: parse_time_arg takes "now" in seconds but gives its result in
// microseconds.
constexpr int64_t kUs = 1000000;
/* Tue 14 Nov 2023 22:13:20 UTC, 23:13:20 in the zone below */
constexpr int64_t kNow = 1700000000;

// Pins the time zone for each test and puts the old one back afterwards, since TZ belongs to the
// whole process and other tests would see the change.
class TimeArgs : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        const char *tz = getenv("TZ");
        // The text is copied because the setenv below may invalidate the pointer from getenv. had_
        // keeps an unset TZ apart from an empty one, which mean different things to the C library.
        saved_ = tz != nullptr ? tz : "";
        had_ = tz != nullptr;
        // In this notation the sign is reversed: CET-1 is one hour east of UTC. Summer time ends
        // on the last Sunday of October, so the November dates below are at UTC+1.
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
    }
    void TearDown() override
    {
        if (had_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    std::string saved_;
    bool had_ = false;
};

TEST_F(TimeArgs, AcceptedForms)
{
    // Local time is 23:13:20, so local midnight lies 23 * 3600 + 13 * 60 + 20 = 83600 s before
    // kNow. Seconds left out count as 0, which makes "23:13" kNow - 20. An offset is taken off to
    // reach UTC: 17:43:20 at -0430 is 22:13:20.
    const struct {
        const char *text;
        int64_t usec;
    } cases[] = {
        {"11/14/23-23:13:20", kNow * kUs}, /* the switch's form, local */
        {"2023-11-14T22:13:20Z", kNow * kUs},
        {"2023-11-14T23:13:20+01:00", kNow * kUs},
        {"2023-11-14T17:43:20-0430", kNow * kUs},
        {"2023-11-14T23:13:20", kNow * kUs}, /* no zone: local */
        {"2023-11-14 23:13:20.25", kNow * kUs + 250000},
        {"2023-11-14T22:13:20.000001Z", kNow * kUs + 1},
        {"2023-11-14T23:13", (kNow - 20) * kUs},
        {"2023-11-14", (kNow - 23 * 3600 - 13 * 60 - 20) * kUs}, /* local midnight */
        {"now", kNow * kUs},
        {"today", (kNow - 23 * 3600 - 13 * 60 - 20) * kUs},
        {"yesterday", (kNow - 86400 - 23 * 3600 - 13 * 60 - 20) * kUs},
        {"-1h", (kNow - 3600) * kUs},
        {"-30min", (kNow - 1800) * kUs},
        {"+2d", (kNow + 2 * 86400) * kUs},
        {"-90s", (kNow - 90) * kUs},
        {"-1w", (kNow - 7 * 86400) * kUs},
        {"-500ms", kNow * kUs - 500000},
        {"tomorrow", (kNow + 86400 - 23 * 3600 - 13 * 60 - 20) * kUs},
        {"1 hour ago", (kNow - 3600) * kUs},
        {"30min ago", (kNow - 1800) * kUs},
        {"2 days ago", (kNow - 2 * 86400) * kUs},
        {"@1700000000", kNow * kUs},
        {"@1700000000.99", kNow * kUs + 990000},
        {"@1700000000.000001", kNow * kUs + 1},
        {"23:13", (kNow - 20) * kUs}, /* today, local */
        {"23:13:20", kNow * kUs},
        {"23:13:20.5", kNow * kUs + 500000},
        {"00:00", (kNow - 23 * 3600 - 13 * 60 - 20) * kUs},
    };
    for (const auto &c : cases) {
        const auto got = parse_time_arg(c.text, kNow);
        // A refused text ends the test here, before the empty result would be dereferenced.
        ASSERT_TRUE(got) << c.text;
        EXPECT_EQ(*got, c.usec) << c.text;
    }
}

TEST_F(TimeArgs, RefusedTexts)
{
    // Many of these are one step from an accepted form: "1h" has neither sign nor "ago", "-1" has
    // no unit, and seven decimals are finer than a microsecond. 02/30 has a day and month in range
    // but is no date, and must not roll over into March.
    for (const char *text : {"",
                             "yesterdy",
                             "11/14/23 23:13:20",
                             "13/01/23-00:00:00",
                             "02/30/23-00:00:00",
                             "2023-11-14T25:00",
                             "2023-11-14Z",
                             "2023-11-14T22:13:20+25:00",
                             "-1",
                             "-1fortnight",
                             "1h",
                             "2023-11-14T22:13:20Zjunk",
                             "1 fortnight ago",
                             "ago",
                             "1 hour",
                             "@",
                             "@17.1234567",
                             "@-5",
                             "24:00",
                             "23:60",
                             "23:13:20.1234567",
                             "2023-11-14T22:13:20.1234567Z"})
        EXPECT_FALSE(parse_time_arg(text, kNow)) << text;
}

TEST_F(TimeArgs, SwitchFormForTheLibrary)
{
    // The fraction is dropped, not rounded: 999999 microseconds past the second still give :20.
    // This check has to come before use_utc, after which the same instant reads 22:13:20.
    EXPECT_EQ(switch_time_text(kNow * kUs + 999999), "11/14/23-23:13:20");
    plog::cli::use_utc();
    EXPECT_EQ(switch_time_text(kNow * kUs), "11/14/23-22:13:20");
    EXPECT_EQ(*parse_time_arg("11/14/23-22:13:20", kNow), kNow * kUs) << "read in UTC";
}

} // namespace
