/* The plog front end's show, klog and sample commands, run as a program over
   the sample store: what each file kind prints, which call each option
   combination makes, and the exit status. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/program.h"

namespace
{

namespace fs = std::filesystem;

using plog::test::ProgramRun;

class PlogShow : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        char tmpl[] = "/tmp/plog-show-test-XXXXXX";
        if (mkdtemp(tmpl) == nullptr)
            return;
        root_ = tmpl;
        store_ = root_ + "/store";
        /* The plug-ins lie next to the library, which finds them through its
           run path; a sanitizer's dlopen wrapper hides that run path, so the
           library directory is named here as well. */
        setenv("LD_LIBRARY_PATH", PLOG_LIB_DIR, 1);
        /* Nothing the commands send may reach a daemon of the machine. */
        setenv("RTQ_SOCKET_DIR", (root_ + "/rtq").c_str(), 1);
        const ProgramRun r = run("sample --store " + store_);
        sample_out_ = r.out;
        ready_ = r.status == 0 && r.out == "Sample store written to " + store_ + "\n";
    }
    /* A sample that could not be written fails every test (a failure in the
       suite's set-up alone would only skip them). */
    void SetUp() override { ASSERT_TRUE(ready_) << "plog sample: " << sample_out_; }
    static void TearDownTestSuite()
    {
        std::error_code ec;
        fs::remove_all(root_, ec);
        unsetenv("RTQ_SOCKET_DIR");
        unsetenv("LD_LIBRARY_PATH");
    }

    /* Runs the plog program with `args`; standard error is dropped. */
    static ProgramRun run(const std::string &args)
    {
        return plog::test::run_program(std::string(PLOG_BIN) + " " + args + " 2>/dev/null");
    }

    static ProgramRun show(const std::string &args)
    {
        return run("show --store " + store_ + " " + args);
    }

    static bool has(const std::string &out, const std::string &part)
    {
        return out.find(part) != std::string::npos;
    }

    static std::string root_;
    static std::string store_;
    static std::string sample_out_;
    static bool ready_;
};

std::string PlogShow::root_;
std::string PlogShow::store_;
std::string PlogShow::sample_out_;
bool PlogShow::ready_ = false;

const std::string kLcRule = "---------------------------------";

TEST_F(PlogShow, MiscLogGolden)
{
    const ProgramRun r = show("--type 5");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(
        r.out,
        "\n" + kLcRule + "\n Module: 1 misc\n" + kLcRule +
            "\n "
            /* uuid 249: system service entries, newest first */
            "\n\nSYSTEM SERVICE ERRORS INFORMATION\n\n\n"
            "Tue Nov 14 22:15:50 2023 \nComponent cfgmgr Cmd 9 Flags 0 Error Code 12 No Data\n"
            "\n\n"
            "Tue Nov 14 22:15:20 2023 \nComponent sysmgr Cmd 3 Flags 11 Error Code -5"
            " Data (Hex): 1 2 a ff  Data (Dec): 1 2 10 255 \n"
            /* uuid 253 */
            "\n\nTue Nov 14 22:14:20 2023 (   250 us) \nsample: fan tray 1 speed normal"
            /* uuid 258 */
            "\n\nTue Nov 14 22:16:20 2023 \nsample: configuration saved"
            "\n\nTue Nov 14 22:13:20 2023 \nsample: supervisor services started\n");
}

TEST_F(PlogShow, KernelLogGolden)
{
    const std::string expected =
        "\n\nTue Nov 14 22:13:21 2023 \nkernel: eth0 link is up"
        "\n\nTue Nov 14 22:13:22 2023 \nUnknown type 7, raw data:"
        "\n00000000:  6B 6C 6F 67 00 01 7F 20   41 42 43 FF 10 20 30 40    klog... ABC.. 0@"
        "\n\nTue Nov 14 22:13:23 2023 \nkernel: watchdog armed, timeout 60s\n";
    ProgramRun r = run("klog --store " + store_);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected);
    r = show("--type 21");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected) << "--type 21 goes to the kernel log reader";
    r = run("klog --store " + store_ + " --start 11/14/23-22:13:22 --end 11/14/23-22:13:22");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.out, "Unknown type 7")) << r.out;
    EXPECT_FALSE(has(r.out, "kernel:")) << r.out;
    r = run("klog --store " + store_ + " --type 22");
    EXPECT_EQ(r.status, 1) << "no kernel_big.log in the sample";
    EXPECT_EQ(r.out, "");
}

TEST_F(PlogShow, EveryFileTypePrintsEveryKind)
{
    const ProgramRun r = show("");
    EXPECT_EQ(r.status, 0);
    for (const char *part : {
             /* ring files through the built-in printers */
             "SYSTEM SERVICE ERRORS INFORMATION",
             "sample: configuration saved",
             "platform: power supply 2 absent",
             /* plug-in displays */
             "sample: link flap on port 3",
             "brik: board self-test passed",
             /* tables */
             "| admin  | slowport  | oper  |            Timestamp         | Interface",
             "|   50   |     3     |  120  | Tue Nov 14 22:15:00 2023     | fc1/5\n",
             "| Interface | Delta TxWait Time     | Congestion | Timestamp                |",
             "| fc1/7     |    40000    |   0.1   |    12%     Tue Nov 14 22:18:20 2023 |\n",
             " ERROR STATISTICS INFORMATION FOR DEVICE: FCIP MAC",
             "IPS1/1             |TCP_RETRANS_RATE_XCD_THRESH        |12         |3        |"
             "11/14/23 22:20:00\n",
             /* kernel log, no banner */
             "kernel: watchdog armed, timeout 60s",
             "Unknown type 7, raw data:",
             /* card, memory and transceiver files */
             "Module: 1 card-first-power-on\n",
             "Module: 1 card-boot-history\n",
             "Boot History Record",
             "Memory information ",
             "Module: 1 transceiver log\n",
             " Transceiver Records For Instance 0\n",
             " Transceiver Records For Instance 1\n",
         }) {
        EXPECT_TRUE(has(r.out, part)) << "missing: " << part;
    }
    EXPECT_FALSE(has(r.out, "corrupt")) << r.out;
}

TEST_F(PlogShow, OptionsChooseTheCall)
{
    /* One uuid, with its banner. */
    ProgramRun r = show("--type 5 --uuid 258");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\n" + kLcRule + "\n Module: 1 misc\n" + kLcRule + "\n " +
                         "\n\nTue Nov 14 22:16:20 2023 \nsample: configuration saved"
                         "\n\nTue Nov 14 22:13:20 2023 \nsample: supervisor services started\n");

    /* A data type: the filtered form, no banner. */
    r = show("--type 5 --uuid 253 --data-type 1024");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "\n\nTue Nov 14 22:14:20 2023 (   250 us) \nsample: fan tray 1 speed normal\n");

    /* A limit: the parameter block, no banner, a collecting walk. */
    r = show("--type 5 --uuid 258 --limit 1");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "plog_show_data_type: *count thing...should not have entered this part\n"
                     "\n\nTue Nov 14 22:13:20 2023 \nsample: supervisor services started\n");

    /* A supervisor banner and a window. */
    r = show("--type 5 --sup --module 7 --uuid 258 --start 11/14/23-22:16:00");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\n-------------------------------\nModule: 7 misc \n"
                     "-------------------------------\n"
                     "\n\nTue Nov 14 22:16:20 2023 \nsample: configuration saved\n");

    /* The transceiver log: one instance, or an expansion request. */
    r = show("--type 85 --instance 1");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.out, " Transceiver Insert/Remove Records for Instance 1\n")) << r.out;
    EXPECT_FALSE(has(r.out, "Instance 0")) << r.out;
    r = show("--type 85 --expand 1 2");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "plog_hwlog_do_expansion : Unable to send RTQ for expansion \n"))
        << "no daemon in the test's socket directory: " << r.out;
}

TEST_F(PlogShow, ExitStatus)
{
    ProgramRun r = show("--type 2");
    EXPECT_EQ(r.status, 2) << "no registry row: not a file type";
    r = show("--type 5 --start yesterdy");
    EXPECT_EQ(r.status, 2) << "a bad time is the tool's usage error, not the library's";
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(show("--bogus").status, 2);
    EXPECT_EQ(show("--type 0").status, 2);
    EXPECT_EQ(show("--type").status, 2);
    EXPECT_EQ(show("--tag 3").status, 2) << "a tag needs a file type";
    EXPECT_EQ(show("--instance 1 --all-instances").status, 2);
    EXPECT_EQ(run("show --help").status, 0);
    EXPECT_EQ(run("klog --type 23").status, 2);
    EXPECT_EQ(run("sample").status, 2);
}

} // namespace
