/* What stands where a log file should be, and is not a log file the readers
   can take: a directory, a FIFO, a device through a link, a file far larger
   than its type allows. Each of the three readers (ring files, the
   transceiver log, the kernel logs) refuses it with its message, without
   blocking and without reading it. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "plog_err_msg.h"
#include "store/plog_store.h"
#include "tests/support/fixture.h"

namespace
{

using namespace plog::test;

const std::string kTooSmall = "Persistent log file too small or corrupt.\n";
const std::string kNoDevice = "Mapping of the persistent log file failed. Error No such device.\n";

std::string exceeded(const std::string &path, uint64_t size)
{
    return "Persistent log file '" + path + "' exceeded max size '524288'. File size = '" +
           std::to_string(size > INT32_MAX ? INT32_MAX : size) +
           "' and corrupted. Workaround: clear logging onboard\n";
}

/* One reader: the file it reads and how a show of it is started. */
struct Reader {
    const char *file_name;
    std::function<int()> show;
};

int open_and_close(uint32_t ft)
{
    plog_file_ctx_t ctx{};
    const int rc = plog_file_open(&ctx, ft);
    plog_file_close(&ctx);
    return rc;
}

const Reader kReaders[] = {
    {"plog.log", [] { return open_and_close(PLOG_FT_MISC); }},
    {"transceiver.log", [] { return open_and_close(PLOG_FT_TRANSCEIVER); }},
    {"kernel.log", [] { return klog_show_file_type(nullptr, nullptr, PLOG_FT_KERNEL); }},
};

class OddFiles : public ::testing::Test
{
  protected:
    /* Runs the reader's show over what stands at its path; its output. */
    std::string show(const Reader &r)
    {
        int rc = 0;
        const std::string out = capture_stdout([&] { rc = r.show(); });
        EXPECT_EQ(rc, -1) << r.file_name;
        return out;
    }

    TempStore store_;
};

TEST_F(OddFiles, DirectoryFailsAsTheMappingDoes)
{
    for (const Reader &r : kReaders) {
        const std::string path = store_.path(r.file_name);
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        /* Entries enough that the folder's size passes every reader's
           smallest size, on any file system. */
        for (int i = 0; i < 8; ++i)
            store_.write(std::string(r.file_name) + "/entry-with-a-long-name-" + std::to_string(i),
                         {});
        struct stat st {
        };
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        ASSERT_GE(st.st_size, 102);
        EXPECT_EQ(show(r), kNoDevice) << r.file_name;
    }
}

TEST_F(OddFiles, FifoAndDeviceLinkAreTooSmallAndNeverBlock)
{
    for (const Reader &r : kReaders) {
        const std::string path = store_.path(r.file_name);
        /* Nobody writes the FIFO: an open that waited for a writer would
           hang here. */
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
        EXPECT_EQ(show(r), kTooSmall) << r.file_name << " as a FIFO";
        ASSERT_EQ(unlink(path.c_str()), 0);
        ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
        EXPECT_EQ(show(r), kTooSmall) << r.file_name << " as a link to /dev/zero";
        ASSERT_EQ(unlink(path.c_str()), 0);
    }
}

TEST_F(OddFiles, FilesLargerThanTheirTypeAreRefusedUnread)
{
    /* A sparse file of 4 GiB, and one of a byte over the maximum that
       starts with a sound kernel log: neither is copied, both are refused
       with the size check's message. */
    KlogRing ring(0x1000);
    ASSERT_TRUE(ring.append(text_entry(0, "kernel: over the limit", 100)));
    const Bytes sound = ring.bytes();
    for (const uint64_t size : {uint64_t{4} << 30, uint64_t{0x80001}}) {
        for (const Reader &r : kReaders) {
            const std::string path = store_.path(r.file_name);
            store_.write(r.file_name, sound);
            ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);
            EXPECT_EQ(show(r), exceeded(path, size)) << r.file_name << " of " << size;
            store_.remove(r.file_name);
        }
    }
}

} // namespace
