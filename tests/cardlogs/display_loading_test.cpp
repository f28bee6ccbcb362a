/* Loading the display function: run against a brik_cli plug-in that lacks
   every function but the first power-on one, and with file types that the
   registry does not know. */
#include "tests/cardlogs/cardlogs_support.h"

namespace plog::test
{
namespace
{

// Runs one display of each kind against a plug-in without the function it needs. Each must return
// -1 and print the failed lookup followed by the name of the function.
TEST(DisplayLoading, FunctionNotFoundIsReportedAndTheLibraryNotClosedTwice)
{
    TempStore store;
    Ring mem(0x80000);
    mem.append(record_entry(brik_mem_rec_make("V", "S", 1)));
    Ring boot(0x40000);
    boot.append(record_entry(brik_boot_rec_make(0, 0, 1, 0, "")));
    Hwlog xcvr(1, 4, BRIK_XCVR_REC_SIZE);
    struct Case {
        uint16_t ft;
        Bytes file;
        const char *func;
        // The displays take different arguments, so each case wraps its own call in a function
        // that needs just the context.
        std::function<int(plog_file_ctx_t *)> show;
    };
    const Case cases[] = {
        {PLOG_FT_MEMORY, mem.bytes(), "brik_cli_memory_log",
         [](plog_file_ctx_t *c) { return plog_memory_show_file_type(c, PLOG_FT_MEMORY, nullptr); }},
        {PLOG_FT_BOOT_HISTORY, boot.bytes(), "brik_cli_print_card_history",
         [](plog_file_ctx_t *c) {
             return plog_card_history_show_file_type(c, PLOG_FT_BOOT_HISTORY, nullptr);
         }},
        {PLOG_FT_TRANSCEIVER, xcvr.bytes(), "brik_cli_transceiver_log",
         [](plog_file_ctx_t *c) {
             return plog_hwlog_show_file_type_all(c, PLOG_FT_TRANSCEIVER, 0, 0, 0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.func);
        FileCtx f(store, c.ft, c.file);
        int rc = 0;
        const std::string out = capture_stdout([&] { rc = c.show(f.ctx()); });
        EXPECT_EQ(rc, -1);
        const std::string tail = std::string("func_name=\"") + c.func + "\"\n" +
                                 "Error opening library brik_cli, func_name " + c.func + "\n";
        // The handle's address differs between runs, so the output is compared at its start and
        // its end, and the part between is left open.
        EXPECT_EQ(out.rfind("\n dlsym returned NULL, lib_handle=0x", 0), 0u) << out;
        EXPECT_TRUE(out.ends_with(tail)) << out;
        // A close with a null handle prints a line starting with plog_close_lib. Its absence shows
        // that the failed lookup did not lead to another close after the library was closed.
        EXPECT_EQ(out.find("plog_close_lib"), std::string::npos) << out;
    }
}

TEST(DisplayLoading, FileTypeWithoutRegistryRow)
{
    TempStore store;
    Ring mem(0x80000);
    mem.append(record_entry(brik_mem_rec_make("V", "S", 1)));
    // The file is opened under its real type and 200 is passed to the display alone, so the lookup
    // of the display function is what fails, not the open.
    FileCtx f(store, PLOG_FT_MEMORY, mem.bytes());
    // No library was loaded when the registry has no row, so the close at the end of the display
    // gets a null handle and says so.
    const std::string null_handle = "plog_close_lib: Error, lib_handle is NULL\n";
    int rc = 0;
    std::string out =
        capture_stdout([&] { rc = plog_memory_show_file_type(f.ctx(), 200, nullptr); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(out, "Failed to get the disp func info file_type 200\n" + null_handle);
    FileCtx x(store, PLOG_FT_TRANSCEIVER, Hwlog(1, 4, BRIK_XCVR_REC_SIZE).bytes());
    out = capture_stdout([&] { rc = plog_hwlog_show_file_type_all(x.ctx(), 200, 0, 0, 0); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(out, "Failed to get the disp func info file_type 200\n" + null_handle);
    /* the card displays tell the debug history instead */
    plog_host_hist_clear();
    // The memory file can be reused, because the missing registry row ends the call with -1 before
    // its contents matter.
    out = capture_stdout([&] { rc = plog_card_history_show_file_type(f.ctx(), 200, nullptr); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(out, "");
    EXPECT_EQ(hist_texts(),
              std::vector<std::string>{"ERROR: Failed to get the disp func info file_type 200\n"});
}

} // namespace
} // namespace plog::test
