/* plog verify: the deep check of every file of a store. */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plog_err_msg.h"
#include "store/plog_store.h"
#include "tools/common/plog_log_file.h"
#include "tools/common/plog_verify.h"
#include "tools/plog/plog_command.h"
#include "tools/plog/plog_filters.h"

namespace plog::cli
{

namespace
{

// PLOG_STORE_DIR is joined to the help text as an adjacent literal, so it has to remain a string
// literal macro. cmd_verify uses the same macro as its default, which keeps text and behaviour in
// step.
const opts::CommandSpec kVerifySpec{
    "plog verify",
    "plog verify [--store DIR]\nplog verify --file PATH [--type TYPE]",
    "Check every registered log file of the store, or one copied file: size, magic\n"
    "and every seal, entry by entry. Prints one line per file: absent, unreadable\n"
    "with the system's error, sound with its number of entries, or DAMAGED with\n"
    "where the first damage lies.\n",
    {{"store", 0, "DIR", "check the store in DIR instead of " PLOG_STORE_DIR},
     {"file", 0, "PATH",
      "check one copied file, its type taken from --type, else\n"
      "its name through the registry, else its entries' components"},
     {"type", 0, "TYPE", "with --file: its file type (a number or its file's name)"}},
    "Exit status: 0 every file present is sound (also when none is present, which\n"
    "is noted on standard error), 1 a file is unreadable or damaged or the store\n"
    "or the file cannot be read, 2 usage error.\n",
};

// Both modes end in a verify::Report printed by format_report, so a copied file and a store's file
// give lines of the same form. --file returns from its own branch; what follows deals with a store
// only.
int cmd_verify(const std::vector<std::string> &args)
{
    opts::ParseResult r;
    if (const auto rc = parse_command(kVerifySpec, args, r))
        return *rc;
    if (const auto rc = refuse_operands(kVerifySpec, r))
        return *rc;
    if (const auto file = r.last("file")) {
        if (r.has("store"))
            return opts::usage_error(kVerifySpec, "--file and --store exclude each other");
        int rc = 0;
        const auto ft = copied_file_type(kVerifySpec, *file, r, rc);
        // Without a type there is nothing to check against, and the exit status is the one
        // copied_file_type left in rc.
        if (!ft)
            return rc;
        const plog_file_info_t &row = *plog_get_filename(*ft);
        const tools::LogFile lf = tools::read_log_file(*file, row.max_size);
        // Nothing was read that could be checked, so the report is filled in by hand. A named file
        // that is absent counts as unreadable and fails the command, whereas an absent file in a
        // store does not.
        if (lf.status != tools::LogFile::Status::ok) {
            verify::Report rep;
            rep.file_name = *file;
            rep.file_type = *ft;
            rep.status = verify::Status::unreadable;
            rep.damage = lf.status == tools::LogFile::Status::absent ? strerror(ENOENT) : lf.why;
            printf("%s\n", verify::format_report(rep).c_str());
            return 1;
        }
        verify::Report rep = verify::verify_bytes(lf.bytes, row);
        // verify_bytes is given only the contents and the registry row, so the path the user typed
        // is put in afterwards.
        rep.file_name = *file;
        printf("%s\n", verify::format_report(rep).c_str());
        return rep.status == verify::Status::sound ? 0 : 1;
    }
    if (r.has("type"))
        return opts::usage_error(kVerifySpec, "--type applies to --file");
    const std::string dir = r.last("store").value_or(PLOG_STORE_DIR);
    if (!check_store("verify", dir, false))
        return 1;
    // Both flags gather over all reports and the loop never stops early, so every file gets its
    // line. Absent, sound and damaged together set both and exit with 1; all absent sets neither,
    // which leads to the note below and exit status 0.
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
        // Puts the report lines out before the note, which goes to the other stream.
        fflush(stdout);
        fprintf(stderr, "plog verify: note: the store %s holds no log file\n", dir.c_str());
    }
    return bad ? 1 : 0;
}

} // namespace

PLOG_COMMAND("verify", "check every file of a store, entry by entry", cmd_verify);

} // namespace plog::cli
