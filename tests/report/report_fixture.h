/* The fixture of the reporting tests: a temporary socket directory (through
   TempStore), receives that give up after a few seconds, this process on the
   daemon's node, and a sender handle. */
#ifndef PLOG_TESTS_REPORT_FIXTURE_H
#define PLOG_TESTS_REPORT_FIXTURE_H

#include <gtest/gtest.h>

#include <sys/time.h>

#include "tests/report/report_endpoint.h"
#include "tests/support/fixture.h"

namespace plog::test
{

class ReportTest : public ::testing::Test
{
  protected:
    ReportTest()
    {
        setenv("RTQ_RECV_TIMEOUT_MS", kRecvWait, 1);
        unsetenv("RTQ_NODE");
        unsetenv("CARD_SLOT");
    }
    ~ReportTest() override
    {
        unsetenv("RTQ_RECV_TIMEOUT_MS");
        unsetenv("RTQ_NODE");
        unsetenv("CARD_SLOT");
    }

    static uint32_t now_sec()
    {
        timeval tv{};
        gettimeofday(&tv, nullptr);
        return static_cast<uint32_t>(tv.tv_sec);
    }

    TempStore store_;
    Sender sender_;
};

} // namespace plog::test

#endif
