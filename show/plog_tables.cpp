/*
 * The built-in tables. Their components write each row as text; this file
 * owns the headings and the time stamps. The FCIP MAC heading is printed
 * once per process (is_hdr_disp), the others at the start of every walk.
 */
#include "show/plog_tables.h"

#include <cstdio>
#include <ctime>

#include "base/plog_time.h"
#include "plog_err_msg.h"
#include "show/plog_print.h"

/* The FCIP MAC date line; also exported as disp_ips_err_stat_data. */
#define PLOG_IPS_DATE_FORMAT "%02d/%02d/%02d %02d:%02d:%02d\n"

/* `extern` keeps the constants' external linkage, which a namespace-scope
   const would otherwise lose. */
extern "C" {

PLOG_API int32_t is_hdr_disp = 0;

PLOG_API extern const char *const disp_ips_line =
    "------------------------------------------------"
    "------------------------------------------------";

/* One literal per heading line. */
// clang-format off
PLOG_API extern const char *const disp_ips_err_stat_title =
    "Interface          |Error Stat Counter Name            |Delta      |Count    |Time Stamp       \n"
    "                   |                                   |ReTrans%   |or       |MM/DD/YY HH:MM:SS\n"
    "                   |                                   |or SRTT%   |SRTT us  |                 ";
// clang-format on

PLOG_API extern const char *const disp_ips_err_stat_data = PLOG_IPS_DATE_FORMAT;

} // extern "C"

namespace plog
{

void slowport_heading() noexcept
{
    static const char kRule[] =
        "--------------------------------------------------------------------------";
    puts("");
    puts(kRule);
    puts("| admin  | slowport  | oper  |            Timestamp         | Interface");
    puts("| delay  | detection | delay |                              |     ");
    puts("| (ms)   | count     | (ms)  |                              |     ");
    puts(kRule);
}

void slowport_row(const char *text, size_t len) noexcept
{
    printf("%.*s", text_extent(text, len), text);
}

void txwait_heading() noexcept
{
    static const char kRule[] =
        "-----------------------------------------------------------------------------";
    puts("Notes:");
    puts("     - Sampling period is 20 seconds");
    puts("     - Only txwait delta >= 100 ms are logged");
    puts("");
    puts(kRule);
    puts("| Interface | Delta TxWait Time     | Congestion | Timestamp                |");
    puts("|           | 2.5us ticks | seconds |            |                          |");
    puts(kRule);
}

void txwait_row(uint32_t sec, const char *text, size_t len) noexcept
{
    char when[kTimeTextSize];
    ctime_text(sec, when);
    printf("%.*s %s |\n", text_extent(text, len), text, when);
}

void fcip_mac_row(uint32_t sec, const char *text, size_t len) noexcept
{
    if (is_hdr_disp == 0) {
        puts("\n");
        puts(disp_ips_line);
        puts(" ERROR STATISTICS INFORMATION FOR DEVICE: FCIP MAC");
        puts(disp_ips_line);
        puts("\nNotes:");
        puts("     - Sampling period is 60 seconds");
        puts("     - TCP_RETRANS_RATE_XCD_THRESH logged only when Delta retransmit rate > "
             "retxmt threshold");
        puts("     - TCP_SRTT_XCD_CONF_RTT logged only when SRTT shown in count column > 1.3 * "
             "configured RTT");
        putchar('\n');
        printf("%s\n%s\n%s\n", disp_ips_line, disp_ips_err_stat_title, disp_ips_line);
        is_hdr_disp = 1;
    }
    printf("%.*s", text_extent(text, len), text);
    const time_t t = static_cast<time_t>(sec);
    struct tm tm {
    };
    if (localtime_r(&t, &tm) == nullptr)
        tm = {};
    printf(PLOG_IPS_DATE_FORMAT, tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100, tm.tm_hour, tm.tm_min,
           tm.tm_sec);
}

} // namespace plog
