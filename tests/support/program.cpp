#include "tests/support/program.h"

#include <sys/wait.h>

#include <cstdio>

namespace plog::test
{

ProgramRun run_program(const std::string &command_line)
{
    ProgramRun r;
    FILE *p = popen(command_line.c_str(), "r");
    if (p == nullptr)
        return r;
    char buf[8192];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    const int st = pclose(p);
    if (WIFEXITED(st))
        r.status = WEXITSTATUS(st);
    else if (WIFSIGNALED(st))
        r.signal = WTERMSIG(st);
    return r;
}

std::string shell_quoted(const std::string &arg)
{
    std::string q = "'";
    for (char c : arg)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

} // namespace plog::test
