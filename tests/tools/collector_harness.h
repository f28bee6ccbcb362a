/* A real rsyslogd as the collector of plog forward, and plog forward as a
   child process, for the forwarder's tests. The collector runs with a
   configuration, work folder and pid file of its own in a temporary tree,
   listens on 127.0.0.1 only (imrelp, no local inputs: the machine's own
   logging is never touched) and writes each message it takes as one JSON
   line, its structured data parsed back by mmpstrucdata. */
#ifndef PLOG_TESTS_TOOLS_COLLECTOR_HARNESS_H
#define PLOG_TESTS_TOOLS_COLLECTOR_HARNESS_H

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/temp_store.h"

namespace plog::test
{

/* A free TCP port on 127.0.0.1 (bound once and let go). */
int free_port();

struct CollectorTls {
    std::string ca, cert, key; /* PEM files; the forwarder's certificate must
                                  chain to ca */
};

class Collector
{
  public:
    /* dir: a folder of its own for the configuration, work files and output. */
    Collector(std::string dir, std::optional<CollectorTls> tls = std::nullopt);
    ~Collector();
    Collector(const Collector &) = delete;
    Collector &operator=(const Collector &) = delete;

    /* Starts rsyslogd and waits until it takes connections. */
    bool start();
    void kill_hard();
    void stop();
    bool running() const { return pid_ > 0; }

    int port() const { return port_; }
    std::string url() const { return "relp://127.0.0.1:" + std::to_string(port_); }
    /* The messages taken so far, one JSON object each: sd (the parsed
       structured data), host, app, procid, msgid, pri, time, msg. */
    std::vector<nlohmann::json> messages() const;
    /* How many messages it has taken (lines of its output). */
    size_t count() const;
    std::string log() const;

  private:
    std::string dir_;
    std::optional<CollectorTls> tls_;
    int port_ = 0;
    pid_t pid_ = -1;
};

/* plog forward as a child; its standard error goes to a log appended to
   across restarts. */
class ForwardProcess
{
  public:
    ForwardProcess(std::string plog_bin, std::vector<std::string> args, std::string log_path);
    ~ForwardProcess();
    ForwardProcess(const ForwardProcess &) = delete;
    ForwardProcess &operator=(const ForwardProcess &) = delete;

    bool start();
    void kill_hard();
    /* SIGTERM and wait; the wait status. */
    int stop();
    /* Waits up to timeout_ms for it to end by itself; its wait status, or
       -1 (after killing it). */
    int wait_exit(int timeout_ms);
    std::string log() const;

  private:
    std::string bin_;
    std::vector<std::string> args_;
    std::string log_path_;
    pid_t pid_ = -1;
};

/* Runs a shell command line (for openssl); true when it exits 0. */
bool shell_ok(const std::string &command_line);

} // namespace plog::test

#endif
