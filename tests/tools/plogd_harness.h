/* A plogd process on a temporary store, driven through the transport with
   the messages the library sends, and the checks the daemon tests share. */
#ifndef PLOG_TESTS_TOOLS_PLOGD_HARNESS_H
#define PLOG_TESTS_TOOLS_PLOGD_HARNESS_H

#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fixture.h"

namespace plog::test
{

/* The daemon as a child process. Its standard error goes to a log file in
   the temporary tree, appended to across restarts. */
class PlogdProcess
{
  public:
    explicit PlogdProcess(const TempStore &store, std::vector<std::string> extra = {});
    ~PlogdProcess();
    PlogdProcess(const PlogdProcess &) = delete;
    PlogdProcess &operator=(const PlogdProcess &) = delete;

    /* An environment entry ("NAME=value") for the daemons started after. */
    void add_env(std::string entry) { env_.push_back(std::move(entry)); }
    void clear_env() { env_.clear(); }
    /* A program that runs the daemon (strace, say): spawned with these
       words, then the daemon's own command line. */
    void wrap_with(std::vector<std::string> prefix) { prefix_ = std::move(prefix); }
    /* The spawned process (the wrapper's, when wrapped). */
    pid_t pid() const { return pid_; }

    /* Spawns the daemon and waits until its address takes datagrams; false
       when it exits or does not bind within the time allowed. */
    bool start();
    /* Sends sig and waits; the wait status, or -1 when it was not running. */
    int stop(int sig = SIGTERM);
    /* Waits for the daemon to end by itself; its wait status, or -1 (after
       killing it) when it still runs after timeout_ms. */
    int wait_exit(int timeout_ms = 10000);
    /* True when the daemon has ended (it is reaped and its status kept for
       wait_exit); false while it runs. */
    bool exited();
    /* Kills with SIGKILL at once and reaps it. */
    void kill_hard();
    bool running() const { return pid_ > 0; }

    std::string log() const;

  private:
    const TempStore &store_;
    std::vector<std::string> extra_;
    std::vector<std::string> env_;
    std::vector<std::string> prefix_;
    std::string log_path_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

/* The test's own transport handle. */
class PlogdClient
{
  public:
    PlogdClient();
    ~PlogdClient();
    PlogdClient(const PlogdClient &) = delete;
    PlogdClient &operator=(const PlogdClient &) = delete;

    int handle() const { return handle_; }
    /* A message to the daemon; the transport's result (0 on success). */
    int send(uint32_t opcode, const Bytes &payload);
    /* A request and its answer's payload; nothing when no answer came. */
    std::optional<Bytes> ask(uint32_t opcode, const Bytes &payload, int timeout_ms = 10000);
    /* The statistics answer; also proves that everything sent before it has
       been handled, since the daemon takes messages in order. */
    Bytes stats();
    /* The statistics answer from a daemon that may die meanwhile: asks in
       short rounds and gives up once `daemon` has ended. */
    Bytes stats_unless_dead(PlogdProcess &daemon);

  private:
    int handle_ = -1;
};

/* An entry message: the 24-byte header and the entry bytes. `length`
   overrides the header's length field when given. */
Bytes entry_message(uint16_t uuid, uint16_t file_type, uint16_t data_type, uint8_t tag,
                    uint32_t sec, uint32_t usec, const Bytes &entry,
                    std::optional<uint16_t> length = std::nullopt);

/* A text entry's message and the entry the daemon should store for it. */
struct TextCase {
    Bytes message;
    Entry entry;
};
TextCase text_case(uint16_t uuid, uint16_t file_type, const std::string &text, uint32_t sec,
                   uint32_t usec = 0, uint8_t tag = 0);

/* The logs and bytes the statistics answer gives for a uuid. */
std::pair<uint32_t, uint32_t> stats_of(const Bytes &answer, uint16_t uuid);

/* A file's bytes, or nothing when it cannot be read. */
std::optional<Bytes> read_file(const std::string &path);

/* The names in the store directory, sorted. */
std::vector<std::string> store_names(const TempStore &store);

/* The largest size of a file type's file. */
uint32_t max_size_of(uint16_t file_type);

} // namespace plog::test

#endif
