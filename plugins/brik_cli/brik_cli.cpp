/*
 * brik_cli: display functions for the logs of the card's own component: text
 * entries, the first power-on record, the boot history rows, the transceiver
 * insert/remove records and the memory modules. The library prints each
 * table's heading; these print one row per call, in its columns.
 */
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "plog_err_msg.h"
#include "plugins/brik_cli/brik_cli_layout.h"

#define BRIK_EXPORT extern "C" __attribute__((visibility("default")))

namespace
{

using Text = char[40];

/* The time zone is loaded once per load of the plug-in, not once per row. */
void zone_once()
{
    static bool loaded = false;
    if (!loaded) {
        tzset();
        loaded = true;
    }
}

/* Local time of `sec` in `format`; "-" for 0 or a time that cannot be shown. */
void stamp_text(uint32_t sec, const char *format, Text &out)
{
    zone_once();
    const time_t t = static_cast<time_t>(sec);
    struct tm tm {
    };
    if (sec == 0 || localtime_r(&t, &tm) == nullptr || strftime(out, sizeof out, format, &tm) == 0)
        snprintf(out, sizeof out, "-");
}

/* A duration as days and hours, or hours and minutes below a day. */
void duration_text(uint32_t secs, Text &out)
{
    const uint32_t days = secs / 86400, hours = secs % 86400 / 3600, mins = secs % 3600 / 60;
    if (days > 0)
        snprintf(out, sizeof out, "%" PRIu32 "d%02" PRIu32 "h", days, hours);
    else
        snprintf(out, sizeof out, "%" PRIu32 "h%02" PRIu32 "m", hours, mins);
}

} // namespace

/* Text entries through the library's printer, anything else as a dump. */
BRIK_EXPORT int32_t brik_cli_print(uint16_t data_type, const uint32_t *time_pair,
                                   const void *payload, uintptr_t arg4, uint32_t arg5,
                                   uint16_t arg6)
{
    (void)arg4;
    (void)arg5;
    if (payload == nullptr || time_pair == nullptr)
        return -1;
    if (data_type != PLOG_DT_TEXT)
        return plog_disp_opaque_data(data_type, time_pair, payload, 0, arg6);
    const auto *text = static_cast<const char *>(payload);
    if (memchr(text, '\0', arg6) != nullptr)
        return plog_print(data_type, time_pair, text, 0);
    /* A text that fills its entry without a terminator: print a terminated copy. */
    char *copy = static_cast<char *>(malloc(size_t{arg6} + 1));
    if (copy == nullptr)
        return -1;
    memcpy(copy, text, arg6);
    copy[arg6] = '\0';
    const int rc = plog_print(data_type, time_pair, copy, 0);
    free(copy);
    return rc;
}

BRIK_EXPORT int brik_cli_print_power_on(int row, const void *cur, const void *succ,
                                        const void *next)
{
    (void)row;
    (void)succ;
    (void)next;
    return plog_print_card_first_data(0, cur);
}

/* One boot history row: the boot record, its shutdown record when there is
   one, and the next boot (to tell how long the card stayed down). */
BRIK_EXPORT int brik_cli_print_card_history(int row, const void *cur, const void *succ,
                                            const void *next)
{
    if (cur == nullptr)
        return -1;
    const brik_boot_rec_t up = brik_boot_rec_read(cur);
    Text up_at, down_at, up_for, down_for;
    stamp_text(up.up_stamp, "%m/%d/%y %H:%M", up_at);
    snprintf(down_at, sizeof down_at, "-");
    snprintf(up_for, sizeof up_for, "-");
    snprintf(down_for, sizeof down_for, "-");
    if (succ != nullptr) {
        const brik_boot_rec_t down = brik_boot_rec_read(succ);
        stamp_text(down.down_stamp, "%m/%d/%y %H:%M", down_at);
        if (down.down_stamp >= up.up_stamp)
            duration_text(down.down_stamp - up.up_stamp, up_for);
        if (next != nullptr) {
            const brik_boot_rec_t again = brik_boot_rec_read(next);
            if (again.up_stamp >= down.down_stamp)
                duration_text(again.up_stamp - down.down_stamp, down_for);
        }
    }
    return printf("%-5d%-6u%-9d%-17s%-16s%-8s%-9s%.*s\n", row, static_cast<unsigned>(up.card_type),
                  up.slot + 1, up_at, down_at, up_for, down_for, BRIK_SW_VERSION_LEN,
                  up.sw_version);
}

BRIK_EXPORT int brik_cli_transceiver_log(uint32_t rec_no, uint32_t sec, const void *data)
{
    if (data == nullptr)
        return -1;
    const brik_xcvr_data_t d = brik_xcvr_data_read(data);
    Text ports, at;
    if (d.port_last == 0 || d.port_last == d.port_first)
        snprintf(ports, sizeof ports, "%u/%u", static_cast<unsigned>(d.module),
                 static_cast<unsigned>(d.port_first));
    else
        snprintf(ports, sizeof ports, "%u/%u-%u", static_cast<unsigned>(d.module),
                 static_cast<unsigned>(d.port_first), static_cast<unsigned>(d.port_last));
    stamp_text(sec, "%a %b %e %H:%M:%S %Y", at);
    const char *action = d.action == BRIK_XCVR_INSERT   ? "Insert"
                         : d.action == BRIK_XCVR_REMOVE ? "Remove"
                                                        : "-";
    return printf("%-4" PRIu32 "%-21s%-16.*s %-15.*s %-11.*s %-11s%s\n", rec_no, ports,
                  BRIK_XCVR_VENDOR_LEN, d.vendor, BRIK_XCVR_ID_LEN, d.pid, BRIK_XCVR_ID_LEN,
                  d.serial, action, at);
}

BRIK_EXPORT int brik_cli_memory_log(uint32_t rec_no, const void *payload)
{
    if (payload == nullptr)
        return -1;
    const brik_mem_rec_t m = brik_mem_rec_read(payload);
    return printf("%-4" PRIu32 "%-12.*s %-17.*s %" PRIu32 "\n", rec_no, BRIK_MEM_TEXT_LEN, m.vendor,
                  BRIK_MEM_TEXT_LEN, m.serial, m.size_gb);
}
