/*
 * Keeps the arguments of each display call in a fixed array and answers 0, so the display under
 * test carries on. Pointers are stored as received and what they point to is not copied, so a
 * reader needs the caller's buffer to be alive before following one.
 */
#include "tests/cardlogs/recording_plugin.h"

#define REC_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{

constexpr size_t kMaxCalls = 4096;
brik_rec_call_t g_calls[kMaxCalls];
size_t g_count = 0;

int record(const brik_rec_call_t &call)
{
    if (g_count < kMaxCalls)
        g_calls[g_count] = call;
    // Counts calls past kMaxCalls too, so brik_rec_count() reveals an overflow; brik_rec_get()
    // refuses those indexes because they were never stored.
    ++g_count;
    return 0;
}

} // namespace

REC_EXPORT int32_t brik_cli_print(uint16_t data_type, const uint32_t *, const void *payload,
                                  uintptr_t arg4, uint32_t arg5, uint16_t arg6)
{
    brik_rec_call_t c{};
    c.form = BRIK_REC_PRINT;
    c.a = payload;
    c.data_type = data_type;
    c.arg4 = arg4;
    c.arg5 = arg5;
    c.arg6 = arg6;
    return record(c);
}

REC_EXPORT int brik_cli_print_power_on(int row, const void *cur, const void *succ, const void *next)
{
    return record(brik_rec_call_t{BRIK_REC_POWER_ON, row, 0, 0, cur, succ, next, 0, 0, 0, 0});
}

REC_EXPORT int brik_cli_print_card_history(int row, const void *cur, const void *succ,
                                           const void *next)
{
    return record(brik_rec_call_t{BRIK_REC_HISTORY, row, 0, 0, cur, succ, next, 0, 0, 0, 0});
}

REC_EXPORT int brik_cli_transceiver_log(uint32_t rec_no, uint32_t sec, const void *data)
{
    return record(
        brik_rec_call_t{BRIK_REC_XCVR, 0, rec_no, sec, data, nullptr, nullptr, 0, 0, 0, 0});
}

REC_EXPORT int brik_cli_memory_log(uint32_t rec_no, const void *payload)
{
    return record(
        brik_rec_call_t{BRIK_REC_MEMORY, 0, rec_no, 0, payload, nullptr, nullptr, 0, 0, 0, 0});
}

REC_EXPORT size_t brik_rec_count(void)
{
    return g_count;
}

REC_EXPORT int brik_rec_get(size_t i, brik_rec_call_t *out)
{
    if (i >= g_count || i >= kMaxCalls || out == nullptr)
        return -1;
    *out = g_calls[i];
    return 0;
}

REC_EXPORT void brik_rec_clear(void)
{
    // Old entries stay in the array but are out of reach, as brik_rec_get() checks the index
    // against g_count.
    g_count = 0;
}
