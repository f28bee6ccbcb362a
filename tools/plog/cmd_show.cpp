/*
 * plog show: the shell's show command on the host. The options choose one of
 * the library's show entry points, exactly as the shell would call it.
 */
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "plog_err_msg.h"
#include "tools/common/plog_param_block.h"
#include "tools/plog/plog_command.h"

namespace plog::cli
{

namespace
{

const char *const kShowUsage =
    "usage: plog show [options]\n"
    "\n"
    "Show the persistent log: one file type, or every file type with a module\n"
    "banner per file (the kernel logs without one).\n"
    "\n"
    "options:\n"
    "  --type N             file type 1..128 (omitted: every file type)\n"
    "  --start TIME         show entries from TIME on (mm/dd/yy-HH:MM:SS, local time)\n"
    "  --end TIME           show entries up to TIME\n"
    "  --uuid N             only the component N\n"
    "  --data-type N        start at data type N (needs --type)\n"
    "  --tag N              only entries with tag N (needs --type)\n"
    "  --limit N            show at most N entries, the oldest of each walk (needs\n"
    "                       --type)\n"
    "  --module N           module number printed in banners (default 1)\n"
    "  --sup | --lc         banners of a supervisor or of a line card (default --lc)\n"
    "  --instance N         transceiver log: only instance N\n"
    "  --all-instances      transceiver log: every instance (the default)\n"
    "  --expand A B         transceiver log: ask the daemon for an expansion with\n"
    "                       the values A and B instead of showing (A non-zero; with\n"
    "                       --instance N for the instance, else instance 0)\n"
    "  --store DIR          read the store in DIR instead of /mnt/plog/\n"
    "  -h, --help           this text\n"
    "\n"
    "Which call is made:\n"
    "  --type 21 or 22      klog_show_file_type, as the every-file-type show does\n"
    "                       (kernel logs have a layout of their own; no banner,\n"
    "                       the filters other than --start and --end do not apply)\n"
    "  --tag or --limit     plog_print_info with the tokens of the options given\n"
    "                       (110 type, 30 uuid, 50 data type, 60 tag, 40 limit,\n"
    "                       90 start, 100 end); no card block, so no banner\n"
    "  --data-type          plog_show_entries_uuid_tarn (no banner)\n"
    "  otherwise            plog_show_entries_uuid (uuid 0 when --uuid is not given)\n"
    "\n"
    "The card block handed to the library: word 0 (instance) -1, so every\n"
    "instance and the FCIP MAC rows are shown, unless --instance or --expand set\n"
    "it; word 3 1 with --instance, A with --expand; word 4 B; word 5 1 with\n"
    "--expand; word 6 the module; word 7 1 with --sup.\n"
    "\n"
    "Exit status: 0 when the library returned 0, 1 when it returned -1, 2 for a\n"
    "usage error.\n";

/* Card block words as the shell fills them. */
constexpr size_t kWordInstance = 0;
constexpr size_t kWordInstSelect = 3;
constexpr size_t kWordExpValue = 4;
constexpr size_t kWordExpand = 5;
constexpr size_t kWordModule = 6;
constexpr size_t kWordIsSup = 7;

struct ShowOptions {
    uint16_t file_type = 0;
    std::optional<std::string> start;
    std::optional<std::string> end;
    std::optional<uint16_t> uuid;
    std::optional<uint16_t> data_type;
    std::optional<uint8_t> tag;
    std::optional<uint32_t> limit;
    int32_t card[8] = {-1, 0, 0, 0, 0, 0, 1, 0};
    std::optional<int32_t> instance;
    bool all_instances = false;
    std::optional<std::pair<int32_t, int32_t>> expand;
    std::optional<std::string> store;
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

int usage_error(const char *fmt, const std::string &arg)
{
    fprintf(stderr, "plog show: ");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    fprintf(stderr, fmt, arg.c_str());
#pragma GCC diagnostic pop
    fprintf(stderr, "\nRun \"plog show --help\" for the options.\n");
    return 2;
}

/* Parses the options; 0, or the exit status of a usage error. */
int parse_show(const std::vector<std::string> &args, ShowOptions &o)
{
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        auto value = [&](std::string &out) {
            if (i + 1 >= args.size())
                return false;
            out = args[++i];
            return true;
        };
        auto number = [&](long long lo, long long hi, long long &out) {
            std::string v;
            return value(v) && parse_number(v, lo, hi, out);
        };
        long long n = 0;
        std::string text;
        if (a == "--type") {
            if (!number(1, PLOG_FILE_TYPE_MAX, n))
                return usage_error("%s needs a file type 1..128", a);
            o.file_type = static_cast<uint16_t>(n);
        } else if (a == "--start" || a == "--end") {
            if (!value(text))
                return usage_error("%s needs a time mm/dd/yy-HH:MM:SS", a);
            (a == "--start" ? o.start : o.end) = text;
        } else if (a == "--uuid") {
            if (!number(0, 0xFFFF, n))
                return usage_error("%s needs a component id 0..65535", a);
            o.uuid = static_cast<uint16_t>(n);
        } else if (a == "--data-type") {
            if (!number(0, 0xFFFF, n))
                return usage_error("%s needs a data type 0..65535", a);
            o.data_type = static_cast<uint16_t>(n);
        } else if (a == "--tag") {
            if (!number(0, 0xFF, n))
                return usage_error("%s needs a tag 0..255", a);
            o.tag = static_cast<uint8_t>(n);
        } else if (a == "--limit") {
            if (!number(1, UINT32_MAX, n))
                return usage_error("%s needs a positive entry count", a);
            o.limit = static_cast<uint32_t>(n);
        } else if (a == "--module") {
            if (!number(INT32_MIN, INT32_MAX, n))
                return usage_error("%s needs a module number", a);
            o.card[kWordModule] = static_cast<int32_t>(n);
        } else if (a == "--sup") {
            o.card[kWordIsSup] = 1;
        } else if (a == "--lc") {
            o.card[kWordIsSup] = 0;
        } else if (a == "--instance") {
            if (!number(0, INT32_MAX, n))
                return usage_error("%s needs an instance number 0 or more", a);
            o.instance = static_cast<int32_t>(n);
        } else if (a == "--all-instances") {
            o.all_instances = true;
        } else if (a == "--expand") {
            long long b = 0;
            if (!number(INT32_MIN, INT32_MAX, n) || !number(INT32_MIN, INT32_MAX, b))
                return usage_error("%s needs two numbers A B", a);
            o.expand = std::make_pair(static_cast<int32_t>(n), static_cast<int32_t>(b));
        } else if (a == "--store") {
            if (!value(text))
                return usage_error("%s needs a directory", a);
            o.store = text;
        } else {
            return usage_error("unknown option '%s'", a);
        }
    }
    if ((o.tag || o.limit || o.data_type) && o.file_type == 0)
        return usage_error("%s", "--tag, --limit and --data-type need --type");
    if (o.instance && o.all_instances)
        return usage_error("%s", "--instance and --all-instances exclude each other");
    if (o.expand && o.all_instances)
        return usage_error("%s", "--expand and --all-instances exclude each other");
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

int run_print_info(const ShowOptions &o)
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
    if (o.start)
        block.add_text(PLOG_TOK_START_TIME, *o.start);
    if (o.end)
        block.add_text(PLOG_TOK_END_TIME, *o.end);
    return plog_print_info(block.data());
}

int cmd_show(const std::vector<std::string> &args)
{
    if (wants_help(args, kShowUsage))
        return 0;
    ShowOptions o;
    if (const int rc = parse_show(args, o); rc != 0)
        return rc;
    if (o.store && !apply_store(*o.store))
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

    const char *start = o.start ? o.start->c_str() : nullptr;
    const char *end = o.end ? o.end->c_str() : nullptr;
    int rc = 0;
    if (o.file_type == PLOG_FT_KERNEL || o.file_type == PLOG_FT_KERNEL_BIG)
        rc = klog_show_file_type(start, end, o.file_type);
    else if (o.tag || o.limit)
        rc = run_print_info(o);
    else if (o.data_type)
        rc = plog_show_entries_uuid_tarn(start, end, o.file_type, *o.data_type, o.uuid.value_or(0),
                                         &card, 0);
    else
        rc = plog_show_entries_uuid(start, end, o.file_type, o.uuid.value_or(0), &card, 0);
    return rc == 0 ? 0 : 1;
}

} // namespace

PLOG_COMMAND("show", "show the persistent log (one file type or all)", kShowUsage, cmd_show);

} // namespace plog::cli
