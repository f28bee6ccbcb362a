/* The real brik_cli plug-in under the library's displays: the rows it prints
   below each heading. */
#include <dlfcn.h>

#include "tests/cardlogs/cardlogs_support.h"

namespace plog::test
{
namespace
{

// Each table has its own width: 44 dashes for the memory table, 79 for the card history and 92 for
// the transceivers, so the three rules can't be shared.
const std::string kRule44(44, '-');
const std::string kRule79(79, '-');
const std::string kRule92(92, '-');

constexpr uint32_t kT0 = 1000000000; /* Sun Sep  9 01:46:40 2001 UTC */

// Each check writes a file image to the store, opens it through the library and compares the whole
// standard output, so a change of one space in a heading or a row fails.
class BrikCli : public ::testing::Test
{
  protected:
    // Runs one display over a file and returns what it printed. The type picks the store name the
    // image is written under, so it has to be the same type that the show lambda passes on. A
    // non-zero result is recorded as a failure, but the text is still returned for comparison.
    template <typename Show> std::string shown(uint16_t ft, const Bytes &file, Show show)
    {
        FileCtx f(store_, ft, file);
        int rc = -1;
        const std::string out = capture_stdout([&] { rc = show(f.ctx()); });
        EXPECT_EQ(rc, 0);
        return out;
    }
    TempStore store_;
};

TEST_F(BrikCli, RowsFitTheirHeadings)
{
    Ring mem(0x80000);
    mem.append(record_entry(brik_mem_rec_make("VENDORA", "S123456", 16)));
    // Sixteen characters overrun the vendor column, which gives a name 12 places and a space, so
    // the rest of this row moves right. The serial number still fits its 18 places, and neither
    // text is cut.
    mem.append(record_entry(brik_mem_rec_make("VENDOR-SIXTEEN-C", "SERIAL-SIXTEEN-C", 128)));
    EXPECT_EQ(shown(PLOG_FT_MEMORY, mem.bytes(),
                    [](plog_file_ctx_t *c) {
                        return plog_memory_show_file_type(c, PLOG_FT_MEMORY, nullptr);
                    }),
              "Memory information \n" + kRule44 +
                  "\n"
                  "S.  Vendor       Serial            Memory\n"
                  "No  Name         Number            Size(GB)\n" +
                  kRule44 +
                  "\n"
                  "1   VENDORA      S123456           16\n"
                  "2   VENDOR-SIXTEEN-C SERIAL-SIXTEEN-C  128\n");

    Ring boot(0x40000);
    boot.append(record_entry(brik_boot_rec_make(0, 0, kT0, 0, "9.1(2)")));
    // 93784 seconds are 1 day, 2 hours, 3 minutes and 4 seconds, printed as 1d02h. The next boot
    // at kT0 + 97384 comes 3600 seconds later, hence 1h00m of down time. Three records give two
    // rows: the first takes its start, its end and the following boot from one record each.
    boot.append(record_entry(brik_boot_rec_make(0, 0, kT0, kT0 + 93784, "9.1(2)")));
    // The last boot has no successor, so its down timestamp and both durations print as dashes.
    // The stored slot 4 prints as 5, since slots are counted from 0 in the record and from 1 in
    // the row.
    boot.append(record_entry(brik_boot_rec_make(10, 4, kT0 + 97384, 0, "9.2(1)")));
    EXPECT_EQ(
        shown(PLOG_FT_BOOT_HISTORY, boot.bytes(),
              [](plog_file_ctx_t *c) {
                  return plog_card_history_show_file_type(c, PLOG_FT_BOOT_HISTORY, nullptr);
              }),
        "Boot History Record\n" + kRule79 + "\n" +
            "S.   CType Slot        Up               Down         UpTime  DownTime Software\n"
            "No         Num      Timestamp        Timestamp                        version\n" +
            kRule79 +
            "\n\n"
            "1    0     1        09/09/01 01:46   09/10/01 03:49  1d02h   1h00m    9.1(2)\n"
            "2    10    5        09/10/01 04:49   -               -       -        9.2(1)\n");

    Ring first(0x1000);
    first.append(record_entry(brik_power_on_rec_make(3, 6, kT0)));
    EXPECT_EQ(shown(PLOG_FT_FIRST_POWER_ON, first.bytes(),
                    [](plog_file_ctx_t *c) {
                        return plog_card_history_show_file_type(c, PLOG_FT_FIRST_POWER_ON, nullptr);
                    }),
              " Fisrt Power On Record\n" + kRule79 +
                  "\nCard Type..........:  " + plog_get_chassis_id_string(3) +
                  "\nSlot Number........:  7\n"
                  "Bootup Timestamp...:  Sun Sep  9 01:46:40 2001\n");

    Hwlog xcvr(1, 4, BRIK_XCVR_REC_SIZE);
    // Equal first and last ports print as one port, 1/5, while 1 and 4 print as the range 2/1-4.
    // Unlike the memory and boot rows, these are numbered from 0.
    xcvr.fill(0, {{kT0, bytes_of(brik_xcvr_data_make(1, 5, 5, BRIK_XCVR_INSERT, "VENDORA",
                                                     "XCVR-SR-16", "SN0000000001"))},
                  {kT0 + 60, bytes_of(brik_xcvr_data_make(2, 1, 4, BRIK_XCVR_REMOVE, "VENDORB",
                                                          "XCVR-QSFP", "SN2"))}});
    EXPECT_EQ(shown(PLOG_FT_TRANSCEIVER, xcvr.bytes(),
                    [](plog_file_ctx_t *c) {
                        return plog_hwlog_show_file_type_all(c, PLOG_FT_TRANSCEIVER, 0, 0, 0);
                    }),
              " \n Transceiver Records For Instance 0\n" + kRule92 + "\n" +
                  "S.  Port(s)              Vendor           PID             Serial      Action    "
                  " Timestamp\n"
                  "No                                                        Number\n" +
                  kRule92 +
                  "\n"
                  "0   1/5                  VENDORA          XCVR-SR-16      SN0000000001 Insert   "
                  "  Sun Sep  9 01:46:40 2001\n"
                  "1   2/1-4                VENDORB          XCVR-QSFP       SN2         Remove    "
                  " Sun Sep  9 01:47:40 2001\n");
}

TEST_F(BrikCli, TextEntriesGoToTheLibraryPrinters)
{
    // The plug-in is opened directly here because the test calls one of its functions with
    // arguments of its own choice, without a file or a display.
    void *lib = dlopen("libbrik_cli.so", RTLD_NOW);
    ASSERT_NE(lib, nullptr) << dlerror();
    const auto print = reinterpret_cast<plog_disp_func_t>(dlsym(lib, "brik_cli_print"));
    ASSERT_NE(print, nullptr);
    const uint32_t when[2] = {kT0, 7};
    const char text[] = "card text";
    // The expected text comes from the library printer run with the same arguments, so the test
    // holds the two outputs equal without fixing the format itself.
    EXPECT_EQ(
        capture_stdout([&] { EXPECT_EQ(print(PLOG_DT_TEXT, when, text, 0, 1, sizeof text), 0); }),
        capture_stdout([&] { plog_print(PLOG_DT_TEXT, when, text, 0); }));
    /* a text that fills its entry without a terminator is cut at its length */
    EXPECT_EQ(capture_stdout([&] { print(PLOG_DT_TEXT, when, text, 0, 1, 4); }),
              capture_stdout([&] { plog_print(PLOG_DT_TEXT, when, "card", 0); }));
    // The bytes after the fourth are zero. Type 7 goes to the opaque data printer, which must get
    // the full length of 20.
    const uint8_t raw[20] = {1, 2, 3, 0x41};
    EXPECT_EQ(capture_stdout([&] { print(7, when, raw, 0, 1, sizeof raw); }),
              capture_stdout([&] { plog_disp_opaque_data(7, when, raw, 0, sizeof raw); }));
    // Closed last, because print points into the library and must not be called afterwards.
    dlclose(lib);
}

} // namespace
} // namespace plog::test
