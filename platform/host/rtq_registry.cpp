/*
 * Host transport: the handle table and the live descriptors. A handle names
 * a slot of the table; a received descriptor names its message by an id
 * that is never reused, looked up among the live messages at each use.
 */
#include "rtq_internal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace rtq::host
{

namespace
{

bool desc_marked(const rtq_desc_t *d)
{
    return d != nullptr && (d->opaque[0] >> 32) == kDescMagic;
}

/* Every thread's hazard slot, in a list that only grows: a slot is given
   back when its thread ends and taken again by a later one. */
std::atomic<Hazard *> g_hazards{nullptr};

Hazard *new_hazard() noexcept
{
    for (Hazard *h = g_hazards.load(std::memory_order_acquire); h != nullptr; h = h->next)
        if (!h->owned.load(std::memory_order_relaxed) && !h->owned.exchange(true))
            return h;
    auto *h = new (std::nothrow) Hazard;
    if (h == nullptr)
        return nullptr;
    h->owned.store(true, std::memory_order_relaxed);
    h->next = g_hazards.load(std::memory_order_relaxed);
    while (!g_hazards.compare_exchange_weak(h->next, h, std::memory_order_release,
                                            std::memory_order_relaxed)) {
    }
    return h;
}

/* The calling thread's slot, made on its first send. */
struct ThreadHazard {
    Hazard *slot = nullptr;
    bool tried = false;
    ~ThreadHazard()
    {
        if (slot != nullptr) {
            slot->in_use.store(nullptr, std::memory_order_release);
            slot->owned.store(false, std::memory_order_release);
        }
    }
};
thread_local ThreadHazard t_hazard;

Hazard *thread_hazard() noexcept
{
    if (!t_hazard.tried) {
        t_hazard.tried = true;
        t_hazard.slot = new_hazard();
    }
    return t_hazard.slot;
}

/* Frees the retired endpoints no send announces; call with the table
   locked. */
void free_retired(Table &t)
{
    if (t.retired.empty())
        return;
    std::vector<Endpoint *> announced;
    for (Hazard *h = g_hazards.load(std::memory_order_acquire); h != nullptr; h = h->next)
        if (Endpoint *e = h->in_use.load(std::memory_order_seq_cst))
            announced.push_back(e);
    std::erase_if(t.retired, [&](const std::shared_ptr<Endpoint> &ep) {
        return std::find(announced.begin(), announced.end(), ep.get()) == announced.end();
    });
}

} // namespace

SendUse::SendUse(int handle)
{
    if (handle < 0 || static_cast<size_t>(handle) >= kMaxHandles)
        return;
    Hazard *h = thread_hazard();
    if (h == nullptr || h->in_use.load(std::memory_order_relaxed) != nullptr) {
        shared_ = endpoint_get(handle);
        ep_ = shared_.get();
        return;
    }
    // Announced, then checked: an unbind that cleared the slot before the
    // check is seen here; one that clears it after sees the announcement.
    std::atomic<Endpoint *> &slot = table().live[handle];
    Endpoint *e = slot.load(std::memory_order_acquire);
    for (;;) {
        h->in_use.store(e, std::memory_order_seq_cst);
        Endpoint *again = slot.load(std::memory_order_seq_cst);
        if (again == e)
            break;
        e = again;
    }
    if (e == nullptr) {
        h->in_use.store(nullptr, std::memory_order_release);
        return;
    }
    hazard_ = h;
    ep_ = e;
}

SendUse::~SendUse()
{
    if (hazard_ != nullptr)
        hazard_->in_use.store(nullptr, std::memory_order_release);
}

// Never destroyed: a handle may still be in use while statics are torn down.
Table &table()
{
    static Table *t = new Table;
    return *t;
}

LiveMessages &live_messages()
{
    static LiveMessages *l = new LiveMessages;
    return *l;
}

std::atomic<int> g_last_error{0};

int fail(Endpoint *ep, int err) noexcept
{
    if (ep != nullptr)
        ep->last_error = err;
    g_last_error = err;
    errno = err;
    return -1;
}

std::shared_ptr<Endpoint> endpoint_get(int handle)
{
    Table &t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    if (handle < 0 || static_cast<size_t>(handle) >= t.slots.size())
        return nullptr;
    return t.slots[static_cast<size_t>(handle)];
}

/* For the catch-all of an exported call: records err on the handle if it can. */
int fail_handle(int handle, int err) noexcept
{
    try {
        return fail(endpoint_get(handle).get(), err);
    } catch (...) {
        return fail(nullptr, err);
    }
}

uint32_t desc_kind(const rtq_desc_t *d)
{
    return desc_marked(d) ? static_cast<uint32_t>(d->opaque[0]) : 0;
}

/* Puts the endpoint in a free slot of the handle table: the handle, or -1
   (EMFILE) when the table is full, the endpoint's socket file then removed. */
int install(std::shared_ptr<Endpoint> ep)
{
    Table &t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    size_t slot = 0;
    while (slot < t.slots.size() && t.slots[slot])
        ++slot;
    if (slot == kMaxHandles) {
        if (!ep->path.empty())
            ::unlink(ep->path.c_str());
        return fail(nullptr, EMFILE);
    }
    if (slot == t.slots.size())
        t.slots.emplace_back();
    free_retired(t);
    t.live[slot].store(ep.get(), std::memory_order_seq_cst);
    t.slots[slot] = std::move(ep);
    return static_cast<int>(slot);
}

/* A received message into the live set, named by the descriptor. */
void hand_over(std::unique_ptr<Message> m, rtq_desc_t *msg)
{
    uint64_t id = 0;
    {
        LiveMessages &live = live_messages();
        std::lock_guard<std::mutex> guard(live.lock);
        id = ++live.last_id;
        live.by_id.emplace(id, m.get());
    }
    Message *owned = m.release();
    std::memset(msg, 0, sizeof *msg);
    msg->opaque[0] = uint64_t{kDescMagic} << 32 | kDescReceived;
    msg->opaque[1] = owned->frame.opcode | uint64_t{owned->frame.token} << 32;
    msg->opaque[2] = owned->frame.payload_len | uint64_t{owned->frame.flags} << 32;
    msg->opaque[4] = id;
}

/* The message a received descriptor owns, while it is live; call with the
   live set locked. */
Message *live_message(LiveMessages &live, const rtq_desc_t *d)
{
    if (desc_kind(d) != kDescReceived)
        return nullptr;
    const auto it = live.by_id.find(d->opaque[4]);
    return it == live.by_id.end() ? nullptr : it->second;
}

/* True when d is a received descriptor whose message is still held. */
bool received_live(const rtq_desc_t *d)
{
    LiveMessages &live = live_messages();
    std::lock_guard<std::mutex> guard(live.lock);
    return live_message(live, d) != nullptr;
}

int do_unbind(int handle)
{
    std::shared_ptr<Endpoint> ep;
    {
        Table &t = table();
        std::lock_guard<std::mutex> guard(t.lock);
        if (handle >= 0 && static_cast<size_t>(handle) < t.slots.size())
            ep = std::move(t.slots[static_cast<size_t>(handle)]);
        if (!ep)
            return fail(nullptr, EBADF);
        t.live[handle].store(nullptr, std::memory_order_seq_cst);
        // Kept until no send announces it; its socket is shut down below.
        t.retired.push_back(ep);
        free_retired(t);
    }
    {
        std::lock_guard<std::mutex> guard(ep->lock);
        ep->closed = true;
        ep->pending.clear();
    }
    ep->cv.notify_all();
    // Wakes a receive blocked on the socket; the descriptor itself is
    // closed when the last user lets go of the endpoint.
    ::shutdown(ep->fd, SHUT_RDWR);
    remove_socket_file(*ep);
    return 0;
}

/* The handle is not needed to release a descriptor. */
int do_drop(rtq_desc_t *msg)
{
    if (msg == nullptr)
        return fail(nullptr, EINVAL);
    if (desc_kind(msg) == kDescReceived) {
        Message *m = nullptr;
        try {
            LiveMessages &live = live_messages();
            std::lock_guard<std::mutex> guard(live.lock);
            const auto it = live.by_id.find(msg->opaque[4]);
            if (it != live.by_id.end()) {
                m = it->second;
                live.by_id.erase(it);
            }
        } catch (...) {
            return fail(nullptr, ENOMEM);
        }
        if (m == nullptr)
            return fail(nullptr, EINVAL); // stale or copied: its message is gone
        delete m;
    }
    std::memset(msg, 0, sizeof *msg);
    return 0;
}

} // namespace rtq::host
