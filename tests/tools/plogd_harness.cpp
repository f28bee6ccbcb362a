/*
 * Runs plogd as a child process and talks to it over the transport. Starting spawns it and polls
 * until its address is bound and its log says it is serving; after that the pid and a kept wait
 * status track it, and whichever call reaps the child clears the pid. The client sends entries
 * without waiting and uses a request with an answer to learn that they were handled. The free
 * functions build messages with the entries expected for them and read the store back.
 */
#include "tests/tools/plogd_harness.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/plog_bytes.h"
#include "platform/plog_rtq.h"
#include "store/plog_store.h"

extern char **environ;

namespace plog::test
{

namespace
{

constexpr auto kStartLimit = std::chrono::seconds(10);

/* True when a datagram socket is bound at path (a stale file refuses). */
bool address_live(const std::string &path)
{
    const int s = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
    // Connecting a datagram socket sends nothing to the daemon; it fails when the path is missing
    // or no socket is bound to it any more.
    const bool live = ::connect(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    ::close(s);
    return live;
}

/* The environment without the receive time-out, which the daemon must not
   inherit from a test that uses it for itself. */
std::vector<char *> child_environment(std::vector<std::string> &extra)
{
    // Holds bare pointers into extra and environ, so both must stay unchanged until the spawn. The
    // extra entries come first, ahead of an inherited entry of the same name.
    std::vector<char *> env;
    for (std::string &e : extra)
        env.push_back(e.data());
    for (char **e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "RTQ_RECV_TIMEOUT_MS=", 20) != 0)
            env.push_back(*e);
    env.push_back(nullptr);
    return env;
}

} // namespace

PlogdProcess::PlogdProcess(const TempStore &store, std::vector<std::string> extra)
    : store_(store), extra_(std::move(extra)), log_path_(store.socket_dir() + "/../plogd.log")
{
}

PlogdProcess::~PlogdProcess()
{
    if (pid_ > 0)
        kill_hard();
}

bool PlogdProcess::start()
{
    if (pid_ > 0)
        return false;
    // A status left from an earlier run would make exited() report the new child as ended.
    status_.reset();
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, log_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    std::vector<std::string> args = prefix_;
    args.insert(args.end(), {PLOGD_BIN, "--store", store_.dir()});
    args.insert(args.end(), extra_.begin(), extra_.end());
    // Pointers are taken once args is complete; a later insert could move the strings and leave
    // them dangling.
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char *> env = child_environment(env_);
    const int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        // posix_spawn leaves the pid unspecified on failure, and the destructor would signal
        // whatever number it held.
        pid_ = -1;
        return false;
    }
    const std::string address = store_.socket_dir() + "/fe000000.1016";
    const auto limit = std::chrono::steady_clock::now() + kStartLimit;
    /* Bound before it reads the store: a test that changes a file after the
       start must find the daemon past its start-up check of the store. */
    while (std::chrono::steady_clock::now() < limit) {
        if (address_live(address) && log().find("plogd: serving node ") != std::string::npos)
            return true;
        if (exited())
            return false; /* its status is kept for wait_exit */
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill_hard();
    return false;
}

// Blocks with no time limit until the child ends. The status goes to the caller and is not kept,
// so a wait_exit() afterwards returns -1.
int PlogdProcess::stop(int sig)
{
    if (pid_ <= 0)
        return -1;
    ::kill(pid_, sig);
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return st;
}

bool PlogdProcess::exited()
{
    if (status_)
        return true;
    if (pid_ <= 0)
        return false;
    int st = 0;
    // With WNOHANG waitpid returns 0 while the child runs. Once it returns the pid the child is
    // reaped, so the pid is cleared at once: the system may give that number to another process.
    if (::waitpid(pid_, &st, WNOHANG) != pid_)
        return false;
    pid_ = -1;
    status_ = st;
    return true;
}

int PlogdProcess::wait_exit(int timeout_ms)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!exited()) {
        // No pid and no status means there is nothing to wait for, for example after a failed
        // spawn; kill_hard() then does nothing.
        if (pid_ <= 0 || std::chrono::steady_clock::now() >= limit) {
            kill_hard();
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const int st = *status_;
    status_.reset();
    return st;
}

void PlogdProcess::kill_hard()
{
    (void)stop(SIGKILL);
}

std::string PlogdProcess::log() const
{
    std::ifstream in(log_path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

PlogdClient::PlogdClient()
    : handle_(rtq_bind(kRtqKindShow, kRtqEphemeralSap, kRtqBindParams, kRtqNameShow))
{
}

PlogdClient::~PlogdClient()
{
    if (handle_ >= 0)
        rtq_unbind(handle_, 0);
}

int PlogdClient::send(uint32_t opcode, const Bytes &payload)
{
    return rtq_send(handle_, &kDaemonAddr, opcode, payload.empty() ? nullptr : payload.data(),
                    static_cast<uint32_t>(payload.size()), nullptr, 0, nullptr);
}

std::optional<Bytes> PlogdClient::ask(uint32_t opcode, const Bytes &payload, int timeout_ms)
{
    rtq_desc_t request{};
    if (rtq_send(handle_, &kDaemonAddr, opcode, payload.empty() ? nullptr : payload.data(),
                 static_cast<uint32_t>(payload.size()), &request, 0, nullptr) != 0)
        return std::nullopt;
    const RecvOptions opts = recv_answer(rtq_rr_token_get(&request));
    // The time-out travels through the process environment, so two threads must not be in ask() at
    // once, and a value the test had set itself is gone afterwards.
    setenv("RTQ_RECV_TIMEOUT_MS", std::to_string(timeout_ms).c_str(), 1);
    rtq_desc_t answer{};
    const int rc = rtq_recv(handle_, &answer, opts.words);
    unsetenv("RTQ_RECV_TIMEOUT_MS");
    // The request is released on both paths, before the result is looked at; the answer only after
    // its bytes are copied out, since p points into it.
    rtq_drop(handle_, &request);
    if (rc != 0)
        return std::nullopt;
    const auto *p = static_cast<const uint8_t *>(rtq_payload_get(&answer));
    Bytes out(p, p + rtq_payload_len_get(&answer));
    rtq_drop(handle_, &answer);
    return out;
}

Bytes PlogdClient::stats()
{
    return ask(PLOG_OPC_STATS, {}).value_or(Bytes{});
}

Bytes PlogdClient::stats_unless_dead(PlogdProcess &daemon)
{
    while (!daemon.exited())
        if (auto answer = ask(PLOG_OPC_STATS, {}, 100))
            return *answer;
    return {};
}

// Fields are big-endian at offsets 0, 2, 4, 6, 8, 12 and 16; byte 7 and bytes 18 to 23 stay zero.
// Without an override the length is the entry's size cut to 16 bits.
Bytes entry_message(uint16_t uuid, uint16_t file_type, uint16_t data_type, uint8_t tag,
                    uint32_t sec, uint32_t usec, const Bytes &entry, std::optional<uint16_t> length)
{
    /* Sized once: g++ 12 at -O2 flags an insert at the end of a 24-byte
       vector as out of bounds. */
    Bytes m(sizeof(plog_msg_hdr_t) + entry.size(), 0);
    store_be16(m.data(), uuid);
    store_be16(m.data() + 2, data_type);
    store_be16(m.data() + 4, length.value_or(static_cast<uint16_t>(entry.size())));
    m[6] = tag;
    store_be32(m.data() + 8, sec);
    store_be32(m.data() + 12, usec);
    store_be16(m.data() + 16, file_type);
    std::copy(entry.begin(), entry.end(), m.begin() + sizeof(plog_msg_hdr_t));
    return m;
}

TextCase text_case(uint16_t uuid, uint16_t file_type, const std::string &text, uint32_t sec,
                   uint32_t usec, uint8_t tag)
{
    TextCase c;
    c.entry = text_entry(uuid, text, sec, usec, PLOG_DT_TEXT, tag);
    c.message = entry_message(uuid, file_type, PLOG_DT_TEXT, tag, sec, usec, c.entry.payload);
    return c;
}

std::pair<uint32_t, uint32_t> stats_of(const Bytes &answer, uint16_t uuid)
{
    const size_t off = size_t{uuid} * 8;
    // Uuid 551 is read at offset 4408 and needs 4416 bytes. A short or empty answer gives a pair
    // of UINT32_MAX, which no expected count equals, instead of a read past the end.
    if (off + 8 > answer.size())
        return {UINT32_MAX, UINT32_MAX};
    return {load_be32(answer.data() + off), load_be32(answer.data() + off + 4)};
}

std::optional<Bytes> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> store_names(const TempStore &store)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(store.dir()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

uint32_t max_size_of(uint16_t file_type)
{
    // A file type without a row gives 0.
    const plog_file_info_t *row = plog_get_filename(file_type);
    return row != nullptr ? row->max_size : 0;
}

} // namespace plog::test
