/*
 * Connects plog's output to a terminal: it settles whether to colour, makes control bytes visible
 * and puts a pager behind descriptor 1. Pager::start() forks the pager on the read end of a pipe
 * and moves the tool's descriptor 1 to the write end, so later prints need no change. finish()
 * gives up the write end and waits for the pager; the destructor calls it too. The pid links the
 * two and is -1 while no pager runs.
 */
#include "tools/plog/plog_terminal.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace plog::cli
{

bool stdout_is_terminal()
{
    return isatty(STDOUT_FILENO) == 1;
}

std::optional<ColorWhen> parse_color_when(const std::optional<std::string> &text)
{
    if (!text || *text == "always")
        return ColorWhen::always;
    if (*text == "auto")
        return ColorWhen::automatic;
    if (*text == "never")
        return ColorWhen::never;
    return std::nullopt;
}

bool use_colour(ColorWhen when, bool on_terminal)
{
    // An explicit choice beats the environment: always colours even with NO_COLOR set or without a
    // terminal.
    if (when != ColorWhen::automatic)
        return when == ColorWhen::always;
    if (getenv("NO_COLOR") != nullptr)
        return false;
    const char *term = getenv("TERM");
    if (term != nullptr && std::strcmp(term, "dumb") == 0)
        return false;
    return on_terminal;
}

std::string escape_controls(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, a byte such as 0xc3 would be negative and pass the test for below
        // 0x20, so UTF-8 text would be escaped too.
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && c != '\n' && c != '\t') || b == 0x7f) {
            char hex[5];
            snprintf(hex, sizeof hex, "\\x%02x", b);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

namespace
{

/* The pager's program text for the shell, "" for none, or nothing for the
   default. */
std::optional<std::string> pager_command()
{
    // A variable that is set but empty still decides: an empty PLOG_PAGER turns paging off without
    // a look at PAGER.
    for (const char *name : {"PLOG_PAGER", "PAGER"}) {
        if (const char *v = getenv(name); v != nullptr) {
            const std::string cmd = v;
            return cmd == "cat" ? "" : cmd;
        }
    }
    return std::nullopt;
}

/* In the child when no pager could run: pass the output through. */
[[noreturn]] void copy_through()
{
    char buf[65536];
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = write(STDOUT_FILENO, buf + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                _exit(1);
            done += w;
        }
    }
    _exit(0);
}

} // namespace

bool Pager::start()
{
    const std::optional<std::string> cmd = pager_command();
    if (cmd && cmd->empty())
        return false;
    int fds[2];
    // Close-on-exec keeps the write end out of the executed pager, which would otherwise hold its
    // own input open and never see it end.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    // Text printed so far must reach the terminal before descriptor 1 turns into the pipe.
    fflush(stdout);
    const char *less_flags = getenv("PLOG_LESS");
    const std::string less = less_flags != nullptr ? less_flags : "FRSXMK";
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        if (dup2(fds[0], STDIN_FILENO) < 0)
            _exit(1);
        /* The pager quits with q; the tool's own ^C must not end it first. */
        signal(SIGINT, SIG_IGN);
        setenv("LESS", less.c_str(), 1);
        if (cmd) {
            execl("/bin/sh", "sh", "-c", cmd->c_str(), static_cast<char *>(nullptr));
        } else {
            execlp("less", "less", static_cast<char *>(nullptr));
            execlp("more", "more", static_cast<char *>(nullptr));
        }
        copy_through();
    }
    // With the tool's read end closed, writing after the pager has quit fails instead of blocking
    // on a full pipe.
    close(fds[0]);
    if (dup2(fds[1], STDOUT_FILENO) < 0) {
        close(fds[1]);
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return false;
    }
    close(fds[1]);
    pid_ = pid;
    return true;
}

void Pager::finish()
{
    if (pid_ < 0)
        return;
    // Flushed before descriptor 1 is switched away, or the buffered tail would never reach the
    // pager.
    fflush(stdout);
    /* The pager reads to the end of the pipe: no writer may be left. */
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        dup2(null, STDOUT_FILENO);
        close(null);
    } else {
        close(STDOUT_FILENO);
    }
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

Pager::~Pager()
{
    finish();
}

} // namespace plog::cli
