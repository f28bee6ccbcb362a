#include "tools/plogd/plogd_others.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/plog_platform.h"
#include "platform/plog_rtq.h"
#include "tools/plogd/plogd_file_io.h"
#include "tools/plogd/plogd_handlers.h"
#include "tools/plogd/plogd_log.h"

namespace plogd
{

namespace
{

constexpr uint32_t kForwardNode = 0xFE000000u;
constexpr uint32_t kSupervisorNode = 0xFE000001u;
constexpr int kOtherSap = 0;

/* Binds SAP 0 on `node`; RTQ_NODE is set for the bind and restored after. */
int bind_on_node(uint32_t node)
{
    const char *was = std::getenv("RTQ_NODE");
    const std::string saved = was != nullptr ? was : "";
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", node);
    setenv("RTQ_NODE", hex, 1);
    const int h = rtq_bind(plog::kRtqKindShow, kOtherSap, plog::kRtqBindParams, "plogd-other");
    if (was != nullptr)
        setenv("RTQ_NODE", saved.c_str(), 1);
    else
        unsetenv("RTQ_NODE");
    return h;
}

void *listen_main(void *arg)
{
    const auto *l = static_cast<const OtherReceivers::Listener *>(arg);
    const plog::RecvOptions opts = plog::recv_any();
    for (;;) {
        rtq_desc_t msg{};
        if (rtq_recv(l->handle, &msg, opts.words) != 0) {
            const int err = rtq_errno_get(l->handle);
            if (err == ETIMEDOUT || err == EINTR)
                continue;
            return nullptr; /* unbound at stop, or the socket failed */
        }
        const uint32_t opcode = rtq_opc_get(&msg);
        const char *name = other_receiver_name(opcode);
        log_event(kInfo, name, "node 0x%08X SAP %d: opcode %u (%s), %u bytes", l->node, kOtherSap,
                  opcode, name != nullptr ? name : "unknown", rtq_payload_len_get(&msg));
        rtq_drop(l->handle, &msg);
    }
}

} // namespace

void OtherReceivers::start()
{
    /* Every bind first, then the threads: a receive reads the environment,
       so no listener may run while RTQ_NODE is being changed. */
    for (uint32_t node : {kForwardNode, kSupervisorNode}) {
        const int h = bind_on_node(node);
        if (h < 0) {
            log_at(kWarning, "node 0x%08X SAP %d not bound (%s); its messages are not logged", node,
                   kOtherSap, error_text(rtq_errno_get(h)).c_str());
            continue;
        }
        listeners_.push_back(Listener{node, h, {}});
    }
    /* The threads hold pointers into the vector, which no longer grows. */
    for (auto it = listeners_.begin(); it != listeners_.end();) {
        if (pthread_create(&it->thread, nullptr, listen_main, &*it) == 0) {
            ++it;
            continue;
        }
        log_at(kErr, "cannot start the listener for node 0x%08X SAP %d", it->node, kOtherSap);
        rtq_unbind(it->handle, 0);
        it = listeners_.erase(it);
    }
}

void OtherReceivers::stop()
{
    for (Listener &l : listeners_) {
        rtq_unbind(l.handle, 0);
        pthread_join(l.thread, nullptr);
    }
    listeners_.clear();
}

} // namespace plogd
