/*
 * plog show: the persistent log, in the shell's form (the library's own show
 * entry points, exactly as the shell calls them) or in the tool's own forms,
 * entries decoded through the record model: one
 * merged timeline of every file, the newest N, filters by priority and by
 * a pattern, one copied file, and following the store as plogd appends to
 * it; on a terminal through a pager, in colour, with control characters
 * escaped.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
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
#include "tools/plog/plog_filters.h"
#include "tools/plog/plog_terminal.h"
#include "tools/plog/plog_time_args.h"
#include "tools/plog/stdout_stream.h"

namespace plog::cli
{

namespace
{

/* Card block words as the shell fills them. */
constexpr size_t kWordInstance = 0;
constexpr size_t kWordInstSelect = 3;
constexpr size_t kWordExpValue = 4;
constexpr size_t kWordExpand = 5;
constexpr size_t kWordModule = 6;
constexpr size_t kWordIsSup = 7;

/* -n without a number, and with -f the entries printed before following. */
constexpr uint64_t kDefaultLines = 10;
// Larger than any list can be, so keep_newest returns at its size test and leaves the list whole.
constexpr uint64_t kAllLines = UINT64_MAX;

// Decides which of show_shell and show_lines runs; which line form is meant is kept apart in
// ShowOptions::line_form.
enum class Form { shell, lines };

// Filled in three steps: the handlers of show_table store the values in command line order,
// parse_show checks them together and completes form, grep and card, and cmd_show sets the last
// two flags. The functions that do the showing take it as const.
struct ShowOptions {
    // Empty while -o has not been given, which lets parse_show choose a form from the other
    // options.
    std::optional<Form> form;
    rec::Form line_form = rec::Form::short_iso;
    std::vector<uint32_t> file_types; /* empty: every file type */
    std::vector<std::string> files;
    std::optional<std::string> store;
    std::optional<int64_t> since, until; /* microseconds since the epoch */
    bool utc = false;
    std::vector<uint16_t> uuids, data_types;
    std::vector<uint8_t> tags;
    std::optional<PriorityMask> priority;
    std::optional<uint32_t> limit;
    bool merge = false, reverse = false, follow = false;
    std::optional<uint64_t> lines;
    std::optional<std::string> grep_pattern;
    // Empty when the option is absent, so that Grep::compile can tell "not said" from an explicit
    // yes or no.
    std::optional<bool> case_sensitive;
    // Built by parse_show from the two fields above once every option is read, because
    // --case-sensitive may follow --grep on the command line.
    std::unique_ptr<Grep> grep;
    ColorWhen color = ColorWhen::automatic;
    bool no_pager = false, quiet = false;
    // Indexed by the kWord constants. The defaults mean every instance (word 0 is -1), module 1
    // (word 6) and a line card (word 7 is 0).
    int32_t card[8] = {-1, 0, 0, 0, 0, 0, 1, 0};
    // Set by the handlers of the card options, so that parse_show can refuse the whole group for a
    // line form with one test, even when the value given equals the default.
    bool shell_only = false; /* a card block option was given */
    std::optional<int32_t> instance;
    bool all_instances = false;
    std::optional<std::pair<int32_t, int32_t>> expand;
    /* Decided once the options are read. */
    bool terminal = false, colour = false;
};

/* What an option's handler may use besides the option's value. */
struct ParseContext {
    // The whole result, not just the current option: --sup and --lc look for each other in it, and
    // --expand takes its second number from the operands.
    const opts::ParseResult &r;
    size_t operand = 0; /* the next operand not yet taken (--expand's B) */
    // Seconds since the epoch, read once for the whole command line.
    int64_t now = 0;
};

using Apply = int (*)(ShowOptions &o, const std::optional<std::string> &v, ParseContext &c);

/* One option of the table: how it is written and shown in the help, and
   what it does to the options; handlers return 0 or a usage error's exit
   status. */
struct ShowOption {
    opts::OptionSpec spec;
    Apply apply;
};

// Declared ahead because the handlers in the table call it, while its definition needs show_spec,
// which is built from that same table. The handlers run only after the table is complete, so the
// circle does no harm.
int usage(const std::string &problem);

/* A whole decimal (or 0x hexadecimal) number within [lo, hi]. */
bool parse_number(const std::string &text, long long lo, long long hi, long long &out)
{
    // strtoll would turn an empty text into 0 with the end pointer on the terminator, which looks
    // like a valid number.
    if (text.empty())
        return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old value would make
    // a good number fail. The test on *end then refuses trailing text such as "12x".
    errno = 0;
    char *end = nullptr;
    const long long v = strtoll(text.c_str(), &end, 0);
    if (errno != 0 || end == nullptr || *end != '\0' || v < lo || v > hi)
        return false;
    // Written only on success; a caller's variable keeps its value when the text is refused.
    out = v;
    return true;
}

int bad_time(const char *option, const std::string &text)
{
    fflush(stdout);
    fprintf(stderr, "plog show: --%s '%s' is not a time; accepted forms:\n%s\n", option,
            text.c_str(), kTimeForms);
    return 2;
}

/* --since and --start are one option under two names, as are --until and
   --end: given twice under either, it is a usage error like any other. */
int set_time(std::optional<int64_t> &slot, const char *name, const char *pair,
             const std::optional<std::string> &v, const ParseContext &c)
{
    // The parser counts --since and --start as different options, so only the shared slot shows
    // that the pair was used twice. The test comes before the parsing, so the repetition is
    // reported even if the second time is malformed.
    if (slot)
        return usage(std::string(pair) + " given more than once");
    const auto t = parse_time_arg(*v, c.now);
    if (!t)
        return bad_time(name, *v);
    slot = *t;
    return 0;
}

// Checks one value of a repeatable option and appends it. The caller's lo and hi must fit T, since
// the casts below would otherwise cut the number down silently.
template <typename T>
int add_number(std::vector<T> &to, const std::optional<std::string> &v, long long lo, long long hi,
               const char *problem)
{
    long long n = 0;
    if (!parse_number(*v, lo, hi, n))
        return usage(problem);
    // A repeated value is stored once. Besides keeping the lists short, this lets "--uuid 5 --uuid
    // 5" pass the shell form's limit of one --uuid, as the list then has size 1.
    if (std::find(to.begin(), to.end(), static_cast<T>(n)) == to.end())
        to.push_back(static_cast<T>(n));
    return 0;
}

// Writes straight into the card block, with the full int32_t range allowed. Words that depend on
// two options, those of --instance and --expand, are not set here but at the end of parse_show.
int set_card_number(ShowOptions &o, size_t word, const std::optional<std::string> &v,
                    const char *problem)
{
    long long n = 0;
    if (!parse_number(*v, INT32_MIN, INT32_MAX, n))
        return usage(problem);
    o.card[word] = static_cast<int32_t>(n);
    o.shell_only = true;
    return 0;
}

using opts::kOptionalValue;
using opts::kRepeatable;
using opts::kValueMayFollow;

// The one place where an option is defined: show_spec copies the specs for parsing and help, and
// parse_show finds the handler by the long name. The lambdas capture nothing, as they must to
// convert to the plain function pointer Apply; all state goes through their arguments.
const std::vector<ShowOption> &show_table()
{
    static const std::vector<ShowOption> table = {
        {{"output", 'o', "FORM",
          "shell (the default), short-iso, short, cat, json,\n"
          "json-pretty, verbose or export; --merge, -n, -p, --grep,\n"
          "--file, -f and -r choose short-iso when -o is not given"},
         [](ShowOptions &o, const std::optional<std::string> &v, ParseContext &) {
             // "shell" is tested first because it is a form of this command, not one of the record
             // printer's; every other name is left to rec::form_of.
             if (*v == "shell") {
                 o.form = Form::shell;
             } else if (const auto f = rec::form_of(*v)) {
                 o.form = Form::lines;
                 o.line_form = *f;
             } else {
                 return usage(std::string("-o takes shell, ") + rec::kFormNames + ", not '" + *v +
                              "'");
             }
             return 0;
         }},
        {{"type", 0, "TYPE",
          "file type 1..128 or its file's name (platform or\n"
          "platform.log); several mean any of them (omitted: every\n"
          "file type)",
          kRepeatable},
         [](ShowOptions &o, const std::optional<std::string> &v, ParseContext &) {
             const auto ft = parse_file_type(*v);
             if (!ft)
                 return usage("--type needs a file type 1..128 or the name of a registered file, "
                              "not '" +
                              *v + "' (plog types lists them)");
             // Without this test a type named twice, say once by number and once by file name,
             // would be shown twice by the shell form and read twice by the line forms.
             if (std::find(o.file_types.begin(), o.file_types.end(), *ft) == o.file_types.end())
                 o.file_types.push_back(*ft);
             return 0;
         }},
        {{"file", 0, "PATH",
          "show a copied file, its type taken from --type, else its\n"
          "name through the registry, else its entries' components;\n"
          "several in one timeline (the line forms)",
          kRepeatable},
         [](ShowOptions &o, const std::optional<std::string> &v, ParseContext &) {
             if (v->empty())
                 return usage("--file needs a path");
             o.files.push_back(*v);
             return 0;
         }},
        {{"store", 0, "DIR", "read the store in DIR instead of " PLOG_STORE_DIR},
         [](ShowOptions &o, const std::optional<std::string> &v, ParseContext &) {
             if (v->empty())
                 return usage("--store needs a directory");
             o.store = *v;
             return 0;
         }},
        {{"since", 'S', "TIME", "show entries from TIME on (see TIME below)"},
         [](ShowOptions &o, const std::optional<std::string> &v, ParseContext &c) {
             return set_time(o.since, "since", "--since/--start", v, c);
         }},
        {{"start", 0, "TIME", "the same as --since"},
         [](ShowOptions &o, const std::optional<std::string> &v, ParseContext &c) {
             // Writes the same slot as --since; only the option name in an error message differs.
             return set_time(o.since, "start", "--since/--start", v, c);
         }},
        {{"until", 'U', "TIME",
          "show entries up to TIME (a whole second included, a time\n"
          "with a fraction to the microsecond)"},
         [](ShowOptions &o, const std::optional<std::string> &v, ParseContext &c) {
             return set_time(o.until, "until", "--until/--end", v, c);
         }},
        {{"end", 0, "TIME", "the same as --until"},
         [](ShowOptions &o, const std::optional<std::string> &v, ParseContext &c) {
             return set_time(o.until, "end", "--until/--end", v, c);
         }},
        {{"utc", 0, nullptr, "read and print times in UTC (every form, the shell's too)"},
         [](ShowOptions &, const std::optional<std::string> &, ParseContext &) { return 0; }},
        {{"uuid", 0, "N", "only the component N; several mean any of them", kRepeatable},
         [](ShowOptions &o, const std::optional<std::string> &v, ParseContext &) {
             return add_number(o.uuids, v, 0, 0xFFFF, "--uuid needs a component id 0..65535");
         }},
        {{"data-type", 0, "N",
          "shell form: start at data type N (needs --type);\n"
          "other forms: only data type N (several: any of them)",
          kRepeatable},
         [](ShowOptions &o, const std::optional<std::string> &v, ParseContext &) {
             return add_number(o.data_types, v, 0, 0xFFFF,
                               "--data-type needs a data type 0..65535");
         }},
        {{"tag", 0, "N",
          "only entries with tag N (the shell form needs --type);\n"
          "several mean any of them",
          kRepeatable},
         [](ShowOptions &o, const std::optional<std::string> &v, ParseContext &) {
             return add_number(o.tags, v, 0, 0xFF, "--tag needs a tag 0..255");
         }},
        {{"priority", 'p', "PRIO",
          "only entries of priority PRIO or graver (emerg, alert,\n"
          "crit, err, warning, notice, info, debug, or 0..7), or of\n"
          "a range FROM..TO (warning..err)"},
         [](ShowOptions &o, const std::optional<std::string> &v, ParseContext &) {
             // An unreadable priority leaves the optional empty, which would mean "no filter"; the
             // usage error stops the command before that can happen.
             o.priority = parse_priority(*v);
             if (!o.priority)
                 return usage("-p takes a priority (emerg, alert, crit, err, warning, notice, "
                              "info, debug or 0..7) or a range such as warning..err, not '" +
                              *v + "'");
             return 0;
         }},
        {{"grep", 'g', "PATTERN",
          "only entries whose message (or a raw entry's hex payload)\n"
          "matches PATTERN (a PCRE2 regular expression;\n"
          "case-insensitive unless it holds an upper-case letter)"},
         [](ShowOptions &o, const std::optional<std::string> &v, ParseContext &) {
             // Only kept here. Whether the pattern compiles is not known until parse_show has seen
             // all options.
             o.grep_pattern = *v;
             return 0;
         }},
        {{"case-sensitive", 0, "BOOL",
          "--grep case-sensitive (yes, the default when given\n"
          "without a value) or not (no)",
          kOptionalValue},
         [](ShowOptions &o, const std::optional<std::string> &v, ParseContext &) {
             // The optional itself is handed over, so an option without a value reaches parse_bool
             // as such. The message below reads *v and so relies on an absent value being
             // accepted.
             o.case_sensitive = parse_bool(v);
             if (!o.case_sensitive)
                 return usage("--case-sensitive takes yes or no, not '" + *v + "'");
             return 0;
         }},
        {{"merge", 'm', nullptr,
          "every ring file in one stream ordered by time, the file\n"
          "name on each line"},
         [](ShowOptions &o, const std::optional<std::string> &, ParseContext &) {
             o.merge = true;
             return 0;
         }},
        {{"reverse", 'r', nullptr, "newest first (file by file, unless --merge)"},
         [](ShowOptions &o, const std::optional<std::string> &, ParseContext &) {
             o.reverse = true;
             return 0;
         }},
        {{"lines", 'n', "N",
          "keep the newest N of the entries that would be shown (10\n"
          "when N is left out; all: every entry)",
          kOptionalValue | kValueMayFollow},
         [](ShowOptions &o, const std::optional<std::string> &v, ParseContext &) {
             long long n = 0;
             // An absent value and "all" become ordinary counts, so later code handles just a
             // number. 0 is valid too: it keeps nothing, and "-f -n 0" therefore prints only
             // entries that arrive after the start.
             if (!v)
                 o.lines = kDefaultLines;
             else if (*v == "all")
                 o.lines = kAllLines;
             else if (parse_number(v->front() == '+' ? v->substr(1) : *v, 0, LLONG_MAX, n))
                 o.lines = static_cast<uint64_t>(n);
             else
                 return usage("-n needs an entry count 0 or more, or all");
             return 0;
         }},
        {{"follow", 'f', nullptr,
          "print the newest entries (10 unless -n says), then each\n"
          "entry as plogd appends it, across wraps, until\n"
          "interrupted: of the files --type or --file name, else of\n"
          "every ring file of the store in time order (new ones too)"},
         [](ShowOptions &o, const std::optional<std::string> &, ParseContext &) {
             o.follow = true;
             return 0;
         }},
        {{"no-pager", 0, nullptr, "do not page the output on a terminal"},
         [](ShowOptions &o, const std::optional<std::string> &, ParseContext &) {
             o.no_pager = true;
             return 0;
         }},
        {{"quiet", 'q', nullptr,
          "no warnings about absent, unreadable or damaged files\n"
          "(the exit status still tells)"},
         [](ShowOptions &o, const std::optional<std::string> &, ParseContext &) {
             o.quiet = true;
             return 0;
         }},
        {{"color", 0, "WHEN",
          "colour lines by priority: auto (on a terminal, unless\n"
          "NO_COLOR is set; the default), always (also when WHEN is\n"
          "left out) or never",
          kOptionalValue},
         [](ShowOptions &o, const std::optional<std::string> &v, ParseContext &) {
             const auto when = parse_color_when(v);
             if (!when)
                 return usage("--color takes auto, always or never, not '" + *v + "'");
             o.color = *when;
             return 0;
         }},
        {{"limit", 0, "N",
          "shell form: at most N entries, the oldest of each walk, as\n"
          "the library counts them (needs --type); see -n for the\n"
          "newest N"},
         [](ShowOptions &o, const std::optional<std::string> &v, ParseContext &) {
             long long n = 0;
             // 0 is refused, so a set limit is always positive; run_print_info sends the token
             // only when the option was given.
             if (!parse_number(*v, 1, UINT32_MAX, n))
                 return usage("--limit needs a positive entry count");
             o.limit = static_cast<uint32_t>(n);
             return 0;
         }},
        {{"module", 0, "N", "shell form: module number printed in banners (default 1)"},
         [](ShowOptions &o, const std::optional<std::string> &v, ParseContext &) {
             return set_card_number(o, kWordModule, v, "--module needs a module number");
         }},
        {{"sup", 0, nullptr, "shell form: banners of a supervisor"},
         [](ShowOptions &o, const std::optional<std::string> &, ParseContext &c) {
             // Asks the parse result, not the options stored so far, so the conflict is found by
             // whichever of the two handlers runs first.
             if (c.r.has("lc"))
                 return usage("--sup and --lc exclude each other");
             o.card[kWordIsSup] = 1;
             o.shell_only = true;
             return 0;
         }},
        {{"lc", 0, nullptr, "shell form: banners of a line card (the default)"},
         [](ShowOptions &o, const std::optional<std::string> &, ParseContext &c) {
             if (c.r.has("sup"))
                 return usage("--sup and --lc exclude each other");
             o.card[kWordIsSup] = 0;
             o.shell_only = true;
             return 0;
         }},
        {{"instance", 0, "N", "shell form, transceiver log: only instance N"},
         [](ShowOptions &o, const std::optional<std::string> &v, ParseContext &) {
             long long n = 0;
             if (!parse_number(*v, 0, INT32_MAX, n))
                 return usage("--instance needs an instance number 0 or more");
             // Kept aside instead of being written to the card block, because the words it sets
             // also depend on --expand, which may come later on the command line.
             o.instance = static_cast<int32_t>(n);
             o.shell_only = true;
             return 0;
         }},
        {{"all-instances", 0, nullptr, "shell form, transceiver log: every instance (the default)"},
         [](ShowOptions &o, const std::optional<std::string> &, ParseContext &) {
             // Changes nothing in the card block, whose default already selects every instance.
             // The flag exists for the conflict checks in parse_show and to refuse the option in a
             // line form.
             o.all_instances = true;
             o.shell_only = true;
             return 0;
         }},
        {{"expand", 0, "A B",
          "shell form, transceiver log: ask plogd for an expansion with\n"
          "the values A and B instead of showing (A non-zero; with\n"
          "--instance N for the instance, else instance 0); also A,B"},
         [](ShowOptions &o, const std::optional<std::string> &v, ParseContext &c) {
             /* "A B" (B the next operand) or "A,B". */
             std::string first = *v, second;
             // "7,9" is cut at the comma into "7" and "9". For "7 9" the parser delivers "7" as
             // the value and leaves "9" among the operands.
             if (const size_t comma = v->find(','); comma != std::string::npos) {
                 first = v->substr(0, comma);
                 second = v->substr(comma + 1);
             } else if (c.operand < c.r.operands.size()) {
                 // Advancing the index marks the operand as used; otherwise parse_show would
                 // reject it as an unexpected argument. If there is none, second stays empty and
                 // parse_number refuses it.
                 second = c.r.operands[c.operand++];
             }
             long long a = 0, b = 0;
             if (!parse_number(first, INT32_MIN, INT32_MAX, a) ||
                 !parse_number(second, INT32_MIN, INT32_MAX, b))
                 return usage("--expand needs two numbers A B");
             o.expand = std::make_pair(static_cast<int32_t>(a), static_cast<int32_t>(b));
             o.shell_only = true;
             return 0;
         }},
    };
    return table;
}

const char *const kShowFooter =
    "TIME is one of:\n"
    "  mm/dd/yy-HH:MM:SS (the switch's form), YYYY-MM-DD[THH:MM[:SS[.ffffff]]][Z|+HH:MM],\n"
    "  HH:MM[:SS[.ffffff]] (today), @EPOCH[.ffffff], now, today, yesterday, tomorrow, an\n"
    "  offset from now such as -1h, -30min, +2d, or \"N UNIT ago\" such as \"1 hour ago\"\n"
    "  (units us, ms, s, min, h, d, w, also spelt out). Without a zone a time is local\n"
    "  (UTC with --utc). The shell form takes whole seconds only; the other forms\n"
    "  honour a fraction to the microsecond.\n"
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
    "On a terminal the output goes through a pager: $PLOG_PAGER, else $PAGER, else\n"
    "less (with $LESS set to $PLOG_LESS, else FRSXMK); \"cat\" or an empty value means\n"
    "none. There is none with --no-pager, with -f, or when the output is not a\n"
    "terminal. On a terminal the lines are coloured by priority (error and worse red\n"
    "and bold, warning yellow, notice bold) and control characters of the logged texts\n"
    "are shown as \\xNN in every form, the shell form too (the line forms always\n"
    "escape them); into a pipe or a file the shell form's bytes are the library's own.\n"
    "\n"
    "Options given several times: --type, --file, --uuid, --data-type and --tag mean\n"
    "any of the values (the shell form shows each file type in turn and takes one\n"
    "--uuid, --data-type and --tag); any other option given twice is a usage error.\n"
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
    "a newline when the library's output does not. A copied file (--file) reaches\n"
    "the library through a temporary store folder of the tool's own that holds only\n"
    "a link to it under its registered name, removed afterwards.\n"
    "\n"
    "Exit status: 0 shown; 1 the store or a file cannot be read, a file is damaged\n"
    "or refused (the rest, and the entries before the damage, are shown), or the\n"
    "library's show returned -1; 2 usage error (a bad option, number or time, or an\n"
    "option given twice that takes one value).\n";

const opts::CommandSpec &show_spec()
{
    // Built on first use and kept, since parse_command and each usage error refer to the same
    // spec. Copying the options from show_table in table order keeps the help and the handlers in
    // step.
    static const opts::CommandSpec spec = [] {
        opts::CommandSpec s{
            "plog show",
            "plog show [options]",
            "Show the persistent log. In the shell form (the default) the library's own show\n"
            "prints one file type, or every file type with a module banner per file (the\n"
            "kernel logs without one), exactly as the switch's shell prints it. The other\n"
            "forms print every entry of every file that is present (the kernel logs, the\n"
            "transceiver log's records and the card and memory files' records among\n"
            "them), decoded: a priority, the message a person reads, and the fields of\n"
            "its kind.\n",
            {},
            kShowFooter,
        };
        for (const auto &o : show_table())
            s.options.push_back(o.spec);
        return s;
    }();
    return spec;
}

int usage(const std::string &problem)
{
    return opts::usage_error(show_spec(), problem);
}

/* Parses the options; 0, or the exit status of a usage error. */
int parse_show(const opts::ParseResult &r, ShowOptions &o)
{
    /* --utc first: it decides how the times are read. */
    o.utc = r.has("utc");
    // Must precede the loop below: the options are handled in the order given, and in "--since
    // 10:00 --utc" the time would otherwise be read as local before the zone changes.
    if (o.utc)
        use_utc();
    // The clock is read once, so relative times share one reference: "--since -1h --until now"
    // spans exactly 3600 seconds however long the parsing takes.
    ParseContext c{r, 0, static_cast<int64_t>(time(nullptr))};
    const auto &table = show_table();
    for (const auto &opt : r.options) {
        // Matched by the long name, whichever spelling the user typed, so names in the table must
        // be unique: the first match wins. An option without a row is passed over.
        const auto it = std::find_if(table.begin(), table.end(), [&](const ShowOption &row) {
            return opt.name == row.spec.name;
        });
        if (it == table.end())
            continue;
        if (const int rc = it->apply(o, opt.value, c); rc != 0)
            return rc;
    }
    // Can be tested only after all handlers have run, because --expand may have taken one operand.
    // Whatever is left belongs to nothing.
    if (c.operand < r.operands.size())
        return usage("unexpected argument '" + r.operands[c.operand] + "'");
    if (o.since && o.until && *o.since > *o.until)
        return usage("the start time lies after the end time");
    if (o.case_sensitive && !o.grep_pattern)
        return usage("--case-sensitive applies to --grep");
    if (o.grep_pattern) {
        std::string error;
        // An unset case_sensitive is passed on as such, which leaves the choice to the pattern's
        // own letters. On failure the result is null and error says why.
        o.grep = Grep::compile(*o.grep_pattern, o.case_sensitive, &error);
        if (!o.grep)
            return usage("--grep '" + *o.grep_pattern + "' is not a regular expression: " + error);
    }

    // The options the shell form cannot honour, plus --file, which it can. That is why the list of
    // conflicts further down lacks the files.
    const bool wants_lines =
        o.merge || o.lines || o.grep || o.priority || o.follow || o.reverse || !o.files.empty();
    // An explicit -o is never overridden: "--file x" alone gives a line form, while "-o shell
    // --file x" shows the copy through the library.
    if (!o.form)
        o.form = wants_lines ? Form::lines : Form::shell;
    if (*o.form == Form::shell) {
        if (o.merge || o.lines || o.grep || o.priority || o.follow || o.reverse)
            return usage("--merge, -n, -p, --grep, -f and -r need a form other than -o shell");
        if (o.files.size() > 1)
            return usage("the shell form shows one --file at a time");
        // show_shell and run_print_info use only front() of these lists, so a second value would
        // be dropped without a word if it got past this point.
        if (o.uuids.size() > 1 || o.data_types.size() > 1 || o.tags.size() > 1)
            return usage("the shell form takes one --uuid, --data-type and --tag (the library "
                         "shows one); the line forms take several");
        if (!o.files.empty() && o.file_types.size() > 1)
            return usage("--file takes one --type");
        // A copied file counts as naming a type, since show_shell works its type out before
        // calling the library.
        if ((!o.tags.empty() || o.limit || !o.data_types.empty()) && o.file_types.empty() &&
            o.files.empty())
            return usage("--tag, --limit and --data-type need --type");
        // Times are in microseconds, so a remainder is a fraction of a second: 1500000 leaves
        // 500000 and is refused, 2000000 leaves 0 and passes.
        if ((o.since && *o.since % 1000000 != 0) || (o.until && *o.until % 1000000 != 0))
            return usage("the shell form takes whole seconds (the library's window); "
                         "the line forms take a fraction");
        if (o.instance && o.all_instances)
            return usage("--instance and --all-instances exclude each other");
        if (o.expand && o.all_instances)
            return usage("--expand and --all-instances exclude each other");
    } else {
        // --limit is tested separately, as it travels as a token of plog_print_info and does not
        // set shell_only.
        if (o.shell_only || o.limit)
            return usage("--limit, --module, --sup, --lc, --instance, --all-instances and "
                         "--expand apply to -o shell only (see -n for the newest N)");
        if (o.follow && o.reverse)
            return usage("-f and -r exclude each other");
    }
    if (!o.files.empty() && o.store)
        return usage("--file and --store exclude each other");
    /* Word 0 selects the instance (below 0: all); word 3 non-zero means one
       instance is meant and is the first value of an expansion request. */
    if (o.instance) {
        // With "--instance 4" alone the block gets word 0 = 4 and word 3 = 1.
        o.card[kWordInstance] = *o.instance;
        o.card[kWordInstSelect] = 1;
    }
    // Has to come after the --instance block, because it replaces word 3. "--instance 4 --expand 7
    // 9" ends with word 0 = 4, word 3 = 7, word 4 = 9 and word 5 = 1; without --instance word 0 is
    // 0, not the -1 that means all.
    if (o.expand) {
        o.card[kWordInstance] = o.instance.value_or(0);
        o.card[kWordInstSelect] = o.expand->first;
        o.card[kWordExpValue] = o.expand->second;
        o.card[kWordExpand] = 1;
    }
    return 0;
}

// Serves --tag and --limit, which the calls with a card block have no argument for. A token is
// added only for an option that was given, so the library can tell a filter on 0 from no filter. A
// null start or end likewise adds nothing.
int run_print_info(const ShowOptions &o, uint32_t file_type, const char *start, const char *end)
{
    shell::ParamBlock block;
    block.add_int(PLOG_TOK_FILE_TYPE, file_type);
    if (!o.uuids.empty())
        block.add_int(PLOG_TOK_UUID, o.uuids.front());
    if (!o.data_types.empty())
        block.add_int(PLOG_TOK_DATA_TYPE, o.data_types.front());
    if (!o.tags.empty())
        block.add_int(PLOG_TOK_TAG, o.tags.front());
    if (o.limit)
        block.add_int(PLOG_TOK_ENTRY_LIMIT, *o.limit);
    if (start != nullptr)
        block.add_text(PLOG_TOK_START_TIME, start);
    if (end != nullptr)
        block.add_text(PLOG_TOK_END_TIME, end);
    return plog_print_info(block.data());
}

/* Warns about a file that could not be read whole (unless quiet); true when
   it could. */
bool file_sound(const ShowOptions &o, const rec::FileStatus &s, bool must_exist)
{
    // Returns false whether or not it prints, so --quiet hides the text but the caller still sets
    // exit status 1.
    const auto warn = [&](const std::string &text) {
        if (!o.quiet) {
            fflush(stdout);
            fprintf(stderr, "plog show: %s: %s\n", s.path.c_str(), text.c_str());
        }
        return false;
    };
    // must_exist separates files the user named, whose absence is an error, from files met while
    // going through a store, where a file never written is normal.
    if (!s.present)
        return must_exist ? warn(strerror(ENOENT)) : true;
    if (s.unreadable)
        return warn(s.error);
    // Entries before the damage, or an error that names an offset, mean the file was readable up
    // to some point, and the message gives their number. With neither, the file was turned down as
    // a whole and nothing of it is shown.
    if (s.damaged)
        return warn(s.count > 0 || s.error.find("offset") != std::string::npos
                        ? "damaged: " + s.error + "; the " + std::to_string(s.count) +
                              " entries before it are shown"
                        : "refused: " + s.error);
    return true;
}

/* The type of a copied file: --type, else its name, else its entries. */
std::optional<uint32_t> type_of_copy(const ShowOptions &o, const std::string &file, int &rc)
{
    // --type settles the question only when exactly one was given. Several types do not say which
    // file each belongs to, so every copy is then identified by itself. On an empty result rc
    // holds the exit status.
    return copied_file_type(show_spec(), file,
                            o.file_types.size() == 1 ? std::optional<uint32_t>(o.file_types.front())
                                                     : std::nullopt,
                            rc);
}

// Runs the library's own show once per file type and turns its results into one exit status. A
// failed type does not stop the ones after it; a lost output or a failed expansion request does.
int show_shell(const ShowOptions &o)
{
    const std::string dir = o.store.value_or(PLOG_STORE_DIR);
    std::vector<uint32_t> types = o.file_types;
    CopyStore copy;
    if (!o.files.empty()) {
        int rc = 0;
        const auto ft = type_of_copy(o, o.files.front(), rc);
        if (!ft)
            return rc;
        // Once this succeeds the library finds the copy under its registered name, so the loop
        // below needs no special case for it. The object is declared outside the block because it
        // must last until the loop is done.
        if (!copy.make("show", o.files.front(), *ft))
            return 1;
        // The type found for the copy replaces the list, so exactly one pass follows.
        types = {*ft};
    } else {
        const uint32_t likely = types.empty() ? 0 : types.front();
        if (o.store ? !apply_store("show", dir, likely) : !check_store("show", dir, true, likely))
            return 1;
    }
    if (types.empty())
        types.push_back(0); /* every file type, as the shell's show without one */

    // Copied field by field, in the order of the kWord constants; the two must be changed
    // together.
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
    // Null means "no bound". The pointers refer to the two strings above, which therefore have to
    // live as long as the loop.
    const char *start = o.since ? start_text.c_str() : nullptr;
    const char *end = o.until ? end_text.c_str() : nullptr;
    // 0 stands for no --uuid in the two calls that take it as an argument; run_print_info looks at
    // the list itself.
    const uint16_t uuid = o.uuids.empty() ? 0 : o.uuids.front();
    int status = 0;
    for (const uint32_t ft : types) {
        int rc = 0;
        // The library's return value comes back through rc, captured by reference, while the
        // returned object tells what happened to the output. Both need checking, as either can
        // fail without the other.
        const StreamedOutput out = run_and_stream_output(
            [&] {
                // The order of the cases matters. Kernel logs come first because the other calls
                // do not fit their layout. --tag and --limit precede --data-type, as
                // plog_print_info can carry all three: "--tag 5 --data-type 2" sends both tokens,
                // while the tarn call would lose the tag.
                if (ft == PLOG_FT_KERNEL || ft == PLOG_FT_KERNEL_BIG)
                    rc = klog_show_file_type(start, end, ft);
                else if (!o.tags.empty() || o.limit)
                    rc = run_print_info(o, ft, start, end);
                else if (!o.data_types.empty())
                    rc = plog_show_entries_uuid_tarn(start, end, ft, o.data_types.front(), uuid,
                                                     &card, 0);
                else
                    rc = plog_show_entries_uuid(start, end, ft, uuid, &card, 0);
            },
            o.terminal);
        /* The library's shows end without a newline; a terminal prompt or
           the next command's output must not follow on the same line. */
        if (out.wrote && !out.ends_newline && !out.failed) {
            putchar('\n');
            fflush(stdout);
        }
        // Tested before rc, since nothing more can be shown and a message about the file would
        // mislead.
        if (out.failed)
            return 1; /* standard output is gone (a closed pipe) */
        if (rc != 0 && o.expand) {
            /* An expansion is a request to plogd, not a show of the file. */
            explain_transport_failure("show");
            return 1;
        }
        if (rc != 0) {
            // The row can be null, so the name and the size check below each have a fallback.
            const plog_file_info_t *row = plog_get_filename(ft);
            const std::string path = o.files.empty()
                                         ? rec::join_path(dir, row != nullptr ? row->file_name : "")
                                         : o.files.front();
            if (const std::string why =
                    row != nullptr ? tools::path_problem(path, row->max_size) : "";
                !why.empty()) {
                if (!o.quiet)
                    fprintf(stderr, "plog show: %s: %s\n", path.c_str(), why.c_str());
                // The status is set even when --quiet kept the message back, and the remaining
                // types are still shown.
                status = 1;
                continue;
            }
            if (!o.quiet)
                fprintf(stderr,
                        "plog show: the library's show of file type %u (%s) returned -1: the "
                        "file is absent, damaged or refused (\"plog verify %s %s\" tells "
                        "which)\n",
                        ft, row != nullptr ? row->file_name : "unknown",
                        o.files.empty() ? "--store" : "--file",
                        o.files.empty() ? dir.c_str() : o.files.front().c_str());
            status = 1;
        }
    }
    // Type 0 gets into the list only when neither --type nor --file was given, and is then its
    // sole element.
    if (types.front() == 0) {
        /* The show of every file type says "Cannot open" for a file it
           cannot read and goes on; the status must still tell. */
        for (const uint32_t ft : rec::store_file_types()) {
            // The row is used without a null test, so store_file_types must list registered types
            // only.
            const char *name = plog_get_filename(ft)->file_name;
            if (!file_sound(o, rec::RecordSource::probe(rec::join_path(dir, name), ft), false))
                status = 1;
        }
    }
    return status;
}

/* The filters on an entry's header and time. */
bool header_selected(const ShowOptions &o, const rec::RawEntry &e)
{
    // An empty list accepts everything. Values within one option are alternatives, while different
    // options must all hold: "--uuid 1 --uuid 2 --tag 5" keeps entries of either component, but
    // only with tag 5.
    const auto any = [](const auto &list, auto v) {
        return list.empty() || std::find(list.begin(), list.end(), v) != list.end();
    };
    if (!any(o.uuids, e.uuid) || !any(o.data_types, e.data_type) || !any(o.tags, e.tag))
        return false;
    // Brought to the same unit as since and until, microseconds since the epoch.
    const int64_t t = entry_usec(e.sec, e.usec);
    if (o.since && t < *o.since)
        return false;
    /* A whole second includes all of it, as the library's window does. */
    if (o.until && t > (*o.until % 1000000 == 0 ? *o.until + 999999 : *o.until))
        return false;
    return true;
}

/* Whether header_selected can refuse any entry. */
bool filters_headers(const ShowOptions &o)
{
    // Must name every filter that header_selected applies. One left out here would be ignored
    // whenever it is the only filter, because selected() would take its shortcut.
    return !o.uuids.empty() || !o.data_types.empty() || !o.tags.empty() || o.since || o.until;
}

/* -p and --grep on the decoded entry; a payload no rule decodes is matched
   by its whole hex as well. */
bool decoded_selected(const ShowOptions &o, const rec::Entry &e)
{
    // The priority is a plain comparison and goes first, so the regular expression runs only on
    // entries that can still be kept.
    if (o.priority && !priority_kept(*o.priority, e.priority))
        return false;
    if (!o.grep || o.grep->matches(e.message))
        return true;
    // Decoded entries have their say in the message alone. For a raw one the message may show just
    // the beginning of the payload, so a pattern that occurs later is found only in the full hex
    // built below.
    if (e.kind != rec::Kind::raw)
        return false;
    std::string hex;
    rec::put_hex(hex, e.payload);
    return o.grep->matches(hex);
}

// Tells selected() whether the costly decoding can be left out; it has to cover each test made in
// decoded_selected.
bool needs_decoding(const ShowOptions &o)
{
    return o.grep || o.priority;
}

/* The entries of the source that the filters keep, in its order. */
std::vector<rec::EntryRef> selected(const ShowOptions &o, rec::RecordSource &src,
                                    rec::Entry &scratch)
{
    /* Nothing to look at: every entry, none of them read twice. */
    if (!filters_headers(o) && !needs_decoding(o))
        return src.entries();
    // The references are kept, not the decoded entries: the callers decode each one again when
    // printing, so memory does not grow with the payloads.
    std::vector<rec::EntryRef> list;
    list.reserve(src.entries().size());
    rec::RawEntry raw;
    for (const auto &ref : src.entries()) {
        // The header is enough for most filters, so it is tested before anything is decoded. raw
        // and scratch are reused from entry to entry.
        src.read(ref, raw);
        if (!header_selected(o, raw))
            continue;
        if (needs_decoding(o)) {
            rec::decode(raw, scratch);
            if (!decoded_selected(o, scratch))
                continue;
        }
        list.push_back(ref);
    }
    return list;
}

/* In time order; entries of one time keep their order (files in the order
   read, each oldest first). */
void sort_by_time(std::vector<rec::EntryRef> &list)
{
    // The fallback for a list where some file's entries are out of time order. It has to be stable
    // to keep the promise about entries of one time.
    const auto stable_sort = [&] {
        std::stable_sort(list.begin(), list.end(),
                         [](const rec::EntryRef &a, const rec::EntryRef &b) {
                             return a.time_usec() < b.time_usec();
                         });
    };
    /* The list comes file by file. When each file's run is in time order
       (the usual case), merging the runs gives what the stable sort gives,
       in fewer steps: the earliest head first, of equal ones the earlier
       run's. */
    struct Run {
        // Half open: at is the next entry to take, end is one past the last.
        size_t at, end;
    };
    std::vector<Run> runs;
    for (size_t i = 0; i < list.size();) {
        // Extends the run while the file stays the same. The comparison looks only at neighbours
        // within one file, so a step back in time between two files is no reason to sort.
        size_t j = i + 1;
        for (; j < list.size() && list[j].file == list[i].file; ++j)
            if (list[j].time_usec() < list[j - 1].time_usec())
                return stable_sort();
        runs.push_back({i, j});
        i = j;
    }
    if (runs.size() <= 1)
        return;
    struct Head {
        uint64_t time;
        size_t run;
    };
    // The heap functions put the greatest element on top, so the order is reversed to get the
    // earliest. Equal times go to the lower run number, which is what makes the merge stable.
    const auto later = [](const Head &a, const Head &b) {
        return a.time != b.time ? a.time > b.time : a.run > b.run;
    };
    // Holds one head per unfinished run. For runs A = 1, 4 and B = 2, 4 it yields A1, B2, A4, B4:
    // at the tie on 4 the earlier run goes first.
    std::vector<Head> heap;
    heap.reserve(runs.size());
    for (size_t r = 0; r < runs.size(); ++r)
        heap.push_back({list[runs[r].at].time_usec(), r});
    std::make_heap(heap.begin(), heap.end(), later);
    std::vector<rec::EntryRef> out;
    out.reserve(list.size());
    while (!heap.empty()) {
        // Moves the earliest head to the back of the vector, where it can be changed without
        // disturbing the heap.
        std::pop_heap(heap.begin(), heap.end(), later);
        Head &h = heap.back();
        Run &run = runs[h.run];
        out.push_back(list[run.at++]);
        // Tested after the step forward, before the time of the next entry is read: an exhausted
        // run has none, and list[run.at] would already belong to the next file or lie past the
        // end.
        if (run.at == run.end) {
            heap.pop_back();
            continue;
        }
        // The same slot is reused for the run's next entry and pushed back into place.
        h.time = list[run.at].time_usec();
        std::push_heap(heap.begin(), heap.end(), later);
    }
    list.swap(out);
}

/* Decoded entries printed into one buffer, written out as it fills. */
class LineOut
{
  public:
    explicit LineOut(const ShowOptions &o) : printer_(o.line_form, o.utc, o.colour)
    {
        // Twice the threshold, because the entry that crosses it is appended before the buffer is
        // written; that one seldom forces the buffer to grow.
        buf_.reserve(kFlush * 2);
    }

    bool print(const rec::Entry &e)
    {
        // Appends to the buffer, so true means only that nothing has failed so far. The caller
        // must end with flush() to get the rest out and learn whether it arrived.
        printer_.print(e, buf_);
        return buf_.size() < kFlush || flush();
    }
    bool flush()
    {
        // A short write counts as failure. The buffer is emptied either way, so failed output is
        // dropped and not tried again.
        const bool ok = buf_.empty() || fwrite(buf_.data(), 1, buf_.size(), stdout) == buf_.size();
        buf_.clear();
        // Pushes the text through stdio's own buffer as well; while following, an entry would
        // otherwise stay unseen until more output came.
        return ok && fflush(stdout) == 0;
    }

  private:
    static constexpr size_t kFlush = 1 << 16;
    rec::Printer printer_;
    std::string buf_;
};

/* Keeps the newest n of the items, in their order; time_of gives an
   item's time in microseconds. */
template <typename T, typename TimeOf>
void keep_newest(std::vector<T> &list, uint64_t n, TimeOf time_of)
{
    // Also guards the subtraction and the casts further down: past this point n is smaller than
    // the list size.
    if (list.size() <= n)
        return;
    std::vector<size_t> idx(list.size());
    for (size_t i = 0; i < idx.size(); ++i)
        idx[i] = i;
    // Positions are sorted, not the items, because the list may be ordered by file or newest first
    // and has to stay that way. For times 5, 1, 9, 3 and n = 2 the positions become 1, 3, 0, 2;
    // the last two are kept, and the result is 5, 9.
    std::stable_sort(idx.begin(), idx.end(),
                     [&](size_t a, size_t b) { return time_of(list[a]) < time_of(list[b]); });
    std::vector<bool> keep(list.size(), false);
    for (size_t i = idx.size() - static_cast<size_t>(n); i < idx.size(); ++i)
        keep[idx[i]] = true;
    std::vector<T> out;
    out.reserve(static_cast<size_t>(n));
    // Goes through the original order again, which is what preserves it.
    for (size_t i = 0; i < list.size(); ++i)
        if (keep[i])
            out.push_back(list[i]);
    list.swap(out);
}

// A signal handler may portably write only a lock-free atomic or an object of this type; volatile
// makes the loop in follow() read it anew on each turn.
volatile sig_atomic_t g_stop = 0;

void on_stop(int)
{
    g_stop = 1;
}

/* A file to read or follow, with its type. */
struct OneFile {
    // Already joined with the store's folder for a registered type, or as the user wrote it for a
    // copied file.
    std::string path;
    uint32_t file_type = 0;
};

/* The files --file and --type name (every registered type: the record
   source reads every layout), or for -f without them every ring file of
   the store; nothing after a message, with the exit status in rc. */
std::optional<std::vector<OneFile>> chosen_files(const ShowOptions &o, const std::string &dir,
                                                 int &rc)
{
    // Left empty when neither --file nor --type was given and -f was not either; show_lines takes
    // that as the whole store.
    std::vector<OneFile> out;
    const auto add = [&](OneFile f) {
        // Applied to every file however it was named, so one that cannot be followed stops the
        // command before any output.
        if (o.follow && !rec::is_ring_file_type(f.file_type)) {
            const plog_file_info_t *row = plog_get_filename(f.file_type);
            rc = usage("file type " + std::to_string(f.file_type) + " (" +
                       (row != nullptr ? row->file_name : "?") +
                       ") is not a ring of entries; -f follows ring files only");
            return false;
        }
        out.push_back(std::move(f));
        return true;
    };
    for (const auto &file : o.files) {
        const std::optional<uint32_t> ft = type_of_copy(o, file, rc);
        if (!ft || !add({file, *ft}))
            return std::nullopt;
    }
    if (o.files.empty()) {
        for (const uint32_t ft : o.file_types)
            if (!add({rec::join_path(dir, plog_get_filename(ft)->file_name), ft}))
                return std::nullopt;
    }
    // Several file types may share one file name. seen lets the first type claim it, as following
    // the same file twice would print each of its entries twice.
    if (out.empty() && o.follow) {
        std::vector<std::string> seen;
        for (uint32_t ft = 1; ft <= PLOG_FILE_TYPE_MAX; ++ft) {
            const plog_file_info_t *row = plog_get_filename(ft);
            if (row == nullptr || !rec::is_ring_file_type(ft) ||
                std::find(seen.begin(), seen.end(), row->file_name) != seen.end())
                continue;
            seen.emplace_back(row->file_name);
            out.push_back({rec::join_path(dir, row->file_name), ft});
        }
    }
    return out;
}

/* Follows the files in one time order: each poll's new entries of every
   file, sorted by time; a file that appears later is followed from its
   first entry. */
int follow(const ShowOptions &o, const std::vector<OneFile> &files)
{
    struct sigaction sa {
    };
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    // The handler only sets a flag, so the current round finishes its output and the function
    // returns in the normal way with its status.
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // With the default action a reader that goes away, such as head at the end of its count, ends
    // the process on the next write.
    signal(SIGPIPE, SIG_DFL);

    // Both vectors run parallel to files. The place is what survives between rounds: src is built
    // anew each time, and the place tells it where reading stopped.
    std::vector<rec::FollowPlace> places(files.size());
    std::vector<bool> failed(files.size(), false);
    LineOut out(o);
    // One entry on the heap serves all rounds, as scratch for the filters and then for printing.
    auto entry = std::make_unique<rec::Entry>();
    bool first = true;
    int status = 0;
    while (g_stop == 0) {
        /* Each look reads every file afresh and lists what came since the
           last entry taken from it. */
        rec::RecordSource src;
        for (size_t i = 0; i < files.size(); ++i) {
            // A file that was unreadable once is left out for good, so its message appears once
            // and not on every round.
            if (failed[i])
                continue;
            const rec::FileStatus &s = src.add_file(files[i].path, files[i].file_type, places[i]);
            /* Absent, or refused for now (a file being created or cleared):
               nothing yet. */
            if (s.unreadable) {
                if (!o.quiet)
                    fprintf(stderr, "plog show: %s: %s\n", files[i].path.c_str(), s.error.c_str());
                failed[i] = true;
                status = 1;
                // With one file there is nothing left to wait for. With several the others go on,
                // and status remembers the failure for the end.
                if (files.size() == 1)
                    return 1;
                continue;
            }
            /* The last entry taken has left the ring: what came between is
               lost, and only "at least one" is known. */
            if (places[i].reclaimed && !o.quiet)
                fprintf(stderr,
                        "plog show: %s: the writer overtook the reader: at least 1 entry "
                        "missed\n",
                        files[i].path.c_str());
        }
        std::vector<rec::EntryRef> list = selected(o, src, *entry);
        // A single file keeps the order of its ring, even if the clock was set back between two
        // entries.
        if (files.size() > 1)
            sort_by_time(list);
        // The limit applies to the first look alone, when all existing entries count as new. Later
        // rounds print everything that came in.
        if (first)
            keep_newest(list, o.lines.value_or(kDefaultLines),
                        [](const rec::EntryRef &r) { return r.time_usec(); });
        first = false;
        for (const auto &ref : list) {
            src.decode_into(ref, *entry);
            out.print(*entry);
        }
        // Written out once per round that brought something, so entries appear without delay and
        // an idle round costs no write.
        if (!list.empty() && !out.flush())
            return 1;
        // Bounds both delays: a new entry or a stop request is noticed after about 50 ms at the
        // latest, plus the time a round takes.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return status;
}

int show_lines(const ShowOptions &o)
{
    const std::string dir = o.store.value_or(PLOG_STORE_DIR);
    // Copied files need no store, so the check is left out for them.
    if (o.files.empty() && !check_store("show", dir, !o.follow))
        return 1;
    int rc = 0;
    const auto chosen = chosen_files(o, dir, rc);
    if (!chosen)
        return rc;
    if (o.follow)
        return follow(o, *chosen);
    rec::RecordSource src;
    if (!chosen->empty()) {
        // The files were named by the user, hence must_exist. A file that is not sound only sets
        // the exit status; the entries that could be read are still in src and get shown.
        for (const auto &f : *chosen)
            if (!file_sound(o, src.add_file(f.path, f.file_type), true))
                rc = 1;
    } else {
        // Here absent files are no error, since a store need not hold every registered file.
        src.add_store(dir, false);
        for (const auto &fs : src.files())
            if (!file_sound(o, fs, false))
                rc = 1;
    }

    auto entry = std::make_unique<rec::Entry>();
    std::vector<rec::EntryRef> list = selected(o, src, *entry);
    // Relies on entries of one file standing together, which holds because src lists file by file
    // and the filters keep that order.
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
    // Several named files form one timeline even without --merge. Their runs may have been
    // reversed just above; sorting by time undoes that, and the reversal of the whole list then
    // gives newest first across the files.
    if (o.merge || chosen->size() > 1) {
        sort_by_time(list);
        if (o.reverse)
            std::reverse(list.begin(), list.end());
    }
    // Comes after the ordering, which it leaves as it is, and after the filters, so N counts
    // entries that would really be printed.
    if (o.lines)
        keep_newest(list, *o.lines, [](const rec::EntryRef &r) { return r.time_usec(); });
    LineOut out(o);
    for (const auto &ref : list) {
        src.decode_into(ref, *entry);
        // A failed write means the output is gone, for instance because the reader of a pipe has
        // quit, so the rest need not be decoded.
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
    if (const auto rc = parse_command(show_spec(), args, r))
        return *rc;
    ShowOptions o;
    if (const int rc = parse_show(r, o); rc != 0)
        return rc;
    // Asked before the pager starts, so that colours and escaping follow the user's terminal and
    // not the stream that leads to the pager.
    o.terminal = stdout_is_terminal();
    o.colour = use_colour(o.color, o.terminal);
    Pager pager;
    // Declared outside the condition so that finish() below can be called in either case.
    // Following gets no pager because it has no end of output to page to.
    if (o.terminal && !o.no_pager && !o.follow)
        pager.start();
    const int rc = *o.form == Form::shell ? show_shell(o) : show_lines(o);
    // Comes after all output has been written. Its outcome does not alter the exit status, which
    // is that of the show.
    pager.finish();
    return rc;
}

} // namespace

PLOG_COMMAND("show", "show the persistent log (file types, files, priorities; follow)", cmd_show);

} // namespace plog::cli
