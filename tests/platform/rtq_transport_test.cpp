/*
 * Drives the rtq transport through its public calls over Unix datagram sockets, checking results,
 * error codes and the socket files on disk. The Transport fixture points the transport at a fresh
 * directory through environment variables, which must be set before the first bind. In the usual
 * exchange a client sends with a descriptor to get a token, the daemon receives the request and
 * replies to it, and the client receives with answer_to(token). Frames built by frame_bytes and
 * written by send_raw go around rtq_send, to reach states it would refuse to produce. Descriptors
 * are dropped after use, and the fixture unbinds the handles still recorded at the end.
 */
#include "platform/host/rtq_frame.h"
#include "plog_platform.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

namespace fs = std::filesystem;

// One parameter block serves the rtq_bind calls in these tests; what varies between them is the
// kind, the sap, the name and the environment.
const uint32_t kBindParams[6] = {1, 0, 1024, 0, 0, 15};
// An address is a node and a sap, and it maps to a socket file named by the node in eight hex
// digits and the sap in decimal: this one is the file fe000000.1016 in the socket directory.
const rtq_addr_t kDaemon = {0xFE000000, 1016};
// This address lies on another node than the default one, so it exists only while a handle is
// bound with RTQ_NODE set to fe000001. Otherwise a send to it fails, which the descriptor leak
// test relies on.
const rtq_addr_t kSupervisor = {0xFE000001, 0};

/* A fresh socket directory per test, so tests run in parallel; receives give
   up after a few seconds so that a fault fails the test instead of hanging. */
class Transport : public ::testing::Test
{
  protected:
    // The socket directory itself is not created here: the first bind does that, and one test
    // checks the mode it gets. Tests that need files in place before the first bind make the
    // directory themselves.
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/plog-rtq-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        dir_ = root_ + "/rtq";
        setenv("RTQ_SOCKET_DIR", dir_.c_str(), 1);
        setenv("RTQ_RECV_TIMEOUT_MS", "5000", 1);
        // A value inherited from the caller's environment would move the binds to another node,
        // and sends to kDaemon would then find no socket file.
        unsetenv("RTQ_NODE");
    }
    // Runs also when an assertion ended the test early. The handles are unbound before the
    // directory goes, so that each unbind still finds its socket file.
    void TearDown() override
    {
        for (int h : handles_)
            rtq_unbind(h, 0);
        unsetenv("RTQ_SOCKET_DIR");
        unsetenv("RTQ_RECV_TIMEOUT_MS");
        unsetenv("RTQ_NODE");
        // The overload with an error code reports a failed removal there instead of throwing out
        // of the tear-down.
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    /* Binds and remembers the handle for the tear-down. */
    int bind(int sap, int kind = 2, const char *name = "Plog ClI")
    {
        // A failed bind is returned but not recorded. Tests that expect a failure, or that manage
        // a handle's life themselves, call rtq_bind directly.
        const int h = rtq_bind(kind, sap, kBindParams, name);
        if (h >= 0)
            handles_.push_back(h);
        return h;
    }
    // For tests that end a handle before the tear-down. The handle must also leave handles_,
    // because its number can be given to a later bind, and the tear-down would then unbind that
    // number twice.
    void unbind(int h)
    {
        EXPECT_EQ(rtq_unbind(h, 0), 0);
        handles_.erase(std::remove(handles_.begin(), handles_.end(), h), handles_.end());
    }

    std::string sock(const std::string &name) const { return dir_ + "/" + name; }

    std::string root_;
    std::string dir_;
    std::vector<int> handles_;
};

bool is_socket(const std::string &path)
{
    // lstat looks at the name itself, so a symbolic link that points to a socket does not count as
    // one.
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Fills n bytes so that misplaced data shows. With seed 3, byte 0 is 3, byte 1 is 10 and byte 256
// is 3 + 1792 + 1, which is 4 modulo 256. Without the i >> 8 term the pattern would repeat after
// 256 bytes, and two swapped blocks of that size would compare equal.
std::vector<uint8_t> pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return v;
}

// Copies the payload out, so the result stays usable after the descriptor is dropped. A descriptor
// without a payload gives an empty vector.
std::vector<uint8_t> payload_of(const rtq_desc_t &m)
{
    const auto *p = static_cast<const uint8_t *>(rtq_payload_get(&m));
    return p == nullptr ? std::vector<uint8_t>{}
                        : std::vector<uint8_t>(p, p + rtq_payload_len_get(&m));
}

// The option words that later tests set are all zero here: word 2 is 2 and word 3 a token to wait
// for one answer, word 4 takes the peek and no-wait flags, and word 5 a short wait. Left zero, the
// receive accepts whichever message is first and waits up to RTQ_RECV_TIMEOUT_MS.
const uint32_t kPlainRecv[10] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0};

/* Receive options that wait for the answer to one request. */
std::vector<uint32_t> answer_to(uint32_t token)
{
    // The caller has to keep the vector in a variable while rtq_recv reads it through data(). A
    // token of 0 is refused by the receive, as the argument test checks.
    return {1, 0, 2, token, 0, 0, 0, 0, 0, 0};
}

/* Sends raw bytes to a socket file from an unnamed socket. */
void send_raw(const std::string &path, const std::vector<uint8_t> &bytes)
{
    // The socket is not bound, so the receiver sees no return address. A request sent this way can
    // be received but not answered.
    const int s = socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // The structure starts zeroed and the copy leaves the last byte alone, so the path stays
    // terminated by a NUL even when it is cut.
    std::strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
    EXPECT_EQ(
        sendto(s, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&sa), sizeof sa),
        static_cast<ssize_t>(bytes.size()));
    close(s);
}

/* Leaves a socket file behind with nobody bound to it, as a crashed process does. */
void make_stale_socket(const std::string &path)
{
    const int s = socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa), 0);
    // Closing a bound Unix socket does not remove its file. Afterwards a send to the path is
    // refused with ECONNREFUSED, which tells a stale file from a missing one.
    close(s);
    ASSERT_TRUE(is_socket(path));
}

// Builds a frame whose header may lie about its payload: claimed_len goes into the header,
// actual_len is the number of 0x5A bytes that follow. Equal values make a well-formed length,
// while 100 and 10 make a frame that claims 90 bytes it does not carry.
std::vector<uint8_t> frame_bytes(uint16_t flags, uint32_t opcode, uint32_t token,
                                 uint32_t claimed_len, size_t actual_len)
{
    std::vector<uint8_t> b(rtq::kFrameHeader + actual_len, 0x5A);
    rtq::frame_encode(b.data(), rtq::Frame{flags, opcode, token, claimed_len});
    return b;
}

TEST_F(Transport, RequestIsAnsweredByToken)
{
    const int daemon = bind(1016);
    ASSERT_GE(daemon, 0);
    EXPECT_TRUE(is_socket(sock("fe000000.1016")));
    // The directory did not exist before the bind, so this is the mode the transport gave it: full
    // access for the owner and none for group or others.
    EXPECT_EQ(fs::status(dir_).permissions() & fs::perms::all, fs::perms::owner_all);
    const int cli = bind(-1, 4, "plog CLI");
    ASSERT_GE(cli, 0);
    ASSERT_NE(cli, daemon);

    // The answer comes from a second thread, so the client can already be blocked in its receive
    // when the reply arrives. An ASSERT in here leaves the lambda, not the test.
    std::thread responder([daemon] {
        rtq_desc_t req;
        ASSERT_EQ(rtq_recv(daemon, &req, kPlainRecv), 0);
        EXPECT_EQ(rtq_opc_get(&req), 1152u);
        EXPECT_EQ(payload_of(req), (std::vector<uint8_t>{0, 0, 0, 80}));
        const uint8_t answer[] = {9, 8, 7};
        EXPECT_EQ(rtq_reply(daemon, &req, 1152, answer, sizeof answer), 0);
        EXPECT_EQ(rtq_drop(daemon, &req), 0);
    });

    const uint8_t ask[] = {0, 0, 0, 80};
    rtq_desc_t sent;
    // Passing a descriptor makes this a request: the send fills it with the token that the answer
    // will carry. With a null pointer in its place the message is sent without expecting an
    // answer.
    ASSERT_EQ(rtq_send(cli, &kDaemon, 1152, ask, sizeof ask, &sent, 0, nullptr), 0);
    const uint32_t token = rtq_rr_token_get(&sent);
    EXPECT_NE(token, 0u);
    rtq_desc_t answer;
    const auto opts = answer_to(token);
    ASSERT_EQ(rtq_recv(cli, &answer, opts.data()), 0);
    // The responder is joined before the checks that could end the test, because destroying a
    // thread that is still joinable terminates the program.
    responder.join();
    EXPECT_EQ(rtq_opc_get(&answer), 1152u);
    EXPECT_EQ(rtq_rr_token_get(&answer), token);
    EXPECT_EQ(payload_of(answer), (std::vector<uint8_t>{9, 8, 7}));
    EXPECT_EQ(rtq_drop(cli, &answer), 0);
    // The sender's descriptor is separate from the one holding the answer, so it needs a drop of
    // its own.
    EXPECT_EQ(rtq_drop(cli, &sent), 0);

    // Unbinding removes the socket files.
    unbind(cli);
    unbind(daemon);
    EXPECT_FALSE(fs::exists(sock("fe000000.1016")));
    EXPECT_TRUE(fs::is_empty(dir_));
}

/* The names in the socket directory. */
std::vector<std::string> socket_names(const std::string &dir)
{
    // Directory iteration has no defined order; sorting lets callers compare the list directly.
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(Transport, EphemeralAddressesAreDistinctAndAnswerable)
{
    const int a = bind(-1);
    ASSERT_GE(a, 0);
    // A bind returns a handle but not the address chosen for it. Listing the directory before and
    // after the second bind shows which new file, and so which address, belongs to b.
    const auto before = socket_names(dir_);
    ASSERT_EQ(before.size(), 1u);
    const int b = bind(-1);
    ASSERT_GE(b, 0);
    auto names = socket_names(dir_);
    ASSERT_EQ(names.size(), 2u);
    names.erase(std::find(names.begin(), names.end(), before[0]));
    const std::string name_b = names[0];
    for (const auto &n : {before[0], name_b}) {
        EXPECT_EQ(n.rfind("fe000000.", 0), 0u) << n;
        // The prefix fe000000. is nine characters long, so the rest is the sap in decimal. Chosen
        // saps start at 0x80000000, which keeps them clear of fixed ones such as 1016.
        EXPECT_GE(std::stoull(n.substr(9)), 0x80000000ull) << n;
    }

    // b, found by its ephemeral address, answers a request of a.
    const rtq_addr_t addr_b = {0xFE000000, static_cast<uint32_t>(std::stoul(name_b.substr(9)))};
    rtq_desc_t sent;
    ASSERT_EQ(rtq_send(a, &addr_b, 1, nullptr, 0, &sent, 0, nullptr), 0);
    rtq_desc_t req;
    ASSERT_EQ(rtq_recv(b, &req, kPlainRecv), 0);
    // An empty message is valid: it has no payload pointer and a length of zero, yet it can be
    // answered like any other request.
    EXPECT_EQ(rtq_payload_get(&req), nullptr);
    EXPECT_EQ(rtq_payload_len_get(&req), 0u);
    EXPECT_EQ(rtq_reply(b, &req, 2, "ok", 2), 0);
    rtq_drop(b, &req);
    rtq_desc_t ans;
    const auto opts = answer_to(rtq_rr_token_get(&sent));
    ASSERT_EQ(rtq_recv(a, &ans, opts.data()), 0);
    EXPECT_EQ(rtq_opc_get(&ans), 2u);
    EXPECT_EQ(payload_of(ans), (std::vector<uint8_t>{'o', 'k'}));
    rtq_drop(a, &ans);
    rtq_drop(a, &sent);
}

TEST_F(Transport, AnswerForAnotherRequestWaitsForItsReceive)
{
    const int daemon = bind(1016);
    const int cli = bind(-1);
    ASSERT_GE(daemon, 0);
    ASSERT_GE(cli, 0);

    rtq_desc_t sent_a, sent_b;
    // Two requests are outstanding on one handle, so only the tokens can tell their answers apart.
    ASSERT_EQ(rtq_send(cli, &kDaemon, 1153, "A", 1, &sent_a, 0, nullptr), 0);
    ASSERT_EQ(rtq_send(cli, &kDaemon, 1153, "B", 1, &sent_b, 0, nullptr), 0);
    const uint32_t ta = rtq_rr_token_get(&sent_a);
    const uint32_t tb = rtq_rr_token_get(&sent_b);
    ASSERT_NE(ta, tb);

    rtq_desc_t req_a, req_b;
    ASSERT_EQ(rtq_recv(daemon, &req_a, kPlainRecv), 0);
    ASSERT_EQ(rtq_recv(daemon, &req_b, kPlainRecv), 0);
    EXPECT_EQ(payload_of(req_a), std::vector<uint8_t>{'A'});
    // Answer B first, then A, then send a plain message.
    ASSERT_EQ(rtq_reply(daemon, &req_b, 1153, "b", 1), 0);
    ASSERT_EQ(rtq_reply(daemon, &req_a, 1153, "a", 1), 0);
    rtq_drop(daemon, &req_a);
    rtq_drop(daemon, &req_b);

    rtq_desc_t m;
    const auto want_a = answer_to(ta);
    // The answer to B is ahead in the socket's queue. The receive for A has to read past it and
    // keep it, since a datagram taken from the socket cannot be put back.
    ASSERT_EQ(rtq_recv(cli, &m, want_a.data()), 0);
    EXPECT_EQ(payload_of(m), std::vector<uint8_t>{'a'});
    rtq_drop(cli, &m);
    // B's answer was kept; a plain receive takes the oldest kept one.
    ASSERT_EQ(rtq_recv(cli, &m, kPlainRecv), 0);
    EXPECT_EQ(payload_of(m), std::vector<uint8_t>{'b'});
    EXPECT_EQ(rtq_rr_token_get(&m), tb);
    rtq_drop(cli, &m);
    rtq_drop(cli, &sent_a);
    rtq_drop(cli, &sent_b);
}

TEST_F(Transport, TwoThreadsWaitingOnOneHandleEachGetTheirAnswer)
{
    const int daemon = bind(1016);
    const int cli = bind(-1);
    ASSERT_GE(daemon, 0);
    ASSERT_GE(cli, 0);
    rtq_desc_t sent[2];
    uint32_t tokens[2];
    // Both requests are sent and their tokens stored before a waiter starts, so the threads read
    // the array without a lock.
    for (int i = 0; i < 2; ++i) {
        const uint8_t b = static_cast<uint8_t>('0' + i);
        ASSERT_EQ(rtq_send(cli, &kDaemon, 1152, &b, 1, &sent[i], 0, nullptr), 0);
        tokens[i] = rtq_rr_token_get(&sent[i]);
    }
    std::vector<uint8_t> got[2];
    std::thread waiters[2];
    for (int i = 0; i < 2; ++i) {
        waiters[i] = std::thread([&, i] {
            rtq_desc_t m;
            const auto opts = answer_to(tokens[i]);
            if (rtq_recv(cli, &m, opts.data()) == 0) {
                // Each thread writes its own element, and the main thread reads both after the
                // joins, so no lock is needed.
                got[i] = payload_of(m);
                rtq_drop(cli, &m);
            }
        });
    }
    // Gives both threads time to block in the receive, which is the interesting case. The expected
    // result is the same if one of them starts later.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    rtq_desc_t req[2];
    for (auto &r : req)
        ASSERT_EQ(rtq_recv(daemon, &r, kPlainRecv), 0);
    // Answers in reverse order: the first waiter to read the socket gets the
    // other's answer and must hand it over.
    for (int i = 1; i >= 0; --i) {
        const std::vector<uint8_t> echo = payload_of(req[i]);
        ASSERT_EQ(rtq_reply(daemon, &req[i], 1152, echo.data(), 1), 0);
        rtq_drop(daemon, &req[i]);
    }
    for (auto &w : waiters)
        w.join();
    EXPECT_EQ(got[0], std::vector<uint8_t>{'0'});
    EXPECT_EQ(got[1], std::vector<uint8_t>{'1'});
}

TEST_F(Transport, SendToUnboundAddressFailsAtOnce)
{
    const int cli = bind(-1);
    ASSERT_GE(cli, 0);
    make_stale_socket(sock("fe000000.0"));
    struct Case {
        rtq_addr_t dest;
        int err;
    };
    // The two failures differ in what is on disk: no file for the daemon's address gives ENOENT, a
    // file that nobody is bound to gives ECONNREFUSED.
    const Case cases[] = {{kDaemon, ENOENT}, {{0xFE000000, 0}, ECONNREFUSED}};
    for (const Case &c : cases) {
        rtq_desc_t sent;
        // Starts from junk, so that the checks below do not depend on memory that was zero by
        // luck: after the failed send the descriptor has token 0 and can be dropped.
        std::memset(&sent, 0xAB, sizeof sent);
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(rtq_send(cli, &c.dest, 1166, "x", 1, &sent, 0, nullptr), -1);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
        // The error is reported twice, per handle and in errno, and both must agree.
        EXPECT_EQ(rtq_errno_get(cli), c.err);
        EXPECT_EQ(errno, c.err);
        EXPECT_EQ(rtq_rr_token_get(&sent), 0u);
        EXPECT_EQ(rtq_drop(cli, &sent), 0);
    }
}

TEST_F(Transport, BindTakesOverStaleSocketButNotALiveOne)
{
    // The directory has to be made by hand, because the stale file must be in place before the
    // first bind runs.
    ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
    make_stale_socket(sock("fe000000.1016"));
    const int daemon = bind(1016);
    ASSERT_GE(daemon, 0);

    // Called directly because it must fail. A failed bind leaves no handle to ask, so its error is
    // read with handle -1.
    EXPECT_EQ(rtq_bind(2, 1016, kBindParams, "second"), -1);
    EXPECT_EQ(rtq_errno_get(-1), EADDRINUSE);
    EXPECT_EQ(errno, EADDRINUSE);
    EXPECT_TRUE(is_socket(sock("fe000000.1016"))) << "the live socket was removed";

    // The first one still works.
    const int cli = bind(-1);
    ASSERT_GE(cli, 0);
    ASSERT_EQ(rtq_send(cli, &kDaemon, 1151, "t", 1, nullptr, 0, nullptr), 0);
    rtq_desc_t m;
    ASSERT_EQ(rtq_recv(daemon, &m, kPlainRecv), 0);
    EXPECT_EQ(rtq_opc_get(&m), 1151u);
    rtq_drop(daemon, &m);
}

/* A daemon that runs as a user of its own reaches a process of another user
   (root's sockets are not exempt): every bound socket may be sent to. Run
   as root, which can take another user for the sender. */
TEST_F(Transport, ABoundSocketTakesMessagesFromAnotherUser)
{
    // Changing to another user needs root, so without it the test is skipped rather than failed.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to send as another user";
    // mkdtemp makes the directory accessible to its owner alone. Search permission for others is
    // needed, or the child could not reach any path below it.
    ASSERT_EQ(chmod(root_.c_str(), 0711), 0);
    ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
    // The mode is set by chmod because mkdir's mode is cut by the umask. World-writable lets the
    // child create its own socket file; the sticky bit stops it from removing files of other
    // users.
    ASSERT_EQ(chmod(dir_.c_str(), 01777), 0); /* as tmpfiles.d makes it */
    const int receiver = bind(2000);
    ASSERT_GE(receiver, 0);
    struct stat st;
    ASSERT_EQ(lstat(sock("fe000000.2000").c_str(), &st), 0);
    // On Linux, sending to a Unix socket needs write permission on its file, so the file must be
    // writable for everyone whatever the umask.
    EXPECT_EQ(st.st_mode & 0777, 0666u);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is changed first: once the user is no longer root, the process may not change
        // its group.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        const int h = rtq_bind(2, -1, kBindParams, "other user");
        const rtq_addr_t to = {0xFE000000, 2000};
        // _exit leaves without running the parent's exit handlers or flushing its copied buffers.
        // The child's socket file stays behind and goes with the directory in the tear-down.
        _exit(h >= 0 && rtq_send(h, &to, 1151, "u", 1, nullptr, 0, nullptr) == 0 ? 0 : 1);
    }
    int status = -1;
    // The child is gone before the receive starts. Its message is already queued at the receiver
    // and outlives the sender.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    rtq_desc_t m;
    ASSERT_EQ(rtq_recv(receiver, &m, kPlainRecv), 0);
    EXPECT_EQ(payload_of(m), (std::vector<uint8_t>{'u'}));
    rtq_drop(receiver, &m);
}

/* Runs body in a child under uid (and the same gid); the child's exit
   status, 2 when it could not change user. */
template <typename Body> pid_t fork_as(uid_t uid, Body body)
{
    // A failed fork returns -1 to the caller, which has to check for it. In the child, control
    // does not come back from here: it ends with the body's result.
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(uid) != 0 || setuid(uid) != 0)
            _exit(2);
        _exit(body());
    }
    return child;
}

int exit_status(pid_t child)
{
    // A failed wait and a death by signal both give -1, so neither can be mistaken for an exit
    // status of 0.
    int status = -1;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

/* Every bound socket takes datagrams from any user, so a requester takes an
   answer, or any message that is not a request, only from root, its own
   user, or the owner of the socket file its request went to: another
   user's forged answer and forged plain message, here queued ahead of the
   real answer, are passed over, also by a receive that takes any message
   (as the statistics command's does). */
TEST_F(Transport, AnAnswerIsTakenOnlyFromASenderTrustedWithIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to answer and forge as other users";
    constexpr uid_t kDaemonUser = 65534;
    constexpr uid_t kForger = 65533;
    ASSERT_EQ(chmod(root_.c_str(), 0711), 0);
    ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
    ASSERT_EQ(chmod(dir_.c_str(), 01777), 0);
    const int cli = bind(-1);
    ASSERT_GE(cli, 0);
    // The client's socket is the only file so far, so its name can be read from the directory. The
    // forger needs the path because it writes to the socket directly.
    const std::vector<std::string> names = socket_names(dir_);
    ASSERT_EQ(names.size(), 1u);
    const std::string cli_path = sock(names[0]);

    // Two pipes fix the order of events. The daemon writes to ready once it is bound, and it
    // replies only after reading from go, which the test writes when the forged datagrams are
    // queued.
    int ready[2];
    int go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t daemon = fork_as(kDaemonUser, [&] {
        // Closing the unused ends matters: when the test process dies, the read on go returns 0
        // and the daemon exits with 1 instead of waiting for ever.
        close(ready[0]);
        close(go[1]);
        const int h = rtq_bind(2, 2001, kBindParams, "daemon");
        char b = 1;
        if (h < 0 || write(ready[1], &b, 1) != 1)
            return 1;
        rtq_desc_t req;
        if (rtq_recv(h, &req, kPlainRecv) != 0 || read(go[0], &b, 1) != 1)
            return 1;
        return rtq_reply(h, &req, 1152, "real", 4) == 0 ? 0 : 1;
    });
    ASSERT_GE(daemon, 0);
    // With the parent's copy of the write end closed, a daemon that fails to start makes the read
    // below return 0, and the assertion fails instead of hanging.
    close(ready[1]);
    close(go[0]);
    char b = 0;
    ASSERT_EQ(read(ready[0], &b, 1), 1);
    struct stat st;
    ASSERT_EQ(lstat(sock("fe000000.2001").c_str(), &st), 0);
    // The owner of the socket file is what entitles the daemon's answer to be accepted, as the
    // daemon is neither root nor the client's user. Without this ownership the test would prove
    // nothing.
    ASSERT_EQ(st.st_uid, kDaemonUser);

    rtq_desc_t sent;
    const rtq_addr_t to = {0xFE000000, 2001};
    ASSERT_EQ(rtq_send(cli, &to, 1152, "ask", 3, &sent, 0, nullptr), 0);
    const uint32_t token = rtq_rr_token_get(&sent);
    // The first forgery is the harder one to reject: it is a reply with the right opcode and the
    // right token. The second is a plain message with token 0. Both have lengths that match, so
    // the frame format gives no reason to discard them.
    const std::vector<uint8_t> forged[] = {frame_bytes(rtq::kFrameReply, 1152, token, 6, 6),
                                           frame_bytes(0, 1152, 0, 6, 6)};
    const pid_t forger = fork_as(kForger, [&] {
        const int s = socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un sa{};
        sa.sun_family = AF_UNIX;
        std::strncpy(sa.sun_path, cli_path.c_str(), sizeof sa.sun_path - 1);
        for (const std::vector<uint8_t> &f : forged)
            if (sendto(s, f.data(), f.size(), 0, reinterpret_cast<sockaddr *>(&sa), sizeof sa) !=
                static_cast<ssize_t>(f.size()))
                return 1;
        return 0;
    });
    // Waiting for the forger's exit ensures that both forgeries stand in the queue before the
    // daemon is told to answer.
    ASSERT_EQ(exit_status(forger), 0) << "the forged datagrams were not sent";
    ASSERT_EQ(write(go[1], &b, 1), 1);

    rtq_desc_t answer;
    // A receive without a token takes any message, so nothing but the sender's identity can keep
    // the forgeries out.
    ASSERT_EQ(rtq_recv(cli, &answer, kPlainRecv), 0);
    EXPECT_EQ(rtq_rr_token_get(&answer), token);
    EXPECT_EQ(payload_of(answer), (std::vector<uint8_t>{'r', 'e', 'a', 'l'}));
    EXPECT_EQ(rtq_drop(cli, &answer), 0);
    EXPECT_EQ(exit_status(daemon), 0);
    close(ready[0]);
    close(go[1]);
    // Passed over, not set aside for a later receive.
    const uint32_t nowait[10] = {1, 0, 0, 0, RTQ_RECV_NOWAIT, 0, 0, 0, 0, 0};
    EXPECT_EQ(rtq_recv(cli, &answer, nowait), -1);
    EXPECT_EQ(rtq_errno_get(cli), EAGAIN);
    rtq_drop(cli, &sent);
}

/* A socket bound at path, as a service manager hands it over. */
int bound_socket(const std::string &path, int type = SOCK_DGRAM)
{
    // Returns the descriptor, or -1 with nothing left open. The type can be chosen so that a
    // stream socket can be offered where a datagram one is needed.
    const int s = socket(AF_UNIX, type, 0);
    if (s < 0)
        return -1;
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
    if (::bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        close(s);
        return -1;
    }
    return s;
}

bool fd_open(int fd)
{
    // Reading the descriptor flags has no side effect and fails with EBADF once the descriptor is
    // closed.
    return fcntl(fd, F_GETFD) >= 0;
}

TEST_F(Transport, AdoptedSocketServesItsAddressAndKeepsItsFile)
{
    ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
    const int s = bound_socket(sock("fe000000.1016"));
    ASSERT_GE(s, 0);
    // What was queued before the handle existed is read through it.
    const int cli = bind(-1);
    ASSERT_GE(cli, 0);
    // The file is bound but no rtq handle serves it yet. The send succeeds all the same, because
    // the kernel queues the datagram at the socket.
    ASSERT_EQ(rtq_send(cli, &kDaemon, 1151, "early", 5, nullptr, 0, nullptr), 0);

    const int daemon = rtq_bind_fd(s, "plogd");
    ASSERT_GE(daemon, 0);
    // The socket was created without the close-on-exec flag, so the flag seen here was set by the
    // adoption.
    EXPECT_NE(fcntl(s, F_GETFD) & FD_CLOEXEC, 0);
    rtq_desc_t m;
    ASSERT_EQ(rtq_recv(daemon, &m, kPlainRecv), 0);
    EXPECT_EQ(rtq_opc_get(&m), 1151u);
    EXPECT_EQ(payload_of(m), (std::vector<uint8_t>{'e', 'a', 'r', 'l', 'y'}));
    rtq_drop(daemon, &m);

    // Requests are answered as on a handle of rtq_bind.
    rtq_desc_t sent, req, ans;
    ASSERT_EQ(rtq_send(cli, &kDaemon, 1152, "q", 1, &sent, 0, nullptr), 0);
    ASSERT_EQ(rtq_recv(daemon, &req, kPlainRecv), 0);
    ASSERT_EQ(rtq_reply(daemon, &req, 1152, "a", 1), 0);
    const auto opts = answer_to(rtq_rr_token_get(&sent));
    ASSERT_EQ(rtq_recv(cli, &ans, opts.data()), 0);
    EXPECT_EQ(payload_of(ans), std::vector<uint8_t>{'a'});
    rtq_drop(daemon, &req);
    rtq_drop(cli, &ans);
    rtq_drop(cli, &sent);

    // The handle closes the descriptor; the file is its creator's.
    ASSERT_EQ(rtq_unbind(daemon, 0), 0);
    EXPECT_FALSE(fd_open(s));
    EXPECT_TRUE(is_socket(sock("fe000000.1016")));
}

TEST_F(Transport, AdoptingWhatIsNotABoundDatagramSocketFails)
{
    ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const int stream = bound_socket(sock("stream"), SOCK_STREAM);
    const int unbound = socket(AF_UNIX, SOCK_DGRAM, 0);
    const int inet = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(stream, 0);
    ASSERT_GE(unbound, 0);
    ASSERT_GE(inet, 0);
    struct Case {
        int fd;
        int err;
    };
    // Each case fails a different condition: not a descriptor, not a socket, the right family with
    // the wrong type, the right type with the wrong family, and a Unix datagram socket that has no
    // address to serve.
    const Case cases[] = {{-1, EBADF},
                          {pipe_fds[0], ENOTSOCK},
                          {stream, EPROTOTYPE},
                          {inet, EPROTOTYPE},
                          {unbound, EINVAL}};
    for (const Case &c : cases) {
        EXPECT_EQ(rtq_bind_fd(c.fd, "x"), -1) << c.fd;
        EXPECT_EQ(rtq_errno_get(-1), c.err) << c.fd;
        if (c.fd >= 0) {
            // Ownership passes only on success. After a refusal the descriptor must still be open,
            // and the test closes it.
            EXPECT_TRUE(fd_open(c.fd)) << "a refused descriptor stays the caller's";
            close(c.fd);
        }
    }
    close(pipe_fds[1]);
}

TEST_F(Transport, SymbolicLinksAreNotFollowed)
{
    const int target = bind(7);
    const int cli = bind(-1);
    ASSERT_GE(target, 0);
    ASSERT_GE(cli, 0);
    // The link leads to a live socket, so following it would make the send succeed and the message
    // would land at sap 7. ELOOP shows that the link itself was noticed.
    fs::create_symlink(sock("fe000000.7"), sock("fe000000.1016"));
    EXPECT_EQ(rtq_bind(2, 1016, kBindParams, "x"), -1);
    EXPECT_EQ(rtq_errno_get(-1), ELOOP);
    EXPECT_EQ(rtq_send(cli, &kDaemon, 1151, "t", 1, nullptr, 0, nullptr), -1);
    EXPECT_EQ(rtq_errno_get(cli), ELOOP);
    EXPECT_TRUE(fs::is_symlink(sock("fe000000.1016")));

    // Neither is a plain file taken for a stale socket.
    fs::remove(sock("fe000000.1016"));
    {
        // The unnamed stream is destroyed at the end of this statement, so the file is written and
        // closed before the bind looks at it.
        std::ofstream(sock("fe000000.1016")) << "x";
    }
    EXPECT_EQ(rtq_bind(2, 1016, kBindParams, "x"), -1);
    EXPECT_EQ(rtq_errno_get(-1), EEXIST);
    EXPECT_TRUE(fs::is_regular_file(sock("fe000000.1016")));
}

TEST_F(Transport, LargeMessagesArriveWholeAndExact)
{
    const int daemon = bind(1016);
    const int cli = bind(-1);
    ASSERT_GE(daemon, 0);
    ASSERT_GE(cli, 0);

    // A 24-byte header and a 16,384-byte entry, sent as two pieces.
    const auto head = pattern(24, 1);
    const auto entry = pattern(16384, 3);
    // The pieces are sent in array order as one datagram. The receiver sees a single payload of 24
    // + 16384 = 16408 bytes and no trace of the seam.
    const rtq_piece_t pieces[2] = {{head.data(), 24}, {entry.data(), 16384}};
    rtq_send_opts_t opts{};
    opts.flags = 1;
    opts.pieces = pieces;
    opts.npieces = 2;
    opts.gather = 1;
    ASSERT_EQ(rtq_send(cli, &kDaemon, 1166, nullptr, 0, nullptr, 0, &opts), 0);
    rtq_desc_t m;
    ASSERT_EQ(rtq_recv(daemon, &m, kPlainRecv), 0);
    std::vector<uint8_t> joined = head;
    joined.insert(joined.end(), entry.begin(), entry.end());
    EXPECT_EQ(rtq_payload_len_get(&m), 16408u);
    // Comparing inside EXPECT_TRUE keeps a failure from printing thousands of bytes; the length is
    // checked on its own line.
    EXPECT_TRUE(payload_of(m) == joined);
    rtq_drop(daemon, &m);

    // The statistics answer: 2614 64-bit counters.
    const auto stats = pattern(2614 * 8, 5);
    rtq_desc_t sent;
    ASSERT_EQ(rtq_send(cli, &kDaemon, 1152, "\0\0\0\0", 4, &sent, 0, nullptr), 0);
    rtq_desc_t req;
    ASSERT_EQ(rtq_recv(daemon, &req, kPlainRecv), 0);
    ASSERT_EQ(rtq_reply(daemon, &req, 1152, stats.data(), static_cast<uint32_t>(stats.size())), 0);
    rtq_drop(daemon, &req);
    const auto want = answer_to(rtq_rr_token_get(&sent));
    ASSERT_EQ(rtq_recv(cli, &m, want.data()), 0);
    EXPECT_EQ(rtq_payload_len_get(&m), 20912u);
    EXPECT_TRUE(payload_of(m) == stats);
    rtq_drop(cli, &m);
    rtq_drop(cli, &sent);

    // The largest message passes whole; one byte more is refused before
    // anything is sent.
    const auto biggest = pattern(rtq::kMaxPayload, 11);
    // The send and the receive run one after the other on one thread, so even a message of the
    // maximum size has to fit into the receiver's queue.
    ASSERT_EQ(rtq_send(cli, &kDaemon, 1, biggest.data(), rtq::kMaxPayload, nullptr, 0, nullptr), 0);
    ASSERT_EQ(rtq_recv(daemon, &m, kPlainRecv), 0);
    EXPECT_TRUE(payload_of(m) == biggest);
    rtq_drop(daemon, &m);
    std::vector<uint8_t> huge(rtq::kMaxPayload + 1);
    EXPECT_EQ(rtq_send(cli, &kDaemon, 1, huge.data(), static_cast<uint32_t>(huge.size()), nullptr,
                       0, nullptr),
              -1);
    EXPECT_EQ(rtq_errno_get(cli), EMSGSIZE);
}

TEST_F(Transport, MalformedDatagramsAreDiscarded)
{
    const int daemon = bind(1016);
    ASSERT_GE(daemon, 0);
    const std::string path = sock("fe000000.1016");
    // The first three entries are shorter than a header and the next three have a wrong length.
    // The order matters, because the timeout check below picks entries by index.
    std::vector<std::vector<uint8_t>> junk = {
        {},
        {0x72, 0x74, 0x71},
        std::vector<uint8_t>(rtq::kFrameHeader - 1, 0),
        frame_bytes(0, 1, 0, 100, 10),               // claims more than it carries
        frame_bytes(0, 1, 0, 5, 10),                 // carries more than it claims
        frame_bytes(0, 1, 0, 0xFFFFFFFF, 0),         // absurd length
        frame_bytes(rtq::kFrameReply, 1, 0, 0, 0),   // answer without token
        frame_bytes(rtq::kFrameRequest, 1, 0, 0, 0), // request without token
        frame_bytes(0, 1, 77, 0, 0),                 // token without a flag
        frame_bytes(rtq::kFrameRequest | rtq::kFrameReply, 1, 5, 0, 0),
        frame_bytes(0x80, 1, 0, 0, 0), // unknown flag
    };
    auto bad_magic = frame_bytes(0, 1, 0, 0, 0);
    // Starts from a valid frame and flips a single bit of the first byte, so that nothing else can
    // be the reason for the discard.
    bad_magic[0] ^= 1;
    junk.push_back(bad_magic);
    auto bad_version = frame_bytes(0, 1, 0, 0, 0);
    bad_version[5] = 2;
    junk.push_back(bad_version);
    // Longer than any message may be.
    junk.push_back(frame_bytes(0, 1, 0, rtq::kMaxPayload + 1, rtq::kMaxPayload + 1));
    // Only junk: the receive times out rather than returning any of it.
    setenv("RTQ_RECV_TIMEOUT_MS", "200", 1);
    // Indexes 3, 4 and 5 are the three frames whose claimed length differs from what they carry.
    // Three are few enough to be queued without a reader.
    for (size_t i = 0; i < 3; ++i)
        send_raw(path, junk[i + 3]);
    rtq_desc_t m;
    std::memset(&m, 0, sizeof m);
    EXPECT_EQ(rtq_recv(daemon, &m, kPlainRecv), -1);
    EXPECT_EQ(rtq_errno_get(daemon), ETIMEDOUT);
    EXPECT_EQ(rtq_payload_get(&m), nullptr);
    setenv("RTQ_RECV_TIMEOUT_MS", "5000", 1);

    // A good datagram behind all the junk still arrives. The sender runs on
    // its own thread: a receiver's queue holds only a few datagrams, and a
    // send to a full queue waits for the receiver.
    std::thread sender([&] {
        for (const auto &j : junk)
            send_raw(path, j);
        send_raw(path, frame_bytes(0, 1151, 0, 3, 3));
    });
    // The result is kept and the thread joined before the assertion: leaving the test with the
    // sender still joinable would terminate the program.
    const int rc = rtq_recv(daemon, &m, kPlainRecv);
    sender.join();
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(rtq_opc_get(&m), 1151u);
    EXPECT_EQ(payload_of(m), (std::vector<uint8_t>{0x5A, 0x5A, 0x5A}));
    rtq_drop(daemon, &m);

    // A request from an unnamed socket cannot be answered.
    send_raw(path, frame_bytes(rtq::kFrameRequest, 1152, 9, 0, 0));
    ASSERT_EQ(rtq_recv(daemon, &m, kPlainRecv), 0);
    // The request is delivered with its token as usual. The reply is where it fails, because the
    // unnamed sender left no address to answer to.
    EXPECT_EQ(rtq_rr_token_get(&m), 9u);
    EXPECT_EQ(rtq_reply(daemon, &m, 1152, nullptr, 0), -1);
    EXPECT_EQ(rtq_errno_get(daemon), EDESTADDRREQ);
    rtq_drop(daemon, &m);
}

TEST_F(Transport, DropIsHarmlessOnEveryDescriptor)
{
    const int daemon = bind(1016);
    const int cli = bind(-1);
    ASSERT_GE(daemon, 0);
    ASSERT_GE(cli, 0);
    rtq_desc_t sent;
    ASSERT_EQ(rtq_send(cli, &kDaemon, 1152, "abc", 3, &sent, 0, nullptr), 0);
    rtq_desc_t m;
    ASSERT_EQ(rtq_recv(daemon, &m, kPlainRecv), 0);
    // A plain structure copy: it names the same message but does not share its life, so dropping m
    // clears m and leaves the copy as it was.
    const rtq_desc_t copy = m;

    EXPECT_EQ(rtq_drop(daemon, &m), 0);
    // A drop resets the descriptor it is given, which is why the second drop of m succeeds with
    // nothing to do, while the untouched copy is refused.
    EXPECT_EQ(rtq_payload_get(&m), nullptr);
    EXPECT_EQ(rtq_opc_get(&m), 0u);
    EXPECT_EQ(rtq_drop(daemon, &m), 0);
    rtq_desc_t stale = copy; // a copy of a dropped descriptor is refused, not freed again
    EXPECT_EQ(rtq_drop(daemon, &stale), -1);
    EXPECT_EQ(errno, EINVAL);
    // Nor can a stale copy have an answer sent.
    stale = copy;
    EXPECT_EQ(rtq_reply(daemon, &stale, 1, nullptr, 0), -1);
    EXPECT_EQ(rtq_errno_get(daemon), EINVAL);

    EXPECT_EQ(rtq_drop(cli, &sent), 0);
    EXPECT_EQ(rtq_drop(cli, &sent), 0);
    rtq_desc_t zero{};
    EXPECT_EQ(rtq_drop(cli, &zero), 0);
    EXPECT_EQ(rtq_payload_get(&zero), nullptr);
    rtq_desc_t garbage;
    std::memset(&garbage, 0xAB, sizeof garbage);
    // Random bytes do not look like a live descriptor, so the drop treats them as empty and
    // returns 0.
    EXPECT_EQ(rtq_drop(cli, &garbage), 0);
    // Garbage that carries the magic word is refused, not freed.
    std::memset(&garbage, 0xAB, sizeof garbage);
    garbage.opaque[0] = copy.opaque[0];
    EXPECT_EQ(rtq_drop(cli, &garbage), -1);
    EXPECT_EQ(errno, EINVAL);
    // A null pointer counts as an error, unlike an empty descriptor.
    EXPECT_EQ(rtq_drop(cli, nullptr), -1);
    // A drop needs no live handle.
    EXPECT_EQ(rtq_drop(-1, &zero), 0);
}

TEST_F(Transport, CopyOfADroppedDescriptorIsRefusedWhenItsAddressIsReused)
{
    const int daemon = bind(1016);
    const int cli = bind(-1);
    ASSERT_GE(daemon, 0);
    ASSERT_GE(cli, 0);
    // One message first, so that the sender's own set-up has allocated what
    // it keeps before the message whose memory is to be reused.
    rtq_desc_t m;
    ASSERT_EQ(rtq_send(cli, &kDaemon, 1151, "new", 3, nullptr, 0, nullptr), 0);
    ASSERT_EQ(rtq_recv(daemon, &m, kPlainRecv), 0);
    ASSERT_EQ(rtq_drop(daemon, &m), 0);
    rtq_desc_t sent;
    ASSERT_EQ(rtq_send(cli, &kDaemon, 1152, "old", 3, &sent, 0, nullptr), 0);
    ASSERT_EQ(rtq_recv(daemon, &m, kPlainRecv), 0);
    EXPECT_NE(rtq_rr_token_get(&m), 0u);
    // Kept for comparing addresses only. The memory behind it is released by the drop below and
    // must not be read through this pointer.
    const void *old_payload = rtq_payload_get(&m);
    const rtq_desc_t copy = m;
    ASSERT_EQ(rtq_drop(daemon, &m), 0);
    rtq_drop(cli, &sent);

    // Allocators hand the freed memory out again; whether the next message
    // lands there or not, the copy names a message that is gone.
    bool reused = false;
    // Stops as soon as a new message lies at the old address, which is the case of interest. After
    // 50 tries it gives up, since no allocator promises such reuse.
    for (int i = 0; i < 50 && !reused; ++i) {
        ASSERT_EQ(rtq_send(cli, &kDaemon, 1151, "new", 3, nullptr, 0, nullptr), 0);
        rtq_desc_t next;
        ASSERT_EQ(rtq_recv(daemon, &next, kPlainRecv), 0);
        reused = rtq_payload_get(&next) == old_payload;
        rtq_desc_t stale = copy;
        // The copy reads as an empty descriptor even when a live message occupies its old address,
        // so recognising a message cannot rest on the address alone.
        EXPECT_EQ(rtq_payload_get(&stale), nullptr);
        EXPECT_EQ(rtq_payload_len_get(&stale), 0u);
        EXPECT_EQ(rtq_opc_get(&stale), 0u);
        EXPECT_EQ(rtq_rr_token_get(&stale), 0u);
        EXPECT_EQ(rtq_reply(daemon, &stale, 1152, "x", 1), -1);
        EXPECT_EQ(rtq_errno_get(daemon), EINVAL);
        EXPECT_EQ(rtq_drop(daemon, &stale), -1);
        EXPECT_EQ(errno, EINVAL);
        // The live message is untouched by the refused copy.
        EXPECT_EQ(payload_of(next), (std::vector<uint8_t>{'n', 'e', 'w'}));
        EXPECT_EQ(rtq_opc_get(&next), 1151u);
        EXPECT_EQ(rtq_drop(daemon, &next), 0);
    }
    // Reuse is recorded and not asserted: the test is valid either way, but the report shows
    // whether the hard case was reached.
    RecordProperty("address_reused", reused ? "yes" : "no");
}

TEST_F(Transport, AnswerToAClientThatDoesNotReadFailsAtOnce)
{
    const int daemon = bind(1016);
    const int stalled = bind(-1);
    const int other = bind(-1);
    ASSERT_GE(daemon, 0);
    ASSERT_GE(stalled, 0);
    ASSERT_GE(other, 0);
    // The stalled client asks and never reads; its queue fills.
    int answered = 0;
    int result = 0;
    // The limit of 1000 only ends the loop if no reply ever fails. The daemon takes each request
    // at once, so the queue that fills is the client's, at 20912 bytes per answer.
    for (int i = 0; i < 1000 && result == 0; ++i) {
        rtq_desc_t sent, req;
        ASSERT_EQ(rtq_send(stalled, &kDaemon, 1152, "q", 1, &sent, 0, nullptr), 0);
        ASSERT_EQ(rtq_recv(daemon, &req, kPlainRecv), 0);
        const std::vector<uint8_t> big = pattern(20912, 3);
        result = rtq_reply(daemon, &req, 1152, big.data(), static_cast<uint32_t>(big.size()));
        if (result == 0)
            ++answered;
        rtq_drop(daemon, &req);
        rtq_drop(stalled, &sent);
    }
    EXPECT_GT(answered, 0);
    EXPECT_EQ(result, -1);
    // EAGAIN says that the client's queue is full. The daemon gets this back instead of blocking,
    // so one idle client cannot hold up the rest.
    EXPECT_EQ(rtq_errno_get(daemon), EAGAIN);

    // Everyone else is still answered.
    for (int i = 0; i < 3; ++i) {
        rtq_desc_t sent, req, ans;
        ASSERT_EQ(rtq_send(other, &kDaemon, 1152, "q", 1, &sent, 0, nullptr), 0);
        ASSERT_EQ(rtq_recv(daemon, &req, kPlainRecv), 0);
        const std::vector<uint8_t> big = pattern(20912, 4);
        EXPECT_EQ(rtq_reply(daemon, &req, 1152, big.data(), static_cast<uint32_t>(big.size())), 0);
        const auto opts = answer_to(rtq_rr_token_get(&sent));
        ASSERT_EQ(rtq_recv(other, &ans, opts.data()), 0);
        EXPECT_TRUE(payload_of(ans) == big);
        rtq_drop(daemon, &req);
        rtq_drop(other, &ans);
        rtq_drop(other, &sent);
    }
}

TEST_F(Transport, SendToAReceiverThatDoesNotReadGivesUpWithinItsBound)
{
    const int daemon = bind(1016);
    ASSERT_GE(daemon, 0);
    // The bound is checked for plain messages and for requests, since the descriptor argument is
    // what separates the two kinds of send.
    for (const bool request : {false, true}) {
        const int cli = bind(-1);
        ASSERT_GE(cli, 0);
        int result = 0;
        int err = 0;
        int sent_ok = 0;
        for (int i = 0; i < 100000 && result == 0; ++i) {
            rtq_desc_t sent;
            const auto t0 = std::chrono::steady_clock::now();
            result =
                rtq_send(cli, &kDaemon, 1151, "stall", 5, request ? &sent : nullptr, 0, nullptr);
            // Read right after the send, so that no later call on the handle can replace the
            // error.
            err = rtq_errno_get(cli);
            // A guard against a hang only: the bound itself is about a second.
            ASSERT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
            if (result == 0)
                ++sent_ok;
            if (request)
                rtq_drop(cli, &sent);
        }
        EXPECT_GT(sent_ok, 0) << request;
        EXPECT_EQ(result, -1) << request;
        EXPECT_EQ(err, EAGAIN) << request;
        // Drained, the receiver takes messages again.
        setenv("RTQ_RECV_TIMEOUT_MS", "200", 1);
        rtq_desc_t m;
        while (rtq_recv(daemon, &m, kPlainRecv) == 0)
            rtq_drop(daemon, &m);
        setenv("RTQ_RECV_TIMEOUT_MS", "5000", 1);
        EXPECT_EQ(rtq_send(cli, &kDaemon, 1151, "again", 5, nullptr, 0, nullptr), 0) << request;
        ASSERT_EQ(rtq_recv(daemon, &m, kPlainRecv), 0);
        EXPECT_EQ(payload_of(m), (std::vector<uint8_t>{'a', 'g', 'a', 'i', 'n'}));
        rtq_drop(daemon, &m);
        // The next round starts with a new client and an empty daemon queue, so it has to fill the
        // queue by itself.
        unbind(cli);
    }
}

TEST_F(Transport, ThreadsSharingAHandleSendEveryMessageInTheirOrder)
{
    const int daemon = bind(1016);
    const int cli = bind(-1);
    ASSERT_GE(daemon, 0);
    ASSERT_GE(cli, 0);
    constexpr int kThreads = 4;
    constexpr int kEach = 300;
    std::vector<std::thread> senders;
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // A message carries its thread and its position modulo 251, which fits one byte.
                // As each thread sends 300 messages the number wraps: message 250 carries 250 and
                // message 251 carries 0.
                const uint8_t msg[2] = {static_cast<uint8_t>(t), static_cast<uint8_t>(i % 251)};
                if (rtq_send(cli, &kDaemon, 1151, msg, 2, nullptr, 0, nullptr) != 0)
                    ++failures[static_cast<size_t>(t)];
            }
        });
    }
    std::vector<int> next(kThreads, 0);
    for (int n = 0; n < kThreads * kEach; ++n) {
        rtq_desc_t m;
        ASSERT_EQ(rtq_recv(daemon, &m, kPlainRecv), 0) << n;
        const std::vector<uint8_t> got = payload_of(m);
        rtq_drop(daemon, &m);
        ASSERT_EQ(got.size(), 2u);
        ASSERT_LT(got[0], kThreads);
        // Order is expected within a thread only. With one counter per sender the threads may
        // interleave in any way, while a lost, doubled or swapped message breaks the sequence of
        // its own thread.
        int &want = next[got[0]];
        EXPECT_EQ(got[1], want % 251) << "thread " << int{got[0]};
        ++want;
    }
    for (auto &s : senders)
        s.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
}

// Sends find a handle's endpoint without a lock: an unbind while threads
// send on the handle (and binds that may reuse its number) must end each
// send cleanly, delivered or failed with EBADF, and never use a freed
// endpoint (the sanitizer builds watch for that).
TEST_F(Transport, UnbindWhileThreadsSendEndsEverySendCleanly)
{
    const int daemon = bind(1016);
    ASSERT_GE(daemon, 0);
    std::atomic<bool> reading{true};
    std::thread drain([&] {
        rtq_desc_t batch[64];
        while (reading.load()) {
            // The short wait lets the loop look at the flag again when no messages come. A timeout
            // returns -1, so the loop over the batch is then skipped.
            const int n = rtq_recv_wait_batch(daemon, batch, 64, 0, 1000);
            for (int i = 0; i < n; ++i)
                rtq_drop(daemon, &batch[i]);
        }
    });
    for (int round = 0; round < 20; ++round) {
        // Bound directly and not recorded, because the round unbinds it while its senders are
        // still running.
        const int cli = rtq_bind(2, -1, kBindParams, "cli");
        ASSERT_GE(cli, 0);
        std::atomic<bool> go{true};
        std::atomic<int> odd{0};
        std::vector<std::thread> senders;
        for (int t = 0; t < 3; ++t)
            senders.emplace_back([&] {
                const uint8_t msg[1] = {1};
                while (go.load()) {
                    // errno: the handle's number may name another bind by now.
                    if (rtq_send(cli, &kDaemon, 1151, msg, 1, nullptr, 0, nullptr) != 0 &&
                        errno != EBADF && errno != EAGAIN)
                        ++odd;
                }
            });
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(rtq_unbind(cli, 0), 0);
        // This bind may be given the number just released. The senders still use that number, so
        // their messages may now go out through the new handle, which is an allowed outcome.
        const int other = rtq_bind(2, -1, kBindParams, "other");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        go = false;
        for (auto &s : senders)
            s.join();
        EXPECT_EQ(odd.load(), 0);
        // The new handle is unbound after the senders are joined, so this time no send is running
        // on it.
        if (other >= 0)
            rtq_unbind(other, 0);
    }
    reading = false;
    drain.join();
}

TEST_F(Transport, ThreadsSharingAHandleReachMoreDestinationsThanItKeepsConnected)
{
    // More destinations than a handle keeps sockets for: the ones beyond
    // get a socket per message, and every message still arrives, in each
    // thread's order, while the threads race to fill the handle's links.
    constexpr int kDests = 7;
    // With 4 threads sending 60 rounds to 7 destinations, each destination receives 4 * 60 = 240
    // messages, which is the count its reader waits for.
    constexpr int kThreads = 4;
    constexpr int kEach = 60;
    std::vector<int> receivers;
    for (int d = 0; d < kDests; ++d) {
        receivers.push_back(bind(100 + d));
        ASSERT_GE(receivers.back(), 0);
    }
    const int cli = bind(-1);
    ASSERT_GE(cli, 0);
    std::vector<std::thread> senders;
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                for (int k = 0; k < kDests; ++k) {
                    // Each thread starts at another destination.
                    const int d = (k + t) % kDests;
                    const rtq_addr_t to = {0xFE000000, static_cast<uint32_t>(100 + d)};
                    const uint8_t msg[2] = {static_cast<uint8_t>(t), static_cast<uint8_t>(i)};
                    if (rtq_send(cli, &to, 1151, msg, 2, nullptr, 0, nullptr) != 0)
                        ++failures[static_cast<size_t>(t)];
                }
            }
        });
    }
    // One reader per destination, so that no sender waits on a full queue.
    std::vector<std::thread> readers;
    // The readers note their first fault here, one string per destination, and the main thread
    // compares after the joins. An empty string means that everything arrived in order.
    std::vector<std::string> faults(kDests);
    for (int d = 0; d < kDests; ++d) {
        readers.emplace_back([&, d] {
            std::vector<int> next(kThreads, 0);
            std::string &fault = faults[static_cast<size_t>(d)];
            for (int n = 0; n < kThreads * kEach && fault.empty(); ++n) {
                rtq_desc_t m;
                if (rtq_recv(receivers[static_cast<size_t>(d)], &m, kPlainRecv) != 0) {
                    fault = "no message " + std::to_string(n);
                    break;
                }
                const std::vector<uint8_t> got = payload_of(m);
                rtq_drop(receivers[static_cast<size_t>(d)], &m);
                // The order of the tests is needed: the size is checked before the bytes are read,
                // and the thread number before it is used as an index. The counter moves on in the
                // last comparison.
                if (got.size() != 2 || got[0] >= kThreads || got[1] != next[got[0]]++)
                    fault = "message " + std::to_string(n) + " out of order";
            }
        });
    }
    for (auto &s : senders)
        s.join();
    for (auto &r : readers)
        r.join();
    EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
    EXPECT_EQ(faults, std::vector<std::string>(kDests));
}

TEST_F(Transport, AHandleSendsWithinTheDirectoryItWasBoundIn)
{
    const int daemon = bind(1016);
    const int cli = bind(-1);
    ASSERT_GE(daemon, 0);
    ASSERT_GE(cli, 0);
    // The new directory does not exist. If the send looked the variable up again it would find no
    // daemon there, so its success shows that the handle keeps the directory of its bind.
    setenv("RTQ_SOCKET_DIR", (root_ + "/elsewhere").c_str(), 1);
    EXPECT_EQ(rtq_send(cli, &kDaemon, 1151, "a", 1, nullptr, 0, nullptr), 0);
    rtq_desc_t m;
    ASSERT_EQ(rtq_recv(daemon, &m, kPlainRecv), 0);
    EXPECT_EQ(payload_of(m), std::vector<uint8_t>{'a'});
    rtq_drop(daemon, &m);
}

// Does nothing, but it has to be installed: the default action of SIGALRM ends the process, while
// a handler merely interrupts the blocking call.
void on_alarm(int) {}

TEST_F(Transport, SignalsDoNotStretchTheSendBound)
{
    const int daemon = bind(1016);
    const int cli = bind(-1);
    ASSERT_GE(daemon, 0);
    ASSERT_GE(cli, 0);
    int filled = 0;
    // Fills the daemon's queue until a send gives up, so that the timed send below has to wait
    // from its start.
    while (filled < 100000 && rtq_send(cli, &kDaemon, 1151, "f", 1, nullptr, 0, nullptr) == 0)
        ++filled;
    ASSERT_EQ(rtq_errno_get(cli), EAGAIN);

    // A timer interrupts the wait over and over; each interruption must
    // not start the wait afresh.
    struct sigaction sa {
    };
    // The structure is zeroed and SA_RESTART is not set, so a blocking call returns with EINTR
    // where the system would otherwise resume some calls by itself.
    sa.sa_handler = on_alarm;
    struct sigaction old {
    };
    ASSERT_EQ(sigaction(SIGALRM, &sa, &old), 0);
    // First fires after 50 ms and then again every 50 ms. A wait that began anew after each signal
    // would not reach its end.
    itimerval every{{0, 50000}, {0, 50000}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every, nullptr), 0);
    const auto t0 = std::chrono::steady_clock::now();
    const int result = rtq_send(cli, &kDaemon, 1151, "g", 1, nullptr, 0, nullptr);
    const int err = rtq_errno_get(cli);
    const auto took = std::chrono::steady_clock::now() - t0;
    itimerval off{};
    // The timer is stopped before the old handler returns; a late alarm would otherwise meet the
    // default action and end the process.
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old, nullptr);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(err, EAGAIN);
    EXPECT_LT(took, std::chrono::seconds(10)); // a hang guard only
}

TEST_F(Transport, SenderFollowsARestartedReceiver)
{
    int daemon = bind(1016);
    const int cli = bind(-1);
    ASSERT_GE(daemon, 0);
    ASSERT_GE(cli, 0);
    rtq_desc_t m;
    for (int round = 0; round < 3; ++round) {
        const uint8_t b = static_cast<uint8_t>('0' + round);
        ASSERT_EQ(rtq_send(cli, &kDaemon, 1151, &b, 1, nullptr, 0, nullptr), 0) << round;
        ASSERT_EQ(rtq_recv(daemon, &m, kPlainRecv), 0);
        EXPECT_EQ(payload_of(m), std::vector<uint8_t>{b});
        rtq_drop(daemon, &m);
        // The client has already sent to this daemon, so it may hold a connection to the old
        // socket. The failure must still be ENOENT, and the bind at the end of the round makes a
        // new socket that the next round's send has to find.
        unbind(daemon);
        // Gone: the send fails as to an address nobody ever bound.
        EXPECT_EQ(rtq_send(cli, &kDaemon, 1151, &b, 1, nullptr, 0, nullptr), -1);
        EXPECT_EQ(rtq_errno_get(cli), ENOENT);
        daemon = bind(1016);
        ASSERT_GE(daemon, 0);
    }
    // A receiver that died without removing its file, then came back.
    const int s = bound_socket(sock("fe000000.5"));
    ASSERT_GE(s, 0);
    const rtq_addr_t five = {0xFE000000, 5};
    // This message is queued at the raw socket and lost when it is closed, so the receiver that
    // comes back sees the message c first.
    ASSERT_EQ(rtq_send(cli, &five, 1151, "a", 1, nullptr, 0, nullptr), 0);
    close(s);
    EXPECT_EQ(rtq_send(cli, &five, 1151, "b", 1, nullptr, 0, nullptr), -1);
    EXPECT_EQ(rtq_errno_get(cli), ECONNREFUSED);
    // The bind replaces the stale file. The sender used this path before and after the receiver
    // died, and must now reach the new socket under the same name.
    const int back = bind(5);
    ASSERT_GE(back, 0);
    ASSERT_EQ(rtq_send(cli, &five, 1151, "c", 1, nullptr, 0, nullptr), 0);
    ASSERT_EQ(rtq_recv(back, &m, kPlainRecv), 0);
    EXPECT_EQ(payload_of(m), std::vector<uint8_t>{'c'});
    rtq_drop(back, &m);
}

TEST_F(Transport, NodeComesFromRtqNode)
{
    setenv("RTQ_NODE", "fe000001", 1);
    const int sup = bind(0);
    ASSERT_GE(sup, 0);
    EXPECT_TRUE(is_socket(sock("fe000001.0")));
    // The node is fixed when a handle is bound: sup keeps serving fe000001 after the variable is
    // gone, while the next bind gets the default node.
    unsetenv("RTQ_NODE");
    const int cli = bind(-1);
    ASSERT_GE(cli, 0);
    const std::vector<uint8_t> msg = pattern(332 + 84, 9);
    ASSERT_EQ(rtq_send(cli, &kSupervisor, 7013, msg.data(), static_cast<uint32_t>(msg.size()),
                       nullptr, 0, nullptr),
              0);
    rtq_desc_t m;
    ASSERT_EQ(rtq_recv(sup, &m, kPlainRecv), 0);
    EXPECT_EQ(rtq_opc_get(&m), 7013u);
    EXPECT_TRUE(payload_of(m) == msg);
    rtq_drop(sup, &m);

    // The forms refused are no hex digits, a bad last character, nine digits that exceed 32 bits,
    // a sign, a leading space, and a prefix without digits. A bare strtoul would let the sign and
    // the space pass.
    for (const char *bad : {"zz", "fe00000g", "100000000", "-1", " 1", "0x"}) {
        setenv("RTQ_NODE", bad, 1);
        EXPECT_EQ(rtq_bind(2, 5, kBindParams, "x"), -1) << bad;
        EXPECT_EQ(rtq_errno_get(-1), EINVAL) << bad;
    }
    setenv("RTQ_NODE", "0x0000abcd", 1);
    ASSERT_GE(bind(3), 0);
    // The 0x prefix is accepted as input but does not appear in the file name, which has the node
    // padded to eight digits.
    EXPECT_TRUE(is_socket(sock("0000abcd.3")));
}

TEST_F(Transport, UnbindWakesABlockedReceive)
{
    // Takes away the time limit set by the fixture, so that the unbind is what ends the receive
    // and not a timeout.
    unsetenv("RTQ_RECV_TIMEOUT_MS");
    const std::vector<std::pair<const char *, int (*)(int)>> receives = {
        {"rtq_recv",
         [](int h) {
             rtq_desc_t m;
             return rtq_recv(h, &m, kPlainRecv);
         }},
        {"rtq_recv_wait_batch",
         [](int h) {
             rtq_desc_t m[4];
             return rtq_recv_wait_batch(h, m, 4, 0, 0);
         }},
        {"rtq_recv_wait_batch, peeking",
         [](int h) {
             rtq_desc_t m[4];
             return rtq_recv_wait_batch(h, m, 4, RTQ_RECV_PEEK, 0);
         }},
    };
    for (const auto &[name, receive] : receives) {
        const int h = bind(1016);
        ASSERT_GE(h, 0);
        int result = 0;
        int err = 0;
        // A structured binding cannot be captured by a lambda in C++17 in the plain way, so the
        // function pointer is copied into a capture of the same name.
        std::thread waiter([&, receive = receive] {
            result = receive(h);
            // errno belongs to the thread, so it has to be saved here; the main thread would read
            // its own.
            err = errno;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto t0 = std::chrono::steady_clock::now();
        // The same address is bound again in the next round, so this unbind also has to release
        // the socket file, which is checked at the end.
        unbind(h);
        waiter.join();
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2)) << name;
        EXPECT_EQ(result, -1) << name;
        EXPECT_EQ(err, EBADF) << name;
        EXPECT_FALSE(fs::exists(sock("fe000000.1016"))) << name;
    }
}

TEST_F(Transport, InvalidHandlesAndArgumentsFail)
{
    rtq_desc_t m{};
    EXPECT_EQ(rtq_send(99, &kDaemon, 1, nullptr, 0, nullptr, 0, nullptr), -1);
    EXPECT_EQ(rtq_errno_get(99), EBADF);
    EXPECT_EQ(rtq_recv(-5, &m, kPlainRecv), -1);
    EXPECT_EQ(rtq_unbind(1234, 0), -1);
    EXPECT_EQ(rtq_bind(2, -2, kBindParams, "x"), -1);
    EXPECT_EQ(rtq_errno_get(-1), EINVAL);

    const int h = bind(-1);
    ASSERT_GE(h, 0);
    EXPECT_EQ(rtq_send(h, nullptr, 1, nullptr, 0, nullptr, 0, nullptr), -1);
    EXPECT_EQ(rtq_errno_get(h), EINVAL);
    // A null payload is accepted with length 0, as other tests show, but not with a length of 5.
    // The piece below breaks the same rule inside a gathered send.
    EXPECT_EQ(rtq_send(h, &kDaemon, 1, nullptr, 5, nullptr, 0, nullptr), -1);
    EXPECT_EQ(rtq_errno_get(h), EINVAL);
    const rtq_piece_t bad_piece = {nullptr, 4};
    rtq_send_opts_t opts{1, &bad_piece, 1, 1};
    EXPECT_EQ(rtq_send(h, &kDaemon, 1, nullptr, 0, nullptr, 0, &opts), -1);
    EXPECT_EQ(rtq_errno_get(h), EINVAL);
    const auto wait_zero = answer_to(0);
    EXPECT_EQ(rtq_recv(h, &m, wait_zero.data()), -1);
    EXPECT_EQ(rtq_recv(h, nullptr, kPlainRecv), -1);
    // The descriptor holds no received request, so there is nothing to answer.
    EXPECT_EQ(rtq_reply(h, &m, 1, nullptr, 0), -1);

    // A handle is gone after unbind; its number may be reused.
    unbind(h);
    EXPECT_EQ(rtq_send(h, &kDaemon, 1, nullptr, 0, nullptr, 0, nullptr), -1);
    EXPECT_EQ(rtq_unbind(h, 0), -1);
    const int again = bind(-1);
    // Numbers are reused at once, so an old handle kept after its unbind may silently name another
    // endpoint. That is why the fixture forgets a handle when it is unbound.
    EXPECT_EQ(again, h);
}

TEST_F(Transport, SocketPathTooLongIsRefused)
{
    // The temporary root has 25 characters, so with the slash and the 100 letters the path is 126
    // long. A Unix socket path on Linux has room for 108 bytes, terminator included, so the name
    // does not fit even before the file name is added.
    const std::string deep = root_ + "/" + std::string(100, 'd');
    setenv("RTQ_SOCKET_DIR", deep.c_str(), 1);
    EXPECT_EQ(rtq_bind(2, 1016, kBindParams, "x"), -1);
    EXPECT_EQ(rtq_errno_get(-1), ENAMETOOLONG);
    // The refusal comes before the directory is created, so a failed bind leaves nothing on disk.
    EXPECT_FALSE(fs::exists(deep));
}

size_t open_descriptors()
{
    size_t n = 0;
    // The iteration holds a descriptor of its own while it counts. It is included in both counts,
    // so it cancels out in the comparison.
    for (const auto &e : fs::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

TEST_F(Transport, ExchangesLeaveNoDescriptorBehind)
{
    const int daemon = bind(1016);
    ASSERT_GE(daemon, 0);
    // Counted after the daemon is bound, so its own descriptors are part of the base. A single
    // descriptor lost per round would then show as a difference of 50.
    const size_t before = open_descriptors();
    for (int i = 0; i < 50; ++i) {
        const int cli = rtq_bind(4, -1, kBindParams, "plog CLI");
        ASSERT_GE(cli, 0);
        rtq_desc_t sent, req, ans;
        ASSERT_EQ(rtq_send(cli, &kDaemon, 1152, "q", 1, &sent, 0, nullptr), 0);
        ASSERT_EQ(rtq_recv(daemon, &req, kPlainRecv), 0);
        ASSERT_EQ(rtq_reply(daemon, &req, 1152, "a", 1), 0);
        const auto opts = answer_to(rtq_rr_token_get(&sent));
        ASSERT_EQ(rtq_recv(cli, &ans, opts.data()), 0);
        rtq_drop(daemon, &req);
        rtq_drop(cli, &ans);
        rtq_drop(cli, &sent);
        // A failed bind and a failed send release what they took, too.
        EXPECT_EQ(rtq_bind(2, 1016, kBindParams, "x"), -1);
        // Nobody is bound on the supervisor's node in this test, so the send fails after it has
        // begun, which is a path that could leak a socket.
        EXPECT_EQ(rtq_send(cli, &kSupervisor, 1, nullptr, 0, nullptr, 0, nullptr), -1);
        ASSERT_EQ(rtq_unbind(cli, 0), 0);
    }
    EXPECT_EQ(open_descriptors(), before);
    // The clients' socket files are gone as well, and the failed binds have left the daemon's file
    // in place.
    EXPECT_EQ(socket_names(dir_), std::vector<std::string>{"fe000000.1016"});
}

} // namespace

namespace
{

// Peeking leaves datagrams in the socket, one after the other; a plain
// receive then takes them oldest first, so that a daemon killed between its
// peek and its take finds the datagram again. Junk between them is skipped
// by both, and a receive that must not wait says EAGAIN.
TEST_F(Transport, PeekedDatagramsStayUntilTaken)
{
    const int daemon = bind(1016);
    ASSERT_GE(daemon, 0);
    const std::string path = sock("fe000000.1016");
    // The two flags combine: the receive looks without taking and returns at once when there is
    // nothing left to look at.
    const uint32_t peek[10] = {1, 0, 0, 0, RTQ_RECV_PEEK | RTQ_RECV_NOWAIT, 0, 0, 0, 0, 0};
    const uint32_t take[10] = {1, 0, 0, 0, RTQ_RECV_NOWAIT, 0, 0, 0, 0, 0};
    rtq_desc_t m{};
    EXPECT_EQ(rtq_recv(daemon, &m, take), -1);
    EXPECT_EQ(rtq_errno_get(daemon), EAGAIN);
    EXPECT_EQ(rtq_recv(daemon, &m, peek), -1);
    EXPECT_EQ(rtq_errno_get(daemon), EAGAIN);

    send_raw(path, frame_bytes(0, 1151, 0, 1, 1));
    send_raw(path, frame_bytes(0, 1, 0, 100, 10)); // junk
    send_raw(path, frame_bytes(0, 1, 0, rtq::kMaxPayload + 1, rtq::kMaxPayload + 1));
    send_raw(path, frame_bytes(0, 1152, 0, 2, 2));
    // Returns the opcode, 0 when nothing is there and 1 for another error. The junk frames carry
    // opcode 1 too, so a piece of junk that got through would also differ from the values expected
    // below.
    auto next = [&](const uint32_t *opts) {
        if (rtq_recv(daemon, &m, opts) != 0)
            return rtq_errno_get(daemon) == EAGAIN ? 0u : 1u;
        const uint32_t opc = rtq_opc_get(&m);
        rtq_drop(daemon, &m);
        return opc;
    };
    EXPECT_EQ(next(peek), 1151u);
    EXPECT_EQ(next(peek), 1152u);
    EXPECT_EQ(next(peek), 0u);
    // Taken one: the next peek starts behind what was peeked.
    EXPECT_EQ(next(take), 1151u);
    send_raw(path, frame_bytes(0, 1153, 0, 1, 1));
    // 1152 is still in the socket but has been peeked already, so the peek goes on to 1153. The
    // takes that follow still start from the oldest, 1152.
    EXPECT_EQ(next(peek), 1153u);
    EXPECT_EQ(next(take), 1152u);
    EXPECT_EQ(next(take), 1153u);
    EXPECT_EQ(next(take), 0u);
    EXPECT_EQ(next(peek), 0u);
    // A take of what was peeked removes the junk among it too, and nothing
    // after it.
    send_raw(path, frame_bytes(0, 1154, 0, 1, 1));
    send_raw(path, frame_bytes(0, 1, 0, 100, 10)); // junk
    send_raw(path, frame_bytes(0, 1155, 0, 1, 1));
    send_raw(path, frame_bytes(0, 1156, 0, 1, 1));
    EXPECT_EQ(next(peek), 1154u);
    EXPECT_EQ(next(peek), 1155u);
    // The count is of datagrams removed, not of messages seen: 1154, the junk frame and 1155. As
    // 1156 was not peeked, it stays.
    EXPECT_EQ(rtq_take_peeked(daemon), 3);
    EXPECT_EQ(next(peek), 1156u);
    EXPECT_EQ(rtq_take_peeked(daemon), 1);
    EXPECT_EQ(rtq_take_peeked(daemon), 0);
    EXPECT_EQ(next(take), 0u);
    // A batch peek sees what single peeks see, past junk and a datagram
    // longer than any message, and goes on where the last one stopped.
    send_raw(path, frame_bytes(0, 1157, 0, 1, 1));
    send_raw(path, frame_bytes(0, 1, 0, 100, 10)); // junk
    send_raw(path, frame_bytes(0, 1, 0, rtq::kMaxPayload + 1, rtq::kMaxPayload + 1));
    send_raw(path, frame_bytes(0, 1158, 0, 2, 2));
    send_raw(path, frame_bytes(0, 1159, 0, 1, 1));
    rtq_desc_t batch[8]{};
    // Two messages fill the space given, although the junk frame and the oversized one lie between
    // them, so what is skipped uses no room in the array.
    ASSERT_EQ(rtq_peek_batch(daemon, batch, 2), 2);
    EXPECT_EQ(rtq_opc_get(&batch[0]), 1157u);
    EXPECT_EQ(rtq_opc_get(&batch[1]), 1158u);
    EXPECT_EQ(rtq_payload_len_get(&batch[1]), 2u);
    ASSERT_EQ(rtq_peek_batch(daemon, batch + 2, 6), 1);
    EXPECT_EQ(rtq_opc_get(&batch[2]), 1159u);
    EXPECT_EQ(rtq_peek_batch(daemon, batch + 3, 5), 0);
    // The loop covers the whole array: the entries that no peek filled are still zero, and
    // dropping those succeeds.
    for (rtq_desc_t &d : batch)
        EXPECT_EQ(rtq_drop(daemon, &d), 0);
    // Five datagrams go: the three messages and the two passed over on the way.
    EXPECT_EQ(rtq_take_peeked(daemon), 5);
    EXPECT_EQ(next(take), 0u);
    // Peeking cannot be combined with waiting for a particular answer, so this is refused as an
    // invalid argument.
    const uint32_t peek_token[10] = {1, 0, 2, 5, RTQ_RECV_PEEK, 0, 0, 0, 0, 0};
    EXPECT_EQ(rtq_recv(daemon, &m, peek_token), -1);
    EXPECT_EQ(rtq_errno_get(daemon), EINVAL);
}

// A batch take is what single takes would be: oldest first, junk and a
// datagram longer than any message passed over, a message set aside while
// an answer was awaited before anything still in the socket. A receive with
// a wait in microseconds gives up with ETIMEDOUT, or returns what comes.
TEST_F(Transport, BatchTakeAndShortWait)
{
    const int daemon = bind(1016);
    const int peer = bind(1017);
    ASSERT_GE(daemon, 0);
    ASSERT_GE(peer, 0);
    const std::string path = sock("fe000000.1016");
    rtq_desc_t batch[8]{};
    EXPECT_EQ(rtq_recv_batch(daemon, batch, 8), 0);
    const uint32_t brief[10] = {1, 0, 0, 0, 0, 2000, 0, 0, 0, 0};
    rtq_desc_t m{};
    EXPECT_EQ(rtq_recv(daemon, &m, brief), -1);
    EXPECT_EQ(rtq_errno_get(daemon), ETIMEDOUT);

    // 1160 arrives while the daemon waits for its answer from the peer.
    const rtq_addr_t to_peer = {0xFE000000, 1017};
    rtq_desc_t sent{};
    ASSERT_EQ(rtq_send(daemon, &to_peer, 1, nullptr, 0, &sent, 0, nullptr), 0);
    // Sent before the peer replies, so it stands ahead of the answer in the queue and the receive
    // for the token has to set it aside.
    send_raw(path, frame_bytes(0, 1160, 0, 1, 1));
    rtq_desc_t req{};
    ASSERT_EQ(rtq_recv(peer, &req, kPlainRecv), 0);
    ASSERT_EQ(rtq_reply(peer, &req, 2, "ok", 2), 0);
    rtq_drop(peer, &req);
    rtq_desc_t ans{};
    const auto opts = answer_to(rtq_rr_token_get(&sent));
    ASSERT_EQ(rtq_recv(daemon, &ans, opts.data()), 0);
    EXPECT_EQ(rtq_opc_get(&ans), 2u);
    rtq_drop(daemon, &ans);
    rtq_drop(daemon, &sent);

    send_raw(path, frame_bytes(0, 1161, 0, 1, 1));
    send_raw(path, frame_bytes(0, 1, 0, 100, 10)); // junk
    send_raw(path, frame_bytes(0, 1, 0, rtq::kMaxPayload + 1, rtq::kMaxPayload + 1));
    send_raw(path, frame_bytes(0, 1162, 0, 2, 2));
    send_raw(path, frame_bytes(0, 1163, 0, 1, 1));
    // 1160 comes first because it was set aside earlier; 1161 and 1162 then come from the socket,
    // with the two bad datagrams between them dropped. The array is full at three, so 1163 waits
    // for the next call.
    ASSERT_EQ(rtq_recv_batch(daemon, batch, 3), 3);
    EXPECT_EQ(rtq_opc_get(&batch[0]), 1160u);
    EXPECT_EQ(rtq_opc_get(&batch[1]), 1161u);
    EXPECT_EQ(rtq_opc_get(&batch[2]), 1162u);
    EXPECT_EQ(rtq_payload_len_get(&batch[2]), 2u);
    ASSERT_EQ(rtq_recv_batch(daemon, batch + 3, 5), 1);
    EXPECT_EQ(rtq_opc_get(&batch[3]), 1163u);
    // An empty queue gives 0 here and not an error, unlike a single receive that must not wait.
    EXPECT_EQ(rtq_recv_batch(daemon, batch + 4, 4), 0);
    for (rtq_desc_t &d : batch)
        EXPECT_EQ(rtq_drop(daemon, &d), 0);

    send_raw(path, frame_bytes(0, 1164, 0, 1, 1));
    ASSERT_EQ(rtq_recv(daemon, &m, brief), 0);
    EXPECT_EQ(rtq_opc_get(&m), 1164u);
    rtq_drop(daemon, &m);
    EXPECT_EQ(rtq_recv_batch(-1, batch, 1), -1);
}

// A waiting batch read sleeps until a datagram comes and then takes every
// one queued with it (junk passed over), or gives up after its wait; peeking,
// it leaves them queued for a take.
TEST_F(Transport, WaitingBatchTakesAWakeUpsDatagramsTogether)
{
    const int daemon = bind(1016);
    ASSERT_GE(daemon, 0);
    const std::string path = sock("fe000000.1016");
    rtq_desc_t batch[8]{};
    // Unlike rtq_recv_batch, which returns 0 at once when nothing is queued, the waiting form
    // reports an expired wait as -1 with ETIMEDOUT.
    EXPECT_EQ(rtq_recv_wait_batch(daemon, batch, 8, 0, 2000), -1);
    EXPECT_EQ(rtq_errno_get(daemon), ETIMEDOUT);

    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        send_raw(path, frame_bytes(0, 1200, 0, 1, 1));
    });
    // A wait of 0 sets no limit of its own: the call is still waiting when the datagram arrives
    // after 50 ms.
    ASSERT_EQ(rtq_recv_wait_batch(daemon, batch, 8, 0, 0), 1);
    late.join();
    EXPECT_EQ(rtq_opc_get(&batch[0]), 1200u);
    rtq_drop(daemon, &batch[0]);

    for (const uint32_t mode : {RTQ_RECV_PEEK, 0u}) {
        send_raw(path, frame_bytes(0, 1201, 0, 1, 1));
        send_raw(path, frame_bytes(0, 1, 0, 100, 10)); // junk
        send_raw(path, frame_bytes(0, 1202, 0, 2, 2));
        send_raw(path, frame_bytes(0, 1203, 0, 1, 1));
        // The capacity of 2 cuts the batch short, and the second call goes on with 1203. The
        // results are the same for peeking and taking, so both modes share the checks.
        ASSERT_EQ(rtq_recv_wait_batch(daemon, batch, 2, mode, 0), 2) << mode;
        ASSERT_EQ(rtq_recv_wait_batch(daemon, batch + 2, 6, mode, 0), 1) << mode;
        EXPECT_EQ(rtq_opc_get(&batch[0]), 1201u);
        EXPECT_EQ(rtq_opc_get(&batch[1]), 1202u);
        EXPECT_EQ(rtq_payload_len_get(&batch[1]), 2u);
        EXPECT_EQ(rtq_opc_get(&batch[2]), 1203u);
        for (rtq_desc_t &d : batch)
            EXPECT_EQ(rtq_drop(daemon, &d), 0);
        if (mode == RTQ_RECV_PEEK) {
            // Peeking removed nothing, so the three messages and the junk are still queued. They
            // have to go now, or the taking round would read them before its own.
            EXPECT_EQ(rtq_take_peeked(daemon), 4);
        }
    }
    EXPECT_EQ(rtq_recv_wait_batch(daemon, batch, 8, 0, 1000), -1);
    EXPECT_EQ(rtq_errno_get(daemon), ETIMEDOUT);
    // An array without room and the no-wait flag both contradict a call whose purpose is to wait
    // for messages, so each is refused with EINVAL before any waiting.
    EXPECT_EQ(rtq_recv_wait_batch(daemon, batch, 0, 0, 1000), -1);
    EXPECT_EQ(rtq_errno_get(daemon), EINVAL);
    EXPECT_EQ(rtq_recv_wait_batch(daemon, batch, 1, RTQ_RECV_NOWAIT, 1000), -1);
    EXPECT_EQ(rtq_errno_get(daemon), EINVAL);
}

} // namespace
