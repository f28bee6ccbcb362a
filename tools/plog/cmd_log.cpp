/*
 * plog log / board-error: one line into the persistent log through the
 * library's platform log and board failure calls, over a transport handle
 * that the command binds for the one call.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/plog_rtq.h"
#include "plog_err_msg.h"
#include "tools/plog/plog_command.h"
#include "tools/plog/report_args.h"
#include "tools/plog/stdout_stream.h"

namespace plog::cli
{

namespace
{

// The closing true is a field that kBoardSpec leaves out; this is the command whose options end at
// the first word of the text.
const opts::CommandSpec kLogSpec{
    "plog log",
    "plog log [--] TEXT...",
    "Write one line (the words joined by blanks) into the platform log through\n"
    "plogd. Options end at the first word of the text, so the text is taken\n"
    "literally from there on (\"plog log fan --help now\" logs \"fan --help now\");\n"
    "a text that begins with \"-\" follows \"--\".\n",
    {},
    "The transport's sockets are in RTQ_SOCKET_DIR (default /run/plog-rtq); the\n"
    "command never creates that folder.\n"
    "Exit status: 0 sent, 1 failed, 2 usage error.\n",
    true,
};

const opts::CommandSpec kBoardSpec{
    "plog board-error",
    "plog board-error --uuid N --file-type N [--tag N] --kind hw|sw|N\n"
    "                 [--insts LIST] [--ports LIST] [--] MESSAGE...",
    "Write a board failure line for component N into the log file of the file\n"
    "type. Numbers are decimal or 0x hex; LIST is a range list such as 1-4,8.\n",
    {
        {"uuid", 0, "N", "component (the library accepts 1..2613)"},
        {"file-type", 0, "N", "file type (the library accepts 1..128)"},
        {"tag", 0, "N", "entry tag, 0..255 (default 0)"},
        {"kind", 0, "hw|sw|N", "hw (tag [HW]), sw ([SW]) or N (0 hw, 1 sw, else [?])"},
        {"insts", 0, "LIST", "instances 0..255"},
        {"ports", 0, "LIST", "ports 1..512"},
    },
    "The transport's sockets are in RTQ_SOCKET_DIR (default /run/plog-rtq); the\n"
    "command never creates that folder.\n"
    "Exit status: 0 sent, 1 failed, 2 usage error.\n",
};

/* A transport handle for one call, released with the object. */
class ReportHandle
{
  public:
    // The bind runs first because handle_ is declared before error_; errno is then copied at once,
    // before another call can change it. A failed bind leaves a negative handle, and callers must
    // test get() before they use it.
    ReportHandle()
        : handle_(rtq_bind(kRtqKindReport, kRtqEphemeralSap, kRtqBindParams, kRtqNameReport)),
          error_(handle_ < 0 ? errno : 0)
    {
    }
    ~ReportHandle()
    {
        // A failed bind left nothing to release.
        if (handle_ >= 0)
            rtq_unbind(handle_, 0);
    }
    // A copy would hold the same handle, and the two destructors would unbind it twice.
    ReportHandle(const ReportHandle &) = delete;
    ReportHandle &operator=(const ReportHandle &) = delete;

    int get() const { return handle_; }
    // Holds the errno of a failed bind, and 0 when get() is a usable handle.
    int error() const { return error_; }

  private:
    // Keep this above error_: members are initialised in declaration order, and error_ is computed
    // from handle_.
    int handle_;
    int error_;
};

// Joins the words from index `from` on with one blank between them: {"fan", "now"} from 0 gives
// "fan now", and an index at or past the end gives an empty string.
std::string join(const std::vector<std::string> &words, size_t from)
{
    std::string out;
    for (size_t i = from; i < words.size(); ++i) {
        if (i > from)
            out += ' ';
        out += words[i];
    }
    return out;
}

/* Prints why no handle could be had; the exit status for it. */
int bind_failed(const char *cmd, const ReportHandle &h)
{
    // Uses the errno saved by the handle's constructor, since the global one may have changed by
    // now.
    fprintf(stderr, "plog %s: rtq_bind() failed: %d (%s)\n", cmd, h.error(), strerror(h.error()));
    explain_transport_failure(cmd);
    return 1;
}

int cmd_log(const std::vector<std::string> &args)
{
    opts::ParseResult r;
    if (const auto rc = parse_command(kLogSpec, args, r))
        return *rc;
    if (r.operands.empty())
        return opts::usage_error(kLogSpec, "a text is needed");
    const std::string text = join(r.operands, 0);
    if (!transport_ready("log"))
        return 1;
    // Bound after the text and the transport have been checked, and released by the destructor on
    // every return below.
    ReportHandle h;
    if (h.get() < 0)
        return bind_failed("log", h);
    // The text goes in as an argument to "%s", not as the format, so a percent sign typed by the
    // user is logged as it stands.
    const int rc = brik_platform_log(h.get(), "%s", text.c_str());
    if (rc != 0) {
        fprintf(stderr, "plog log: brik_platform_log() failed: %d (%s)\n", rc, strerror(rc));
        explain_transport_failure("log");
        return 1;
    }
    return 0;
}

/* Sets the elements of a range list (numbered from `first`) in a set of
   host-order 64-bit words. */
void fill_set(const RangeList &ranges, uint32_t first, uint64_t *set)
{
    // Bits are counted from `first`: port 65 with first 1 is bit 64, which is bit 0 of set[1]. No
    // bounds are checked here, so the caller must have limited the ranges: instances 0..255 fill 4
    // words, ports 1..512 fill 8.
    for (const auto &[low, high] : ranges)
        for (uint32_t v = low; v <= high; ++v)
            set[(v - first) / 64] |= uint64_t{1} << ((v - first) % 64);
}

int cmd_board_error(const std::vector<std::string> &args)
{
    constexpr const char *cmd = "board-error";
    opts::ParseResult r;
    if (const auto rc = parse_command(kBoardSpec, args, r))
        return *rc;
    auto usage = [](const std::string &problem) { return opts::usage_error(kBoardSpec, problem); };
    std::optional<uint32_t> uuid, file_type, kind;
    uint32_t tag = 0;
    uint64_t insts[4] = {};
    uint64_t ports[8] = {};
    bool have_insts = false, have_ports = false;
    for (const auto &o : r.options) {
        // Each option in kBoardSpec takes a value, so the value is read without a test; an option
        // without one, if added to the spec, would need its own check.
        const std::string &v = *o.value;
        if (o.name == "uuid") {
            // The limit here is what the 16-bit request field can hold. The narrower range named
            // in the help is left to the library to enforce.
            if (!(uuid = parse_number(v, 0xFFFF)))
                return usage("--uuid needs a number from 0 to 0xffff");
        } else if (o.name == "file-type") {
            if (!(file_type = parse_number(v, 0xFFFF)))
                return usage("--file-type needs a number from 0 to 0xffff");
        } else if (o.name == "tag") {
            const auto n = parse_number(v, 0xFF);
            if (!n)
                return usage("--tag needs a number from 0 to 0xff");
            tag = *n;
        } else if (o.name == "kind") {
            // The two names are tried before the number, so "sw" and "1" give the same kind. Other
            // numbers pass through, for the library to mark as the help describes.
            kind = v == "hw"   ? std::optional<uint32_t>(0)
                   : v == "sw" ? std::optional<uint32_t>(1)
                               : parse_number(v, 0xFFFFFFFF);
            if (!kind)
                return usage("--kind needs hw, sw or a number");
        } else if (o.name == "insts") {
            const auto rl = parse_range_list(v, 0, 255);
            if (!rl)
                return usage("--insts needs a range list of instances 0..255");
            // Bits are added to those already set, so a repeated --insts gives the union: "1-2"
            // and then "8" selects 1, 2 and 8.
            fill_set(*rl, 0, insts);
            have_insts = true;
        } else if (o.name == "ports") {
            const auto rl = parse_range_list(v, 1, 512);
            if (!rl)
                return usage("--ports needs a range list of ports 1..512");
            fill_set(*rl, 1, ports);
            have_ports = true;
        }
    }
    const std::vector<std::string> &words = r.operands;
    // Optionals tell "not given" from a given 0, so --kind 0 satisfies this test.
    if (!uuid || !file_type || !kind)
        return usage("--uuid, --file-type and --kind are needed");
    if (words.empty())
        return usage("a message is needed");
    if (!transport_ready(cmd))
        return 1;

    // Must live until the library call returns, because req.msg points into it; the same holds for
    // the two bit arrays.
    const std::string message = join(words, 0);
    plog_brik_err_t req{};
    req.uuid = static_cast<uint16_t>(*uuid);
    req.file_type = static_cast<uint16_t>(*file_type);
    req.tag = static_cast<uint8_t>(tag);
    req.kind = static_cast<int32_t>(*kind);
    // A null pointer stands for "no list given", which differs from a set with no bits in it.
    req.insts = have_insts ? insts : nullptr;
    req.ports = have_ports ? ports : nullptr;
    req.msg = message.c_str();

    ReportHandle h;
    if (h.get() < 0)
        return bind_failed(cmd, h);
    int rc = 0;
    // The library may print while it works; its output is passed on and described in `out`, while
    // rc carries the result out of the lambda by reference.
    const StreamedOutput out =
        run_and_stream_output([&] { rc = libplog_brik_err_log(h.get(), &req); });
    /* The library's refusals end without a newline; end the line here. */
    if (out.wrote && !out.ends_newline && !out.failed) {
        putchar('\n');
        fflush(stdout);
    }
    if (rc != 0) {
        fprintf(stderr, "plog board-error: libplog_brik_err_log() failed: %d (%s)\n", rc,
                strerror(-rc));
        explain_transport_failure(cmd);
        return 1;
    }
    return 0;
}

} // namespace

PLOG_COMMAND("log", "write a line into the platform log", cmd_log);
PLOG_COMMAND("board-error", "write a board failure line for a component", cmd_board_error);

} // namespace plog::cli
