/*
 * Both classes run a child process through the same helpers: spawn() starts it with its output
 * appended to a log, and reap() collects it so that no zombie stays. Their pid_ is the state:
 * above 0 while a child is owned, -1 once it has been waited for. The methods that signal or wait
 * test it first, since kill() on -1 would reach other processes of the user. Messages come back
 * through the file system: rsyslogd writes messages.json, which messages() and count() read afresh
 * at each call.
 */
#include "tests/tools/collector_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/text.h"

extern char **environ;

namespace plog::test
{

namespace
{

/* The environment without the service manager's notification socket, so
   that no child talks to the machine's own service manager. */
std::vector<char *> clean_environment()
{
    // The pointers borrow the strings of environ, so the result holds only until the environment
    // changes; spawn() uses it at once.
    std::vector<char *> env;
    // The 14 characters compared include the '=', so a longer name that merely begins with
    // NOTIFY_SOCKET is kept.
    for (char **e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "NOTIFY_SOCKET=", 14) != 0)
            env.push_back(*e);
    env.push_back(nullptr);
    return env;
}

// Takes args by value because argv needs writable strings that live until the call returns. A name
// without a slash, such as rsyslogd, is looked up in PATH. Returns -1 when the spawn fails.
pid_t spawn(std::vector<std::string> args, const std::string &log_path)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // The actions run in the order they were added: descriptor 1 must already be the log when 2 is
    // made a copy of it.
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char *> env = clean_environment();
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

// Blocks until the child ends and returns the raw wait status, not the exit code: an exit with 3
// gives 768 on Linux.
int reap(pid_t pid)
{
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return st;
}

bool port_open(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    ::close(s);
    return ok;
}

} // namespace

// The port in sa is left 0, which lets the kernel choose one; getsockname() then tells which.
// Returns 0 when either call fails.
int free_port()
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr *>(&sa), &len) == 0)
        port = ntohs(sa.sin_port);
    ::close(s);
    return port;
}

bool shell_ok(const std::string &command_line)
{
    return std::system(command_line.c_str()) == 0;
}

// The port is chosen here and not in start(), so url() stays the same when the collector is killed
// and started again.
Collector::Collector(std::string dir, std::optional<CollectorTls> tls)
    : dir_(std::move(dir)), tls_(std::move(tls)), port_(free_port())
{
    ::mkdir(dir_.c_str(), 0700);
    ::mkdir((dir_ + "/work").c_str(), 0700);
}

Collector::~Collector()
{
    if (pid_ > 0)
        kill_hard();
}

// Writes the configuration anew but leaves messages.json alone, so after a restart messages() and
// count() still include what earlier runs took.
bool Collector::start()
{
    if (pid_ > 0)
        return false;
    std::string input = "input(type=\"imrelp\" address=\"127.0.0.1\" port=\"" +
                        std::to_string(port_) + "\" ruleset=\"collect\"";
    // These parameters belong inside the parentheses of input(), which are closed only below.
    if (tls_)
        input += " tls=\"on\" tls.cacert=\"" + tls_->ca + "\" tls.mycert=\"" + tls_->cert +
                 "\" tls.myprivkey=\"" + tls_->key + "\" tls.authmode=\"certvalid\"";
    input += ")\n";
    /* A direct main queue: the collector answers a message only after the
       file action took it, so a message answered is one in the file. */
    std::ofstream(dir_ + "/rsyslog.conf")
        << "global(workDirectory=\"" << dir_ << "/work\")\n"
        << "main_queue(queue.type=\"Direct\")\n"
        << "module(load=\"imrelp\")\nmodule(load=\"mmpstrucdata\")\n"
        << "template(name=\"line\" type=\"string\" string=\"{\\\"sd\\\":%$!%,"
           "\\\"host\\\":\\\"%hostname:::json%\\\",\\\"app\\\":\\\"%app-name:::json%\\\","
           "\\\"procid\\\":\\\"%procid:::json%\\\","
           "\\\"msgid\\\":\\\"%msgid:::json%\\\",\\\"pri\\\":%pri%,"
           "\\\"time\\\":\\\"%timereported:::date-rfc3339%\\\",\\\"msg\\\":\\\"%msg:::json%\\\"}"
           "\\n\")\n"
        << "ruleset(name=\"collect\") {\n  action(type=\"mmpstrucdata\")\n"
        << "  action(type=\"omfile\" file=\"" << dir_ << "/messages.json\" template=\"line\")\n}\n"
        << input;
    pid_ = spawn({"rsyslogd", "-n", "-f", dir_ + "/rsyslog.conf", "-i", dir_ + "/rsyslogd.pid"},
                 dir_ + "/rsyslogd.log");
    if (pid_ <= 0)
        return false;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < limit) {
        if (port_open(port_))
            return true;
        int st = 0;
        // The child ended before it listened, on a bad configuration for example. This call has
        // already reaped it, so pid_ must be cleared, or the destructor would signal a number the
        // system may have reused.
        if (::waitpid(pid_, &st, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill_hard();
    return false;
}

// SIGKILL leaves rsyslogd no chance to remove its pid file, so it is unlinked here before another
// start() names the same path.
void Collector::kill_hard()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    reap(pid_);
    pid_ = -1;
    ::unlink((dir_ + "/rsyslogd.pid").c_str());
}

void Collector::stop()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    reap(pid_);
    pid_ = -1;
}

std::vector<nlohmann::json> Collector::messages() const
{
    std::vector<nlohmann::json> out;
    std::istringstream in(file_text(dir_ + "/messages.json"));
    std::string line;
    while (std::getline(in, line)) {
        // With exceptions off, a line that does not parse, such as one still being written, is
        // skipped instead of ending the test.
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_discarded())
            out.push_back(std::move(j));
    }
    return out;
}

// Counts line ends, so a line half written adds nothing yet. A complete line that is not JSON
// counts here but is missing from messages().
size_t Collector::count() const
{
    const std::string all = file_text(dir_ + "/messages.json");
    return static_cast<size_t>(std::count(all.begin(), all.end(), '\n'));
}

std::string Collector::log() const
{
    return file_text(dir_ + "/rsyslogd.log");
}

ForwardProcess::ForwardProcess(std::string plog_bin, std::vector<std::string> args,
                               std::string log_path)
    : bin_(std::move(plog_bin)), args_(std::move(args)), log_path_(std::move(log_path))
{
}

ForwardProcess::~ForwardProcess()
{
    if (pid_ > 0)
        kill_hard();
}

// True means only that the process was spawned, not that it has reached the collector.
bool ForwardProcess::start()
{
    std::vector<std::string> a = {bin_, "forward"};
    a.insert(a.end(), args_.begin(), args_.end());
    pid_ = spawn(a, log_path_);
    return pid_ > 0;
}

void ForwardProcess::kill_hard()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    reap(pid_);
    pid_ = -1;
}

int ForwardProcess::stop()
{
    if (pid_ <= 0)
        return -1;
    ::kill(pid_, SIGTERM);
    const int st = reap(pid_);
    pid_ = -1;
    return st;
}

// Polls every 10 ms. Without a child it returns -1 at once, as the loop is not entered and
// kill_hard() does nothing.
int ForwardProcess::wait_exit(int timeout_ms)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (pid_ > 0 && std::chrono::steady_clock::now() < limit) {
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) == pid_) {
            pid_ = -1;
            return st;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill_hard();
    return -1;
}

std::string ForwardProcess::log() const
{
    return file_text(log_path_);
}

} // namespace plog::test
