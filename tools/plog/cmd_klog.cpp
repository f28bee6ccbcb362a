/*
 * plog klog: shows a kernel log file through the library's kernel log reader.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "plog_err_msg.h"
#include "tools/plog/plog_command.h"

namespace plog::cli
{

namespace
{

const char *const kKlogUsage =
    "usage: plog klog [--store DIR] [--type 21|22] [--start TIME] [--end TIME]\n"
    "\n"
    "Show a kernel log file, oldest entry first (klog_show_file_type).\n"
    "\n"
    "options:\n"
    "  --type 21|22         kernel.log (21, the default) or kernel_big.log (22)\n"
    "  --start TIME         show entries from TIME on (mm/dd/yy-HH:MM:SS, local time)\n"
    "  --end TIME           show entries up to TIME\n"
    "  --store DIR          read the store in DIR instead of /mnt/plog/\n"
    "  -h, --help           this text\n"
    "\n"
    "Exit status: 0 when the library returned 0, 1 when it returned -1, 2 for a\n"
    "usage error.\n";

int usage_error(const std::string &what)
{
    fprintf(stderr, "plog klog: %s\nRun \"plog klog --help\" for the options.\n", what.c_str());
    return 2;
}

int cmd_klog(const std::vector<std::string> &args)
{
    if (wants_help(args, kKlogUsage))
        return 0;
    uint32_t file_type = PLOG_FT_KERNEL;
    std::string start, end, store;
    bool has_start = false, has_end = false, has_store = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (i + 1 >= args.size())
            return usage_error(a == "--type" || a == "--start" || a == "--end" || a == "--store"
                                   ? a + " needs a value"
                                   : "unknown option '" + a + "'");
        const std::string &v = args[++i];
        if (a == "--type") {
            if (v == "21")
                file_type = PLOG_FT_KERNEL;
            else if (v == "22")
                file_type = PLOG_FT_KERNEL_BIG;
            else
                return usage_error("--type takes 21 or 22");
        } else if (a == "--start") {
            start = v;
            has_start = true;
        } else if (a == "--end") {
            end = v;
            has_end = true;
        } else if (a == "--store") {
            store = v;
            has_store = true;
        } else {
            return usage_error("unknown option '" + a + "'");
        }
    }
    if (has_store && !apply_store(store))
        return 1;
    const int rc = klog_show_file_type(has_start ? start.c_str() : nullptr,
                                       has_end ? end.c_str() : nullptr, file_type);
    return rc == 0 ? 0 : 1;
}

} // namespace

PLOG_COMMAND("klog", "show a kernel log file", kKlogUsage, cmd_klog);

} // namespace plog::cli
