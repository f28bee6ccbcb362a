/* Exception and recovery reports against real daemon, SAP 0 and supervisor
   endpoints: what goes where for each destination flag, the supervisor's
   mixed byte order and TLV area, the pause for low severities, and which
   failure the result reports. */
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "base/plog_bytes.h"
#include "report/plog_report.h"
#include "tests/report/report_fixture.h"

namespace
{

using namespace plog::test;
using plog::load_be16;
using plog::load_be32;
using plog::store_be16;
using plog::store_be32;

// All three endpoints are bound in every test, so a test can also show that a destination got
// nothing. The base class is built first, which puts the temporary socket directory and the
// cleared environment in place before these members bind.
class Exception : public ReportTest
{
  protected:
    static plog_exception_t record(uint32_t dest, uint8_t severity = 3)
    {
        // Zeroed, so sec and usec start as "no time yet". Multi-byte fields of the record are
        // big-endian and need the store and load helpers; severity is one byte. The default of 3
        // stays clear of the pause for severities 0 and 1.
        plog_exception_t rec{};
        store_be32(&rec.dest_flags, dest);
        rec.severity = severity;
        return rec;
    }
    static std::vector<uint8_t> bytes_of(const void *p, size_t n)
    {
        const auto *b = static_cast<const uint8_t *>(p);
        return {b, b + n};
    }

    /* The record as sent: the caller's record after the report. */
    void expect_err_msg(const Received &got, const plog_exception_t &rec)
    {
        EXPECT_EQ(got.opcode, 1166u);
        // An ASSERT here leaves only this helper; the calling test goes on after the failure.
        ASSERT_EQ(got.bytes.size(), 24u + 232u);
        const ErrMsg m = decode_err_msg(got.bytes);
        EXPECT_EQ(m.uuid, 80);
        EXPECT_EQ(m.file_type, 1);
        EXPECT_EQ(m.data_type, 1028);
        EXPECT_EQ(m.length, 232);
        EXPECT_EQ(m.tag, 8);
        // Compares all 232 bytes, including the time that the report wrote into the caller's
        // record.
        EXPECT_EQ(m.entry, bytes_of(&rec, sizeof rec));
    }

    Daemon daemon_;
    Forward forward_;
    Supervisor sup_;
};

TEST_F(Exception, NullRecordsAreRefused)
{
    EXPECT_EQ(libplog_report_exception(sender_.handle(), nullptr), -EFAULT);
    EXPECT_EQ(libplog_report_exception_recover(sender_.handle(), nullptr), -EFAULT);
}

TEST_F(Exception, NoDestinationSendsNothingAndLeavesTheTimeAlone)
{
    plog_exception_t rec = record(0);
    // Starts at -1 so that the 0 below must come from the call.
    int rc = -1;
    EXPECT_EQ(capture_stdout([&] { rc = libplog_report_exception(sender_.handle(), &rec); }), "");
    EXPECT_EQ(rc, 0);
    // Zero reads the same in either byte order, so no load helper is needed.
    EXPECT_EQ(rec.sec, 0u);
    EXPECT_EQ(rec.usec, 0u);
    EXPECT_TRUE(daemon_.idle());
    EXPECT_TRUE(forward_.idle());
    EXPECT_TRUE(sup_.idle());
}

TEST_F(Exception, PlogFlagSendsOnlyTheErrorMessageStampedWithTheReportTime)
{
    plog_exception_t rec = record(PLOG_EXC_DEST_PLOG);
    snprintf(rec.text, sizeof rec.text, "link down");
    const uint32_t before = now_sec();
    ASSERT_EQ(libplog_report_exception(sender_.handle(), &rec), 0);
    // The stamp goes back into the caller's record, not just into the message.
    EXPECT_GE(load_be32(&rec.sec), before);
    EXPECT_LE(load_be32(&rec.sec), now_sec());
    EXPECT_LT(load_be32(&rec.usec), 1000000u);
    const auto got = daemon_.recv();
    ASSERT_TRUE(got);
    expect_err_msg(*got, rec);
    EXPECT_TRUE(forward_.idle());
    EXPECT_TRUE(sup_.idle());
}

TEST_F(Exception, ForwardFlagSendsTheErrorMessageAndTheRawRecord)
{
    plog_exception_t rec = record(PLOG_EXC_DEST_FWD);
    // With sec 0 and usec 77 the record already counts as timed.
    store_be32(&rec.usec, 77); /* a time with usec alone set is kept */
    const plog_exception_t before = rec;
    ASSERT_EQ(libplog_report_exception(sender_.handle(), &rec), 0);
    EXPECT_EQ(memcmp(&rec, &before, sizeof rec), 0);
    // The forward flag alone also brings the daemon its error message; the plog flag is not set
    // here.
    const auto msg = daemon_.recv();
    ASSERT_TRUE(msg);
    expect_err_msg(*msg, rec);
    const auto raw = forward_.recv();
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->opcode, 1173u);
    EXPECT_EQ(raw->bytes, bytes_of(&rec, sizeof rec));
    EXPECT_TRUE(sup_.idle());
    // Checked after the one receive, so this shows that the daemon got no second message.
    EXPECT_TRUE(daemon_.idle());
}

TEST_F(Exception, SupervisorFlagAloneReachesOnlyTheSupervisor)
{
    plog_exception_t rec = record(PLOG_EXC_DEST_SUP, 2);
    ASSERT_EQ(libplog_report_exception(sender_.handle(), &rec), 0);
    const auto got = sup_.recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->opcode, 7013u);
    // The 84 bytes are the TLV area: a 4-byte head, 4 + 64 for the port bitmap and 4 + 8 for the
    // instance bitmap.
    EXPECT_EQ(got->bytes.size(), 332u + 84u);
    EXPECT_TRUE(daemon_.idle());
    EXPECT_TRUE(forward_.idle());
}

TEST_F(Exception, LowSeveritiesWaitASecondBeforeTheSupervisorMessage)
{
    using Clock = std::chrono::steady_clock;
    // 1 and 2 are the two sides of the limit; 200 shows that large values do not wait either.
    const struct {
        uint8_t severity;
        bool waits;
    } cases[] = {{0, true}, {1, true}, {2, false}, {200, false}};
    for (const auto &c : cases) {
        plog_exception_t rec = record(PLOG_EXC_DEST_SUP, c.severity);
        const auto t0 = Clock::now();
        ASSERT_EQ(libplog_report_exception(sender_.handle(), &rec), 0);
        // The cast rounds down, so a wait of 999.9 ms counts as 999 and fails.
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
        if (c.waits)
            EXPECT_GE(ms, 1000) << "severity " << int{c.severity};
        else
            EXPECT_LT(ms, 900) << "severity " << int{c.severity};
        EXPECT_TRUE(sup_.recv());
    }
}

TEST_F(Exception, SupervisorMessageLayout)
{
    // The slot number becomes byte 0 of the message. The fixture's destructor clears the variable
    // again.
    setenv("CARD_SLOT", "7", 1);
    plog_exception_t rec = record(PLOG_EXC_DEST_SUP, 4);
    store_be32(&rec.ex_id, 0xA1B2C3D4);
    // The exception code is built from the four parts over a fixed 0xC0000000: 0x102 << 20, the
    // low byte 0x05 << 12, 0x3 << 8 and 0x44 add up to 0xD0205344. The high byte of code_b, 0xAB,
    // travels separately as byte 171.
    store_be16(&rec.code_a, 0x0102);
    store_be16(&rec.code_b, 0xAB05);
    rec.code_c = 0x3;
    rec.code_d = 0x44;
    store_be32(&rec.ex_word, 0x11223344);
    rec.ex_byte = 0x99;
    // First and last bit of the 64-byte port bitmap, then the last bit of the 8-byte instance
    // bitmap.
    plog_bitmap_set(rec.port_bitmap, 0);
    plog_bitmap_set(rec.port_bitmap, 511);
    plog_bitmap_set(rec.inst_bitmap, 63);
    snprintf(rec.text, sizeof rec.text, "fan tray failed");
    // A record that has a time keeps it, which makes every byte of the message predictable.
    store_be32(&rec.sec, 0x11223344);
    store_be32(&rec.usec, 0x00055667);
    ASSERT_EQ(send_exception_to_sup(sender_.handle(), &rec), 0);
    const auto got = sup_.recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->opcode, 7013u);
    const std::vector<uint8_t> &m = got->bytes;
    ASSERT_EQ(m.size(), 416u);

    // Starts as zeros, so the final comparison also demands zeros in the gaps, such as bytes 14 to
    // 25 and 172 to 331.
    std::vector<uint8_t> want(416, 0);
    /* slot, classes of severity 4, ex_word, code_a, ex_code 0xD0205344 (all
       little-endian), ex_byte */
    const uint8_t fixed[] = {7,    4, 0x44, 0x33, 0x22, 0x11, 0x02,
                             0x01, 2, 0x44, 0x53, 0x20, 0xD0, 0x99};
    memcpy(want.data(), fixed, sizeof fixed);
    // Unlike the time fields further on, ex_id goes out little-endian.
    const uint8_t id_le[] = {0xD4, 0xC3, 0xB2, 0xA1};
    memcpy(&want[26], id_le, 4);
    memcpy(&want[30], "fan tray failed", 15);
    const uint8_t time_be[] = {0x11, 0x22, 0x33, 0x44, 0,    0x11, 0x22,
                               0x33, 0x44, 0x00, 0x05, 0x56, 0x67, 0xAB};
    // Big-endian from byte 158: the seconds, a zero byte, the seconds again, the microseconds, and
    // last the high byte of code_b at 158 + 13 = 171.
    memcpy(&want[158], time_be, sizeof time_be);
    /* TLV area: count 2, 80 bytes of TLVs; type 15 with the port bitmap, type
       16 with the instance bitmap, as they stand in the record */
    const uint8_t area[] = {0, 2, 0, 80, 0, 15, 0, 64};
    memcpy(&want[332], area, sizeof area);
    memcpy(&want[340], rec.port_bitmap, 64);
    const uint8_t inst_tlv[] = {0, 16, 0, 8};
    memcpy(&want[404], inst_tlv, 4);
    memcpy(&want[408], rec.inst_bitmap, 8);
    EXPECT_EQ(m, want);
}

TEST_F(Exception, SeverityClassesAndExceptionCodes)
{
    // The first class is byte 1 of the message, the second byte 8. From severity 7 up to 255 the
    // pair stays at 1 and 4.
    const struct {
        uint8_t severity, first, second;
    } classes[] = {{0, 2, 1}, {1, 2, 2}, {2, 1, 2}, {3, 3, 2},   {4, 4, 2},
                   {5, 5, 2}, {6, 1, 3}, {7, 1, 4}, {200, 1, 4}, {255, 1, 4}};
    for (const auto &c : classes) {
        plog_exception_t rec = record(PLOG_EXC_DEST_SUP, c.severity);
        ASSERT_EQ(send_exception_to_sup(sender_.handle(), &rec), 0);
        const auto got = sup_.recv();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->bytes[1], c.first) << "severity " << int{c.severity};
        EXPECT_EQ(got->bytes[8], c.second) << "severity " << int{c.severity};
        /* all code parts 0 */
        EXPECT_EQ(got->bytes[12], 0xC0);
        // The OR is 0 only if all three bytes are.
        EXPECT_EQ(got->bytes[9] | got->bytes[10] | got->bytes[11], 0);
    }

    plog_exception_t rec = record(PLOG_EXC_DEST_SUP);
    // With every part at its maximum the code is 0xFFF3FFFF: bits 18 and 19 stay clear, so an
    // oversized code_b must not spill over towards code_a.
    store_be16(&rec.code_a, 0xFFFF);
    store_be16(&rec.code_b, 0xFFFF);
    rec.code_c = 0xFF;
    rec.code_d = 0xFF;
    ASSERT_EQ(send_exception_to_sup(sender_.handle(), &rec), 0);
    const auto got = sup_.recv();
    ASSERT_TRUE(got);
    // Bytes 9 to 12, lowest byte first.
    const std::vector<uint8_t> code(got->bytes.begin() + 9, got->bytes.begin() + 13);
    EXPECT_EQ(code, (std::vector<uint8_t>{0xFF, 0xFF, 0xF3, 0xFF}));
    EXPECT_EQ(got->bytes[171], 0xFF);
}

TEST_F(Exception, SupervisorStampsAnUntimedRecordAndCutsFullText)
{
    plog_exception_t rec = record(PLOG_EXC_DEST_SUP);
    // Fills the field with no terminator, so the sender has to bound its copy. The message holds
    // 127 characters from byte 30 and a zero at 30 + 127 = 157.
    memset(rec.text, 'T', sizeof rec.text);
    const uint32_t before = now_sec();
    ASSERT_EQ(send_exception_to_sup(sender_.handle(), &rec), 0);
    // The supervisor function stamps the record itself when called directly, without
    // libplog_report_exception.
    EXPECT_GE(load_be32(&rec.sec), before);
    const auto got = sup_.recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&got->bytes[30]), 127),
              std::string(127, 'T'));
    EXPECT_EQ(got->bytes[157], 0);
    // Both copies of the seconds and the microseconds must match the stamp left in the caller's
    // record.
    EXPECT_EQ(load_be32(&got->bytes[158]), load_be32(&rec.sec));
    EXPECT_EQ(load_be32(&got->bytes[163]), load_be32(&rec.sec));
    EXPECT_EQ(load_be32(&got->bytes[167]), load_be32(&rec.usec));
}

TEST_F(Exception, SlotFailureIsPrintedAndReturned)
{
    // The sender's handle is already bound by now, so only the slot lookup is affected.
    setenv("CARD_SLOT", "not-a-slot", 1);
    plog_exception_t rec = record(PLOG_EXC_DEST_SUP);
    int rc = 0;
    const std::string out =
        capture_stdout([&] { rc = send_exception_to_sup(sender_.handle(), &rec); });
    // Positive here, whereas send_err_msg_to_plog returns its errors negated. 0x16 in the line
    // below is 22, EINVAL.
    EXPECT_EQ(rc, EINVAL);
    EXPECT_EQ(out, "send_exception_to_sup: card_get_slot_num() failed: 0x16\n");
    EXPECT_TRUE(sup_.idle());
}

/* Each failing step prints its line; the result is the last failure's code. */
TEST(ExceptionFailures, TheLastFailedStepDecidesTheResult)
{
    // Without the fixture, because each block binds just the endpoints it wants present. The store
    // must come before the sender so that the handle binds in the temporary directory.
    TempStore store;
    unsetenv("RTQ_NODE");
    setenv("RTQ_RECV_TIMEOUT_MS", kRecvWait, 1);
    Sender sender;
    const int h = sender.handle();

    {
        /* error message fails (no daemon), supervisor message succeeds */
        Supervisor sup;
        plog_exception_t rec{};
        store_be32(&rec.dest_flags, PLOG_EXC_DEST_PLOG | PLOG_EXC_DEST_SUP);
        // Above 1, so the supervisor send does not pause.
        rec.severity = 5;
        int rc = 0;
        const std::string out = capture_stdout([&] { rc = libplog_report_exception(h, &rec); });
        // The supervisor send that follows succeeds and does not clear the earlier error. In the
        // printed line -2 appears as unsigned hex, 0xfffffffe.
        EXPECT_EQ(rc, -ENOENT);
        EXPECT_EQ(out, "send_err_msg_to_plog: rtq_send() failure, errno=2\n"
                       "libplog_report_exception: send_err_msg_to_plog() failed: 0xfffffffe\n");
        EXPECT_TRUE(sup.recv());
    }
    {
        /* daemon there, forward and supervisor missing: the supervisor's
           positive error number wins */
        Daemon daemon;
        plog_exception_t rec{};
        store_be32(&rec.dest_flags, PLOG_EXC_DEST_FWD | PLOG_EXC_DEST_SUP);
        rec.severity = 5;
        int rc = 0;
        const std::string out = capture_stdout([&] { rc = libplog_report_exception(h, &rec); });
        // The forward send failed first, with -1; the later supervisor failure replaces it.
        EXPECT_EQ(rc, ENOENT);
        EXPECT_EQ(out, "libplog_report_exception: rtq_send() failed: 2\n"
                       "send_exception_to_sup: rtq_send() failure, errno=2\n"
                       "libplog_report_exception: send_exception_to_sup() failed: 0x2\n");
        // The error message had gone out before the other two sends failed.
        EXPECT_TRUE(daemon.recv());
    }
    {
        /* only the forward fails: the raw transport result */
        Daemon daemon;
        plog_exception_t rec{};
        store_be32(&rec.dest_flags, PLOG_EXC_DEST_FWD);
        int rc = 0;
        const std::string out = capture_stdout([&] { rc = libplog_report_exception(h, &rec); });
        // The errno value 2 shows only in the printed line, not in the result.
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(out, "libplog_report_exception: rtq_send() failed: 2\n");
    }
    // No fixture destructor does this here, and recv() also leaves the variable set.
    unsetenv("RTQ_RECV_TIMEOUT_MS");
}

TEST_F(Exception, RecoverGoesToTheDaemonAndForwardOnly)
{
    plog_exception_recover_t rec{};
    plog_bitmap_set(rec.port_bitmap, 4);
    // As with exceptions, the forward flag includes the daemon. The supervisor flag has no effect
    // on a recovery: nothing is sent and the result is 0.
    const struct {
        uint32_t dest;
        bool daemon, forward;
    } cases[] = {{PLOG_EXC_DEST_PLOG, true, false},
                 {PLOG_EXC_DEST_FWD, true, true},
                 {PLOG_EXC_DEST_SUP, false, false},
                 {0, false, false}};
    for (const auto &c : cases) {
        store_be32(&rec.dest_flags, c.dest);
        int rc = -1;
        EXPECT_EQ(
            capture_stdout([&] { rc = libplog_report_exception_recover(sender_.handle(), &rec); }),
            "");
        EXPECT_EQ(rc, 0);
        // Taken after the call, once per case, because dest_flags is part of the bytes sent. The
        // daemon gets the bare record here, with no error message header around it.
        const std::vector<uint8_t> bytes = bytes_of(&rec, sizeof rec);
        if (c.daemon) {
            const auto got = daemon_.recv();
            ASSERT_TRUE(got);
            EXPECT_EQ(got->opcode, 1175u);
            EXPECT_EQ(got->bytes, bytes);
        }
        if (c.forward) {
            const auto got = forward_.recv();
            ASSERT_TRUE(got);
            EXPECT_EQ(got->opcode, 1174u);
            EXPECT_EQ(got->bytes, bytes);
        }
        // Any expected message has been taken by now, so idle means exactly one arrived where one
        // was due and none elsewhere.
        EXPECT_TRUE(daemon_.idle()) << "dest " << c.dest;
        EXPECT_TRUE(forward_.idle()) << "dest " << c.dest;
        EXPECT_TRUE(sup_.idle()) << "dest " << c.dest;
    }
}

TEST(RecoverFailures, EachFailedSendIsPrintedAndReturned)
{
    TempStore store;
    unsetenv("RTQ_NODE");
    Sender sender;
    plog_exception_recover_t rec{};
    // This flag makes the call try both sends. With neither endpoint bound, each prints its own
    // line, the daemon's first.
    store_be32(&rec.dest_flags, PLOG_EXC_DEST_FWD);
    int rc = 0;
    std::string out =
        capture_stdout([&] { rc = libplog_report_exception_recover(sender.handle(), &rec); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(out, "libplog_report_exception_recover: rtq_send() failed, errno=2\n"
                   "libplog_report_exception_recover: rtq_send() failed: 2\n");

    // Binding is all this object is for: the forward send now finds its endpoint and only the
    // daemon's fails. The result is still -1, so the later success does not hide the failure.
    Forward forward;
    out = capture_stdout([&] { rc = libplog_report_exception_recover(sender.handle(), &rec); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(out, "libplog_report_exception_recover: rtq_send() failed, errno=2\n");
}

} // namespace
