/*
 * plog klog: shows a kernel log file through the library's kernel log reader.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "plog_err_msg.h"
#include "records/plog_record_source.h"
#include "store/plog_store.h"
#include "tools/common/plog_log_file.h"
#include "tools/plog/plog_command.h"
#include "tools/plog/plog_filters.h"
#include "tools/plog/plog_terminal.h"
#include "tools/plog/plog_time_args.h"
#include "tools/plog/stdout_stream.h"

namespace plog::cli
{

namespace
{

/* The help's footer: the accepted times (as every bad time lists them), then
   the exit statuses. */
std::string klog_footer()
{
    // Each newline inside kTimeForms becomes a newline plus two spaces, so every form lines up
    // under the first: "a\nb" is printed as "  a" and "  b". The text must therefore not end in a
    // newline itself, or the closing full stop would land on a line of its own.
    std::string out = "TIME is one of:\n  ";
    for (const char *c = kTimeForms; *c != '\0'; ++c)
        out += *c == '\n' ? std::string("\n  ") : std::string(1, *c);
    return out + ".\n\n"
                 "Exit status: 0 shown, 1 the store or the file cannot be read or the library\n"
                 "refused the file, 2 usage error.\n";
}

// The command spec below keeps only the c_str() pointer of this string. It has to be defined
// before the spec, because objects of one source file are initialised in order, and it must stay
// unchanged while the spec is in use.
const std::string kKlogFooter = klog_footer();

const opts::CommandSpec kKlogSpec{
    "plog klog",
    "plog klog [--store DIR | --file PATH] [--type 21|22] [--since TIME] [--until TIME]\n"
    "          [--utc]",
    "Show a kernel log file, oldest entry first (klog_show_file_type), in the\n"
    "shell's form.\n",
    {
        {"type", 0, "21|22",
         "kernel.log (21, the default) or kernel_big.log (22), also\n"
         "by name (kernel, kernel_big.log)"},
        {"file", 0, "PATH",
         "show a copied kernel log, its type from --type, else its\n"
         "name (kernel_big.log: 22), else 21"},
        {"since", 0, "TIME", "show entries from TIME on (see TIME below)"},
        {"start", 0, "TIME", "the same as --since"},
        {"until", 0, "TIME", "show entries up to TIME, its second included"},
        {"end", 0, "TIME", "the same as --until"},
        {"utc", 0, nullptr, "read and print times in UTC"},
        {"store", 0, "DIR", "read the store in DIR instead of " PLOG_STORE_DIR},
    },
    kKlogFooter.c_str(),
};

int bad_time(const std::string &option, const std::string &text)
{
    // Flushes what standard output still holds, so the message does not overtake it when both
    // streams go to the same place.
    fflush(stdout);
    fprintf(stderr, "plog klog: --%s '%s' is not a time; accepted forms:\n%s\n", option.c_str(),
            text.c_str(), kTimeForms);
    return 2;
}

int cmd_klog(const std::vector<std::string> &args)
{
    opts::ParseResult r;
    if (const auto rc = parse_command(kKlogSpec, args, r))
        return *rc;
    if (const auto rc = refuse_operands(kKlogSpec, r))
        return *rc;
    if (r.has("utc"))
        use_utc();
    uint32_t file_type = PLOG_FT_KERNEL;
    std::optional<int64_t> since, until;
    std::optional<std::string> store, file;
    bool type_given = false;
    const int64_t now = static_cast<int64_t>(time(nullptr));
    for (const auto &o : r.options) {
        const std::string v = o.value.value_or("");
        if (o.name == "type") {
            const auto ft = parse_file_type(v);
            // An empty optional compares unequal to both constants, so text that is no file type
            // fails here as well, and *ft below always holds a value.
            if (ft != PLOG_FT_KERNEL && ft != PLOG_FT_KERNEL_BIG)
                return opts::usage_error(kKlogSpec, "--type takes 21 or 22");
            file_type = *ft;
            type_given = true;
        } else if (o.name == "file") {
            if (v.empty())
                return opts::usage_error(kKlogSpec, "--file needs a path");
            file = v;
        } else if (o.name == "since" || o.name == "start" || o.name == "until" || o.name == "end") {
            const auto t = parse_time_arg(v, now);
            if (!t)
                return bad_time(o.name, v);
            // The condition covers both names before the ?: picks, so --since and --start share
            // one slot, and --until and --end the other. The parser sees four separate options,
            // which is why a pair given twice is caught here.
            auto &slot = o.name == "since" || o.name == "start" ? since : until;
            if (slot)
                return opts::usage_error(kKlogSpec, o.name == "since" || o.name == "start"
                                                        ? "--since/--start given more than once"
                                                        : "--until/--end given more than once");
            slot = *t;
        } else if (o.name == "store") {
            store = v;
        }
    }
    // Compared in whole seconds: a start at 10.9 s and an end at 10.2 s both fall in second 10 and
    // are accepted, while 11.0 s and 10.9 s are refused.
    if (since && until && *since / 1000000 > *until / 1000000)
        return opts::usage_error(kKlogSpec, "the start time lies after the end time");
    if (file && store)
        return opts::usage_error(kKlogSpec, "--file and --store exclude each other");
    // The name counts only when --type was not given; every other name keeps the default set
    // above.
    if (file && !type_given && rec::file_type_of_name(*file) == PLOG_FT_KERNEL_BIG)
        file_type = PLOG_FT_KERNEL_BIG;
    const std::string dir = store.value_or(PLOG_STORE_DIR);
    // Lives until the function returns, because the library reads the copied file through it
    // during the show below.
    CopyStore copy;
    if (file) {
        struct stat st {
        };
        // Checked ahead of the copy store so that a wrong path is reported with the system's own
        // reason.
        if (stat(file->c_str(), &st) != 0) {
            fprintf(stderr, "plog klog: %s: %s\n", file->c_str(), strerror(errno));
            return 1;
        }
        if (!copy.make("klog", *file, file_type))
            return 1;
    } else if (store ? !apply_store("klog", dir) : !check_store("klog", dir)) {
        return 1;
    }
    // The texts must outlive the library call, which gets pointers into them. An absent time is
    // passed as a null pointer there, not as this empty text.
    const std::string start = since ? switch_time_text(*since) : "";
    const std::string end = until ? switch_time_text(*until) : "";
    int rc = 0;
    /* On a terminal a logged text must not drive it; into a pipe the bytes
       stay the library's. */
    const StreamedOutput out = run_and_stream_output(
        [&] {
            rc = klog_show_file_type(since ? start.c_str() : nullptr, until ? end.c_str() : nullptr,
                                     file_type);
        },
        stdout_is_terminal());
    if (out.wrote && !out.ends_newline && !out.failed) {
        putchar('\n');
        fflush(stdout);
    }
    if (out.failed)
        return 1; /* standard output is gone (a closed pipe) */
    if (rc == 0)
        return 0;
    // From here on the show has failed and only the reason is sought. The row may be null, so each
    // use of it below has a fallback.
    const plog_file_info_t *row = plog_get_filename(file_type);
    const std::string path =
        file ? *file : rec::join_path(dir, row != nullptr ? row->file_name : "");
    // A problem with the path itself is the more exact message and wins; only when none is found
    // is the refusal put down to the reader. The variable stays in scope through the else branch.
    if (const std::string why =
            tools::path_problem(path, row != nullptr ? row->max_size : tools::largest_log_size());
        !why.empty())
        fprintf(stderr, "plog klog: %s: %s\n", path.c_str(), why.c_str());
    else
        fprintf(stderr,
                "plog klog: %s was refused by the kernel log reader: damaged or unreadable "
                "(\"plog verify %s %s\" tells which)\n",
                path.c_str(), file ? "--file" : "--store", file ? file->c_str() : dir.c_str());
    return 1;
}

} // namespace

PLOG_COMMAND("klog", "show a kernel log file", cmd_klog);

} // namespace plog::cli
