/* plog stat: usage statistics per component, from the persistent log
   daemon through the library's statistics handler, or (with --store) counted
   from the files of a store themselves. */
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "plog_err_msg.h"
#include "records/plog_record_source.h"
#include "store/plog_store.h"
#include "tools/common/plog_param_block.h"
#include "tools/common/plogd_counters.h"
#include "tools/plog/plog_command.h"
#include "tools/plog/plog_filters.h"
#include "tools/plog/plog_time_args.h"
#include "tools/plog/report_args.h"

namespace plog::cli
{

namespace
{

// Parsing alone does not settle which options go together: cmd_stat checks the combinations by
// hand afterwards. A new option therefore needs a row here and, if it belongs to one mode only, a
// check there.
const opts::CommandSpec kStatSpec{
    "plog stat",
    "plog stat [--uuid N]\nplog stat --counters\nplog stat --store DIR [--uuid N] [--utc]\n"
    "plog stat --file PATH [--type TYPE] [--uuid N] [--utc]",
    "Without --store: ask the persistent log daemon for its statistics, for the one\n"
    "component N (decimal or 0x hex; 0 or none: every component that has logs).\n"
    "\n"
    "With --counters: ask the daemon for its own counters instead, on one line:\n"
    "entries stored, entries dropped although their sender saw success (a file that\n"
    "could not be written or was refused, an entry that can never fit), messages\n"
    "refused as malformed or of an unknown kind, ring files rebuilt, and answers\n"
    "dropped because the requester's queue was full; the daemon logs the same\n"
    "figures when it stops.\n"
    "\n"
    "With --store: count the entries and bytes of the store's ring files from the\n"
    "files themselves, no daemon needed: one line per file present (entries, bytes,\n"
    "size against the file type's maximum, oldest and newest entry time), then one\n"
    "line per component (entries and bytes over all files). Bytes count each\n"
    "entry's 20-byte header and its payload, as the daemon does. The kernel logs,\n"
    "the transceiver log and the files of records are not counted.\n",
    {
        {"uuid", 0, "N", "only the component N"},
        {"counters", 0, nullptr, "the daemon's own counters, not the statistics"},
        {"store", 0, "DIR", "count from the files of the store in DIR"},
        {"file", 0, "PATH",
         "count from one copied ring file, its type from --type,\n"
         "else its name, else its entries' components"},
        {"type", 0, "TYPE", "with --file: its file type (a number or its file's name)"},
        {"utc", 0, nullptr, "with --store or --file: print times in UTC"},
    },
    "The transport's sockets are in RTQ_SOCKET_DIR (default /run/plog-rtq).\n"
    "Exit status: 0 shown; 1 no answer or a bad one, or the store or a file cannot be\n"
    "read or is damaged; 2 usage error.\n",
};

// Start of every line the library's statistics handler prints on success. cmd_stat takes a line
// that begins otherwise as a sign of failure, so this text has to follow the library's wording
// exactly.
constexpr const char *kStatLine = "Statistics for UUID No (";

// Counts for both --store and --file; the caller has already filled src. A uuid of 0 counts every
// component. A file that is absent, unreadable or damaged sets the result to 1, but the remaining
// files are still counted and shown.
int stat_offline(rec::RecordSource &src, uint32_t uuid, bool utc)
{
    int rc = 0;
    struct Usage {
        uint64_t entries = 0, bytes = 0;
    };
    // Being ordered, the map gives the second table in ascending component numbers. Only entries
    // that pass the uuid filter create a key, so a component without any gets no line.
    std::map<uint16_t, Usage> per_uuid;
    printf("%-26s %4s %8s %10s %10s %10s  %-32s  %s\n", "file", "type", "entries", "bytes", "size",
           "max", "oldest", "newest");
    /* The entries are listed file by file, in the order of files(). */
    const std::vector<rec::EntryRef> &refs = src.entries();
    // Cursor into refs that only moves forward: each file owns the half-open range from its own
    // start up to where the next file's entries begin.
    size_t at = 0;
    rec::RawEntry raw;
    for (uint32_t i = 0; i < src.files().size(); ++i) {
        const rec::FileStatus &s = src.files()[i];
        // The range has to be taken before any of the skips below. If a skipped file left its
        // entries unconsumed, the cursor would stay on them and every later file would count zero.
        // With 3 entries in file 0 and 2 in file 1, the ranges are 0 to 3 and 3 to 5.
        const size_t from = at;
        while (at < refs.size() && refs[at].file == i)
            ++at;
        // Files of other layouts are passed over without a row or a message and do not affect the
        // exit status.
        if (s.layout != rec::Layout::ring)
            continue;
        if (!s.present) {
            // Rows already printed may still sit in stdout's buffer; flushing first keeps the
            // message after them when both streams go to the same place.
            fflush(stdout);
            fprintf(stderr, "plog stat: %s: %s\n", s.path.c_str(), strerror(ENOENT));
            rc = 1;
            continue;
        }
        // A damaged file is reported and then still counted from the entries that were listed for
        // it, so its row may follow its error message. An unreadable one gets no row.
        if (s.unreadable || s.damaged) {
            fflush(stdout);
            fprintf(stderr, "plog stat: %s: %s\n", s.path.c_str(), s.error.c_str());
            rc = 1;
            if (s.unreadable)
                continue;
        }
        uint64_t entries = 0, bytes = 0;
        const rec::EntryRef *first = nullptr, *last = nullptr;
        for (size_t k = from; k < at; ++k) {
            src.read(refs[k], raw);
            // Filtering comes before both totals, so with --uuid the entries, bytes and times of a
            // row are the component's alone, while size and maximum remain those of the whole
            // file.
            if (uuid != 0 && raw.uuid != uuid)
                continue;
            ++entries;
            // The header's 20 bytes count even when the payload is empty: a payload of 100 bytes
            // adds 120. The same sum goes into the component's total below, so both tables add up
            // to the same figure.
            bytes += 20 + raw.payload.size();
            Usage &u = per_uuid[raw.uuid];
            ++u.entries;
            u.bytes += 20 + raw.payload.size();
            // Oldest and newest are simply the first and last matching entries in listing order;
            // the times are not compared. Both pointers refer into refs and stay null when nothing
            // matches.
            if (first == nullptr)
                first = &refs[k];
            last = &refs[k];
        }
        const plog_file_info_t *row = plog_get_filename(s.file_type);
        // A file type without a registry row shows a maximum of 0, and a file without matching
        // entries shows dashes for its times. The strings from iso_time are temporaries that live
        // until printf returns.
        printf("%-26s %4u %8" PRIu64 " %10" PRIu64 " %10" PRIu64 " %10u  %-32s  %s\n",
               s.file_name.c_str(), s.file_type, entries, bytes, s.size,
               row != nullptr ? row->max_size : 0u,
               first != nullptr ? iso_time(first->sec, first->usec, utc).c_str() : "-",
               last != nullptr ? iso_time(last->sec, last->usec, utc).c_str() : "-");
    }
    printf("\n%-9s %8s %10s\n", "component", "entries", "bytes");
    for (const auto &[id, u] : per_uuid)
        printf("%-9u %8" PRIu64 " %10" PRIu64 "\n", id, u.entries, u.bytes);
    // Output that could not be written, as on a full disk, fails the command even when every file
    // was counted.
    if (fflush(stdout) != 0)
        return 1;
    return rc;
}

/* The daemon's own counters: a request of its own, so that the library's
   statistics output stays exactly as it is. */
int stat_counters()
{
    if (!transport_ready("stat"))
        return 1;
    PlogdCounters c;
    std::string err;
    // The failure is sorted by how its text begins, so rewording those messages in
    // plogd_counters_ask would change which branch is taken here. Other errors are shown as they
    // come.
    if (!plogd_counters_ask(c, err)) {
        /* Not sent or not answered: say what the socket folder shows. */
        if (err.rfind("no answer", 0) == 0 || err.rfind("cannot send", 0) == 0) {
            explain_transport_failure("stat");
        } else {
            fflush(stdout);
            fprintf(stderr, "plog stat: %s\n", err.c_str());
        }
        return 1;
    }
    printf("plogd: %s\n", plogd_counters_text(c).c_str());
    return fflush(stdout) == 0 ? 0 : 1;
}

// The modes are tried in turn: --file, --store, --counters, then the plain query to the daemon.
// Each branch returns, so later checks can rely on the earlier options being absent, and the two
// offline modes finish before transport_ready is called.
int cmd_stat(const std::vector<std::string> &args)
{
    opts::ParseResult r;
    // A value here is the exit status to end with at once; an empty result means carry on.
    if (const auto rc = parse_command(kStatSpec, args, r))
        return *rc;
    if (const auto rc = refuse_operands(kStatSpec, r))
        return *rc;
    shell::ParamBlock block;
    uint32_t uuid = 0;
    // Read before the mode is chosen, so a malformed number is a usage error in every mode. The
    // offline modes filter by uuid, while the daemon's handler gets the number through block.
    for (const auto &o : r.options) {
        if (o.name != "uuid")
            continue;
        const auto n = parse_number(o.value.value_or(""), 0xFFFFFFFF);
        if (!n)
            return opts::usage_error(kStatSpec, "--uuid needs a number");
        uuid = *n;
        block.add_int(PLOG_TOK_STAT_UUID, *n);
    }
    if (r.has("type") && !r.has("file"))
        return opts::usage_error(kStatSpec, "--type applies to --file");
    if (const auto file = r.last("file")) {
        if (r.has("counters") || r.has("store"))
            return opts::usage_error(kStatSpec, "--file takes neither --store nor --counters");
        int rc = 0;
        const auto ft = copied_file_type(kStatSpec, *file, r, rc);
        if (!ft)
            return rc;
        // stat_offline passes over files that are not rings, so without this check such a file
        // could give an empty table and a success status.
        if (!rec::is_ring_file_type(*ft))
            return opts::usage_error(kStatSpec, "file type " + std::to_string(*ft) +
                                                    " is not a ring of entries");
        if (r.has("utc"))
            use_utc();
        rec::RecordSource src;
        src.add_file(*file, *ft);
        return stat_offline(src, uuid, r.has("utc"));
    }
    if (const auto store = r.last("store")) {
        if (r.has("counters"))
            return opts::usage_error(kStatSpec, "--counters needs the daemon, not --store");
        if (!check_store("stat", *store))
            return 1;
        if (r.has("utc"))
            use_utc();
        rec::RecordSource src;
        src.add_store(*store, false);
        return stat_offline(src, uuid, r.has("utc"));
    }
    // Only the daemon modes get this far, and neither prints times through this command.
    if (r.has("utc"))
        return opts::usage_error(kStatSpec, "--utc needs --store or --file");
    if (r.has("counters")) {
        if (r.has("uuid"))
            return opts::usage_error(kStatSpec, "--counters takes no --uuid");
        return stat_counters();
    }
    if (!transport_ready("stat"))
        return 1;
    int rc = 0;
    // The handler prints its answer instead of returning it, so the text is kept for the check
    // below, and its status comes out through the captured rc.
    const std::string out = run_and_keep_output([&] { rc = plog_get_stat(block.data()); });
    bool ok = rc == 0;
    /* The handler prints nothing but statistics lines unless something
       went wrong. */
    for (size_t pos = 0; ok && pos < out.size();) {
        // Each pass tests one line and moves past its newline; a last line without one ends the
        // loop. A line shorter than the prefix also fails the comparison. No output at all with
        // status 0 counts as success.
        if (out.compare(pos, std::char_traits<char>::length(kStatLine), kStatLine) != 0)
            ok = false;
        const size_t nl = out.find('\n', pos);
        pos = nl == std::string::npos ? out.size() : nl + 1;
    }
    if (!ok) {
        explain_transport_failure("stat");
        return 1;
    }
    return 0;
}

} // namespace

// cmd_stat is local to this source file, so the command is reached by its name through this entry.
PLOG_COMMAND("stat", "usage statistics per component (the daemon's, or a store's)", cmd_stat);

} // namespace plog::cli
