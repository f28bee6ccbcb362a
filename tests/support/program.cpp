/*
 * Runs programs for the tests in two ways: through the shell with standard output read from a
 * pipe, or spawned directly with both outputs sent to temporary files. Either way the wait status
 * is split into an exit status or a signal, and a run that could not start keeps the default
 * status of -1.
 */
#include "tests/support/program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char **environ;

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
    // The pipe is drained before pclose, since a child blocked on a full pipe would never end.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    const int st = pclose(p);
    if (WIFEXITED(st))
        r.status = WEXITSTATUS(st);
    else if (WIFSIGNALED(st))
        r.signal = WTERMSIG(st);
    return r;
}

// With A=1 inherited and env holding A=2 then A=3, the result has only A=3, placed after the
// inherited entries that were kept. An entry without '=' counts as all name.
std::vector<std::string> environment_with(const std::vector<std::string> &env)
{
    std::vector<std::string> out;
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto &x : env)
            replaced = replaced || x.substr(0, x.find('=')) == name;
        if (!replaced)
            out.push_back(entry);
    }
    /* Of two entries for one name in env, the later one holds. */
    for (size_t i = 0; i < env.size(); ++i) {
        const std::string name = env[i].substr(0, env[i].find('='));
        bool later = false;
        for (size_t j = i + 1; j < env.size(); ++j)
            later = later || env[j].substr(0, env[j].find('=')) == name;
        if (!later)
            out.push_back(env[i]);
    }
    return out;
}

namespace
{

std::string slurp_fd(int fd)
{
    std::string text;
    lseek(fd, 0, SEEK_SET);
    char buf[8192];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    return text;
}

} // namespace

// Files let the child fill both outputs with no reader, so the parent can wait first and read
// afterwards. No shell is involved: arguments need no quoting, and argv must not be empty.
SplitRun run_split(const std::vector<std::string> &argv, const std::vector<std::string> &env)
{
    SplitRun r;
    char out_name[] = "/tmp/plog-run-out-XXXXXX";
    char err_name[] = "/tmp/plog-run-err-XXXXXX";
    const int out = mkstemp(out_name);
    const int err = mkstemp(err_name);
    if (out < 0 || err < 0) {
        if (out >= 0)
            close(out);
        if (err >= 0)
            close(err);
        return r;
    }
    unlink(out_name);
    unlink(err_name);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out, 1);
    posix_spawn_file_actions_adddup2(&fa, err, 2);
    // The spawn call wants mutable, null-terminated pointer arrays; these copies own the
    // characters and must stay unchanged until it returns.
    std::vector<std::string> args = argv;
    std::vector<char *> cargv;
    for (auto &a : args)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<std::string> envs = environment_with(env);
    std::vector<char *> cenv;
    for (auto &e : envs)
        cenv.push_back(e.data());
    cenv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, cargv[0], &fa, nullptr, cargv.data(), cenv.data()) == 0) {
        int st = 0;
        waitpid(pid, &st, 0);
        if (WIFEXITED(st))
            r.status = WEXITSTATUS(st);
        else if (WIFSIGNALED(st))
            r.signal = WTERMSIG(st);
    }
    posix_spawn_file_actions_destroy(&fa);
    // The child wrote through the same open file, so slurp_fd rewinds before reading.
    r.out = slurp_fd(out);
    r.err = slurp_fd(err);
    close(out);
    close(err);
    return r;
}

std::string shell_quoted(const std::string &arg)
{
    std::string q = "'";
    // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote
    // and reopens: it's becomes 'it'\''s'.
    for (char c : arg)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

} // namespace plog::test
