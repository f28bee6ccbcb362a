/*
 * Points descriptor 1 at an unlinked temporary file, then restores it and reads the file back.
 * finish() works once per object; saved_ at -1 tells the destructor it has run.
 */
#include "tests/support/capture.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace plog::test
{

StdoutCapture::StdoutCapture()
{
    // Text buffered earlier belongs to the old output, not to the capture.
    fflush(stdout);
    char name[] = "/tmp/plog-capture-XXXXXX";
    file_ = mkstemp(name);
    if (file_ < 0)
        throw std::runtime_error("mkstemp failed");
    unlink(name);
    saved_ = dup(STDOUT_FILENO);
    dup2(file_, STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture()
{
    if (saved_ >= 0)
        (void)finish();
}

std::string StdoutCapture::finish()
{
    fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
    std::string out;
    // Writes through descriptor 1 moved the offset it shares with file_.
    lseek(file_, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(file_, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(file_);
    file_ = -1;
    return out;
}

std::string capture_stdout(const std::function<void()> &fn)
{
    StdoutCapture cap;
    fn();
    return cap.finish();
}

} // namespace plog::test
