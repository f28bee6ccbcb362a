/*
 * Running a show of the library with its output streamed to descriptor 1 as
 * it is printed, while the tool learns how the output ended (the library's
 * shows end without a newline, and the tool adds one).
 */
#ifndef PLOG_TOOLS_PLOG_STDOUT_STREAM_H
#define PLOG_TOOLS_PLOG_STDOUT_STREAM_H

#include <functional>

namespace plog::cli
{

struct StreamedOutput {
    bool wrote = false;        /* at least one byte reached descriptor 1 */
    bool ends_newline = false; /* the last byte written was '\n' */
    bool failed = false;       /* a write to descriptor 1 failed */
};

/* Runs fn with the process's stdout replaced by a stream of its own whose
   every full buffer goes to descriptor 1 at once, in the order printed (the
   library and the plug-ins all print through stdout); stdout is restored
   before returning. When no such stream can be made, fn prints through the
   usual stdout and only `wrote` (false) and `failed` (false) are known.
   With escape, control characters but tab and newline reach descriptor 1
   as \xNN (for a terminal, which such bytes would drive). */
StreamedOutput run_and_stream_output(const std::function<void()> &fn, bool escape = false);

} // namespace plog::cli

#endif
