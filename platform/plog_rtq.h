/*
 * What the library passes to the message transport: the bind parameters, the
 * receive options, and the well-known addresses.
 */
#ifndef PLOG_PLATFORM_RTQ_H
#define PLOG_PLATFORM_RTQ_H

#include <cstdint>

#include "platform/plog_platform.h"
#include "plog_err_msg.h"

namespace plog
{

inline constexpr uint32_t kRtqBindParams[6] = {1, 0, 1024, 0, 0, 15};
inline constexpr int kRtqEphemeralSap = -1;
inline constexpr int kRtqKindShow = 2;   /* display half and statistics, name "Plog ClI" */
inline constexpr int kRtqKindReport = 4; /* report commands, name "plog CLI" */
inline constexpr const char *kRtqNameShow = "Plog ClI";
inline constexpr const char *kRtqNameReport = "plog CLI";

inline constexpr rtq_addr_t kDaemonAddr = {PLOG_DAEMON_NODE, PLOG_DAEMON_SAP};
inline constexpr rtq_addr_t kForwardAddr = {PLOG_FWD_NODE, PLOG_FWD_SAP};
inline constexpr rtq_addr_t kSupervisorAddr = {PLOG_SUP_NODE, PLOG_SUP_SAP};

/* Receive options: any message, or only the answer to the request with
   `token`. */
struct RecvOptions {
    uint32_t words[10];
};

inline RecvOptions recv_any() noexcept
{
    return RecvOptions{{1, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
}

inline RecvOptions recv_answer(uint32_t token) noexcept
{
    return RecvOptions{{1, 0, 2, token, 0, 0, 0, 0, 0, 0}};
}

} // namespace plog

#endif
