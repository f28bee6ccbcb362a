/*
 * plog report-exception / report-recover: build the shell's parameter block
 * from the options and hand it to the library's report handlers, as the
 * switch shell does.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "plog_err_msg.h"
#include "tools/common/plog_param_block.h"
#include "tools/plog/plog_command.h"
#include "tools/plog/report_args.h"

namespace plog::cli {

namespace {

const char *const kExceptionUsage =
    "usage: plog report-exception [options] [--plog] [--sup] [--fwd]\n"
    "\n"
    "Report an exception record to the destinations named (none: nothing is sent).\n"
    "Numbers are decimal or 0x hex; LIST is a range list such as 1-4,8.\n"
    "\n"
    "  --id N         exception id (0..0xFFFF)\n"
    "  --code-a N     code part a (0..0xFFFF)\n"
    "  --code-b N     code part b (0..0xFFFF)\n"
    "  --severity N   severity (0..255; 0 and 1 delay the supervisor message)\n"
    "  --code-c N     code part c (0..255)\n"
    "  --code-d N     code part d (0..255)\n"
    "  --word N       exception word (32 bits)\n"
    "  --byte N       exception byte (0..255)\n"
    "  --ports LIST   ports, 1..512\n"
    "  --insts LIST   instances, 1..64\n"
    "  --text TEXT    description (cut to 127 characters)\n"
    "  --plog         to the persistent log daemon\n"
    "  --sup          to the supervisor\n"
    "  --fwd          to the daemon and forwarded raw\n"
    "\n"
    "The transport's sockets are in RTQ_SOCKET_DIR (default /run/plog-rtq).\n"
    "Exit status: 0 reported, 1 the report failed, 2 usage error.\n";

const char *const kRecoverUsage =
    "usage: plog report-recover [--ports LIST] [--plog] [--sup] [--fwd]\n"
    "\n"
    "Report that the exception on the ports has cleared (--sup has no effect on a\n"
    "recover record). LIST is a range list of ports 1..512 such as 1-4,8.\n"
    "\n"
    "The transport's sockets are in RTQ_SOCKET_DIR (default /run/plog-rtq).\n"
    "Exit status: 0 reported, 1 the report failed, 2 usage error.\n";

struct IntOption {
    const char *name;
    uint32_t token;
    uint32_t max;
};

constexpr IntOption kIntOptions[] = {
    {"--id", PLOG_TOK_EX_ID, 0xFFFF},       {"--code-a", PLOG_TOK_EX_CODE_A, 0xFFFF},
    {"--code-b", PLOG_TOK_EX_CODE_B, 0xFFFF}, {"--severity", PLOG_TOK_EX_SEVERITY, 0xFF},
    {"--code-c", PLOG_TOK_EX_CODE_C, 0xFF}, {"--code-d", PLOG_TOK_EX_CODE_D, 0xFF},
    {"--word", PLOG_TOK_EX_WORD, 0xFFFFFFFF}, {"--byte", PLOG_TOK_EX_BYTE, 0xFF},
};

struct Destination {
    const char *name;
    uint32_t token;
};

constexpr Destination kDestinations[] = {
    {"--plog", PLOG_TOK_DEST_PLOG}, {"--sup", PLOG_TOK_DEST_SUP}, {"--fwd", PLOG_TOK_DEST_FWD}};

/* Adds a destination token when the next argument is one; true if so. */
bool take_destination(ArgReader &in, shell::ParamBlock &block)
{
    for (const auto &d : kDestinations) {
        if (in.flag(d.name)) {
            block.add_flag(d.token);
            return true;
        }
    }
    return false;
}

/* Takes "--ports LIST" as token 208; nullopt when the next argument is not
   that option, else "" or the usage problem. */
std::optional<std::string> take_ports(ArgReader &in, shell::ParamBlock &block)
{
    std::optional<std::string> value;
    if (!in.option("--ports", value))
        return std::nullopt;
    const auto ranges = value ? parse_range_list(*value, 1, 512) : std::nullopt;
    if (!ranges)
        return std::string("--ports needs a range list of ports 1..512, such as 1-4,8");
    block.add_ranges(PLOG_TOK_EX_PORTS, *ranges);
    return std::string();
}

/* The options both report commands take, destinations and ports: nothing
   when the argument is neither, "" when it was taken, else the problem. */
std::optional<std::string> take_shared(ArgReader &in, shell::ParamBlock &block)
{
    if (take_destination(in, block))
        return std::string();
    return take_ports(in, block);
}

/* Runs a report handler and maps what it printed to the exit status: the
   handlers return 0 whether or not the report went out. */
int run_report(int (*handler)(const void *), shell::ParamBlock &block, const char *failed_prefix)
{
    int rc = 0;
    const std::string out = run_and_keep_output([&] { rc = handler(block.data()); });
    if (rc != 0 || has_line_starting(out, "rtq_bind() failed: ") ||
        has_line_starting(out, failed_prefix))
        return 1;
    return 0;
}

int cmd_report_exception(const std::vector<std::string> &args)
{
    constexpr const char *cmd = "report-exception";
    if (wants_help(args, kExceptionUsage))
        return 0;
    shell::ParamBlock block;
    ArgReader in(args);
    while (!in.done()) {
        if (const auto problem = take_shared(in, block)) {
            if (!problem->empty())
                return usage_error(cmd, *problem, kExceptionUsage);
            continue;
        }
        std::optional<std::string> value;
        if (in.option("--insts", value)) {
            const auto ranges = value ? parse_range_list(*value, 1, 64) : std::nullopt;
            if (!ranges)
                return usage_error(cmd, "--insts needs a range list of instances 1..64",
                                   kExceptionUsage);
            block.add_ranges(PLOG_TOK_EX_INSTS, *ranges);
            continue;
        }
        if (in.option("--text", value)) {
            if (!value)
                return usage_error(cmd, "--text needs a text", kExceptionUsage);
            block.add_text(PLOG_TOK_EX_TEXT, *value);
            continue;
        }
        const IntOption *matched = nullptr;
        for (const auto &o : kIntOptions) {
            if (in.option(o.name, value)) {
                matched = &o;
                break;
            }
        }
        if (matched == nullptr)
            return usage_error(cmd, "unexpected argument '" + in.next() + "'", kExceptionUsage);
        const auto n = value ? parse_number(*value, matched->max) : std::nullopt;
        if (!n) {
            char problem[96];
            snprintf(problem, sizeof problem, "%s needs a number from 0 to %#x", matched->name,
                     matched->max);
            return usage_error(cmd, problem, kExceptionUsage);
        }
        block.add_int(matched->token, *n);
    }
    return run_report(plog_cli_report_exception, block, "libplog_report_exception() failed: ");
}

int cmd_report_recover(const std::vector<std::string> &args)
{
    constexpr const char *cmd = "report-recover";
    if (wants_help(args, kRecoverUsage))
        return 0;
    shell::ParamBlock block;
    ArgReader in(args);
    while (!in.done()) {
        if (const auto problem = take_shared(in, block)) {
            if (!problem->empty())
                return usage_error(cmd, *problem, kRecoverUsage);
            continue;
        }
        return usage_error(cmd, "unexpected argument '" + in.next() + "'", kRecoverUsage);
    }
    return run_report(plog_cli_report_exception_recover, block,
                      "libplog_report_exception_recover() failed: ");
}

} // namespace

PLOG_COMMAND("report-exception", "report an exception record", kExceptionUsage,
             cmd_report_exception);
PLOG_COMMAND("report-recover", "report that an exception has cleared", kRecoverUsage,
             cmd_report_recover);

} // namespace plog::cli
