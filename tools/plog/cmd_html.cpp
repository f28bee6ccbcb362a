/*
 * plog html: the page of a store (or of one copied file) as one
 * self-contained HTML file, for a support ticket. The entries come through
 * the record source, decoded, each file's text through the library's own show
 * call, the verdicts through the deep check; tools/plog/html/ renders it.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plog_err_msg.h"
#include "records/plog_record.h"
#include "records/plog_record_print.h"
#include "records/plog_record_source.h"
#include "store/plog_store.h"
#include "tools/common/plog_log_file.h"
#include "tools/common/plog_verify.h"
#include "tools/plog/html/plog_html_page.h"
#include "tools/plog/plog_command.h"
#include "tools/plog/plog_time_args.h"
#include "tools/plog/report_args.h"

namespace plog::cli
{

namespace
{

// Gathers a store, or one file, into a page description and has it rendered to standard output or
// to a file. Both ways of choosing input fill the same two lists, deep-check reports and paths,
// and from there on the work is the same: list entry references, keep those in the time window,
// sort them, and make one row for each. Entry details and each file's text are not built up front;
// the page holds callbacks that produce them while it is rendered. Those callbacks refer to locals
// of cmd_html, so rendering has to finish before it returns. A file number means the same file in
// every list.
const opts::CommandSpec kHtmlSpec{
    "plog html",
    "plog html [--store DIR] [--file PATH] [--since TIME] [--until TIME] [--utc]\n"
    "       [-o OUT.html]",
    "Write one self-contained HTML page of a store (or of one of its files) for a\n"
    "support ticket: a summary of every file present with its entries, time span,\n"
    "size against its largest size and what \"plog verify\" found; a timeline of\n"
    "the entries per time bucket, one row per file, where hovering a bar names its\n"
    "bucket and count and clicking it shows its entries; a table of every entry,\n"
    "decoded (message, priority in colour, component), filtered by text, priority,\n"
    "file and time range, the filters kept in the page address's fragment (for\n"
    "example #file=platform.log&q=fan&prio=3) so that a link opens the same view,\n"
    "and a detail view of each entry (every field and the hex of its payload); and\n"
    "each file's text as \"plog show\" prints it. The page loads nothing from\n"
    "anywhere (it opens offline, from a file); its summary, timeline and texts\n"
    "read without scripting. The table holds every entry of every file, as -o json\n"
    "of plog show does.\n",
    {
        {"store", 0, "DIR", "the store (default " PLOG_STORE_DIR ")"},
        {"file", 0, "PATH",
         "only this file: a path, or a file name within --store; its\n"
         "name tells its file type through the registry, else its\n"
         "entries' components do"},
        {"since", 0, "TIME", "only entries from TIME on (the forms of plog show)"},
        {"until", 0, "TIME", "only entries up to TIME, its second included"},
        {"utc", 0, nullptr,
         "times in UTC (otherwise in the zone of the command, which\n"
         "the page states)"},
        {"output", 'o', "OUT.html",
         "write the page to OUT.html (default: standard output);\n"
         "written whole or not at all"},
    },
    "Exit status: 0 the page was written (damaged files are shown as such), 1 the\n"
    "store or file cannot be read or the page cannot be written, 2 usage error.\n",
};

struct HtmlOptions {
    std::string store = PLOG_STORE_DIR;
    // Tells a typed --store from the default. A bare --file name is looked up in the store only
    // when --store was typed; otherwise it is relative to the current directory.
    bool store_given = false;
    std::optional<std::string> file;
    std::optional<std::string> out;
    std::optional<int64_t> since, until; /* microseconds since the epoch */
    bool utc = false;
};

// Returns 0 to go on, otherwise the exit status, with the message already printed.
int parse_html(const opts::ParseResult &r, HtmlOptions &o)
{
    if (const auto rc = refuse_operands(kHtmlSpec, r))
        return *rc;
    /* --utc first: it decides how the times are read. */
    o.utc = r.has("utc");
    if (o.utc)
        use_utc();
    // One reading of the clock serves both bounds, so --since and --until are parsed against the
    // same moment.
    const int64_t now = static_cast<int64_t>(time(nullptr));
    for (const auto &opt : r.options) {
        const std::string v = opt.value.value_or("");
        if (opt.name == "store") {
            if (v.empty())
                return opts::usage_error(kHtmlSpec, "--store needs a directory");
            o.store = v;
            o.store_given = true;
        } else if (opt.name == "file") {
            o.file = v;
        } else if (opt.name == "output") {
            o.out = v;
        } else if (opt.name == "since" || opt.name == "until") {
            const auto t = parse_time_arg(v, now);
            if (!t) {
                fprintf(stderr, "plog html: --%s '%s' is not a time; accepted forms:\n%s\n",
                        opt.name.c_str(), v.c_str(), kTimeForms);
                return 2;
            }
            (opt.name == "since" ? o.since : o.until) = *t;
        }
    }
    return 0;
}

/* The library's text for one file type, made by the call that "plog show
   --type N" makes (every component and instance, the time window given). */
std::string shell_text(uint32_t file_type, const HtmlOptions &o)
{
    /* The library takes the switch's form in the process's zone. */
    const std::string start_text = o.since ? switch_time_text(*o.since) : "";
    const std::string end_text = o.until ? switch_time_text(*o.until) : "";
    const char *start = o.since ? start_text.c_str() : nullptr;
    const char *end = o.until ? end_text.c_str() : nullptr;
    const auto text = capture_output([&] {
        const auto ft = static_cast<uint16_t>(file_type);
        // The two kernel log types have a show call of their own, which takes no component or
        // instance.
        if (file_type == PLOG_FT_KERNEL || file_type == PLOG_FT_KERNEL_BIG) {
            klog_show_file_type(start, end, ft);
            return;
        }
        plog_card_info_t card{};
        card.instance = -1;
        card.module = 1;
        plog_show_entries_uuid(start, end, ft, 0, &card, 0);
    });
    // A capture that fails costs only this file's text: the notice takes its place and the page is
    // still written.
    return text ? *text : "(the library's text could not be held: no temporary file)";
}

// Both bounds are cut to whole seconds and both are inclusive. With since at 10700000 the limit is
// second 10, so an entry at 10.2 s is kept although it is earlier; with until at 10000000 an entry
// at 10.9 s is kept too.
bool in_window(const HtmlOptions &o, const rec::EntryRef &e)
{
    /* Whole seconds, as the library's window. */
    if (o.since && int64_t{e.sec} < *o.since / 1000000)
        return false;
    if (o.until && int64_t{e.sec} > *o.until / 1000000)
        return false;
    return true;
}

std::string verdict(const verify::Report &r)
{
    switch (r.status) {
    case verify::Status::absent:
        return "absent";
    case verify::Status::unreadable:
        return "unreadable: " + r.damage;
    case verify::Status::sound:
        return "sound, " + std::to_string(r.entries) + (r.entries == 1 ? " entry" : " entries");
    case verify::Status::damaged:
        return "DAMAGED: " + r.damage;
    }
    // Reached only by a value outside the enum; each named status returns above.
    return "";
}

/* Writes all of a piece to fd; false on a failure. */
bool write_all(int fd, std::string_view piece)
{
    // write may take fewer bytes than it was offered, so the loop goes on from where it stopped:
    // of 10 bytes with 4 taken, p moves by 4 and 6 are left. A call interrupted by a signal is
    // repeated. An empty piece succeeds without a write.
    const char *p = piece.data();
    size_t left = piece.size();
    while (left > 0) {
        const ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

/* Writes the page to path as it is made, through a temporary file beside
   it, so that a failed write leaves no half page behind. */
bool write_page(const std::string &path, const html::Page &page)
{
    // The temporary file lies in the target's own directory because rename can't cross file
    // systems. mkstemp replaces the six X characters in place, which is why it gets tmp.data() and
    // why tmp is the real name afterwards.
    std::string tmp = path + ".XXXXXX";
    const int fd = mkstemp(tmp.data());
    if (fd < 0) {
        fprintf(stderr, "plog html: cannot write %s: %s\n", path.c_str(), strerror(errno));
        return false;
    }
    bool ok = html::render_page(page, [&](std::string_view piece) { return write_all(fd, piece); });
    // Keeps the error of a failed render before the calls below can overwrite errno.
    const int saved_errno = errno;
    /* mkstemp makes the file private; the page gets the mode any new file
       of the user would. */
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    // Some write errors are reported only at close, so a failure here also keeps the page from
    // being renamed into place.
    if (close(fd) != 0)
        ok = false;
    // rename is tried only while ok holds, so an existing page at path is replaced by a complete
    // one or left alone. If ok is still true inside the block, it was rename that failed and errno
    // is its own.
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        fprintf(stderr, "plog html: cannot write %s: %s\n", path.c_str(),
                strerror(ok ? errno : saved_errno));
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

int cmd_html(const std::vector<std::string> &args)
{
    opts::ParseResult parsed;
    if (const auto rc = parse_command(kHtmlSpec, args, parsed))
        return *rc;
    HtmlOptions o;
    if (const int rc = parse_html(parsed, o); rc != 0)
        return rc;

    /* The files of the page: their deep check and where they lie. */
    std::vector<verify::Report> reports;
    // Runs parallel to reports: paths[i] is where the file of reports[i] lies. Both branches below
    // must add to the two together.
    std::vector<std::string> paths;
    std::string store = o.store;
    // Declared at this level, not in the branch that fills it, because the library reads the copy
    // only when the page asks for its text, at the very end.
    CopyStore copy;
    if (o.file) {
        std::string path = *o.file;
        if (o.store_given && path.find('/') == std::string::npos)
            path = o.store + "/" + path;
        int rc = 0;
        // Without a type, rc holds the exit status to return.
        const auto ft = copied_file_type(kHtmlSpec, path, std::nullopt, rc);
        if (!ft)
            return rc;
        const plog_file_info_t &row = *plog_get_filename(*ft);
        const tools::LogFile file = tools::read_log_file(path, row.max_size);
        if (file.status != tools::LogFile::Status::ok) {
            // An absent file gets the system's ENOENT text; other failures bring their own reason
            // in why.
            fprintf(stderr, "plog html: %s: %s\n", path.c_str(),
                    file.status == tools::LogFile::Status::absent ? strerror(ENOENT)
                                                                  : file.why.c_str());
            return 1;
        }
        // Checks the bytes just read. Damage does not stop the command: it becomes the file's
        // verdict on the page and the exit status stays 0.
        reports.push_back(verify::verify_bytes(file.bytes, row));
        paths.push_back(path);
        /* The library reads the copy, under its registered name, and nothing
           beside it. */
        if (!copy.make("html", path, *ft))
            return 1;
    } else {
        if (!check_store("html", store))
            return 1;
        for (auto &r : verify::verify_store(store)) {
            if (r.status == verify::Status::absent)
                continue;
            // The path is built before the report is moved from, since the move takes file_name
            // with it.
            paths.push_back(store + "/" + r.file_name);
            reports.push_back(std::move(r));
        }
    }
    // For a whole store only: with --file the library is meant to read the copy made above, not
    // the store directory.
    if (!o.file && !apply_store("html", store))
        return 1;

    html::Page page;
    page.store = o.file ? paths.front() : o.store;
    page.utc = o.utc;
    if (const char *tz = getenv("TZ"); tz != nullptr && *tz != '\0')
        page.zone_name = std::string("TZ=") + tz;
    const bool utc = o.utc;
    // utc is captured by value, so this callback depends on no local. It has to be set before the
    // next statement, which already calls it.
    page.time_text = [utc](int64_t sec, uint32_t usec) {
        return iso_time(static_cast<uint32_t>(sec), usec, utc);
    };
    page.generated = page.time_text(static_cast<int64_t>(time(nullptr)), 0);

    /* Every file read once; its entries listed as references, decoded one
       at a time as the page is written. */
    rec::RecordSource src;
    std::vector<rec::EntryRef> refs;
    // Each pass adds one file to src and one row to page.files, whatever its status, so that
    // ref.file can index page.files below. Skipping a file here would shift the numbers of those
    // after it.
    for (size_t i = 0; i < reports.size(); ++i) {
        const verify::Report &r = reports[i];
        const plog_file_info_t *row = plog_get_filename(r.file_type);
        html::FileRow f;
        f.file_name = r.file_name;
        f.file_type = r.file_type;
        f.present = true;
        f.max_size = row != nullptr ? row->max_size : 0;
        f.damaged = r.status == verify::Status::damaged;
        f.verify = verdict(r);
        struct stat st {
        };
        // If stat fails, the size keeps its default and the file still gets its row.
        if (stat(paths[i].c_str(), &st) == 0)
            f.size = static_cast<uint64_t>(st.st_size);
        src.add_file(paths[i], r.file_type);
        page.files.push_back(std::move(f));
    }
    for (const auto &ref : src.entries()) {
        if (!in_window(o, ref))
            continue;
        // Counts only entries inside the window, while the verdict text speaks of the whole file:
        // one with 500 valid entries, 20 of them in the window, shows "sound, 500 entries" beside
        // a count of 20.
        ++page.files[ref.file].entries;
        refs.push_back(ref);
    }
    /* Oldest first across the files; ties keep file and ring order. */
    std::stable_sort(refs.begin(), refs.end(), [](const rec::EntryRef &a, const rec::EntryRef &b) {
        return a.time_usec() < b.time_usec();
    });
    // Row i is made from refs[i], and the entry callback is later asked by that same number, so
    // neither list may be reordered or cut after this point.
    page.entries.reserve(refs.size());
    for (const auto &ref : refs) {
        html::EntryRow row;
        row.file = ref.file;
        row.sec = ref.sec;
        row.usec = ref.usec;
        page.entries.push_back(std::move(row));
    }
    // One decoded entry is reused for every row, so memory doesn't grow with the decoded text of
    // the store. Each call of the callback overwrites the last one's entry.
    auto entry = std::make_unique<rec::Entry>();
    rec::Printer printer(rec::Form::json, o.utc);
    // The JSON ends up inside an HTML page, where a closing script tag in a log message would
    // otherwise end the script block early.
    printer.set_script_safe(true);
    page.entry_json = [&](size_t i, std::string &out) {
        src.decode_into(refs[i], *entry);
        printer.print(*entry, out);
        out.pop_back(); /* the line end */
    };
    // Captures page itself by reference, so page must stay where it is until the rendering is
    // done.
    page.shell_text = [&](size_t i) { return shell_text(page.files[i].file_type, o); };

    if (o.out)
        return write_page(*o.out, page) ? 0 : 1;
    // Standard output gets the pieces as they are made, so unlike -o a failure midway can leave
    // part of a page behind.
    const bool ok = html::render_page(page, [](std::string_view piece) {
        return fwrite(piece.data(), 1, piece.size(), stdout) == piece.size();
    });
    // fwrite may only have filled the buffer; the flush brings out an error such as a full disk
    // while it can still change the exit status.
    if (!ok || fflush(stdout) != 0) {
        fprintf(stderr, "plog html: cannot write the page: %s\n", strerror(errno));
        return 1;
    }
    return 0;
}

} // namespace

PLOG_COMMAND("html", "write one self-contained HTML page of a store, with a timeline", cmd_html);

} // namespace plog::cli
