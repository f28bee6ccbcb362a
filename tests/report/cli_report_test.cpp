/* The shell's report and statistics handlers: tokens into records, the
   records as the daemon receives them, and every message of the statistics
   exchange. */
#include <cerrno>
#include <string>
#include <vector>

#include "base/plog_bytes.h"
#include "tests/report/report_fixture.h"
#include "tests/report/stat_responder.h"

namespace
{

using namespace plog::test;
using plog::load_be16;
using plog::load_be32;

// Builds blocks of numbered tokens, hands them to the shell's handlers and checks what these
// print, return and send. In the report tests report() runs the exception handler and received()
// then takes one message off the daemon's queue, so they are called in that order. The statistics
// tests start a StatResponder with a prepared answer before they call stat(), and ask served()
// afterwards whether the exchange took place. Printed text is compared whole, so an unexpected
// extra message fails a test as well.
class CliReport : public ReportTest
{
  protected:
    /* Runs the exception handler and returns what it printed. */
    std::string report(ParamBlock &block)
    {
        int rc = -1;
        const std::string out =
            capture_stdout([&] { rc = plog_cli_report_exception(block.data()); });
        EXPECT_EQ(rc, 0);
        return out;
    }
    /* The exception record that reached the daemon. */
    plog_exception_t received()
    {
        plog_exception_t rec{};
        const auto got = daemon_.recv();
        EXPECT_TRUE(got);
        // The record follows 24 bytes of message header. The exact size is required before the
        // copy, so a short message is never read past its end; the caller then gets an all-zero
        // record and a recorded failure.
        if (got && got->bytes.size() == 24 + sizeof rec)
            memcpy(&rec, got->bytes.data() + 24, sizeof rec);
        else
            ADD_FAILURE() << "no exception record";
        return rec;
    }

    Daemon daemon_;
};

// Elements count from 0 and must lie below bytes * 8, so 64 bytes take 0 to 511.
std::vector<uint8_t> bitmap_of(size_t bytes, const std::vector<unsigned> &elements)
{
    std::vector<uint8_t> b(bytes, 0);
    for (unsigned e : elements)
        plog_bitmap_set(b.data(), e);
    return b;
}

// Both ends are included. A from above to gives an empty list, and to must stay below the largest
// unsigned value or the loop would not end.
std::vector<unsigned> span(unsigned from, unsigned to)
{
    std::vector<unsigned> v;
    for (unsigned e = from; e <= to; ++e)
        v.push_back(e);
    return v;
}

TEST_F(CliReport, NullBlockIsRefusedByEveryHandler)
{
    for (auto handler :
         {plog_cli_report_exception, plog_cli_report_exception_recover, plog_get_stat}) {
        // Starts at 0 so that the expected -1 can only come from the handler.
        int rc = 0;
        EXPECT_EQ(capture_stdout([&] { rc = handler(nullptr); }),
                  "KILN Parameter information NULL\n");
        EXPECT_EQ(rc, -1);
    }
}

TEST_F(CliReport, NoTokensReportsNothing)
{
    ParamBlock block;
    EXPECT_EQ(report(block), "");
    int rc = -1;
    EXPECT_EQ(capture_stdout([&] { rc = plog_cli_report_exception_recover(block.data()); }), "");
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(daemon_.idle());
}

TEST_F(CliReport, TokensFillTheRecordKeepingTheLowBits)
{
    ParamBlock block;
    // All values except token 206's are wider than what is kept of them, so the high bits must
    // vanish: 0x12345678 becomes 0x5678 and 0x10F becomes 0x0F. Token 211 picks the daemon as
    // destination.
    block.add_int(200, 0x12345678)
        .add_int(201, 0xABCD0102)
        .add_int(202, 0x0001FF3F)
        .add_int(203, 0x1FF)
        .add_int(204, 0x10F)
        .add_int(205, 0x1EE)
        .add_int(206, 0xCAFEF00D)
        .add_int(207, 0x177)
        .add_text(210, "fan failure")
        .add_flag(211);
    EXPECT_EQ(report(block), "");
    const plog_exception_t rec = received();
    // Read as a 32-bit word, yet only the low 16 bits of the token's value are in it.
    EXPECT_EQ(load_be32(&rec.ex_id), 0x5678u);
    EXPECT_EQ(load_be16(&rec.code_a), 0x0102u);
    EXPECT_EQ(load_be16(&rec.code_b), 0xFF3Fu);
    EXPECT_EQ(rec.severity, 0xFF);
    EXPECT_EQ(rec.code_c, 0x0F);
    EXPECT_EQ(rec.code_d, 0xEE);
    EXPECT_EQ(load_be32(&rec.ex_word), 0xCAFEF00Du);
    EXPECT_EQ(rec.ex_byte, 0x77);
    EXPECT_STREQ(rec.text, "fan failure");
    EXPECT_EQ(load_be32(&rec.dest_flags), PLOG_EXC_DEST_PLOG);
    EXPECT_NE(load_be32(&rec.sec), 0u); /* stamped at report time */
}

TEST_F(CliReport, RangesAreClippedAndAccumulate)
{
    ParamBlock block;
    // Ranges count from 1 and the bitmaps from 0. Of 0-3 the 0 is dropped, leaving bits 0 to 2;
    // 510-515 is clipped at 512, giving bits 509 to 511; the reversed 9-7 adds nothing.
    block.add_ranges(208, {{0, 3}, {510, 515}, {9, 7}})
        .add_ranges(208, {{100, 100}})
        .add_ranges(209, {{60, 70}, {0, 0}})
        .add_flag(211);
    EXPECT_EQ(report(block), "");
    const plog_exception_t rec = received();
    // The 99 comes from the second port token, which adds to the bits of the first instead of
    // replacing them.
    std::vector<unsigned> ports = {0, 1, 2, 509, 510, 511, 99};
    EXPECT_EQ(std::vector<uint8_t>(rec.port_bitmap, rec.port_bitmap + 64), bitmap_of(64, ports));
    // 60-70 is clipped at instance 64, giving bits 59 to 63, and 0-0 sets nothing.
    EXPECT_EQ(std::vector<uint8_t>(rec.inst_bitmap, rec.inst_bitmap + 8),
              bitmap_of(8, span(59, 63)));
}

TEST_F(CliReport, RangesReachingTheTopOfTheWordEnd)
{
    ParamBlock block;
    // An inclusive loop up to 0xFFFFFFFF would wrap and run forever, so the handler returning at
    // all is part of the test. A range wholly above the limit sets nothing, and 64 to the top sets
    // just bit 63.
    block.add_ranges(208, {{500, 0xFFFFFFFF}})
        .add_ranges(209, {{0xFFFFFFFF, 0xFFFFFFFF}, {64, 0xFFFFFFFF}})
        .add_flag(211);
    EXPECT_EQ(report(block), "");
    const plog_exception_t rec = received();
    EXPECT_EQ(std::vector<uint8_t>(rec.port_bitmap, rec.port_bitmap + 64),
              bitmap_of(64, span(499, 511)));
    EXPECT_EQ(std::vector<uint8_t>(rec.inst_bitmap, rec.inst_bitmap + 8), bitmap_of(8, {63}));
}

TEST_F(CliReport, RepeatedTokensAndLongText)
{
    ParamBlock block;
    block.add_int(203, 2)
        .add_int(203, 6)
        .add_text(210, "first")
        .add_text(210, std::string(200, 'x'))
        .add_flag(211)
        .add_flag(211);
    EXPECT_EQ(report(block), "");
    const plog_exception_t rec = received();
    EXPECT_EQ(rec.severity, 6);
    // The second text replaces the first, it is not appended, and its 200 characters are cut to
    // 127.
    EXPECT_EQ(std::string(rec.text), std::string(127, 'x'));
    EXPECT_EQ(load_be32(&rec.dest_flags), PLOG_EXC_DEST_PLOG);
    // Naming the same destination twice still sends a single message.
    EXPECT_TRUE(daemon_.idle());
}

TEST_F(CliReport, ValuesShorterThanAWordAreNotReadAsOne)
{
    // Texts of one or two bytes and an unknown token's short value: nothing
    // reads past them (the sanitizer build sees any over-read).
    ParamBlock block;
    block.add_text(210, "").add_text(150, "x").add_text(210, "ok").add_flag(211);
    EXPECT_EQ(report(block), "unknown token ID: 150\n");
    EXPECT_STREQ(received().text, "ok");
}

TEST_F(CliReport, UnknownTokenIsReportedAndTheReportStillMade)
{
    ParamBlock block;
    // Token 80 belongs to the statistics handler and is unknown here. It stands behind the
    // destination flag, which shows that the walk goes on to the last token before the report is
    // made.
    block.add_int(150, 1).add_int(203, 3).add_flag(211).add_int(80, 5);
    EXPECT_EQ(report(block), "unknown token ID: 150\nunknown token ID: 80\n");
    EXPECT_EQ(received().severity, 3);
}

TEST_F(CliReport, FailuresArePrintedAndTheHandlersStillReturn0)
{
    ParamBlock block;
    block.add_flag(213); /* daemon bound, nobody at SAP 0 */
    // The 2 is ENOENT from the send, while the handler's own line shows the library's return value
    // -1 as 0xffffffff.
    EXPECT_EQ(report(block), "libplog_report_exception: rtq_send() failed: 2\n"
                             "libplog_report_exception() failed: 0xffffffff\n");
    // The daemon got its message although the other send failed. It is taken off here so that
    // idle() at the end speaks only for the calls without a handle.
    EXPECT_TRUE(daemon_.recv());

    int rc = -1;
    EXPECT_EQ(capture_stdout([&] { rc = plog_cli_report_exception_recover(block.data()); }),
              "libplog_report_exception_recover: rtq_send() failed: 2\n"
              "libplog_report_exception_recover() failed: 0xffffffff\n");
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(daemon_.recv());

    // The daemon endpoint is already bound, so the bad value hits only the handles the handlers
    // try to bind from now on; 22 is EINVAL.
    setenv("RTQ_NODE", "not-hex", 1); /* no handle can be bound */
    block.add_flag(211);
    EXPECT_EQ(report(block), "rtq_bind() failed: 22\n");
    EXPECT_EQ(capture_stdout([&] { rc = plog_cli_report_exception_recover(block.data()); }),
              "rtq_bind() failed: 22\n");
    EXPECT_EQ(rc, 0);
    // The environment belongs to the whole process, so a value left behind would break binding in
    // later tests.
    unsetenv("RTQ_NODE");
    EXPECT_TRUE(daemon_.idle());
}

TEST_F(CliReport, RecoverTakesPortsAndDestinationsOnly)
{
    Forward forward;
    ParamBlock block;
    // Ports 0-2 give bits 0 and 1, and 512-600 is clipped to port 512, bit 511. Token 200, valid
    // for the exception handler, is unknown to this one.
    block.add_ranges(208, {{0, 2}, {512, 600}}).add_int(200, 9).add_flag(212).add_flag(213);
    int rc = -1;
    EXPECT_EQ(capture_stdout([&] { rc = plog_cli_report_exception_recover(block.data()); }),
              "unknown token ID: 200\n");
    EXPECT_EQ(rc, 0);
    // Zeroed first, because the comparison covers every byte of the record, including those no
    // token sets.
    plog_exception_recover_t want{};
    for (unsigned e : {0u, 1u, 511u})
        plog_bitmap_set(want.port_bitmap, e);
    plog::store_be32(&want.dest_flags, PLOG_EXC_DEST_SUP | PLOG_EXC_DEST_FWD);
    const std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t *>(&want),
                                     reinterpret_cast<const uint8_t *>(&want) + sizeof want);
    const auto to_daemon = daemon_.recv();
    ASSERT_TRUE(to_daemon);
    EXPECT_EQ(to_daemon->opcode, 1175u);
    EXPECT_EQ(to_daemon->bytes, bytes);
    const auto to_forward = forward.recv();
    ASSERT_TRUE(to_forward);
    // The forward endpoint gets the same bytes as the daemon under an opcode of its own.
    EXPECT_EQ(to_forward->opcode, 1174u);
    EXPECT_EQ(to_forward->bytes, bytes);
}

/* ---- statistics ---- */

class Stat : public ReportTest
{
  protected:
    std::string stat(ParamBlock &block, int expected_rc = 0)
    {
        // -2 is a value no test expects, so a handler that did not run cannot pass.
        int rc = -2;
        const std::string out = capture_stdout([&] { rc = plog_get_stat(block.data()); });
        // The expected value defaults to 0 because bad answers, a failed send and a timeout also
        // return 0 and are told apart by their text; only a missing handle gives 1.
        EXPECT_EQ(rc, expected_rc);
        return out;
    }
};

TEST_F(Stat, OneUuidWithoutLogsPrintsZeros)
{
    StatResponder daemon(1152, stat_answer());
    ParamBlock block;
    block.add_int(80, 5);
    EXPECT_EQ(stat(block), "Statistics for UUID No (5)  Number of Logs (0)Total Size used (0)\n");
    ASSERT_TRUE(daemon.served());
    EXPECT_EQ(daemon.request_opcode(), 1152u);
    // The request carries no uuid: the daemon answers with the whole table and the handler picks
    // the entry itself.
    EXPECT_EQ(daemon.request_length(), 0u);
}

TEST_F(Stat, EveryUuidWithLogsInOrder)
{
    std::vector<uint8_t> answer = stat_answer();
    stat_set(answer, 0, 99, 99); /* entry 0 is never shown */
    stat_set(answer, 2613, 7, 70000);
    // The largest signed 32-bit value must be printed in full and positive.
    stat_set(answer, 1, 1, 0x7FFFFFFF);
    stat_set(answer, 80, 0, 500); /* no logs: not listed */
    StatResponder daemon(1152, answer);
    ParamBlock block;
    // The later token 80 wins, and its 0 stands for all uuids, so 2613 does not narrow the list.
    // Token 30 is passed over without a message.
    block.add_int(80, 2613).add_int(80, 0).add_int(30, 4);
    EXPECT_EQ(stat(block),
              "Statistics for UUID No (1)  Number of Logs (1)Total Size used (2147483647)\n"
              "Statistics for UUID No (2613)  Number of Logs (7)Total Size used (70000)\n");
    EXPECT_TRUE(daemon.served());
}

TEST_F(Stat, AllWithNoLogsPrintsNothingAndTheLastUuidIsReachable)
{
    {
        // The inner scope ends this responder before the second one starts. A block without a uuid
        // token asks for all, just as uuid 0 does.
        StatResponder daemon(1152, stat_answer());
        ParamBlock block;
        EXPECT_EQ(stat(block), "");
        EXPECT_TRUE(daemon.served());
    }
    std::vector<uint8_t> answer = stat_answer();
    stat_set(answer, 2613, 3, 4);
    StatResponder daemon(1152, answer);
    ParamBlock block;
    block.add_int(80, 2613);
    EXPECT_EQ(stat(block),
              "Statistics for UUID No (2613)  Number of Logs (3)Total Size used (4)\n");
    EXPECT_TRUE(daemon.served());
}

TEST_F(Stat, BadAnswersAreReportedAndNotRead)
{
    // The full answer is 2614 entries of 8 bytes, 20912 in all. The first row has the right length
    // so that only its opcode is at fault, and the last one lacks a single byte.
    const struct {
        uint32_t opcode;
        size_t length;
        const char *out;
    } cases[] = {
        {1153, PLOG_UUID_SLOTS * 8,
         "Received invalid opcode (1153) waiting for responsefrom plog daemon\n"},
        {1152, 0, "PLOG daemon passed back NULL pointer\n"},
        {1152, 100, "Short response from plog daemon: 100 bytes, expected 20912\n"},
        {1152, PLOG_UUID_SLOTS * 8 - 1,
         "Short response from plog daemon: 20911 bytes, expected 20912\n"},
    };
    for (const auto &c : cases) {
        // Filled with 0xFF so that numbers taken from a refused answer would show up in the
        // output.
        std::vector<uint8_t> answer(c.length, 0xFF);
        StatResponder daemon(c.opcode, answer);
        ParamBlock block;
        block.add_int(80, 1);
        EXPECT_EQ(stat(block), c.out);
        EXPECT_TRUE(daemon.served());
    }
}

TEST_F(Stat, UuidBeyondTheAnswerIsRefusedWithoutAsking)
{
    Daemon daemon;
    ParamBlock block;
    block.add_int(80, 3000);
    EXPECT_EQ(stat(block), "UUID 3000 is out of range (1-2613)\n");
    // Added behind the 3000 in the same block, and the later one counts. 2614 is the first number
    // past the table, whose entries run from 0 to 2613.
    block.add_int(80, 2614);
    EXPECT_EQ(stat(block), "UUID 2614 is out of range (1-2613)\n");
    // Nothing was sent, so the range check comes before the request and needs no answer.
    EXPECT_TRUE(daemon.idle());
}

TEST_F(Stat, TransportFailures)
{
    ParamBlock block;
    // No endpoint is bound yet, so the send itself fails with 2, ENOENT.
    EXPECT_EQ(stat(block), "Failed to send request to plog daemon: 2\n");

    {
        Daemon silent;
        // Keeps the wait for the answer that never comes to 200 ms; 110 is ETIMEDOUT on Linux.
        setenv("RTQ_RECV_TIMEOUT_MS", "200", 1);
        EXPECT_EQ(stat(block), "Error receiving response from plog daemon : 110\n");
        setenv("RTQ_RECV_TIMEOUT_MS", kRecvWait, 1);
        // The request did arrive, so the failure above lies in waiting for the reply and not in
        // sending.
        EXPECT_TRUE(silent.recv());
    }

    setenv("RTQ_NODE", "not-hex", 1);
    EXPECT_EQ(stat(block, 1), "Failed to get rtq queue handle for Plog CLI: 22\n");
    unsetenv("RTQ_NODE");
}

} // namespace
