/*
 * plog forward's engine: follows every ring file of a store through the
 * ring cursor's mark and resume (the kernel logs through the record
 * source, as they change) and ships each entry to a collector over
 * RELP, advancing the state file only past what the collector
 * acknowledged.
 *
 * Per file it keeps three positions, each a ring mark with a count of the
 * entries seen since start:
 *   seen   the newest entry observed; polled even while the collector is
 *          away, so that entries the ring overwrites before they are sent
 *          can be counted exactly (unless the ring laps the poll itself);
 *   sent   the newest entry handed to the session;
 *   acked  the newest entry whose answer came, with every entry before it
 *          answered too; this is what the state file holds.
 * At most `window` messages are sent and not yet answered and saved, so a
 * forwarder killed at any instant resends at most that many.
 */
#ifndef PLOG_TOOLS_PLOG_FORWARD_FORWARDER_H
#define PLOG_TOOLS_PLOG_FORWARD_FORWARDER_H

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "tools/plog/forward/relp_client.h"

namespace plog::fwd
{

inline constexpr unsigned kDefaultWindow = 128;
inline constexpr int kDefaultRetryMaxMs = 30000;

struct ForwardOptions {
    std::string store; /* absolute path */
    std::string url;
    RelpTarget target;
    std::string state_path;
    std::string hostname;
    int facility = 16; /* local0 */
    std::optional<int64_t> since_usec;
    bool ignore_state = false; /* the state was refused and --since given */
    const TlsCredentials *tls = nullptr;
    std::string tls_name;
    unsigned window = kDefaultWindow;
    int retry_max_ms = kDefaultRetryMaxMs;
    int poll_ms = 100;
    /* Forward only entries whose priority has its bit set (bit N for
       priority N); the others advance the state as if answered. */
    uint8_t priorities = 0xFF;
};

/* Runs until *stop turns true; the exit status (0 after a clean stop, 1
   when the state file cannot be written). Messages go to standard error,
   each prefixed with "plog forward: ". */
int run_forward(const ForwardOptions &opts, const std::atomic<bool> &stop);

} // namespace plog::fwd

#endif
