/* Files that are not log files where a log file should be: a FIFO, /dev/zero
   through a link, a directory and a 4 GiB sparse file, in a store and as
   --file. Every form of plog that opens the path ends at once (no open or
   read blocks, nothing past the file type's largest size is read), names
   the path and what it is, and ends by its own exit, never by a signal. */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/program.h"

namespace
{

namespace fs = std::filesystem;

using plog::test::SplitRun;

struct OddKind {
    const char *name;
    void (*make)(const std::string &path);
    const char *why; /* in every message about it */
};

const OddKind kKinds[] = {
    {"fifo", [](const std::string &p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
     "not a regular file (a FIFO)"},
    {"zero", [](const std::string &p) { fs::create_symlink("/dev/zero", p); },
     "not a regular file (a character device)"},
    {"directory", [](const std::string &p) { fs::create_directory(p); },
     "not a regular file (a directory)"},
    {"sparse",
     [](const std::string &p) {
         std::FILE *f = std::fopen(p.c_str(), "w");
         ASSERT_NE(f, nullptr);
         std::fclose(f);
         fs::resize_file(p, uint64_t{4} << 30);
     },
     "file of 4294967296 bytes exceeds its maximum of "},
};

class PlogOddFiles : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/plog-odd-files-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    /* plog with args, given at most 20 s (a blocked open would take them all). */
    SplitRun plog(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"/usr/bin/timeout", "20", PLOG_BIN});
        return plog::test::run_split(args,
                                     {"TZ=UTC", "LD_LIBRARY_PATH=" + std::string(PLOG_LIB_DIR),
                                      "RTQ_SOCKET_DIR=" + root_ + "/rtq"});
    }

    std::string root_;
};

TEST_F(PlogOddFiles, EveryFormNamesThePathAndWhatItIsAndEndsAtOnce)
{
    for (const OddKind &k : kKinds) {
        SCOPED_TRACE(k.name);
        const std::string store = root_ + "/" + k.name;
        ASSERT_EQ(plog({"sample", "--store", store}).status, 0);
        const std::string platform = store + "/platform.log";
        const std::string kernel = store + "/kernel.log";
        for (const std::string &p : {platform, kernel}) {
            fs::remove(p);
            k.make(p);
        }
        const bool sparse = std::string(k.name) == "sparse";
        struct Form {
            std::vector<std::string> args;
            int status;
            std::string path; /* named on standard error, "" for verify */
        };
        std::vector<Form> forms = {
            {{"show", "--store", store, "--type", "25"}, 1, platform},
            {{"show", "--store", store, "-o", "short-iso"}, 1, platform},
            {{"show", "--store", store, "-o", "json", "--type", "25"}, 1, platform},
            {{"show", "--store", store, "--merge"}, 1, platform},
            {{"show", "--file", platform}, 1, platform},
            {{"show", "--file", platform, "-o", "json"}, 1, platform},
            {{"stat", "--store", store}, 1, platform},
            {{"klog", "--store", store}, 1, kernel},
            {{"html", "--file", platform, "-o", root_ + "/page.html"}, 1, platform},
            {{"verify", "--store", store}, 1, ""},
            /* The page lists the file with what verify found. */
            {{"html", "--store", store, "-o", root_ + "/page.html"}, 0, ""},
        };
        if (!sparse) /* a follow waits for a damaged file to be mended */
            forms.push_back({{"show", "--file", platform, "-f"}, 1, platform});
        for (const Form &f : forms) {
            std::string line;
            for (const std::string &a : f.args)
                line += a + " ";
            SCOPED_TRACE(line);
            const SplitRun r = plog(f.args);
            ASSERT_NE(r.status, 124) << "did not end";
            EXPECT_EQ(r.signal, 0);
            EXPECT_EQ(r.status, f.status) << r.err;
            EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
            if (!f.path.empty()) {
                EXPECT_NE(r.err.find(f.path + ": "), std::string::npos) << r.err;
                EXPECT_NE(r.err.find(k.why), std::string::npos) << r.err;
            }
            if (f.args[0] == "verify") {
                EXPECT_NE(r.out.find(std::string("platform.log               (type  25)  ") +
                                     (sparse ? "DAMAGED: " : "unreadable: ") + k.why),
                          std::string::npos)
                    << r.out;
            }
        }
    }
    /* Nothing read the 4 GiB: the largest tool run stayed small. */
    struct rusage ru {
    };
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &ru), 0);
    EXPECT_LT(ru.ru_maxrss, 512L * 1024) << "KiB";
}

} // namespace
