/* The error message to the daemon: argument checks in their order, and the
   exact bytes that reach a real daemon endpoint. */
#include <cerrno>
#include <string>
#include <vector>

#include "report/plog_report.h"
#include "tests/report/report_fixture.h"

namespace
{

using namespace plog::test;

class ErrMsgSend : public ReportTest
{
};

struct BadArgs {
    uint16_t uuid, file_type, data_type, length;
    bool null_msg;
    int expected;
};

TEST_F(ErrMsgSend, RefusesBadArgumentsInOrderSendingNothing)
{
    // Bound for the whole test, so the idle check after the loop covers every refused call at
    // once.
    Daemon daemon;
    ASSERT_TRUE(daemon.ok());
    // One byte above the largest entry, so the 16361 case still points at that many real bytes.
    const std::vector<uint8_t> bytes(PLOG_MSG_ENTRY_MAX + 1, 'x');
    // Each bad value sits one step outside its range: uuid 0 and 2614 around 1 to 2613, file_type
    // 0 and 129 around 1 to 128, length 0 and 16361 around 1 to 16360. The last four rows break
    // two rules at once and so fix the order: uuid and data_type before file_type, then the null
    // message, then the length.
    const BadArgs cases[] = {
        {0, 1, 1024, 1, false, -EINVAL},
        {2614, 1, 1024, 1, false, -EINVAL},
        {1, 1, 1023, 1, false, -EINVAL},
        {1, 0, 1024, 1, false, -EBADF},
        {1, 129, 1024, 1, false, -EBADF},
        {1, 1, 1024, 1, true, -EFAULT},
        {1, 1, 1024, 0, false, -EINVAL},
        {1, 1, 1024, 16361, false, -EINVAL},
        /* the earlier check decides */
        {0, 0, 1024, 1, false, -EINVAL},
        {1, 0, 1023, 1, false, -EINVAL},
        {1, 0, 1024, 1, true, -EBADF},
        {1, 1, 1024, 0, true, -EFAULT},
    };
    for (const auto &c : cases) {
        int rc = 0;
        const std::string out = capture_stdout([&] {
            rc = send_err_msg_to_plog(sender_.handle(), c.uuid, c.file_type, c.data_type, c.length,
                                      3, c.null_msg ? nullptr : bytes.data(), 1151);
        });
        EXPECT_EQ(rc, c.expected) << "uuid " << c.uuid << " ft " << c.file_type << " dt "
                                  << c.data_type << " len " << c.length;
        // A refused argument prints nothing, unlike a transport failure.
        EXPECT_EQ(out, "");
    }
    EXPECT_TRUE(daemon.idle());
}

struct GoodArgs {
    uint16_t uuid, file_type, data_type;
};

TEST_F(ErrMsgSend, SendsHeaderAndEntryAtTheEdgesOfEveryRange)
{
    Daemon daemon;
    ASSERT_TRUE(daemon.ok());
    // The first two rows take the lower and upper ends of uuid and file_type, the last row the top
    // data_type.
    const GoodArgs cases[] = {{1, 1, 1024}, {2613, 128, 1024}, {80, 1, 1028}, {551, 25, 0xFFFF}};
    const std::vector<uint8_t> entry = {'a', 'b', 'c', 0};
    for (const auto &c : cases) {
        // The stamp is in whole seconds and the clock may tick during the call, so it is checked
        // against a reading on either side.
        const uint32_t before = now_sec();
        ASSERT_EQ(send_err_msg_to_plog(sender_.handle(), c.uuid, c.file_type, c.data_type, 4, 0xA5,
                                       entry.data(), 0x12345678),
                  0);
        const uint32_t after = now_sec();
        const auto got = daemon.recv();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->opcode, 0x12345678u);
        // 24 header bytes and the 4 of the entry.
        ASSERT_EQ(got->bytes.size(), 28u);
        const ErrMsg m = decode_err_msg(got->bytes);
        EXPECT_EQ(m.uuid, c.uuid);
        EXPECT_EQ(m.file_type, c.file_type);
        EXPECT_EQ(m.data_type, c.data_type);
        EXPECT_EQ(m.length, 4);
        EXPECT_EQ(m.tag, 0xA5);
        EXPECT_TRUE(m.reserved_zero);
        EXPECT_GE(m.sec, before);
        EXPECT_LE(m.sec, after);
        EXPECT_LT(m.usec, 1000000u);
        EXPECT_EQ(m.entry, entry);
    }
}

TEST_F(ErrMsgSend, LargestEntryArrivesWholeAs16384Bytes)
{
    Daemon daemon;
    ASSERT_TRUE(daemon.ok());
    std::vector<uint8_t> entry(PLOG_MSG_ENTRY_MAX);
    // The pattern repeats only after 256 bytes, so a piece shifted by less than that shows in the
    // comparison.
    for (size_t i = 0; i < entry.size(); ++i)
        entry[i] = static_cast<uint8_t>(i * 7 + 1);
    ASSERT_EQ(send_err_msg_to_plog(sender_.handle(), 551, 25, 1024, PLOG_MSG_ENTRY_MAX, 9,
                                   entry.data(), 1151),
              0);
    const auto got = daemon.recv();
    ASSERT_TRUE(got);
    // 24 header bytes + 16360 of entry.
    ASSERT_EQ(got->bytes.size(), 16384u);
    const ErrMsg m = decode_err_msg(got->bytes);
    EXPECT_EQ(m.length, 16360);
    EXPECT_EQ(m.entry, entry);
}

TEST_F(ErrMsgSend, NoDaemonPrintsTheTransportErrorAndReturnsItNegated)
{
    // No Daemon is bound here, so the send finds no endpoint. Length 2 takes in the terminator.
    const char entry[] = "x";
    int rc = 0;
    const std::string out = capture_stdout(
        [&] { rc = send_err_msg_to_plog(sender_.handle(), 1, 1, 1024, 2, 0, entry, 1151); });
    EXPECT_EQ(rc, -ENOENT);
    EXPECT_EQ(out, "send_err_msg_to_plog: rtq_send() failure, errno=2\n");
}

} // namespace
