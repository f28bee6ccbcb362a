/* The built-in printers and the exported table texts, compared exactly
   (TZ=UTC: second 0 is "Thu Jan  1 00:00:00 1970"). */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/plog_bytes.h"
#include "plog_err_msg.h"
#include "tests/support/capture.h"

namespace
{

using plog::test::capture_stdout;

// The day of the month is padded with a blank to two columns, hence the two blanks before the 1.
// Most expected texts below are built around this string, so they hold only while the process runs
// in UTC.
const std::string kEpoch = "Thu Jan  1 00:00:00 1970";

TEST(PlogPrint, TimePrefixWithAndWithoutMicroseconds)
{
    // Each pair is {seconds, microseconds}. With microseconds 0 the printer leaves the bracketed
    // part out.
    const uint32_t plain[2] = {0, 0};
    const uint32_t seven[2] = {0, 7};
    // 86400 seconds are one day, so the date moves on to Jan 2. The six digits fill the field of
    // width 6, where the 7 above gets five blanks in front.
    const uint32_t wide[2] = {86400, 123456};
    int rc = 1;
    EXPECT_EQ(capture_stdout([&] { rc = plog_print(PLOG_DT_TEXT, plain, "hello", 0); }),
              "\n\n" + kEpoch + " \nhello");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(capture_stdout([&] { plog_print(PLOG_DT_TEXT, seven, "x", 0); }),
              "\n\n" + kEpoch + " (     7 us) \nx");
    EXPECT_EQ(capture_stdout([&] { plog_print(PLOG_DT_TEXT, wide, "", 0); }),
              "\n\nFri Jan  2 00:00:00 1970 (123456 us) \n");
}

TEST(PlogPrint, DirectCallsFollowAChangeOfZone)
{
    /* As ctime would: each direct call of a printer takes TZ as it is. */
    const uint32_t tp[2] = {0, 0};
    const uint8_t byte = 0x41;
    const auto both = [&] {
        return capture_stdout([&] {
            plog_print(PLOG_DT_TEXT, tp, "x", 0);
            plog_disp_opaque_data(7, tp, &byte, 0, 1);
        });
    };
    // The UTC output is kept whole and compared again at the end.
    const std::string utc = both();
    ASSERT_NE(utc.find(kEpoch), std::string::npos) << utc;
    // POSIX zone strings count westward, so JST-9 lies nine hours ahead of UTC and second 0 reads
    // 09:00.
    setenv("TZ", "JST-9", 1);
    const std::string tokyo = both();
    // The zone is put back before any check runs, because a failing ASSERT leaves the test at once
    // and would pass Tokyo time on to the tests after it.
    setenv("TZ", "UTC", 1);
    EXPECT_EQ(tokyo.find(kEpoch), std::string::npos) << tokyo;
    const std::string nine = "Thu Jan  1 09:00:00 1970";
    // The text printer's time comes first in the capture. Searching again from one character
    // further on must find the opaque printer's time, so one printer alone cannot satisfy both
    // checks.
    const size_t first = tokyo.find(nine);
    ASSERT_NE(first, std::string::npos) << tokyo;
    EXPECT_NE(tokyo.find(nine, first + 1), std::string::npos) << "both printers: " << tokyo;
    // Going back to UTC must give the first output again, which shows that neither printer holds
    // on to the zone of an earlier call.
    EXPECT_EQ(both(), utc);
}

TEST(PlogPrint, OtherDataTypePrintsNothing)
{
    // Three refusals follow: a data type other than text, a missing time pair and a missing text.
    // Each must return -1 before a single character is printed, so not even the time prefix
    // appears.
    const uint32_t tp[2] = {0, 0};
    int rc = 0;
    EXPECT_EQ(capture_stdout([&] { rc = plog_print(PLOG_DT_SYS_SRVC, tp, "hello", 0); }), "");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(capture_stdout([&] { rc = plog_print(PLOG_DT_TEXT, nullptr, "hello", 0); }), "");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(capture_stdout([&] { rc = plog_print(PLOG_DT_TEXT, tp, nullptr, 0); }), "");
    EXPECT_EQ(rc, -1);
}

/* A system service error record as its component writes it. */
std::vector<uint8_t> sys_srvc_record(const char *name, int32_t cmd, uint32_t flags, int32_t err,
                                     uint16_t data_len, uint8_t first_byte = 0)
{
    // Layout: name at 0 to 31, command at 32, flags at 36, error at 40, data length at 44 and data
    // from 46 on. 46 + 64 gives the 110 bytes, and the numbers are big-endian.
    std::vector<uint8_t> r(110, 0);
    // No NUL is copied. A shorter name is ended by the zero fill, while one of 32 characters runs
    // right up to the command.
    std::memcpy(r.data(), name, std::min<size_t>(std::strlen(name), 32));
    plog::store_be32(r.data() + 32, static_cast<uint32_t>(cmd));
    plog::store_be32(r.data() + 36, flags);
    plog::store_be32(r.data() + 40, static_cast<uint32_t>(err));
    plog::store_be16(r.data() + 44, data_len);
    // All 64 data bytes are filled whatever data_len says, so a printer that ignored the length
    // field would show bytes the tests do not expect.
    for (size_t i = 0; i < 64; ++i)
        r[46 + i] = static_cast<uint8_t>(first_byte + i);
    return r;
}

std::string sys_srvc_output(uint16_t data_type, const std::vector<uint8_t> &rec, uint32_t number,
                            int *rc = nullptr)
{
    const uint32_t tp[2] = {0, 0};
    // The last argument is 0 although the record has 110 bytes, so the amount of data printed
    // follows from the length field inside the record. The entry number decides about the heading.
    return capture_stdout([&] {
        const int r = plog_sys_srvc_print(data_type, tp, rec.data(), 0, number, 0);
        if (rc != nullptr)
            *rc = r;
    });
}

TEST(SysSrvcPrint, HeadingOnlyForTheFirstEntry)
{
    // Negative command and error values must come back from their big-endian form with their sign,
    // and the flags print as lower-case hex without a prefix.
    const auto rec = sys_srvc_record("fcsp", -5, 0x1A, -22, 0);
    int rc = 1;
    EXPECT_EQ(sys_srvc_output(PLOG_DT_SYS_SRVC, rec, 1, &rc),
              "\n\nSYSTEM SERVICE ERRORS INFORMATION\n\n\n" + kEpoch +
                  " \nComponent fcsp Cmd -5 Flags 1a Error Code -22 No Data\n");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(sys_srvc_output(PLOG_DT_SYS_SRVC, rec, 2),
              "\n\n" + kEpoch + " \nComponent fcsp Cmd -5 Flags 1a Error Code -22 No Data\n");
}

TEST(SysSrvcPrint, DataLengths)
{
    const std::string head = "\n\n" + kEpoch + " \nComponent c Cmd 1 Flags ffffffff Error Code 0";
    // 65 is one more than the data field holds, and the record is then shown as having no data.
    // The last case below uses 64, the largest length that still prints.
    EXPECT_EQ(sys_srvc_output(PLOG_DT_SYS_SRVC, sys_srvc_record("c", 1, ~0u, 0, 65), 3),
              head + " No Data\n");
    // Starting at 0x0E makes the three bytes cross from one hex digit to two, which shows that the
    // values are not zero-padded.
    EXPECT_EQ(sys_srvc_output(PLOG_DT_SYS_SRVC, sys_srvc_record("c", 1, ~0u, 0, 3, 0x0E), 3),
              head + " Data (Hex): e f 10  Data (Dec): 14 15 16 \n");
    // The bytes run from 0xC0 to 0xFF, so the decimal list goes from 192 to 255 and would turn
    // negative if the printer read them as signed.
    std::string hex, dec;
    for (int i = 0; i < 64; ++i) {
        char b[8];
        snprintf(b, sizeof b, "%x ", 0xC0 + i);
        hex += b;
        snprintf(b, sizeof b, "%d ", 0xC0 + i);
        dec += b;
    }
    EXPECT_EQ(sys_srvc_output(PLOG_DT_SYS_SRVC, sys_srvc_record("c", 1, ~0u, 0, 64, 0xC0), 3),
              head + " Data (Hex): " + hex + " Data (Dec): " + dec + "\n");
}

TEST(SysSrvcPrint, NameReadOnlyWithinItsField)
{
    /* 32 name characters and no NUL: the command follows at once. */
    const std::string name(32, 'n');
    auto rec = sys_srvc_record(name.c_str(), 0, 0, 0, 0);
    EXPECT_EQ(sys_srvc_output(PLOG_DT_SYS_SRVC, rec, 2),
              "\n\n" + kEpoch + " \nComponent " + name + " Cmd 0 Flags 0 Error Code 0 No Data\n");
}

TEST(SysSrvcPrint, OtherDataTypePrintsOnlyTheEmptyLine)
{
    // Unlike plog_print, this printer returns 0 for a data type that is not its own. Entry number
    // 1 brings no heading here either.
    int rc = 1;
    EXPECT_EQ(sys_srvc_output(PLOG_DT_TEXT, sys_srvc_record("c", 0, 0, 0, 0), 1, &rc), "\n\n");
    EXPECT_EQ(rc, 0);
}

std::string opaque_output(const std::vector<uint8_t> &data, uint32_t usec = 0)
{
    const uint32_t tp[2] = {0, usec};
    return capture_stdout([&] {
        EXPECT_EQ(plog_disp_opaque_data(7, tp, data.data(), 0, static_cast<uint32_t>(data.size())),
                  0);
    });
}

std::vector<uint8_t> counting(size_t n, uint8_t from = 0x41)
{
    // Counting from 0x41 gives the letters from A on, so 16 bytes read as A to P in the character
    // column.
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(from + i);
    return v;
}

TEST(OpaqueData, Rows)
{
    const std::string head = "\n\n" + kEpoch + " \nUnknown type 7, raw data:";
    // Zero bytes are a valid call: the heading stands alone, without a row.
    EXPECT_EQ(opaque_output({}), head);
    const std::string row0 = "\n00000000:  41 42 43 44 45 46 47 48   49 4A 4B 4C 4D 4E 4F 50"
                             "    ABCDEFGHIJKLMNOP";
    EXPECT_EQ(opaque_output(counting(16)), head + row0);
    /* A short last row is padded so that its characters line up: 1 byte
       leaves 51 blanks, 8 bytes 30, 9 bytes 25. */
    EXPECT_EQ(opaque_output(counting(17)),
              head + row0 + "\n00000010:  51" + std::string(51, ' ') + "Q");
    // The character column starts 53 places after the offset's two blanks: 23 for eight bytes, 3
    // for the gap, 23 for the other eight and 4 more blanks. Eight bytes alone take 23, which
    // leaves 30.
    EXPECT_EQ(opaque_output(counting(8)),
              head + "\n00000000:  41 42 43 44 45 46 47 48" + std::string(30, ' ') + "ABCDEFGH");
    EXPECT_EQ(opaque_output(counting(9)), head + "\n00000000:  41 42 43 44 45 46 47 48   49" +
                                              std::string(25, ' ') + "ABCDEFGHI");
}

TEST(OpaqueData, PrintableCharactersOnly)
{
    // 0x20 and 0x7E are the first and last bytes shown as themselves, and their neighbours 0x1F
    // and 0x7F become dots. Six bytes take 17 of the 53 places, hence 36 blanks.
    const std::vector<uint8_t> edge = {0x1F, 0x20, 0x7E, 0x7F, 0x00, 0xFF};
    EXPECT_EQ(opaque_output(edge, 7), "\n\n" + kEpoch +
                                          " (     7 us) \nUnknown type 7, raw data:"
                                          "\n00000000:  1F 20 7E 7F 00 FF" +
                                          std::string(36, ' ') + ". ~...");
    /* The character column of a full row uses the same rule. */
    std::vector<uint8_t> full(16, 0x7F);
    full[3] = 0x20;
    full[4] = 0x7E;
    full[15] = 0x1F;
    const std::string out = opaque_output(full);
    // The last 20 characters are the four blanks before the column and its 16 characters. Bytes 5
    // to 15 give the 11 dots, the final 0x1F among them.
    EXPECT_EQ(out.substr(out.size() - 20), "    ... ~" + std::string(11, '.'));
}

TEST(OpaqueData, RefusesMissingData)
{
    const uint32_t tp[2] = {0, 0};
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(plog_disp_opaque_data(7, tp, nullptr, 0, 4), -1); }),
              "");
    EXPECT_EQ(capture_stdout([&] { EXPECT_EQ(plog_disp_opaque_data(7, nullptr, "", 0, 0), -1); }),
              "");
}

TEST(TableTexts, ExportedHeadingTexts)
{
    EXPECT_EQ(std::string(disp_ips_line), std::string(96, '-'));
    const std::string title = disp_ips_err_stat_title;
    // 287 is three lines of 95 characters and the two line feeds between them. The last line has
    // none, so whoever prints the title must add it.
    EXPECT_EQ(title.size(), 287u);
    EXPECT_EQ(title,
              "Interface          |Error Stat Counter Name            |Delta      |Count    |Time "
              "Stamp       \n                   |                                   |ReTrans%   "
              "|or       |MM/DD/YY HH:MM:SS\n                   |                              "
              "     |or SRTT%   |SRTT us  |                 ");
    EXPECT_STREQ(disp_ips_err_stat_data, "%02d/%02d/%02d %02d:%02d:%02d\n");
}

} // namespace
