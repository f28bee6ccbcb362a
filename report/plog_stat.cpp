/*
 * The statistics command: one request to the persistent log daemon, whose
 * answer holds two big-endian words (number of logs, total size used) for
 * every uuid 0..2613. The answer is read only as far as it is long.
 */
#include <cstdio>

#include "base/plog_bytes.h"
#include "platform/plog_params.h"
#include "platform/plog_rtq.h"

namespace
{

constexpr uint32_t kStatEntrySize = 8;
constexpr uint32_t kStatAnswerSize = PLOG_UUID_SLOTS * kStatEntrySize;

void print_stat(const uint8_t *answer, uint32_t uuid) noexcept
{
    const uint8_t *entry = answer + uint64_t{uuid} * kStatEntrySize;
    printf("Statistics for UUID No (%d)  Number of Logs (%d)Total Size used (%d)\n",
           static_cast<int>(uuid), static_cast<int>(plog::load_be32(entry)),
           static_cast<int>(plog::load_be32(entry + 4)));
}

/* Checks and prints a received answer; the caller drops it. */
void show_answer(const rtq_desc_t &msg, uint32_t wanted) noexcept
{
    const uint32_t opcode = rtq_opc_get(&msg);
    if (opcode != PLOG_OPC_STATS) {
        printf("Received invalid opcode (%d) waiting for responsefrom plog daemon\n",
               static_cast<int>(opcode));
        return;
    }
    const auto *answer = static_cast<const uint8_t *>(rtq_payload_get(&msg));
    if (answer == nullptr) {
        puts("PLOG daemon passed back NULL pointer");
        return;
    }
    /* An answer that does not hold every uuid's entry comes from a daemon
       whose layout differs; none of it is shown. */
    const uint32_t length = rtq_payload_len_get(&msg);
    if (length < kStatAnswerSize) {
        printf("Short response from plog daemon: %u bytes, expected %u\n", length, kStatAnswerSize);
        return;
    }
    if (wanted != 0) {
        print_stat(answer, wanted);
        return;
    }
    for (uint32_t uuid = 1; uuid <= PLOG_UUID_MAX; ++uuid)
        if (plog::load_be32(answer + uint64_t{uuid} * kStatEntrySize) != 0)
            print_stat(answer, uuid);
}

} // namespace

extern "C" PLOG_API int plog_get_stat(const void *params) noexcept
{
    if (plog::params_missing(params))
        return -1;
    uint32_t wanted = 0;
    plog::for_each_token(params, [&](const plog::Token &t) {
        if (t.id == PLOG_TOK_STAT_UUID)
            wanted = plog::token_int(t);
    });
    /* The answer has no entry beyond the last uuid: nothing to ask for. */
    if (wanted > PLOG_UUID_MAX) {
        printf("UUID %d is out of range (1-%d)\n", static_cast<int>(wanted), PLOG_UUID_MAX);
        return 0;
    }

    const int handle = rtq_bind(plog::kRtqKindShow, plog::kRtqEphemeralSap, plog::kRtqBindParams,
                                plog::kRtqNameShow);
    if (handle < 0) {
        printf("Failed to get rtq queue handle for Plog CLI: %d\n", rtq_errno_get(handle));
        return 1;
    }

    rtq_desc_t request{};
    if (rtq_send(handle, &plog::kDaemonAddr, PLOG_OPC_STATS, nullptr, 0, &request, 0, nullptr) !=
        0) {
        printf("Failed to send request to plog daemon: %d\n", rtq_errno_get(handle));
        rtq_drop(handle, &request);
        rtq_unbind(handle, 0);
        return 0;
    }

    rtq_desc_t msg{};
    const plog::RecvOptions opts = plog::recv_any();
    if (rtq_recv(handle, &msg, opts.words) != 0) {
        printf("Error receiving response from plog daemon : %d\n", rtq_errno_get(handle));
    } else {
        show_answer(msg, wanted);
        rtq_drop(handle, &msg);
    }
    rtq_drop(handle, &request);
    rtq_unbind(handle, 0);
    return 0;
}
