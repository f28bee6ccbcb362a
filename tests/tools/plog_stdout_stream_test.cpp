/*
 * Runs small printing callbacks through run_and_stream_output and checks both the bytes that reach
 * descriptor 1 and the flags that come back. Two tests hold the output in a StdoutCapture and read
 * it with finish(); the third puts a pipe without a reader on descriptor 1. That descriptor
 * belongs to the whole process, so it is restored before the results are checked.
 */
#include "tools/plog/stdout_stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "tests/support/capture.h"

namespace
{

using plog::cli::run_and_stream_output;
using plog::cli::StreamedOutput;

/* Every stdio call on stdout reaches descriptor 1 in the order made, and
   full buffers go out while the show is still printing, a few large writes
   rather than one per line or per small buffer. */
TEST(StdoutStream, KeepsBytesAndOrderAndStreams)
{
    const FILE *const before = stdout;
    const std::string big(256 * 1024, 'x');
    off_t size_inside = -1;
    int writes_seen = 0;
    plog::test::StdoutCapture cap;
    const StreamedOutput out = run_and_stream_output([&] {
        printf("a%d", 1);
        puts("b");
        putchar('c');
        fwrite("d\0e", 1, 3, stdout);
        /* Byte by byte, watching descriptor 1 grow: each growth is a write. */
        off_t last = -1;
        for (const char c : big) {
            putchar(c);
            struct stat st {
            };
            fstat(STDOUT_FILENO, &st);
            // The first pass finds last at -1 and only sets the baseline, so bytes already out are
            // not counted as a write.
            writes_seen += st.st_size != last && last >= 0 ? 1 : 0;
            last = st.st_size;
        }
        // Taken before the callback ends: 8 + 262144 bytes fill four 64 KiB buffers and leave 8
        // over, hence the strict upper bound below.
        size_inside = last;
        fputs("end", stdout);
    });
    const std::string text = cap.finish();
    // The explicit length 8 keeps the NUL; without it the string would stop after "cd".
    EXPECT_EQ(text, std::string("a1b\ncd\0e", 8) + big + "end");
    EXPECT_EQ(stdout, before);
    EXPECT_GT(size_inside, 0);
    EXPECT_LT(size_inside, static_cast<off_t>(text.size()));
    EXPECT_GE(writes_seen, 1);
    EXPECT_LE(writes_seen, 4) << "256 KiB took more writes than 64 KiB buffers need";
    EXPECT_TRUE(out.wrote);
    EXPECT_FALSE(out.ends_newline);
    EXPECT_FALSE(out.failed);
}

TEST(StdoutStream, TellsHowTheOutputEnded)
{
    struct Case {
        const char *printed;
        bool wrote, ends_newline;
    };
    // The last byte decides ends_newline: the newline inside "line\nmore" does not count, and
    // empty output gives false.
    for (const Case c : {Case{"", false, false}, Case{"line\n", true, true},
                         Case{"line\nmore", true, false}, Case{"\n", true, true}}) {
        plog::test::StdoutCapture cap;
        const StreamedOutput out = run_and_stream_output([&] { fputs(c.printed, stdout); });
        EXPECT_EQ(cap.finish(), c.printed);
        EXPECT_EQ(out.wrote, c.wrote) << '"' << c.printed << '"';
        EXPECT_EQ(out.ends_newline, c.ends_newline) << '"' << c.printed << '"';
        EXPECT_FALSE(out.failed);
    }
}

TEST(StdoutStream, ReportsAClosedPipe)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // With the read end gone, a write to the pipe fails with EPIPE.
    close(fds[0]);
    // Text still buffered in stdout would otherwise go down the pipe and be lost.
    fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    close(fds[1]);
    // The default action of SIGPIPE would end the test program before the write could report its
    // error.
    const auto old = signal(SIGPIPE, SIG_IGN);
    const StreamedOutput out = run_and_stream_output([] { fputs("lost\n", stdout); });
    signal(SIGPIPE, old);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    EXPECT_TRUE(out.failed);
    EXPECT_FALSE(out.wrote);
}

} // namespace
