/* The reporting calls against a transport and TLV layer that misbehave in
   ways the host stand-ins never do: a failed send without an error number, a
   positive failure result, a TLV size that does not fit. This program defines
   rtq_send, rtq_errno_get and tlv_size_get itself, in place of the platform
   library's, and records what the library hands to the transport. */
#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <string>
#include <vector>

#include "base/plog_bytes.h"
#include "platform/plog_platform.h"
#include "report/plog_report.h"
#include "tests/support/capture.h"

namespace
{

// Holds one rtq_send call. The payload and piece addresses are borrowed from the sender, so a test
// may compare them but must not read through them once the reporting call has returned. The pieces
// have their own vector because the copied opts still points at the sender's array.
struct SendCall {
    rtq_addr_t dest;
    uint32_t opcode;
    const void *payload;
    uint32_t len;
    bool request;
    bool has_opts;
    rtq_send_opts_t opts;
    std::vector<rtq_piece_t> pieces;
};

std::vector<SendCall> g_calls;
std::deque<int> g_results; /* per call; 0 once used up */
// Unlike g_results, this is not used up by a call: it keeps its value until a test sets it again.
int g_errno = 0;
uint32_t g_tlv_size = 0; /* 0: the host encoding's 4 + n */

} // namespace

// Records the call before choosing a result, so sends that are made to fail show up in g_calls
// too.
extern "C" int rtq_send(int, const rtq_addr_t *dest, uint32_t opcode, const void *payload,
                        uint32_t len, rtq_desc_t *request, int, const rtq_send_opts_t *opts)
{
    SendCall c{*dest, opcode, payload, len, request != nullptr, opts != nullptr, {}, {}};
    if (opts != nullptr) {
        c.opts = *opts;
        c.pieces.assign(opts->pieces, opts->pieces + opts->npieces);
    }
    g_calls.push_back(c);
    if (g_results.empty())
        return 0;
    const int rc = g_results.front();
    g_results.pop_front();
    return rc;
}

extern "C" int rtq_errno_get(int)
{
    return g_errno;
}

extern "C" uint32_t tlv_size_get(uint32_t n)
{
    // An override ignores n, so every TLV then gets the same size whatever its content.
    return g_tlv_size != 0 ? g_tlv_size : 4 + n;
}

namespace
{

using plog::test::capture_stdout;

// A new fixture object is built for each test, so its constructor is what keeps calls, queued
// results and overrides from leaking between tests.
class TransportFault : public ::testing::Test
{
  protected:
    TransportFault()
    {
        g_calls.clear();
        g_results.clear();
        g_errno = 0;
        g_tlv_size = 0;
        unsetenv("CARD_SLOT");
    }
};

TEST_F(TransportFault, ErrorMessageIsHandedOverAsTwoGatheredPieces)
{
    const char entry[] = "gathered";
    // sizeof counts the terminating NUL, so the entry is 9 bytes and the total length expected
    // below is 24 + 9 = 33.
    ASSERT_EQ(send_err_msg_to_plog(5, 7, 3, 1024, sizeof entry, 1, entry, 1151), 0);
    ASSERT_EQ(g_calls.size(), 1u);
    const SendCall &c = g_calls[0];
    EXPECT_EQ(c.dest.node, 0xFE000000u);
    EXPECT_EQ(c.dest.sap, 1016u);
    EXPECT_EQ(c.opcode, 1151u);
    EXPECT_EQ(c.payload, nullptr);
    EXPECT_EQ(c.len, 24u + sizeof entry);
    EXPECT_FALSE(c.request);
    ASSERT_TRUE(c.has_opts);
    EXPECT_EQ(c.opts.flags, 1u);
    EXPECT_EQ(c.opts.npieces, 2u);
    EXPECT_EQ(c.opts.gather, 1);
    ASSERT_EQ(c.pieces.size(), 2u);
    EXPECT_EQ(c.pieces[0].len, 24u);
    // Equal addresses show that the text is gathered from the caller's own buffer, not from a
    // copy.
    EXPECT_EQ(c.pieces[1].base, static_cast<const void *>(entry));
    EXPECT_EQ(c.pieces[1].len, sizeof entry);
}

TEST_F(TransportFault, FailureWithoutAnErrorNumberIsStillAFailure)
{
    const char entry[] = "x";
    // g_errno is still 0 from the fixture, so no error number is there to return and EIO takes its
    // place.
    g_results = {-1};
    int rc = 0;
    std::string out =
        capture_stdout([&] { rc = send_err_msg_to_plog(5, 7, 3, 1024, 2, 1, entry, 1151); });
    EXPECT_EQ(rc, -EIO);
    EXPECT_EQ(out, "send_err_msg_to_plog: rtq_send() failure, errno=0\n");

    /* any non-zero result is a failure, a positive one too */
    g_results = {3};
    g_errno = EAGAIN;
    out = capture_stdout([&] { rc = send_err_msg_to_plog(5, 7, 3, 1024, 2, 1, entry, 1151); });
    // The code comes from the error number, not from the send's result of 3.
    EXPECT_EQ(rc, -EAGAIN);

    plog_exception_t rec{};
    plog::store_be32(&rec.dest_flags, PLOG_EXC_DEST_SUP);
    rec.severity = 3;
    g_results = {-1};
    g_errno = 0;
    out = capture_stdout([&] { rc = send_exception_to_sup(5, &rec); });
    // This call returns its error codes positive, while send_err_msg_to_plog returns them
    // negative.
    EXPECT_EQ(rc, EIO);
    EXPECT_EQ(out, "send_exception_to_sup: rtq_send() failure, errno=0\n");
}

TEST_F(TransportFault, PositiveForwardResultsAreFailuresWithNegativeCodes)
{
    plog_exception_t rec{};
    plog::store_be32(&rec.dest_flags, PLOG_EXC_DEST_FWD);
    // Results are taken in call order: the first send succeeds and the second, the forward, fails
    // with 5.
    g_results = {0, 5};
    g_errno = 5;
    int rc = 0;
    std::string out = capture_stdout([&] { rc = libplog_report_exception(5, &rec); });
    EXPECT_EQ(rc, -EIO);
    EXPECT_EQ(out, "libplog_report_exception: rtq_send() failed: 5\n");

    plog_exception_recover_t rr{};
    plog::store_be32(&rr.dest_flags, PLOG_EXC_DEST_FWD);
    // Both sends fail, and the first failure does not stop the second. g_errno is still 5, so the
    // last message prints 5 and not the result 7, and the return value is -EIO.
    g_results = {-2, 7};
    out = capture_stdout([&] { rc = libplog_report_exception_recover(5, &rr); });
    EXPECT_EQ(rc, -EIO);
    EXPECT_EQ(out, "libplog_report_exception_recover: rtq_send() failed, errno=5\n"
                   "libplog_report_exception_recover: rtq_send() failed: 5\n");

    g_results = {-2, -3};
    out = capture_stdout([&] { rc = libplog_report_exception_recover(5, &rr); });
    // A negative result of the second send is returned unchanged; only a positive one is replaced
    // by the negated error number.
    EXPECT_EQ(rc, -3);
}

TEST_F(TransportFault, TlvAreaMustFitItsByte)
{
    plog_exception_t rec{};
    rec.severity = 3;
    g_tlv_size = 126; /* 126 + 126 + 4 = 256 */
    int rc = 0;
    std::string out = capture_stdout([&] { rc = send_exception_to_sup(5, &rec); });
    EXPECT_EQ(rc, EMSGSIZE);
    EXPECT_EQ(out, "send_exception_to_sup: TLV area of 256 bytes does not fit its 8-bit size\n");
    // The size is checked before anything is handed to the transport.
    EXPECT_TRUE(g_calls.empty());

    // In 32 bits, twice this value plus 4 wraps to 2, which would pass as an area that fits.
    g_tlv_size = 0xFFFFFFFF; /* would wrap a 32-bit sum */
    out = capture_stdout([&] { rc = send_exception_to_sup(5, &rec); });
    EXPECT_EQ(rc, EMSGSIZE);
    EXPECT_TRUE(g_calls.empty());

    /* the largest area that fits: 125 + 125 + 4 = 254 bytes */
    g_tlv_size = 125;
    ASSERT_EQ(send_exception_to_sup(5, &rec), 0);
    // The two refusals above sent nothing, so the one recorded call is this one, with a length of
    // 332 + 254 = 586.
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].len, 332u + 254u);
    EXPECT_EQ(g_calls[0].dest.node, 0xFE000001u);
    EXPECT_EQ(g_calls[0].dest.sap, 0u);

    /* an area too small for the bitmaps: the platform's refusal */
    g_calls.clear();
    // 2 + 2 + 4 = 8 passes the 8-bit size check, so the failure comes later, when a TLV is added.
    // The printed 0x1c is 28, which is ENOSPC on Linux.
    g_tlv_size = 2;
    out = capture_stdout([&] { rc = send_exception_to_sup(5, &rec); });
    EXPECT_EQ(rc, ENOSPC);
    EXPECT_EQ(out, "send_exception_to_sup: tlv_array_add_tlv() failure: 0x1c\n");
    EXPECT_TRUE(g_calls.empty());
}

} // namespace
