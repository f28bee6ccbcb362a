/* The daemon's own log: a repeated event is written once, then counted,
   and summed up when the burst ends; the same event on another subject is
   its own; every line carries its priority for the journal. */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/text.h"
#include "tools/plogd/plogd_log.h"

namespace
{

using plog::test::count_of;

std::string lines_of(std::FILE *f)
{
    std::fflush(f);
    std::rewind(f);
    std::string out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        out.append(buf, n);
    return out;
}

TEST(PlogdLog, AFloodIsOneLineACountAndASummary)
{
    std::FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    plogd::log_to(f);
    /* As a client that sends without awaiting an answer would cause. */
    for (int i = 0; i < 100000; ++i)
        plogd::log_event(plogd::kWarning, "Operation not permitted", "opcode %u: cannot answer: %s",
                         1152u + (i % 3), "Operation not permitted");
    plogd::log_event(plogd::kErr, "/store/a.log", "%s: cannot write: %s", "/store/a.log", "full");
    plogd::log_event(plogd::kErr, "/store/b.log", "%s: cannot write: %s", "/store/b.log", "full");
    plogd::log_event(plogd::kErr, "/store/a.log", "%s: cannot write: %s", "/store/a.log", "full");
    plogd::log("stopped");
    plogd::log_finish();
    const std::string out = lines_of(f);
    plogd::log_to(nullptr);
    std::fclose(f);

    EXPECT_EQ(out.rfind("<4>plogd: opcode 1152: cannot answer: Operation not permitted\n", 0), 0u)
        << out;
    /* The loop may outlast the first interval (a slow build): a count line. */
    EXPECT_LE(count_of(out, "cannot answer"), 3u) << out;
    EXPECT_NE(
        out.find("cannot answer: Operation not permitted [no more since; 100000 in all over "),
        std::string::npos)
        << out;
    EXPECT_EQ(count_of(out, "<3>plogd: /store/a.log: cannot write: full\n"), 1u) << out;
    EXPECT_EQ(count_of(out, "<3>plogd: /store/b.log: cannot write: full\n"), 1u) << out;
    EXPECT_NE(out.find("<3>plogd: /store/a.log: cannot write: full [no more since; 2 in all"),
              std::string::npos)
        << out;
    /* b happened once: its first line said it all. */
    EXPECT_EQ(out.find("b.log: cannot write: full ["), std::string::npos) << out;
    EXPECT_NE(out.find("<6>plogd: stopped\n"), std::string::npos) << out;
    EXPECT_LT(out.size(), 1000u) << out;
}

} // namespace
