/* plog verify: the deep check of every file of a store. */
#include <cstdio>
#include <string>
#include <vector>

#include "plog_err_msg.h"
#include "tools/common/plog_verify.h"
#include "tools/plog/plog_command.h"

namespace plog::cli {

namespace {

const char *const kVerifyUsage =
    "usage: plog verify [--store DIR]\n"
    "\n"
    "Check every registered log file of the store (default " PLOG_STORE_DIR "): size, magic\n"
    "and every seal, entry by entry. Prints one line per file: absent, sound with its\n"
    "number of entries, or DAMAGED with where the first damage lies. Exits with status 1\n"
    "when a file is damaged.\n";

int cmd_verify(const std::vector<std::string> &args)
{
    if (wants_help(args, kVerifyUsage))
        return 0;
    std::string dir = PLOG_STORE_DIR;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--store" && i + 1 < args.size()) {
            dir = args[++i];
        } else {
            fprintf(stderr, "plog verify: unexpected argument '%s'\n%s", args[i].c_str(), kVerifyUsage);
            return 2;
        }
    }
    bool bad = false;
    for (const auto &r : verify::verify_store(dir)) {
        printf("%s\n", verify::format_report(r).c_str());
        bad = bad || r.status == verify::Status::damaged;
    }
    return bad ? 1 : 0;
}

} // namespace

PLOG_COMMAND("verify", "check every file of a store, entry by entry", kVerifyUsage, cmd_verify);

} // namespace plog::cli
