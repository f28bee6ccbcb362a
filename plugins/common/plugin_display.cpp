/*
 * Prints log entry payloads for the display plug-ins and turns times and bitmaps into strings.
 * text_or_dump picks a printer by data type, and both printers check the pointers before calling
 * the library. The string helpers can throw when allocation fails, so a noexcept caller must
 * catch.
 */
#include "plugins/common/plugin_display.h"

#include <cstdio>
#include <cstring>

namespace plog::plugin
{

bool args_usable(const uint32_t *time_pair, const void *payload, uint16_t length) noexcept
{
    return time_pair != nullptr && (payload != nullptr || length == 0);
}

int32_t print_text(uint16_t data_type, const uint32_t *time_pair, const void *payload,
                   uint16_t length) noexcept
{
    if (!args_usable(time_pair, payload, length))
        return -1;
    const char *text = static_cast<const char *>(payload);
    // A NUL within the length already ends the text, so the payload is passed on uncopied.
    if (length > 0 && std::memchr(text, 0, length) != nullptr)
        return plog_print(data_type, time_pair, text, 0);
    try {
        // The copy supplies the missing NUL. A null text gets here only with length 0 and prints
        // as empty.
        const std::string bounded(text != nullptr ? text : "", length);
        return plog_print(data_type, time_pair, bounded.c_str(), 0);
    } catch (...) {
        return -1;
    }
}

int32_t print_dump(uint16_t data_type, const uint32_t *time_pair, const void *payload,
                   uint16_t length) noexcept
{
    if (!args_usable(time_pair, payload, length))
        return -1;
    return plog_disp_opaque_data(data_type, time_pair, payload, 0, length);
}

int32_t text_or_dump(uint16_t data_type, const uint32_t *time_pair, const void *payload,
                     uint16_t length) noexcept
{
    if (data_type == PLOG_DT_TEXT)
        return print_text(data_type, time_pair, payload, length);
    return print_dump(data_type, time_pair, payload, length);
}

std::string time_text(uint32_t sec, uint32_t usec)
{
    char when[kTimeTextSize];
    ctime_text(sec, when);
    std::string out = when;
    if (usec != 0) {
        char us[32];
        std::snprintf(us, sizeof us, " (%6u us)", usec);
        out += us;
    }
    return out;
}

std::string range_list(const uint8_t *bitmap, unsigned count)
{
    std::string out;
    unsigned n = 1;
    while (n <= count) {
        if (!plog_bitmap_test(bitmap, n - 1)) {
            ++n;
            continue;
        }
        unsigned last = n;
        // last is both the number of the run's final element and the index of the next bit: with
        // bits 0 to 3 set, n = 1 stops at last = 4, giving 1-4.
        while (last < count && plog_bitmap_test(bitmap, last))
            ++last;
        if (!out.empty())
            out += ',';
        out += std::to_string(n);
        if (last > n)
            out += "-" + std::to_string(last);
        n = last + 1;
    }
    return out.empty() ? "none" : out;
}

} // namespace plog::plugin
