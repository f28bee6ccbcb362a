/* The library's binding to the debug history. */
#include "platform/plog_debug.h"

#include <cstdint>
#include <cstring>

namespace plog
{

void debug_record(const char *text) noexcept
{
    /* The record: the 32-bit word 101, then the text and its NUL. */
    uint8_t record[sizeof(uint32_t) + kDebugTextMax];
    const uint32_t word = 101;
    const size_t len = strnlen(text, kDebugTextMax - 1);
    memcpy(record, &word, sizeof word);
    memcpy(record + sizeof word, text, len);
    record[sizeof word + len] = '\0';
    hevo_hist_event(0x730000, static_cast<uint32_t>(len + 5), record);
}

} // namespace plog
