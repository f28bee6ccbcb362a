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

namespace plog::cli
{

namespace
{

// The options are walked in the order given and added to the parameter block as they come, which
// is what keeps the promise about field order.
const opts::CommandSpec kExceptionSpec{
    "plog report-exception",
    "plog report-exception [options] [--plog] [--sup] [--fwd]",
    "Report an exception record to the destinations named (none: nothing is sent).\n"
    "Numbers are decimal or 0x hex; LIST is a range list such as 1-4,8. The record's\n"
    "fields go to the library in the order given.\n",
    {
        {"id", 0, "N", "exception id (0..0xFFFF)"},
        {"code-a", 0, "N", "code part a (0..0xFFFF)"},
        {"code-b", 0, "N", "code part b (0..0xFFFF)"},
        {"severity", 0, "N", "severity (0..255; 0 and 1 delay the supervisor message)"},
        {"code-c", 0, "N", "code part c (0..255)"},
        {"code-d", 0, "N", "code part d (0..255)"},
        {"word", 0, "N", "exception word (32 bits)"},
        {"byte", 0, "N", "exception byte (0..255)"},
        {"ports", 0, "LIST", "ports, 1..512"},
        {"insts", 0, "LIST", "instances, 1..64"},
        {"text", 0, "TEXT", "description (cut to 127 characters)"},
        {"plog", 0, nullptr, "to the persistent log daemon"},
        {"sup", 0, nullptr, "to the supervisor"},
        {"fwd", 0, nullptr, "to the daemon and forwarded raw"},
    },
    "The transport's sockets are in RTQ_SOCKET_DIR (default /run/plog-rtq); the\n"
    "command never creates that folder.\n"
    "Exit status: 0 reported, 1 the report failed, 2 usage error.\n",
};

const opts::CommandSpec kRecoverSpec{
    "plog report-recover",
    "plog report-recover [--ports LIST] [--plog] [--sup] [--fwd]",
    "Report that the exception on the ports has cleared (--sup has no effect on a\n"
    "recover record). LIST is a range list of ports 1..512 such as 1-4,8.\n",
    {
        {"ports", 0, "LIST", "ports, 1..512"},
        {"plog", 0, nullptr, "to the persistent log daemon"},
        {"sup", 0, nullptr, "to the supervisor (no effect on a recover record)"},
        {"fwd", 0, nullptr, "to the daemon and forwarded raw"},
    },
    "The transport's sockets are in RTQ_SOCKET_DIR (default /run/plog-rtq); the\n"
    "command never creates that folder.\n"
    "Exit status: 0 reported, 1 the report failed, 2 usage error.\n",
};

// An option that takes one number: the name as typed, the token it is stored under, and the
// largest value accepted.
struct IntOption {
    const char *name;
    uint32_t token;
    uint32_t max;
};

// The names keep their dashes for use in error messages; code that compares them with a parsed
// option name skips the first two characters. A new entry here also needs a line in
// kExceptionSpec, or the parser will not know the option.
constexpr IntOption kIntOptions[] = {
    {"--id", PLOG_TOK_EX_ID, 0xFFFF},         {"--code-a", PLOG_TOK_EX_CODE_A, 0xFFFF},
    {"--code-b", PLOG_TOK_EX_CODE_B, 0xFFFF}, {"--severity", PLOG_TOK_EX_SEVERITY, 0xFF},
    {"--code-c", PLOG_TOK_EX_CODE_C, 0xFF},   {"--code-d", PLOG_TOK_EX_CODE_D, 0xFF},
    {"--word", PLOG_TOK_EX_WORD, 0xFFFFFFFF}, {"--byte", PLOG_TOK_EX_BYTE, 0xFF},
};

// A flag option and the token that selects its destination.
struct Destination {
    const char *name;
    uint32_t token;
};

constexpr Destination kDestinations[] = {
    {"--plog", PLOG_TOK_DEST_PLOG}, {"--sup", PLOG_TOK_DEST_SUP}, {"--fwd", PLOG_TOK_DEST_FWD}};

/* Adds a destination token when the option is one; true if so. */
bool take_destination(const opts::ParsedOption &o, shell::ParamBlock &block)
{
    // Parsed names come without dashes, so "--plog" + 2 is compared as "plog". Every name in the
    // table must therefore begin with exactly two dashes.
    for (const auto &d : kDestinations) {
        if (o.name == d.name + 2) {
            block.add_flag(d.token);
            return true;
        }
    }
    return false;
}

/* Takes "--ports LIST" as token 208: nothing when the option is not that one,
   else "" or the usage problem. */
std::optional<std::string> take_ports(const opts::ParsedOption &o, shell::ParamBlock &block)
{
    // No value tells the caller to try its other options, which is different from the empty string
    // that reports success.
    if (o.name != "ports")
        return std::nullopt;
    const auto ranges = parse_range_list(*o.value, 1, 512);
    if (!ranges)
        return std::string("--ports needs a range list of ports 1..512, such as 1-4,8");
    block.add_ranges(PLOG_TOK_EX_PORTS, *ranges);
    return std::string();
}

/* The options both report commands take, destinations and ports: nothing
   when the option is neither, "" when it was taken, else the problem. */
std::optional<std::string> take_shared(const opts::ParsedOption &o, shell::ParamBlock &block)
{
    // A destination has no value to check, so it is either taken or left for take_ports() to look
    // at.
    if (take_destination(o, block))
        return std::string();
    return take_ports(o, block);
}

/* Runs a report handler and maps what it printed to the exit status: the
   handlers return 0 whether or not the report went out. */
int run_report(const char *cmd, int (*handler)(const void *), shell::ParamBlock &block,
               const char *failed_prefix)
{
    // The output is collected as text while the handler runs, because the result code alone cannot
    // show a failed report.
    int rc = 0;
    const std::string out = run_and_keep_output([&] { rc = handler(block.data()); });
    // The search depends on the exact wording of the library's messages. If that wording changes,
    // the prefixes here and in both callers must follow, or a failed report would exit with 0.
    if (rc != 0 || has_line_starting(out, "rtq_bind() failed: ") ||
        has_line_starting(out, failed_prefix)) {
        explain_transport_failure(cmd);
        return 1;
    }
    return 0;
}

/* Whether the block names any destination: without one nothing is sent,
   and nothing needs the transport. */
bool has_destination(const opts::ParseResult &r)
{
    // Must name the same options as kDestinations; a destination missing here would be sent
    // without the transport check.
    return r.has("plog") || r.has("sup") || r.has("fwd");
}

int cmd_report_exception(const std::vector<std::string> &args)
{
    constexpr const char *cmd = "report-exception";
    opts::ParseResult r;
    if (const auto rc = parse_command(kExceptionSpec, args, r))
        return *rc;
    auto usage = [](const std::string &problem) {
        return opts::usage_error(kExceptionSpec, problem);
    };
    if (!r.operands.empty())
        return usage("unexpected argument '" + r.operands[0] + "'");
    shell::ParamBlock block;
    for (const auto &o : r.options) {
        // Three outcomes: no value means the option belongs to the code below, an empty string
        // means it was stored, and a text is the usage problem to report.
        if (const auto problem = take_shared(o, block)) {
            if (!problem->empty())
                return usage(*problem);
            continue;
        }
        if (o.name == "insts") {
            // Instances start at 1 here and end at 64, unlike the 0..255 of the board-error
            // command.
            const auto ranges = parse_range_list(*o.value, 1, 64);
            if (!ranges)
                return usage("--insts needs a range list of instances 1..64");
            block.add_ranges(PLOG_TOK_EX_INSTS, *ranges);
            continue;
        }
        if (o.name == "text") {
            // Passed on whole; no length is checked here.
            block.add_text(PLOG_TOK_EX_TEXT, *o.value);
            continue;
        }
        // Looks the option up by name; the names in the table differ, so at most one entry
        // matches. For --severity 300 the limit is 0xFF, so parse_number() gives nothing and the
        // message reads "--severity needs a number from 0 to 0xff".
        for (const auto &io : kIntOptions) {
            if (o.name != io.name + 2)
                continue;
            const auto n = parse_number(*o.value, io.max);
            if (!n) {
                // The longest message the table can produce, the one for --word, has 42
                // characters, so 96 bytes leave room for longer names.
                char problem[96];
                snprintf(problem, sizeof problem, "%s needs a number from 0 to %#x", io.name,
                         io.max);
                return usage(problem);
            }
            block.add_int(io.token, *n);
        }
    }
    // Tested after the options, so a usage error is reported even when the transport is down.
    // Without a destination the handler still runs, but needs no transport.
    if (has_destination(r) && !transport_ready(cmd))
        return 1;
    return run_report(cmd, plog_cli_report_exception, block, "libplog_report_exception() failed: ");
}

int cmd_report_recover(const std::vector<std::string> &args)
{
    constexpr const char *cmd = "report-recover";
    opts::ParseResult r;
    if (const auto rc = parse_command(kRecoverSpec, args, r))
        return *rc;
    if (const auto rc = refuse_operands(kRecoverSpec, r))
        return *rc;
    shell::ParamBlock block;
    for (const auto &o : r.options) {
        // Both options that carry data or a destination are covered by take_shared(), so a
        // non-empty problem is the one case left to handle.
        if (const auto problem = take_shared(o, block); problem && !problem->empty())
            return opts::usage_error(kRecoverSpec, *problem);
    }
    if (has_destination(r) && !transport_ready(cmd))
        return 1;
    // The prefix names this handler's own library call; run_report() takes a printed line that
    // begins with it as a failure.
    return run_report(cmd, plog_cli_report_exception_recover, block,
                      "libplog_report_exception_recover() failed: ");
}

} // namespace

PLOG_COMMAND("report-exception", "report an exception record", cmd_report_exception);
PLOG_COMMAND("report-recover", "report that an exception has cleared", cmd_report_recover);

} // namespace plog::cli
