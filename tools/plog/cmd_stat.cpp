/* plog stat: the persistent log daemon's usage statistics per component,
   through the library's statistics handler. */
#include <string>
#include <vector>

#include "plog_err_msg.h"
#include "tools/common/plog_param_block.h"
#include "tools/plog/plog_command.h"
#include "tools/plog/report_args.h"

namespace plog::cli {

namespace {

const char *const kStatUsage =
    "usage: plog stat [--uuid N]\n"
    "\n"
    "Ask the persistent log daemon for its statistics: for the one component N\n"
    "(decimal or 0x hex; 0 or none: every component that has logs).\n"
    "\n"
    "The transport's sockets are in RTQ_SOCKET_DIR (default /run/plog-rtq).\n"
    "Exit status: 0 shown, 1 no answer or a bad one, 2 usage error.\n";

constexpr const char *kStatLine = "Statistics for UUID No (";

int cmd_stat(const std::vector<std::string> &args)
{
    if (wants_help(args, kStatUsage))
        return 0;
    shell::ParamBlock block;
    ArgReader in(args);
    while (!in.done()) {
        std::optional<std::string> value;
        if (!in.option("--uuid", value))
            return usage_error("stat", "unexpected argument '" + in.next() + "'", kStatUsage);
        const auto n = value ? parse_number(*value, 0xFFFFFFFF) : std::nullopt;
        if (!n)
            return usage_error("stat", "--uuid needs a number", kStatUsage);
        block.add_int(PLOG_TOK_STAT_UUID, *n);
    }
    int rc = 0;
    const std::string out = run_and_keep_output([&] { rc = plog_get_stat(block.data()); });
    if (rc != 0)
        return 1;
    /* The handler prints nothing but statistics lines unless something
       went wrong. */
    for (size_t pos = 0; pos < out.size();) {
        if (out.compare(pos, std::char_traits<char>::length(kStatLine), kStatLine) != 0)
            return 1;
        const size_t nl = out.find('\n', pos);
        pos = nl == std::string::npos ? out.size() : nl + 1;
    }
    return 0;
}

} // namespace

PLOG_COMMAND("stat", "show the daemon's usage statistics per component", kStatUsage, cmd_stat);

} // namespace plog::cli
