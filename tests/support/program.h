/* Runs a command line through the shell and keeps what it printed on
   standard output, for the tests that drive the tools as programs. */
#ifndef PLOG_TESTS_PROGRAM_H
#define PLOG_TESTS_PROGRAM_H

#include <string>
#include <vector>

namespace plog::test
{

struct ProgramRun {
    int status = -1; /* exit status; -1 when it did not exit by itself */
    int signal = 0;  /* the signal that ended it, or 0 */
    std::string out;
};

ProgramRun run_program(const std::string &command_line);

/* A program run with its standard output and standard error kept apart. */
struct SplitRun {
    int status = -1; /* exit status; -1 when it did not exit by itself */
    int signal = 0;
    std::string out;
    std::string err;
};

/* Runs argv (argv[0] the program's path) with the environment of the test
   plus `env` ("NAME=value", replacing a variable of that name; of two for
   one name, the later holds). */
SplitRun run_split(const std::vector<std::string> &argv, const std::vector<std::string> &env = {});

/* The environment of the test with `env` applied, for spawning. */
std::vector<std::string> environment_with(const std::vector<std::string> &env);

/* An argument quoted for the shell. */
std::string shell_quoted(const std::string &arg);

} // namespace plog::test

#endif
