/*
 * Shared by the sample component plug-ins: every display function has the
 * display call form (payload length in argument 6, never read beyond) and
 * prints through the library's printers where nothing better is known.
 */
#ifndef PLOG_PLUGINS_DISPLAY_H
#define PLOG_PLUGINS_DISPLAY_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/plog_time.h"
#include "plog_err_msg.h"

namespace plog::plugin
{

/* True when the call's pointers can be used for `length` payload bytes. */
bool args_usable(const uint32_t *time_pair, const void *payload, uint16_t length) noexcept;

/* A text entry through plog_print; a text that lacks its NUL within `length`
   bytes is printed up to the length. 0, or -1. */
int32_t print_text(uint16_t data_type, const uint32_t *time_pair, const void *payload,
                   uint16_t length) noexcept;

/* Any entry as the library's hexadecimal and character dump. 0, or -1. */
int32_t print_dump(uint16_t data_type, const uint32_t *time_pair, const void *payload,
                   uint16_t length) noexcept;

/* Text entries (1024) as text, everything else as a dump. */
int32_t text_or_dump(uint16_t data_type, const uint32_t *time_pair, const void *payload,
                     uint16_t length) noexcept;

/* "ctime text" or "ctime text (    usec us)" when usec is not 0. */
std::string time_text(uint32_t sec, uint32_t usec);

/* The elements 1..count set in a bitmap of the public header's layout
   (element n at bit n - 1), as ranges: "1-4,8"; "none" when none is set. */
std::string range_list(const uint8_t *bitmap, unsigned count);

} // namespace plog::plugin

/* Defines an exported display function, declared in the plug-in's header,
   that shows text entries as text and anything else as a dump. */
#define PLOG_PLUGIN_TEXT_OR_DUMP_DISPLAY(name)                                                     \
    extern "C" int32_t name(uint16_t data_type, const uint32_t *time_pair, const void *payload,    \
                            uintptr_t, uint32_t, uint16_t length) noexcept                         \
    {                                                                                              \
        return plog::plugin::text_or_dump(data_type, time_pair, payload, length);                  \
    }

#endif
