/* Board failure lines and platform log lines as the daemon receives them:
   tags, range lists cut to their buffers, the line's own limit, and the
   length rules of the platform log. */
#include <cerrno>
#include <string>
#include <vector>

#include "tests/report/report_fixture.h"

namespace
{

using namespace plog::test;

// Sends requests through a real endpoint to a bound daemon handle and compares the bytes that
// arrive with literal expected lines. For failure lines, Sets holds the bit maps, request() wraps
// them in a request, and sent_line() sends it and returns the decoded text; platform_line() does
// the receiving half for platform log lines. Each successful send is received before the next, so
// a closing idle() check shows that the refused calls queued nothing. The last test stands outside
// the fixture because it needs a node with no daemon bound.
class BrikLog : public ReportTest
{
  protected:
    /* Sends req and returns the text line the daemon received, after
       checking the message around it. */
    std::string sent_line(const plog_brik_err_t &req)
    {
        int rc = -1;
        const std::string out =
            capture_stdout([&] { rc = libplog_brik_err_log(sender_.handle(), &req); });
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(out, "");
        const auto got = daemon_.recv();
        // A gtest ASSERT cannot be used in a function that returns a value, so a missing or
        // unterminated message comes back as a marker text that makes the caller's comparison
        // fail.
        if (!got)
            return "<nothing received>";
        EXPECT_EQ(got->opcode, 1151u);
        const ErrMsg m = decode_err_msg(got->bytes);
        EXPECT_EQ(m.uuid, req.uuid);
        EXPECT_EQ(m.file_type, req.file_type);
        EXPECT_EQ(m.tag, req.tag);
        EXPECT_EQ(m.data_type, 1024);
        EXPECT_EQ(m.length, m.entry.size());
        if (m.entry.empty() || m.entry.back() != 0)
            return "<not NUL-terminated>";
        const std::string line(m.entry.begin(), m.entry.end() - 1);
        EXPECT_EQ(line.size() + 1, m.length) << "one NUL only";
        return line;
    }

    // Constructed after the base class's store_ and sender_, so the temporary socket directory
    // exists by the time this endpoint binds.
    Daemon daemon_;
};

// Bit maps in the layout the request expects: instances 0-255 and ports 1-512, lowest bit of word
// 0 first. Ports are stored one lower than their number, so port 65 is bit 64, which is bit 0 of
// word 1. Neither setter checks its range; port(0) would wrap and index far outside the array.
struct Sets {
    uint64_t insts[4] = {};
    uint64_t ports[8] = {};
    void inst(unsigned n) { insts[n / 64] |= uint64_t{1} << (n % 64); }
    void port(unsigned p) { ports[(p - 1) / 64] |= uint64_t{1} << ((p - 1) % 64); }
};

// The request only borrows its pointers: sets and msg must outlive the call that sends it. Null
// sets give two null map pointers, which is a different input from maps with no bit set.
plog_brik_err_t request(const Sets *sets, int32_t kind, const char *msg)
{
    plog_brik_err_t req{};
    req.uuid = 298;
    req.file_type = 3;
    req.tag = 0x42;
    req.kind = kind;
    req.insts = sets != nullptr ? sets->insts : nullptr;
    req.ports = sets != nullptr ? sets->ports : nullptr;
    req.msg = msg;
    return req;
}

TEST_F(BrikLog, TagsAndRangeLists)
{
    // A captureless lambda converts to the plain function pointer in fill, so each row can build
    // its own maps.
    struct Case {
        const char *name;
        void (*fill)(Sets &);
        int32_t kind;
        const char *line;
    };
    // Each list that is present brings a trailing space and the message a leading one, hence two
    // spaces after a list but one straight after the tag.
    const Case cases[] = {
        {"example",
         [](Sets &s) {
             for (unsigned i : {0u, 1u, 2u, 5u})
                 s.inst(i);
             for (unsigned p : {1u, 2u, 3u, 4u, 8u})
                 s.port(p);
         },
         0, "[HW]Inst(s): 0-2,5 Port(s): 1-4,8  disk gone"},
        {"clear sets", [](Sets &) {}, 1, "[SW] disk gone"},
        {"kind 7", [](Sets &) {}, 7, "[?] disk gone"},
        {"kind -1", [](Sets &) {}, -1, "[?] disk gone"},
        {"last instance", [](Sets &s) { s.inst(255); }, 0, "[HW]Inst(s): 255  disk gone"},
        {"every instance",
         [](Sets &s) {
             for (unsigned i = 0; i < 256; ++i)
                 s.inst(i);
         },
         0, "[HW]Inst(s): 0-255  disk gone"},
        {"last port", [](Sets &s) { s.port(512); }, 1, "[SW]Port(s): 512  disk gone"},
        {"ports 1,3",
         [](Sets &s) {
             s.port(1);
             s.port(3);
         },
         1, "[SW]Port(s): 1,3  disk gone"},
        {"word edges",
         [](Sets &s) {
             // Runs must join across 64-bit words: instances 63 and 64 are the last bit of word 0
             // and the first of word 1, as are ports 64 and 65. Port 130 is bit 1 of word 2.
             s.inst(63);
             s.inst(64);
             s.port(64);
             s.port(65);
             s.port(66);
             s.port(130);
         },
         0, "[HW]Inst(s): 63-64 Port(s): 64-66,130  disk gone"},
    };
    for (const auto &c : cases) {
        Sets sets;
        c.fill(sets);
        EXPECT_EQ(sent_line(request(&sets, c.kind, "disk gone")), c.line) << c.name;
    }
    // Null maps must read the same as clear ones: no list at all.
    EXPECT_EQ(sent_line(request(nullptr, 0, "no sets")), "[HW] no sets");
}

/* The range list of every step-th element from `from`, uncut. */
std::string full_list(unsigned from, unsigned to, unsigned step)
{
    // Writes no ranges, so it matches the logged list only for a step of 2 or more; neighbours
    // would be joined there as "0-2".
    std::string out;
    for (unsigned v = from; v <= to; v += step)
        out += (out.empty() ? "" : ",") + std::to_string(v);
    return out;
}

TEST_F(BrikLog, RangeListStopsAt79CharactersCuttingTheLastItem)
{
    Sets sets;
    // Alternate elements never form a run, which makes both lists far longer than 79 characters.
    // Each is cut on its own, here right after a comma: "...,54," for instances and "...,55," for
    // ports.
    for (unsigned p = 1; p <= 512; p += 2)
        sets.port(p);
    for (unsigned i = 0; i < 256; i += 2)
        sets.inst(i);
    EXPECT_EQ(sent_line(request(&sets, 0, "m")),
              "[HW]Inst(s): " + full_list(0, 255, 2).substr(0, 79) +
                  " Port(s): " + full_list(1, 512, 2).substr(0, 79) + "  m");

    /* every third port: the cut falls inside a number */
    Sets thirds;
    for (unsigned p = 1; p <= 512; p += 3)
        thirds.port(p);
    const std::string list = full_list(1, 512, 3).substr(0, 79);
    // 1,4,7 take 6 characters with their commas and 10 to 79 take 72, so the 79th character is the
    // 8 of 82.
    EXPECT_EQ(list.substr(72), "76,79,8");
    EXPECT_EQ(sent_line(request(&thirds, 1, "m")), "[SW]Port(s): " + list + "  m");
}

TEST_F(BrikLog, LineIsCutTo511Characters)
{
    Sets sets;
    for (unsigned p = 1; p <= 512; p += 2)
        sets.port(p);
    // Tag and label take 13 characters, the cut port list 79 and the two spaces 2, leaving room
    // for 417 of the 600 m's. The cut therefore falls in the message, and 511 characters plus the
    // NUL make 512 bytes.
    const std::string msg(600, 'm');
    const std::string line = sent_line(request(&sets, 0, msg.c_str()));
    EXPECT_EQ(line.size(), 511u);
    EXPECT_EQ(line.substr(0, 14), "[HW]Port(s): 1");
    EXPECT_EQ(line.back(), 'm');
}

TEST_F(BrikLog, RefusalsPrintAndSendNothing)
{
    int rc = 0;
    plog_brik_err_t req = request(nullptr, 0, "");
    EXPECT_EQ(capture_stdout([&] { rc = libplog_brik_err_log(sender_.handle(), &req); }),
              "libplog_brik_err_log: empty message string passed");
    EXPECT_EQ(rc, -EINVAL);
    req.msg = nullptr;
    EXPECT_EQ(capture_stdout([&] { rc = libplog_brik_err_log(sender_.handle(), &req); }),
              "libplog_brik_err_log: NULL message string passed");
    EXPECT_EQ(rc, -EFAULT);
    EXPECT_EQ(capture_stdout([&] { rc = libplog_brik_err_log(sender_.handle(), nullptr); }),
              "libplog_brik_err_log: NULL request passed");
    EXPECT_EQ(rc, -EFAULT);

    // A valid message gets the request past the text checks, so the zero uuid is refused at the
    // sending step. 0xffffffea is -22, that is -EINVAL, printed as unsigned.
    req = request(nullptr, 0, "bad uuid");
    req.uuid = 0;
    EXPECT_EQ(capture_stdout([&] { rc = libplog_brik_err_log(sender_.handle(), &req); }),
              "libplog_brik_err_log: send_err_msg_to_plog() failed: 0xffffffea\n");
    EXPECT_EQ(rc, -EINVAL);
    // Covers all four refusals at once, since nothing was received in between.
    EXPECT_TRUE(daemon_.idle());
}

/* The platform log line as the daemon receives it; "" when none came. */
std::string platform_line(const Daemon &daemon, uint16_t *length)
{
    // When nothing arrives, *length keeps the value of the previous call.
    const auto got = daemon.recv();
    if (!got)
        return "";
    EXPECT_EQ(got->opcode, 1151u);
    const ErrMsg m = decode_err_msg(got->bytes);
    EXPECT_EQ(m.uuid, 551);
    EXPECT_EQ(m.file_type, 25);
    EXPECT_EQ(m.data_type, 1024);
    EXPECT_EQ(m.tag, 9);
    EXPECT_EQ(m.length, m.entry.size());
    *length = m.length;
    if (m.entry.empty() || m.entry.back() != 0)
        return "<not NUL-terminated>";
    return std::string(m.entry.begin(), m.entry.end() - 1);
}

TEST_F(BrikLog, PlatformLogFormatsAndLimitsItsText)
{
    uint16_t length = 0;
    EXPECT_EQ(brik_platform_log(sender_.handle(), "slot %d: %s", 3, "power fault"), 0);
    EXPECT_EQ(platform_line(daemon_, &length), "slot 3: power fault");
    // 19 characters and the NUL.
    EXPECT_EQ(length, 20);

    const std::string largest(16359, 'p');
    EXPECT_EQ(brik_platform_log(sender_.handle(), "%s", largest.c_str()), 0);
    EXPECT_EQ(platform_line(daemon_, &length), largest);
    EXPECT_EQ(length, 16360);

    std::string longer(17000, 'q');
    // Marks the last character that fits, index 16358, so a terminator written one place too early
    // would show.
    longer[16358] = 'E';
    EXPECT_EQ(brik_platform_log(sender_.handle(), "%s", longer.c_str()), 0);
    EXPECT_EQ(platform_line(daemon_, &length), longer.substr(0, 16359));
    EXPECT_EQ(length, 16360);

    // A NUL the format writes ends the text where it stands, though the
    // formatted length goes on past it.
    EXPECT_EQ(brik_platform_log(sender_.handle(), "ab%cde", 0), 0);
    // platform_line() builds its string from the whole entry, so bytes sent after the inner NUL
    // would make this comparison fail.
    EXPECT_EQ(platform_line(daemon_, &length), "ab");
    EXPECT_EQ(length, 3);

    EXPECT_EQ(brik_platform_log(sender_.handle(), nullptr), EINVAL);
    EXPECT_TRUE(daemon_.idle());
}

TEST(PlatformLogFailures, ErrorsComeBackPositive)
{
    // Must precede the sender, which binds in the socket directory the store sets up. RTQ_NODE is
    // cleared by hand because no ReportTest constructor runs here.
    TempStore store;
    unsetenv("RTQ_NODE");
    Sender sender;
    int rc = 0;
    const std::string out =
        capture_stdout([&] { rc = brik_platform_log(sender.handle(), "%s", "nobody listens"); });
    EXPECT_EQ(rc, ENOENT);
    EXPECT_EQ(out, "send_err_msg_to_plog: rtq_send() failure, errno=2\n");

    // The same failure gives two lines here, one from the sending step and one from the caller,
    // and comes back negative: 0xfffffffe is -2, -ENOENT.
    plog_brik_err_t req = request(nullptr, 1, "x");
    EXPECT_EQ(capture_stdout([&] { rc = libplog_brik_err_log(sender.handle(), &req); }),
              "send_err_msg_to_plog: rtq_send() failure, errno=2\n"
              "libplog_brik_err_log: send_err_msg_to_plog() failed: 0xfffffffe\n");
    EXPECT_EQ(rc, -ENOENT);
}

} // namespace
