/* plog verify: the deep check of every file of a store. */
#include <cstdio>
#include <string>
#include <vector>

#include "plog_err_msg.h"
#include "tools/common/plog_verify.h"
#include "tools/plog/plog_command.h"

namespace plog::cli
{

namespace
{

const opts::CommandSpec kVerifySpec{
    "plog verify",
    "plog verify [--store DIR]",
    "Check every registered log file of the store: size, magic and every seal,\n"
    "entry by entry. Prints one line per file: absent, unreadable with the system's\n"
    "error, sound with its number of entries, or DAMAGED with where the first\n"
    "damage lies.\n",
    {{"store", 0, "DIR", "check the store in DIR instead of " PLOG_STORE_DIR}},
    "Exit status: 0 every file present is sound (also when none is present, which\n"
    "is noted on standard error), 1 a file is unreadable or damaged or the store\n"
    "cannot be read, 2 usage error.\n",
};

int cmd_verify(const std::vector<std::string> &args)
{
    opts::ParseResult r;
    if (const auto rc = parse_command(kVerifySpec, args, r))
        return *rc;
    if (const auto rc = refuse_operands(kVerifySpec, r))
        return *rc;
    const std::string dir = r.last("store").value_or(PLOG_STORE_DIR);
    if (!check_store("verify", dir, false))
        return 1;
    bool bad = false, any = false;
    for (const auto &rep : verify::verify_store(dir)) {
        printf("%s\n", verify::format_report(rep).c_str());
        bad = bad || rep.status == verify::Status::damaged ||
              rep.status == verify::Status::unreadable;
        any = any || rep.status != verify::Status::absent;
    }
    /* No file is no damage (a new switch's store is empty), but a folder
       one level off looks the same: say so, without failing. */
    if (!any) {
        fflush(stdout);
        fprintf(stderr, "plog verify: note: the store %s holds no log file\n", dir.c_str());
    }
    return bad ? 1 : 0;
}

} // namespace

PLOG_COMMAND("verify", "check every file of a store, entry by entry", cmd_verify);

} // namespace plog::cli
