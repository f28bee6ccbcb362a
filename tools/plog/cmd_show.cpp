/*
 * plog show: the persistent log, in the shell's form (the library's own show
 * entry points, exactly as the shell calls them) or in the tool's own forms,
 * one line per entry, read through the entry source: short-iso, json, one
 * merged timeline of every file, the newest N, a text filter, one copied
 * file, and following a file as plogd appends to it.
 */
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "plog_err_msg.h"
#include "records/plog_record.h"
#include "records/plog_record_print.h"
#include "records/plog_record_source.h"
#include "store/plog_store.h"
#include "tools/common/plog_log_file.h"
#include "tools/common/plog_param_block.h"
#include "tools/plog/plog_command.h"
#include "tools/plog/plog_entry_source.h"
#include "tools/plog/plog_time_args.h"
#include "tools/plog/stdout_stream.h"

namespace plog::cli
{

namespace
{

const opts::CommandSpec kShowSpec{
    "plog show",
    "plog show [options]",
    "Show the persistent log. In the shell form (the default) the library's own show\n"
    "prints one file type, or every file type with a module banner per file (the\n"
    "kernel logs without one), exactly as the switch's shell prints it. The other\n"
    "forms print every entry of every file that is present (the kernel logs, the\n"
    "transceiver log's records and the card and memory files' records among\n"
    "them), decoded: a priority, the message a person reads, and the fields of\n"
    "its kind.\n",
    {
        {"output", 'o', "FORM",
         "shell (the default), short-iso, short, cat, json,\n"
         "json-pretty, verbose or export; --merge, -n, --grep,\n"
         "--file, -f and -r choose short-iso when -o is not given"},
        {"type", 0, "N", "file type 1..128 (omitted: every file type)"},
        {"file", 0, "PATH",
         "show one copied file, its type taken from its name through\n"
         "the registry, or from --type"},
        {"store", 0, "DIR", "read the store in DIR instead of " PLOG_STORE_DIR},
        {"since", 0, "TIME", "show entries from TIME on (see TIME below)"},
        {"start", 0, "TIME", "the same as --since"},
        {"until", 0, "TIME", "show entries up to TIME, its second included"},
        {"end", 0, "TIME", "the same as --until"},
        {"utc", 0, nullptr, "read and print times in UTC (every form, the shell's too)"},
        {"uuid", 0, "N", "only the component N"},
        {"data-type", 0, "N",
         "shell form: start at data type N (needs --type);\n"
         "other forms: only data type N"},
        {"tag", 0, "N", "only entries with tag N (the shell form needs --type)"},
        {"merge", 0, nullptr,
         "every ring file in one stream ordered by time, the file\n"
         "name on each line"},
        {"reverse", 'r', nullptr, "newest first (file by file, unless --merge)"},
        {"lines", 'n', "N", "keep the newest N of the entries that would be shown"},
        {"grep", 0, "REGEX",
         "only entries whose message (or hex payload) matches REGEX\n"
         "(extended regular expression, case-sensitive)"},
        {"follow", 'f', nullptr,
         "print the newest entries (10 unless -n says), then each\n"
         "entry as plogd appends it, across wraps, until\n"
         "interrupted; needs one file (--type N or --file)"},
        {"limit", 0, "N",
         "shell form: at most N entries, the oldest of each walk, as\n"
         "the library counts them (needs --type); see -n for the\n"
         "newest N"},
        {"module", 0, "N", "shell form: module number printed in banners (default 1)"},
        {"sup", 0, nullptr, "shell form: banners of a supervisor"},
        {"lc", 0, nullptr, "shell form: banners of a line card (the default)"},
        {"instance", 0, "N", "shell form, transceiver log: only instance N"},
        {"all-instances", 0, nullptr, "shell form, transceiver log: every instance (the default)"},
        {"expand", 0, "A B",
         "shell form, transceiver log: ask plogd for an expansion with\n"
         "the values A and B instead of showing (A non-zero; with\n"
         "--instance N for the instance, else instance 0); also A,B"},
    },
    "TIME is one of:\n"
    "  mm/dd/yy-HH:MM:SS (the switch's form), YYYY-MM-DD[THH:MM[:SS[.ffffff]]][Z|+HH:MM],\n"
    "  now, today, yesterday, or an offset from now such as -1h, -30min, +2d (units us,\n"
    "  ms, s, min, h, d, w). Without a zone a time is local (UTC with --utc).\n"
    "\n"
    "Forms (see plog(1) for every kind's message and fields):\n"
    "  short-iso    TIME FILE uuid=N type=N tag=N: MESSAGE (TIME ISO 8601 with\n"
    "               microseconds and zone)\n"
    "  short        Mmm dd HH:MM:SS IDENT[UUID]: MESSAGE (IDENT the file without .log)\n"
    "  cat          MESSAGE\n"
    "  json         one object per line: file_type, file, offset, uuid, data_type,\n"
    "               tag, sec, usec, time, kind, priority, message, the kind's\n"
    "               fields, and text or hex (the whole payload)\n"
    "  json-pretty  the same, one member per line\n"
    "  verbose      every field, one a line\n"
    "  export       the journal export format (systemd-journal-remote reads it)\n"
    "A message's control characters are shown as \\xNN; a payload no rule decodes\n"
    "is \"[N bytes] HEX\" of at most 16 bytes.\n"
    "\n"
    "Which library call the shell form makes:\n"
    "  --type 21 or 22      klog_show_file_type, as the every-file-type show does\n"
    "                       (kernel logs have a layout of their own; no banner,\n"
    "                       the filters other than the times do not apply)\n"
    "  --tag or --limit     plog_print_info with the tokens of the options given\n"
    "                       (110 type, 30 uuid, 50 data type, 60 tag, 40 limit,\n"
    "                       90 start, 100 end); no card block, so no banner\n"
    "  --data-type          plog_show_entries_uuid_tarn (no banner)\n"
    "  otherwise            plog_show_entries_uuid (uuid 0 when --uuid is not given)\n"
    "The card block handed to the library: word 0 (instance) -1, so every\n"
    "instance and the FCIP MAC rows are shown, unless --instance or --expand set\n"
    "it; word 3 1 with --instance, A with --expand; word 4 B; word 5 1 with\n"
    "--expand; word 6 the module; word 7 1 with --sup. The tool ends the show with\n"
    "a newline when the library's output does not.\n"
    "\n"
    "Exit status: 0 shown; 1 the store or a file cannot be read, a file is damaged\n"
    "(the entries before the damage are shown), or the library's show returned -1;\n"
    "2 usage error (a bad option, number or time).\n",
};

/* Card block words as the shell fills them. */
constexpr size_t kWordInstance = 0;
constexpr size_t kWordInstSelect = 3;
constexpr size_t kWordExpValue = 4;
constexpr size_t kWordExpand = 5;
constexpr size_t kWordModule = 6;
constexpr size_t kWordIsSup = 7;

enum class Form { shell, lines };

struct ShowOptions {
    std::optional<Form> form;
    rec::Form line_form = rec::Form::short_iso;
    uint16_t file_type = 0;
    std::optional<std::string> file;
    std::optional<std::string> store;
    std::optional<int64_t> since, until; /* microseconds since the epoch */
    bool utc = false;
    std::optional<uint16_t> uuid;
    std::optional<uint16_t> data_type;
    std::optional<uint8_t> tag;
    std::optional<uint32_t> limit;
    bool merge = false, reverse = false, follow = false;
    std::optional<uint64_t> lines;
    std::optional<std::regex> grep;
    int32_t card[8] = {-1, 0, 0, 0, 0, 0, 1, 0};
    bool shell_only = false; /* a card block option was given */
    std::optional<int32_t> instance;
    bool all_instances = false;
    std::optional<std::pair<int32_t, int32_t>> expand;
};

/* A whole decimal (or 0x hexadecimal) number within [lo, hi]. */
bool parse_number(const std::string &text, long long lo, long long hi, long long &out)
{
    if (text.empty())
        return false;
    errno = 0;
    char *end = nullptr;
    const long long v = strtoll(text.c_str(), &end, 0);
    if (errno != 0 || end == nullptr || *end != '\0' || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

int usage(const std::string &problem)
{
    return opts::usage_error(kShowSpec, problem);
}

int bad_time(const std::string &option, const std::string &text)
{
    fflush(stdout);
    fprintf(stderr, "plog show: --%s '%s' is not a time; accepted forms:\n%s\n", option.c_str(),
            text.c_str(), kTimeForms);
    return 2;
}

/* Parses the options; 0, or the exit status of a usage error. */
int parse_show(const opts::ParseResult &r, ShowOptions &o)
{
    /* --utc first: it decides how the times are read. */
    o.utc = r.has("utc");
    if (o.utc)
        use_utc();
    const int64_t now = static_cast<int64_t>(time(nullptr));
    size_t operand = 0;
    for (const auto &opt : r.options) {
        const std::string &a = opt.name;
        const std::string v = opt.value.value_or("");
        long long n = 0;
        auto number = [&](long long lo, long long hi) { return parse_number(v, lo, hi, n); };
        if (a == "output") {
            if (v == "shell") {
                o.form = Form::shell;
            } else if (const auto f = rec::form_of(v)) {
                o.form = Form::lines;
                o.line_form = *f;
            } else {
                return usage(std::string("-o takes shell, ") + rec::kFormNames + ", not '" + v +
                             "'");
            }
        } else if (a == "type") {
            if (!number(1, PLOG_FILE_TYPE_MAX))
                return usage("--type needs a file type 1..128");
            o.file_type = static_cast<uint16_t>(n);
        } else if (a == "file") {
            o.file = v;
        } else if (a == "store") {
            if (v.empty())
                return usage("--store needs a directory");
            o.store = v;
        } else if (a == "since" || a == "start" || a == "until" || a == "end") {
            const auto t = parse_time_arg(v, now);
            if (!t)
                return bad_time(a, v);
            (a == "since" || a == "start" ? o.since : o.until) = *t;
        } else if (a == "uuid") {
            if (!number(0, 0xFFFF))
                return usage("--uuid needs a component id 0..65535");
            o.uuid = static_cast<uint16_t>(n);
        } else if (a == "data-type") {
            if (!number(0, 0xFFFF))
                return usage("--data-type needs a data type 0..65535");
            o.data_type = static_cast<uint16_t>(n);
        } else if (a == "tag") {
            if (!number(0, 0xFF))
                return usage("--tag needs a tag 0..255");
            o.tag = static_cast<uint8_t>(n);
        } else if (a == "limit") {
            if (!number(1, UINT32_MAX))
                return usage("--limit needs a positive entry count");
            o.limit = static_cast<uint32_t>(n);
        } else if (a == "lines") {
            if (!number(0, LLONG_MAX))
                return usage("-n needs an entry count 0 or more");
            o.lines = static_cast<uint64_t>(n);
        } else if (a == "grep") {
            try {
                o.grep.emplace(v, std::regex::extended);
            } catch (const std::regex_error &ex) {
                return usage("--grep '" + v + "' is not a regular expression: " + ex.what());
            }
        } else if (a == "merge") {
            o.merge = true;
        } else if (a == "reverse") {
            o.reverse = true;
        } else if (a == "follow") {
            o.follow = true;
        } else if (a == "module") {
            if (!number(INT32_MIN, INT32_MAX))
                return usage("--module needs a module number");
            o.card[kWordModule] = static_cast<int32_t>(n);
            o.shell_only = true;
        } else if (a == "sup" || a == "lc") {
            o.card[kWordIsSup] = a == "sup" ? 1 : 0;
            o.shell_only = true;
        } else if (a == "instance") {
            if (!number(0, INT32_MAX))
                return usage("--instance needs an instance number 0 or more");
            o.instance = static_cast<int32_t>(n);
            o.shell_only = true;
        } else if (a == "all-instances") {
            o.all_instances = true;
            o.shell_only = true;
        } else if (a == "expand") {
            /* "A B" (B the next operand) or "A,B". */
            std::string first = v, second;
            if (const size_t comma = v.find(','); comma != std::string::npos) {
                first = v.substr(0, comma);
                second = v.substr(comma + 1);
            } else if (operand < r.operands.size()) {
                second = r.operands[operand++];
            }
            long long b = 0;
            if (!parse_number(first, INT32_MIN, INT32_MAX, n) ||
                !parse_number(second, INT32_MIN, INT32_MAX, b))
                return usage("--expand needs two numbers A B");
            o.expand = std::make_pair(static_cast<int32_t>(n), static_cast<int32_t>(b));
            o.shell_only = true;
        }
    }
    if (operand < r.operands.size())
        return usage("unexpected argument '" + r.operands[operand] + "'");
    if (o.since && o.until && *o.since / 1000000 > *o.until / 1000000)
        return usage("the start time lies after the end time");

    const bool wants_lines = o.merge || o.lines || o.grep || o.file || o.follow || o.reverse;
    if (!o.form)
        o.form = wants_lines ? Form::lines : Form::shell;
    if (*o.form == Form::shell) {
        if (wants_lines)
            return usage("--merge, -n, --grep, --file, -f and -r need a form other than -o shell");
        if ((o.tag || o.limit || o.data_type) && o.file_type == 0)
            return usage("--tag, --limit and --data-type need --type");
        if (o.instance && o.all_instances)
            return usage("--instance and --all-instances exclude each other");
        if (o.expand && o.all_instances)
            return usage("--expand and --all-instances exclude each other");
    } else {
        if (o.shell_only || o.limit)
            return usage("--limit, --module, --sup, --lc, --instance, --all-instances and "
                         "--expand apply to -o shell only (see -n for the newest N)");
        if (o.follow && !o.file && o.file_type == 0)
            return usage("-f follows one file: give --type N or --file PATH");
        if (o.follow && o.reverse)
            return usage("-f and -r exclude each other");
        if (o.file && o.store)
            return usage("--file and --store exclude each other");
    }
    /* Word 0 selects the instance (below 0: all); word 3 non-zero means one
       instance is meant and is the first value of an expansion request. */
    if (o.instance) {
        o.card[kWordInstance] = *o.instance;
        o.card[kWordInstSelect] = 1;
    }
    if (o.expand) {
        o.card[kWordInstance] = o.instance.value_or(0);
        o.card[kWordInstSelect] = o.expand->first;
        o.card[kWordExpValue] = o.expand->second;
        o.card[kWordExpand] = 1;
    }
    return 0;
}

int run_print_info(const ShowOptions &o, const char *start, const char *end)
{
    shell::ParamBlock block;
    block.add_int(PLOG_TOK_FILE_TYPE, o.file_type);
    if (o.uuid)
        block.add_int(PLOG_TOK_UUID, *o.uuid);
    if (o.data_type)
        block.add_int(PLOG_TOK_DATA_TYPE, *o.data_type);
    if (o.tag)
        block.add_int(PLOG_TOK_TAG, *o.tag);
    if (o.limit)
        block.add_int(PLOG_TOK_ENTRY_LIMIT, *o.limit);
    if (start != nullptr)
        block.add_text(PLOG_TOK_START_TIME, start);
    if (end != nullptr)
        block.add_text(PLOG_TOK_END_TIME, end);
    return plog_print_info(block.data());
}

int show_shell(const ShowOptions &o)
{
    const std::string dir = o.store.value_or(PLOG_STORE_DIR);
    if (o.store ? !apply_store("show", dir, o.file_type)
                : !check_store("show", dir, true, o.file_type))
        return 1;

    plog_card_info_t card{};
    card.instance = o.card[0];
    card.word1 = o.card[1];
    card.word2 = o.card[2];
    card.inst_select = o.card[3];
    card.exp_value = o.card[4];
    card.expand = o.card[5];
    card.module = o.card[6];
    card.is_sup = o.card[7];

    /* The library takes the switch's form in the process's zone. */
    const std::string start_text = o.since ? switch_time_text(*o.since) : "";
    const std::string end_text = o.until ? switch_time_text(*o.until) : "";
    const char *start = o.since ? start_text.c_str() : nullptr;
    const char *end = o.until ? end_text.c_str() : nullptr;
    int rc = 0;
    const StreamedOutput out = run_and_stream_output([&] {
        if (o.file_type == PLOG_FT_KERNEL || o.file_type == PLOG_FT_KERNEL_BIG)
            rc = klog_show_file_type(start, end, o.file_type);
        else if (o.tag || o.limit)
            rc = run_print_info(o, start, end);
        else if (o.data_type)
            rc = plog_show_entries_uuid_tarn(start, end, o.file_type, *o.data_type,
                                             o.uuid.value_or(0), &card, 0);
        else
            rc = plog_show_entries_uuid(start, end, o.file_type, o.uuid.value_or(0), &card, 0);
    });
    /* The library's shows end without a newline; a terminal prompt or the
       next command's output must not follow on the same line. */
    if (out.wrote && !out.ends_newline && !out.failed) {
        putchar('\n');
        fflush(stdout);
    }
    if (out.failed)
        return 1; /* standard output is gone (a closed pipe) */
    if (rc != 0 && o.expand) {
        /* An expansion is a request to plogd, not a show of the file. */
        explain_transport_failure("show");
        return 1;
    }
    if (rc != 0) {
        const plog_file_info_t *row = plog_get_filename(o.file_type);
        if (row != nullptr) {
            const std::string path = join_path(dir, row->file_name);
            if (const std::string why = tools::path_problem(path, row->max_size); !why.empty()) {
                fprintf(stderr, "plog show: %s: %s\n", path.c_str(), why.c_str());
                return 1;
            }
        }
        fprintf(stderr,
                "plog show: the library's show of file type %u (%s) returned -1: the file is "
                "absent, damaged or refused (\"plog verify --store %s\" tells which)\n",
                o.file_type, row != nullptr ? row->file_name : "unknown", dir.c_str());
        return 1;
    }
    return 0;
}

/* The filters on an entry's header and time. */
bool header_selected(const ShowOptions &o, const rec::RawEntry &e)
{
    if (o.uuid && e.uuid != *o.uuid)
        return false;
    if (o.data_type && e.data_type != *o.data_type)
        return false;
    if (o.tag && e.tag != *o.tag)
        return false;
    /* Whole seconds, as the library's window. */
    if (o.since && int64_t{e.sec} < *o.since / 1000000)
        return false;
    if (o.until && int64_t{e.sec} > *o.until / 1000000)
        return false;
    return true;
}

/* --grep on the decoded message; a payload no rule decodes is matched by
   its whole hex as well. */
bool grep_selected(const ShowOptions &o, const rec::Entry &e)
{
    if (!o.grep)
        return true;
    if (std::regex_search(e.message.begin(), e.message.end(), *o.grep))
        return true;
    if (e.kind != rec::Kind::raw)
        return false;
    std::string hex;
    rec::put_hex(hex, e.payload);
    return std::regex_search(hex, *o.grep);
}

/* Decoded entries printed into one buffer, written out as it fills. */
class LineOut
{
  public:
    explicit LineOut(const ShowOptions &o) : printer_(o.line_form, o.utc)
    {
        buf_.reserve(kFlush * 2);
    }

    bool print(const rec::Entry &e)
    {
        printer_.print(e, buf_);
        return buf_.size() < kFlush || flush();
    }
    bool flush()
    {
        const bool ok = buf_.empty() || fwrite(buf_.data(), 1, buf_.size(), stdout) == buf_.size();
        buf_.clear();
        return ok && fflush(stdout) == 0;
    }

  private:
    static constexpr size_t kFlush = 1 << 16;
    rec::Printer printer_;
    std::string buf_;
};

/* Keeps the newest n entries, in their order. */
void keep_newest(std::vector<rec::EntryRef> &list, uint64_t n)
{
    if (list.size() <= n)
        return;
    std::vector<size_t> idx(list.size());
    for (size_t i = 0; i < idx.size(); ++i)
        idx[i] = i;
    std::stable_sort(idx.begin(), idx.end(),
                     [&](size_t a, size_t b) { return list[a].time_usec() < list[b].time_usec(); });
    std::vector<bool> keep(list.size(), false);
    for (size_t i = idx.size() - static_cast<size_t>(n); i < idx.size(); ++i)
        keep[idx[i]] = true;
    std::vector<rec::EntryRef> out;
    out.reserve(static_cast<size_t>(n));
    for (size_t i = 0; i < list.size(); ++i)
        if (keep[i])
            out.push_back(list[i]);
    list.swap(out);
}

/* Warns about a file that could not be read whole; true when it could. */
bool file_sound(const rec::FileStatus &s, bool must_exist)
{
    if (!s.present) {
        if (!must_exist)
            return true;
        fprintf(stderr, "plog show: %s: %s\n", s.path.c_str(), strerror(ENOENT));
        return false;
    }
    if (s.unreadable) {
        fprintf(stderr, "plog show: %s: %s\n", s.path.c_str(), s.error.c_str());
        return false;
    }
    if (s.damaged) {
        fprintf(stderr, "plog show: %s: damaged: %s; the %u entries before it are shown\n",
                s.path.c_str(), s.error.c_str(), s.count);
        return false;
    }
    return true;
}

volatile sig_atomic_t g_stop = 0;

void on_stop(int)
{
    g_stop = 1;
}

/* The one file that --file or --type names, with its type. */
struct OneFile {
    std::string path;
    uint32_t file_type = 0;
};

std::optional<OneFile> one_file(const ShowOptions &o, const std::string &dir, int &rc)
{
    OneFile f;
    if (o.file) {
        f.path = *o.file;
        if (o.file_type != 0) {
            f.file_type = o.file_type;
        } else if (const auto ft = file_type_of_name(*o.file)) {
            f.file_type = *ft;
        } else {
            rc = usage("the registry names no file '" + *o.file +
                       "' (its base name); give its type with --type N");
            return std::nullopt;
        }
    } else {
        const plog_file_info_t *row = plog_get_filename(o.file_type);
        if (row == nullptr) {
            rc = usage("the registry has no file of type " + std::to_string(o.file_type));
            return std::nullopt;
        }
        f.path = join_path(dir, row->file_name);
        f.file_type = o.file_type;
    }
    if (o.follow && !is_entry_file_type(f.file_type)) {
        const plog_file_info_t *row = plog_get_filename(f.file_type);
        rc = usage("file type " + std::to_string(f.file_type) + " (" +
                   (row != nullptr ? row->file_name : "?") +
                   ") is not a ring of entries; -f follows ring files only");
        return std::nullopt;
    }
    return f;
}

/* The model's view of an entry the follower copied out. */
rec::RawEntry raw_of(const EntryRecord &e)
{
    rec::RawEntry r;
    r.file_type = e.file_type;
    r.file = e.file_name;
    r.offset = e.offset;
    r.uuid = e.uuid;
    r.data_type = e.data_type;
    r.tag = e.tag;
    r.sec = e.sec;
    r.usec = e.usec;
    r.payload = e.payload;
    return r;
}

int follow(const ShowOptions &o, const OneFile &f)
{
    struct sigaction sa {
    };
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_DFL);

    EntryFollower follower(f.path, f.file_type);
    LineOut out(o);
    auto entry = std::make_unique<rec::Entry>();
    bool first = true;
    while (g_stop == 0) {
        std::vector<EntryRecord> fresh;
        uint64_t missed = 0;
        std::string error;
        if (!follower.poll(fresh, missed, &error)) {
            fprintf(stderr, "plog show: %s: %s\n", f.path.c_str(), error.c_str());
            return 1;
        }
        if (missed > 0)
            fprintf(stderr,
                    "plog show: %s: the writer overtook the reader: at least %llu %s missed\n",
                    f.path.c_str(), static_cast<unsigned long long>(missed),
                    missed == 1 ? "entry" : "entries");
        std::vector<const EntryRecord *> list;
        for (const auto &e : fresh) {
            const rec::RawEntry raw = raw_of(e);
            if (!header_selected(o, raw))
                continue;
            rec::decode(raw, *entry);
            if (grep_selected(o, *entry))
                list.push_back(&e);
        }
        if (first && list.size() > o.lines.value_or(10))
            list.erase(list.begin(), list.end() - static_cast<ptrdiff_t>(o.lines.value_or(10)));
        first = false;
        for (const auto *e : list) {
            rec::decode(raw_of(*e), *entry);
            out.print(*entry);
        }
        if (!list.empty() && !out.flush())
            return 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

int show_lines(const ShowOptions &o)
{
    const std::string dir = o.store.value_or(PLOG_STORE_DIR);
    if (!o.file && !check_store("show", dir, !o.follow))
        return 1;
    int rc = 0;
    rec::RecordSource src;
    if (o.file || o.file_type != 0) {
        const auto f = one_file(o, dir, rc);
        if (!f)
            return rc;
        if (o.follow)
            return follow(o, *f);
        if (!file_sound(src.add_file(f->path, f->file_type), true))
            rc = 1;
    } else {
        src.add_store(dir, false);
        for (const auto &fs : src.files())
            if (!file_sound(fs, false))
                rc = 1;
    }

    auto entry = std::make_unique<rec::Entry>();
    std::vector<rec::EntryRef> list;
    list.reserve(src.entries().size());
    rec::RawEntry raw;
    for (const auto &ref : src.entries()) {
        src.read(ref, raw);
        if (!header_selected(o, raw))
            continue;
        if (o.grep) {
            rec::decode(raw, *entry);
            if (!grep_selected(o, *entry))
                continue;
        }
        list.push_back(ref);
    }
    if (o.reverse && !o.merge) {
        /* Newest first within each file, the files in their order. */
        for (size_t i = 0; i < list.size();) {
            size_t j = i;
            while (j < list.size() && list[j].file == list[i].file)
                ++j;
            std::reverse(list.begin() + static_cast<ptrdiff_t>(i),
                         list.begin() + static_cast<ptrdiff_t>(j));
            i = j;
        }
    }
    if (o.merge) {
        /* Files in file type order, each oldest first: ties keep that order. */
        std::stable_sort(list.begin(), list.end(),
                         [](const rec::EntryRef &a, const rec::EntryRef &b) {
                             return a.time_usec() < b.time_usec();
                         });
        if (o.reverse)
            std::reverse(list.begin(), list.end());
    }
    if (o.lines)
        keep_newest(list, *o.lines);
    LineOut out(o);
    for (const auto &ref : list) {
        src.decode_into(ref, *entry);
        if (!out.print(*entry))
            return 1;
    }
    if (!out.flush())
        return 1;
    return rc;
}

int cmd_show(const std::vector<std::string> &args)
{
    opts::ParseResult r;
    if (const auto rc = parse_command(kShowSpec, args, r))
        return *rc;
    ShowOptions o;
    if (const int rc = parse_show(r, o); rc != 0)
        return rc;
    return *o.form == Form::shell ? show_shell(o) : show_lines(o);
}

} // namespace

PLOG_COMMAND("show", "show the persistent log (one file type, all, one file; follow)", cmd_show);

} // namespace plog::cli
