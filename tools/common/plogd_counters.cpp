/*
 * Packs the daemon's counters into their answer, unpacks them again, and carries out a client's
 * whole exchange. plogd_counters_ask binds a handle, sends the request, waits for the answer that
 * carries the request's token and passes the payload to plogd_counters_decode. Encoder and decoder
 * must agree on the order of the figures, since nothing in the bytes names them.
 */
#include "tools/common/plogd_counters.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "base/plog_bytes.h"
#include "platform/plog_platform.h"
#include "platform/plog_rtq.h"

namespace plog
{

namespace
{

/* The transport reads its receive time-out from the environment at each
   receive; set it for one receive and put back what was there. */
class RecvTimeout
{
  public:
    // The old value is copied into a string because setenv may invalidate the pointer that getenv
    // returned. An empty optional means the variable was unset, so the destructor removes it
    // again.
    explicit RecvTimeout(int ms)
    {
        if (const char *v = std::getenv("RTQ_RECV_TIMEOUT_MS"))
            old_ = v;
        setenv("RTQ_RECV_TIMEOUT_MS", std::to_string(ms).c_str(), 1);
    }
    ~RecvTimeout()
    {
        if (old_)
            setenv("RTQ_RECV_TIMEOUT_MS", old_->c_str(), 1);
        else
            unsetenv("RTQ_RECV_TIMEOUT_MS");
    }
    RecvTimeout(const RecvTimeout &) = delete;
    RecvTimeout &operator=(const RecvTimeout &) = delete;

  private:
    std::optional<std::string> old_;
};

// Owns the bound handle, so that each return in plogd_counters_ask unbinds it. Copying is disabled
// because two owners would unbind it twice.
class Handle
{
  public:
    Handle() : h_(rtq_bind(kRtqKindShow, kRtqEphemeralSap, kRtqBindParams, kRtqNameShow)) {}
    ~Handle()
    {
        if (h_ >= 0)
            rtq_unbind(h_, 0);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    int get() const { return h_; }

  private:
    int h_;
};

} // namespace

void plogd_counters_encode(const PlogdCounters &c, uint8_t (&out)[kPlogdCountersSize]) noexcept
{
    store_be32(out, kPlogdCountersVersion);
    store_be32(out + 4, kPlogdCountersFigures);
    const uint64_t figures[kPlogdCountersFigures] = {c.entries_stored, c.entries_dropped,
                                                     c.messages_refused, c.files_rebuilt,
                                                     c.answers_dropped};
    for (size_t i = 0; i < kPlogdCountersFigures; ++i)
        store_be64(out + 8 + i * 8, figures[i]);
}

bool plogd_counters_decode(const uint8_t *p, size_t len, PlogdCounters &out) noexcept
{
    if (p == nullptr || len < 8 || load_be32(p) != kPlogdCountersVersion)
        return false;
    // Dividing the length avoids the overflow that n * 8 could have with a huge n. 48 bytes give
    // (48 - 8) / 8 = 5 and pass, 47 give 4 and fail; six figures in 56 bytes pass, the sixth
    // unread.
    const uint32_t n = load_be32(p + 4);
    if (n < kPlogdCountersFigures || (len - 8) / 8 < n)
        return false;
    out.entries_stored = load_be64(p + 8);
    out.entries_dropped = load_be64(p + 16);
    out.messages_refused = load_be64(p + 24);
    out.files_rebuilt = load_be64(p + 32);
    out.answers_dropped = load_be64(p + 40);
    return true;
}

bool plogd_counters_ask(PlogdCounters &out, std::string &err, int timeout_ms)
{
    Handle h;
    if (h.get() < 0) {
        err =
            std::string("cannot bind a transport handle: ") + std::strerror(rtq_errno_get(h.get()));
        return false;
    }
    rtq_desc_t request{};
    if (rtq_send(h.get(), &kDaemonAddr, kPlogdOpcCounters, nullptr, 0, &request, 0, nullptr) != 0) {
        err = std::string("cannot send to the daemon: ") + std::strerror(rtq_errno_get(h.get()));
        return false;
    }
    const RecvOptions opts = recv_answer(rtq_rr_token_get(&request));
    rtq_desc_t answer{};
    // The inner block puts the environment back as soon as the receive returns.
    int rc;
    {
        RecvTimeout limit(timeout_ms);
        rc = rtq_recv(h.get(), &answer, opts.words);
    }
    rtq_drop(h.get(), &request);
    if (rc != 0) {
        const int e = rtq_errno_get(h.get());
        err = e == ETIMEDOUT ? "no answer from the daemon"
                             : std::string("no answer from the daemon: ") + std::strerror(e);
        return false;
    }
    // The opcode is checked before the payload is decoded, and the figures are copied into out
    // before the drop below releases the answer they are read from.
    const bool ok = rtq_opc_get(&answer) == kPlogdOpcCounters &&
                    plogd_counters_decode(static_cast<const uint8_t *>(rtq_payload_get(&answer)),
                                          rtq_payload_len_get(&answer), out);
    rtq_drop(h.get(), &answer);
    if (!ok)
        err = "the daemon's answer is not a counters answer";
    return ok;
}

std::string plogd_counters_text(const PlogdCounters &c)
{
    return "entries stored " + std::to_string(c.entries_stored) + ", entries dropped " +
           std::to_string(c.entries_dropped) + ", messages refused " +
           std::to_string(c.messages_refused) + ", files rebuilt " +
           std::to_string(c.files_rebuilt) + ", answers dropped " +
           std::to_string(c.answers_dropped);
}

} // namespace plog
