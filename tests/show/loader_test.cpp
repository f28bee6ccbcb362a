/* The display plug-in loader, against recording plug-ins (LD_LIBRARY_PATH)
   and against this library itself (registry row 0). */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <regex>
#include <string>
#include <vector>

#include "plog_err_msg.h"
#include "tests/show/engine_recorder.h"
#include "tests/support/capture.h"

namespace
{

using plog::test::capture_stdout;
using plog::test::library_loaded;
using plog::test::take_records;
using Lines = std::vector<std::string>;

// Holds each test to leaving the process as it found it: the same number of open descriptors and
// none of the three named plug-ins loaded. The loader counts references, so one open without its
// close would keep a library in the process and fail here.
class Loader : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Drops lines left by an earlier test, so that the lists compared later hold only this
        // test's calls.
        take_records();
        fds_ = plog::test::open_descriptors();
    }
    void TearDown() override
    {
        EXPECT_EQ(plog::test::open_descriptors(), fds_);
        for (const char *lib : {"libcompstats.so", "libexclog.so", "libsvclog.so"})
            EXPECT_FALSE(library_loaded(lib)) << lib;
    }
    int fds_ = 0;
};

TEST_F(Loader, RowWithoutPluginIsRefusedSilently)
{
    plog_disp_func_t fn = nullptr;
    void *handle = nullptr;
    // The word counts as "no plug-in" in each of these spellings, and nothing is printed.
    for (const char *func : {"NULL", "null", "Null"}) {
        EXPECT_EQ(
            capture_stdout([&] { EXPECT_EQ(plog_open_lib("compstats", func, &fn, &handle), -1); }),
            "")
            << func;
    }
    EXPECT_EQ(plog_open_lib(nullptr, "compstats_err_disp", &fn, &handle), -1);
    EXPECT_EQ(plog_open_lib("compstats", nullptr, &fn, &handle), -1);
    EXPECT_EQ(plog_open_lib("compstats", "compstats_err_disp", nullptr, &handle), -1);
    EXPECT_EQ(plog_open_lib("compstats", "compstats_err_disp", &fn, nullptr), -1);
    // compstats exists and records a line when it is loaded, so an empty list proves that the
    // arguments were refused before the library was opened.
    EXPECT_TRUE(take_records().empty()); /* nothing was loaded */
}

TEST_F(Loader, MissingLibraryPrintsTheLoaderText)
{
    /* The loader's own text for this name, as a second attempt reports it. */
    ASSERT_EQ(dlopen("libplog_no_such_display.so", RTLD_NOW), nullptr);
    // dlerror gives its text only once and a later loader call may overwrite it, so it is copied
    // at once.
    const std::string why = dlerror();
    plog_disp_func_t fn = nullptr;
    // Starts as a non-null value to show that a failed open sets it to null.
    void *handle = reinterpret_cast<void *>(1);
    const std::string out = capture_stdout(
        [&] { EXPECT_EQ(plog_open_lib("plog_no_such_display", "f", &fn, &handle), -1); });
    EXPECT_EQ(out, "\n Library could not be opened\n *** " + why + " ***\n");
    EXPECT_EQ(handle, nullptr);
    int32_t result = 0;
    const uint16_t dt = 1;
    // The combined call must fail with the same text, printed once.
    EXPECT_EQ(capture_stdout([&] {
                  EXPECT_EQ(plog_call_disp_func("plog_no_such_display", "f", &dt, nullptr, nullptr,
                                                &result, 0, 0, 0),
                            -1);
              }),
              out);
}

TEST_F(Loader, LibraryWithoutTheFunctionIsReleasedOnce)
{
    plog_disp_func_t fn = nullptr;
    void *handle = nullptr;
    // exclog loads, but the function is not found in it. The handle differs from run to run, so
    // the pattern accepts any upper-case hexadecimal number of at least eight digits.
    const std::string out = capture_stdout(
        [&] { EXPECT_EQ(plog_open_lib("exclog", "exclog_disp", &fn, &handle), -1); });
    EXPECT_TRUE(
        std::regex_match(out, std::regex("\n dlsym returned NULL, lib_handle=0x[0-9A-F]{8,}, "
                                         "func_name=\"exclog_disp\"\n")))
        << out;
    EXPECT_EQ(fn, nullptr);
    EXPECT_EQ(handle, nullptr); /* released: nothing left for the caller to release */
    EXPECT_EQ(take_records(), (Lines{"load exclog", "unload exclog"}));

    int32_t result = 0;
    const uint16_t dt = 1;
    // The combined call meets the same failure and must also leave exactly one load and one
    // unload.
    const std::string out2 = capture_stdout([&] {
        EXPECT_EQ(
            plog_call_disp_func("exclog", "exclog_disp", &dt, nullptr, nullptr, &result, 0, 0, 0),
            -1);
    });
    EXPECT_TRUE(
        std::regex_match(out2, std::regex("\n dlsym returned NULL, lib_handle=0x[0-9A-F]{8,}, "
                                          "func_name=\"exclog_disp\"\n")))
        << out2;
    EXPECT_EQ(take_records(), (Lines{"load exclog", "unload exclog"}));
}

// Shows the order a caller keeps: open, call through the returned function and handle, then close.
TEST_F(Loader, OpenCallClose)
{
    plog_disp_func_t fn = nullptr;
    void *handle = nullptr;
    ASSERT_EQ(plog_open_lib("compstats", "compstats_err_disp", &fn, &handle), 0);
    ASSERT_NE(fn, nullptr);
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(library_loaded("libcompstats.so"));
    const uint16_t dt = 1100;
    const uint32_t tp[2] = {1000, 42};
    // The zero in the middle shows that the payload is passed by its length of 3 and not as a
    // string, which would end after 0xAB.
    const uint8_t payload[3] = {0xAB, 0x00, 0x01};
    // Set to 7 so that the 0 checked below must have been written by the call.
    int32_t result = 7;
    EXPECT_EQ(plog_call_disp_func_revised(fn, handle, &dt, tp, payload, &result, 0x1234, 9, 3), 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(plog_close_lib(handle), 0);
    EXPECT_EQ(take_records(),
              (Lines{"load compstats",
                     "compstats_err_disp dt=1100 sec=1000 usec=42 arg4=1234 no=9 len=3 data=ab0001",
                     "unload compstats"}));
}

/* The shared library carries its own C++ runtime; a plug-in's exception,
   raised through the system's runtime, must still end as a failed display
   rather than abort the process. */
TEST_F(Loader, ThrowingDisplayCountsAsFailed)
{
    plog_disp_func_t fn = nullptr;
    void *handle = nullptr;
    ASSERT_EQ(plog_open_lib("sysmon", "sysmon_throwing_disp", &fn, &handle), 0);
    const uint16_t dt = 1;
    const uint32_t tp[2] = {1, 0};
    int32_t result = 7;
    // Two results are kept apart: the return value 0 says that the call was made, and `result` of
    // -1 says that the display failed. The handle stays open and the caller still has to close it.
    EXPECT_EQ(plog_call_disp_func_revised(fn, handle, &dt, tp, "x", &result, 0, 1, 1), 0);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(plog_close_lib(handle), 0);
    EXPECT_EQ(take_records(), (Lines{"load sysmon", "unload sysmon"}));
}

TEST_F(Loader, CallRevisedRefusesMissingFunctionOrHandle)
{
    const uint16_t dt = 1;
    int32_t result = 5;
    // Any non-null address serves as a handle here, so that the missing function is the only
    // reason to refuse.
    int dummy = 0;
    EXPECT_EQ(capture_stdout([&] {
                  EXPECT_EQ(plog_call_disp_func_revised(nullptr, &dummy, &dt, nullptr, nullptr,
                                                        &result, 0, 0, 0),
                            -1);
              }),
              "plog_call_disp_func_revised: disp func ptr passed            is NULL!");
    EXPECT_EQ(capture_stdout([&] {
                  EXPECT_EQ(plog_call_disp_func_revised(plog_sys_srvc_print, nullptr, &dt, nullptr,
                                                        nullptr, &result, 0, 0, 0),
                            -1);
              }),
              "plog_call_disp_func_revised: lib_handle passed is            NULL!");
    // Both refusals leave the caller's result untouched.
    EXPECT_EQ(result, 5);
}

TEST_F(Loader, CloseNullHandle)
{
    EXPECT_EQ(capture_stdout([] { EXPECT_EQ(plog_close_lib(nullptr), -1); }),
              "plog_close_lib: Error, lib_handle is NULL\n");
}

// One call does the whole round of load, display and unload, so the caller has no handle to
// release.
TEST_F(Loader, CallDispFuncLoadsCallsAndReleases)
{
    const uint16_t dt = 1030;
    const uint32_t tp[2] = {5, 0};
    const uint8_t payload[1] = {0x7F};
    int32_t result = 3;
    EXPECT_EQ(capture_stdout([&] {
                  EXPECT_EQ(plog_call_disp_func("svclog", "svclog_reg_disp", &dt, tp, payload,
                                                &result, 0, 1, 1),
                            0);
              }),
              "");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(
        take_records(),
        (Lines{"load svclog", "svclog_reg_disp dt=1030 sec=5 usec=0 arg4=0 no=1 len=1 data=7f",
               "unload svclog"}));
    EXPECT_EQ(plog_call_disp_func("svclog", "NULL", &dt, tp, payload, &result, 0, 1, 1), -1);
    EXPECT_EQ(plog_call_disp_func(nullptr, "f", &dt, tp, payload, &result, 0, 1, 1), -1);
}

/* Registry row 0 names this library itself: "lib" + "plog_err_msg" + ".so"
   must resolve, from the library's own run path, to the loaded library. */
TEST_F(Loader, RowZeroFindsThisLibrary)
{
    plog_disp_func_t fn = nullptr;
    void *handle = nullptr;
    ASSERT_EQ(plog_open_lib("plog_err_msg", "plog_sys_srvc_print", &fn, &handle), 0);
    // RTLD_NOLOAD finds the library only if it is already loaded. An equal handle then proves that
    // the loader got that same library and not a second copy. A successful lookup adds a
    // reference, which the dlclose below gives back.
    void *self = dlopen("libplog_err_msg.so.1", RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(self, nullptr);
    EXPECT_EQ(handle, self);
    if (self != nullptr)
        dlclose(self);
    // Equal addresses confirm it: the function found by name is the one this test is linked to.
    EXPECT_EQ(fn, &plog_sys_srvc_print);
    EXPECT_EQ(plog_close_lib(handle), 0);

    // The remaining bytes are zero, hence Cmd 0, Flags 0 and "No Data" in the output. The zero
    // time prints as the start of 1970, without a microseconds part.
    uint8_t rec[110] = {'s', 'v', 'c'};
    rec[43] = 4; /* error code 4 */
    const uint16_t dt = PLOG_DT_SYS_SRVC;
    const uint32_t tp[2] = {0, 0};
    int32_t result = 9;
    EXPECT_EQ(capture_stdout([&] {
                  EXPECT_EQ(plog_call_disp_func("plog_err_msg", "plog_sys_srvc_print", &dt, tp, rec,
                                                &result, 0, 2, sizeof rec),
                            0);
              }),
              "\n\nThu Jan  1 00:00:00 1970 \nComponent svc Cmd 0 Flags 0 Error Code 4 No Data\n");
    EXPECT_EQ(result, 0);
}

} // namespace
