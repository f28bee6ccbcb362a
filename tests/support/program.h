/* Runs a command line through the shell and keeps what it printed on
   standard output, for the tests that drive the tools as programs. */
#ifndef PLOG_TESTS_PROGRAM_H
#define PLOG_TESTS_PROGRAM_H

#include <string>

namespace plog::test
{

struct ProgramRun {
    int status = -1; /* exit status; -1 when it did not exit by itself */
    int signal = 0;  /* the signal that ended it, or 0 */
    std::string out;
};

ProgramRun run_program(const std::string &command_line);

/* An argument quoted for the shell. */
std::string shell_quoted(const std::string &arg);

} // namespace plog::test

#endif
