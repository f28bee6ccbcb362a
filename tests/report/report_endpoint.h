/* Real transport endpoints for the reporting tests: the daemon, SAP 0 of its
   node and the supervisor, bound in the test's socket directory, and the
   caller's own handle. Receives give up after a few seconds so that a fault
   fails a test instead of hanging it. */
#ifndef PLOG_TESTS_REPORT_ENDPOINT_H
#define PLOG_TESTS_REPORT_ENDPOINT_H

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/plog_platform.h"
#include "plog_err_msg.h"

namespace plog::test
{

inline constexpr uint32_t kTestBindParams[6] = {1, 0, 1024, 0, 0, 15};
inline constexpr const char *kRecvWait = "5000";

struct Received {
    uint32_t opcode = 0;
    std::vector<uint8_t> bytes;
};

/* A handle bound at a fixed SAP of the node RTQ_NODE names (unset: the
   daemon's node), released with the object. */
class Endpoint
{
  public:
    Endpoint(const char *node, int sap)
    {
        if (node != nullptr)
            setenv("RTQ_NODE", node, 1);
        handle_ = rtq_bind(2, sap, kTestBindParams, "test");
        unsetenv("RTQ_NODE");
    }
    ~Endpoint()
    {
        if (handle_ >= 0)
            rtq_unbind(handle_, 0);
    }
    Endpoint(const Endpoint &) = delete;
    Endpoint &operator=(const Endpoint &) = delete;

    int handle() const { return handle_; }
    bool ok() const { return handle_ >= 0; }

    /* The next message, or nullopt when none comes within the wait. */
    std::optional<Received> recv(const char *wait_ms = kRecvWait) const
    {
        setenv("RTQ_RECV_TIMEOUT_MS", wait_ms, 1);
        rtq_desc_t msg{};
        const uint32_t opts[10] = {1};
        const int rc = rtq_recv(handle_, &msg, opts);
        setenv("RTQ_RECV_TIMEOUT_MS", kRecvWait, 1);
        if (rc != 0)
            return std::nullopt;
        Received r;
        r.opcode = rtq_opc_get(&msg);
        const auto *p = static_cast<const uint8_t *>(rtq_payload_get(&msg));
        if (p != nullptr)
            r.bytes.assign(p, p + rtq_payload_len_get(&msg));
        rtq_drop(handle_, &msg);
        return r;
    }

    /* True when nothing (more) has arrived. */
    bool idle() const { return !recv("100"); }

  private:
    int handle_ = -1;
};

inline const char *const kSupervisorNode = "fe000001";

/* The daemon (fe000000.1016), SAP 0 of its node and the supervisor
   (fe000001.0). */
struct Daemon : Endpoint {
    Daemon() : Endpoint(nullptr, PLOG_DAEMON_SAP) {}
};
struct Forward : Endpoint {
    Forward() : Endpoint(nullptr, PLOG_FWD_SAP) {}
};
struct Supervisor : Endpoint {
    Supervisor() : Endpoint(kSupervisorNode, PLOG_SUP_SAP) {}
};

/* The reporting process's own handle (ephemeral SAP). */
class Sender
{
  public:
    Sender() : handle_(rtq_bind(4, -1, kTestBindParams, "plog CLI")) {}
    ~Sender()
    {
        if (handle_ >= 0)
            rtq_unbind(handle_, 0);
    }
    Sender(const Sender &) = delete;
    Sender &operator=(const Sender &) = delete;
    int handle() const { return handle_; }

  private:
    int handle_;
};

/* An error message as the daemon receives it. */
struct ErrMsg {
    uint16_t uuid, data_type, length, file_type;
    uint8_t tag, reserved7;
    uint32_t sec, usec;
    bool reserved_zero;
    std::vector<uint8_t> entry;
};

ErrMsg decode_err_msg(const std::vector<uint8_t> &bytes);

} // namespace plog::test

#endif
