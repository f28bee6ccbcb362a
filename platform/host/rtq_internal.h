/*
 * The host transport's inner parts, shared by its source files: the handle's
 * endpoint and its connected links, the received message, the handle table
 * and the live descriptors, and the calls each part offers the others.
 * rtq_transport.cpp describes the transport as a whole and holds the exported
 * C calls; the rest is hidden from the library's users.
 */
#ifndef PLOG_HOST_RTQ_INTERNAL_H
#define PLOG_HOST_RTQ_INTERNAL_H

#include "base/plog_fd.h"
#include "plog_platform.h"
#include "rtq_frame.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#pragma GCC visibility push(hidden)

namespace rtq::host
{

using Clock = std::chrono::steady_clock;

constexpr uint32_t kDescMagic = 0x52545144; // "RTQD"
constexpr uint32_t kDescReceived = 1;
constexpr uint32_t kDescSent = 2;
static_assert(sizeof(rtq_desc_t) == 8 * sizeof(uint64_t), "descriptor words [0]..[5] must fit");
static_assert(sizeof(void *) <= sizeof(uint64_t), "addresses are kept in descriptor words");

constexpr const char *kDefaultDir = "/run/plog-rtq";
constexpr uint32_t kDefaultNode = 0xFE000000;
constexpr uint32_t kEphemeralBase = 0x80000000;
constexpr unsigned kEphemeralTries = 256;
constexpr size_t kMaxHandles = 1024;
constexpr size_t kMaxPending = 4096;
constexpr int kSocketBuffer = 256 * 1024;
/* The longest a send waits for room at a receiver (see plog_platform.h). */
constexpr std::chrono::milliseconds kSendWait{RTQ_SEND_WAIT_MS};
/* Connected sockets a handle keeps, one per destination it sends to. */
constexpr size_t kMaxLinks = 4;
/* Payloads up to this size go as one contiguous datagram, copied on the
   stack; a copy of more would cost more than the kernel's gather. */
constexpr uint32_t kContiguousPayload = 2048;
/* Pieces of a send gathered without a heap allocation. */
constexpr size_t kStackPieces = 8;
/* Below this a fresh socket's default send buffer holds an answer. */
constexpr uint32_t kReplyDefaultRoom = 64 * 1024;
/* Requests a handle remembers the destination's owner of, for the check of
   their answers' senders. */
constexpr size_t kAwaitedRequests = 256;

/* A received datagram, held in a handle's pending queue or owned by a
   descriptor. */
struct Message {
    rtq::Frame frame{};
    std::vector<uint8_t> payload;
    sockaddr_un from{};
    socklen_t from_len = 0;
};

using plog::Fd;

/* A socket connected to one destination of a handle. A slot is filled once,
   under the endpoint's links_lock, and then published (`ready`); from then
   on its fields never change and its socket stays open until the endpoint
   goes, so that a sender finds it without a lock or a reference count. A
   receiver that is gone is followed by connecting the same socket again,
   which a sender using it in the meantime cannot mistake for another
   destination. */
struct Link {
    std::atomic<bool> ready{false};
    uint32_t node = 0;
    uint32_t sap = 0;
    sockaddr_un to{}; // the socket file's path: the directory, '/', the name
    socklen_t to_len = 0;
    int fd = -1;

    Link() = default;
    Link(const Link &) = delete;
    Link &operator=(const Link &) = delete;
    ~Link()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

struct Endpoint {
    int fd = -1;
    std::string dir; // read at bind: where sends go (and the socket file is)
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    pid_t owner = 0;
    std::atomic<int> last_error{0};

    std::mutex lock; // guards pending, reading, closed
    std::condition_variable cv;
    std::deque<std::unique_ptr<Message>> pending;
    bool reading = false;
    bool closed = false;
    std::vector<uint8_t> rx; // used only by the reading thread
    bool peek_off = false;   // SO_PEEK_OFF enabled; reading thread only
    uint32_t peeked = 0;     // datagrams peeked and still queued; reading thread only
    // The batch reads' buffers, made on first use and left uninitialised:
    // only the pages datagrams land in are ever touched.
    std::unique_ptr<uint8_t[]> rx_batch;
    uint32_t rcv_wait_us = 0; // the socket's SO_RCVTIMEO; reading thread only

    std::mutex links_lock; // serialises the filling of link slots
    Link links[kMaxLinks];

    /* Set before the handle's first request (SO_PASSCRED): from then on the
       kernel tells each datagram's sender, and an answer is taken only from
       a sender trusted with it (see sender_trusted). */
    std::atomic<bool> creds{false};
    std::mutex awaited_lock; // guards awaited, awaited_next
    /* The latest requests' tokens and the owners of the socket files they
       went to, oldest overwritten first. */
    struct Awaited {
        uint32_t token = 0;
        uid_t owner = 0;
    } awaited[kAwaitedRequests];
    size_t awaited_next = 0;

    Endpoint() = default;
    Endpoint(const Endpoint &) = delete;
    Endpoint &operator=(const Endpoint &) = delete;
    ~Endpoint()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

struct Table {
    std::mutex lock; // guards slots and retired
    std::vector<std::shared_ptr<Endpoint>> slots;
    /* The same endpoints for sends, read without the lock (see SendUse). */
    std::atomic<Endpoint *> live[kMaxHandles] = {};
    /* Unbound endpoints that a send may still be using. */
    std::vector<std::shared_ptr<Endpoint>> retired;
};

/* Received messages that a descriptor owns, by the id in the descriptor. Ids
   come from a 64-bit counter and are never reused, so a descriptor whose
   message is gone finds nothing, whatever address a later message gets. */
struct LiveMessages {
    std::mutex lock;
    uint64_t last_id = 0;
    std::unordered_map<uint64_t, Message *> by_id;
};

/* A thread's announcement of the endpoint its send is using. */
struct Hazard {
    std::atomic<Endpoint *> in_use{nullptr};
    std::atomic<bool> owned{false};
    Hazard *next = nullptr;
};

/* A send's hold on a handle's endpoint, taken with neither the table's
   lock nor a reference count: the thread announces the endpoint in a
   hazard slot of its own and checks that the handle still names it; an
   unbind frees an endpoint only once no thread announces it. A thread
   without a slot (none could be made), or one already holding, takes a
   shared reference instead. get() is null for a handle not bound. */
class SendUse
{
  public:
    explicit SendUse(int handle);
    ~SendUse();
    SendUse(const SendUse &) = delete;
    SendUse &operator=(const SendUse &) = delete;
    Endpoint *get() const { return ep_; }

  private:
    Hazard *hazard_ = nullptr;
    Endpoint *ep_ = nullptr;
    std::shared_ptr<Endpoint> shared_;
};

/* A socket directory without trailing slashes. */
struct DirName {
    const char *p;
    size_t len;
};

/* Handle table and live descriptors (rtq_registry.cpp). */
Table &table();
LiveMessages &live_messages();
extern std::atomic<int> g_last_error;
/* Records err on the endpoint (if any) and as the process's last error; -1. */
int fail(Endpoint *ep, int err) noexcept;
std::shared_ptr<Endpoint> endpoint_get(int handle);
/* For the catch-all of an exported call: records err on the handle if it can. */
int fail_handle(int handle, int err) noexcept;
uint32_t desc_kind(const rtq_desc_t *d);
/* Puts the endpoint in a free slot of the handle table: the handle, or -1
   (EMFILE) when the table is full, the endpoint's socket file then removed. */
int install(std::shared_ptr<Endpoint> ep);
/* A received message into the live set, named by the descriptor. */
void hand_over(std::unique_ptr<Message> m, rtq_desc_t *msg);
/* The message a received descriptor owns, while it is live; call with the
   live set locked. */
Message *live_message(LiveMessages &live, const rtq_desc_t *d);
/* True when d is a received descriptor whose message is still held. */
bool received_live(const rtq_desc_t *d);
int do_unbind(int handle);
int do_drop(rtq_desc_t *msg);

/* Addresses and binding (rtq_address.cpp). */
/* The socket directory the environment names. */
DirName socket_dir_name() noexcept;
std::string socket_dir();
/* The address of (node, sap) in dir. 0, or ENAMETOOLONG. */
int dest_addr(const DirName &dir, uint32_t node, uint32_t sap, sockaddr_un &sa,
              socklen_t &len) noexcept;
/* A destination must not be reached through a symbolic link: 0, or ELOOP.
   With owner, the socket file's owner goes there (0 when there is no file). */
int check_dest(const char *path, uid_t *owner = nullptr) noexcept;
/* Removes the endpoint's socket file if it is still the one this process
   bound (a fork's child must not remove its parent's). */
void remove_socket_file(const Endpoint &ep);
int do_bind(int sap);
int do_bind_fd(int fd);

/* Sends (rtq_send.cpp). */
void set_send_wait(int fd, std::chrono::microseconds wait) noexcept;
/* Sizes a socket that sends: room for the largest message, and a send that
   waits at most kSendWait for the receiver (the kernel then fails it with
   EAGAIN). */
void prepare_sender(int fd) noexcept;
int do_send(int handle, const rtq_addr_t *dest, uint32_t opcode, const void *payload, uint32_t len,
            rtq_desc_t *request, const rtq_send_opts_t *opts);
int do_reply(int handle, const rtq_desc_t *request, uint32_t opcode, const void *payload,
             uint32_t len);

/* Remembers who may answer the request of that token: the owner of the
   socket file it is sent to. */
void await_answer(Endpoint &ep, uint32_t token, uid_t owner);

/* Receives and peeking (rtq_receive.cpp). */
/* True when a sender of that uid may answer the endpoint's request of that
   token (0: send it a plain message): root, this process's own user, or the
   owner of the socket file the request (any remembered one) went to. */
bool sender_trusted(Endpoint &ep, uint32_t token, uid_t sender);
int do_recv(int handle, rtq_desc_t *msg, const uint32_t opts[10]);
/* rtq_peek_batch, and rtq_recv_batch without `peek`; with `wait`,
   rtq_recv_wait_batch. */
int do_read_batch(int handle, rtq_desc_t *msgs, uint32_t max, bool peek, bool wait = false,
                  uint32_t wait_us = 0);
int do_take_peeked(int handle);

} // namespace rtq::host

#pragma GCC visibility pop

#endif /* PLOG_HOST_RTQ_INTERNAL_H */
