/*
 * Module banners printed before a file type is shown: one form for a
 * supervisor card (chosen by the file's name) and one for a line card
 * (chosen by the file type).
 */
#include <cstdio>
#include <cstring>

#include "plog_err_msg.h"

namespace
{

struct SupBanner {
    const char *key;    /* the file name is matched as a prefix of it */
    uint16_t file_type; /* 0: any file type */
    const char *line;
};

/* First match wins; the two rows of "stats_client.log" also need their file
   type, and a name that matches them with another type falls through. */
constexpr SupBanner kSupBanners[] = {
    {"tarn.log", 0, "Module: %d system-health\n"},
    {"reglog.log", 0, "Module: %d registor-log\n"},
    {"temperature_history.log", 0, "Module: %d environmental-history- sensor error\n"},
    {"cardcl.log", 0, "Module: %d card client log\n"},
    {"stats_client.log", 10, "Module: %d cpu-hog\n"},
    {"stats_client.log", 11, "Module: %d interrupt-stats\n"},
    {"explog_sup.log", 0, "Module: %d exception-log \n"},
    {"dev_log_sup.log", 0, "Module: %d error-stats \n"},
    {"plog.log", 0, "Module: %d misc \n"},
    {"mem_mon.log", 0, "Module: %d mem-leak  \n"},
    {"card_boot_history.log", 0, "Module: %d card-boot-history\n"},
    {"card_first_power_on.log", 0, "Module: %d card-first-power-on\n"},
    {"exception.log", 0, "Module: %d exception-log\n"},
    {"ctr_stats.log", 0, "Module: %d counter-stats\n"},
};

struct LcBanner {
    uint16_t file_type;
    const char *line;
};

constexpr LcBanner kLcBanners[] = {
    {1, "Module: %d exception-log \n"},
    {4, "Module: %d error-stats\n"},
    {5, "Module: %d misc\n"},
    {6, "Module: %d environmental-history- sensor error \n"},
    {8, "Module: %d interrupt-stats\n"},
    {9, "Module: %d cpu-hog\n"},
    {10, "Module: %d mem-leak\n"},
    {11, "Module: %d register-log \n"},
    {34, "Module: %d counter-stats\n"},
    {85, "Module: %d transceiver log\n"},
    {86, "Module: %d card-first-power-on\n"},
    {87, "Module: %d card-boot-history\n"},
    {96, "Module: %d slowport-monitor-events\n"},
    {97, "Module: %d txwait\n"},
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void print_line(const char *fmt, int module) noexcept
{
    printf(fmt, module);
}
#pragma GCC diagnostic pop

} // namespace

extern "C" PLOG_API int plog_sup_mod_info(const char *file_name, int module,
                                          uint16_t file_type) noexcept
{
    if (file_name == nullptr)
        return 0;
    puts("\n-------------------------------");
    const size_t n = strlen(file_name);
    for (const SupBanner &b : kSupBanners) {
        if (strncmp(file_name, b.key, n) != 0)
            continue;
        if (b.file_type != 0 && b.file_type != file_type)
            continue;
        print_line(b.line, module);
        break;
    }
    puts("-------------------------------");
    return 0;
}

extern "C" PLOG_API int plog_lc_mod_info(int module, uint16_t file_type) noexcept
{
    fputs("\n---------------------------------\n ", stdout);
    for (const LcBanner &b : kLcBanners) {
        if (b.file_type == file_type) {
            print_line(b.line, module);
            break;
        }
    }
    fputs("---------------------------------\n ", stdout);
    return 0;
}
