/*
 * One line of text into the persistent log: the board failure line (tag,
 * instances and ports as compact range lists, the caller's message) and the
 * printf-style platform log line. Every piece is built in a fixed buffer and
 * cut to it; nothing the caller hands in can write past one.
 */
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "report/plog_report.h"

namespace
{

constexpr const char *kBrikFn = "libplog_brik_err_log";

constexpr unsigned kInstElements = 256;
constexpr unsigned kPortElements = 512;
constexpr size_t kLabelledSize = 96;
constexpr size_t kTagSize = 8;
constexpr size_t kLineSize = 512;

/* The platform log's entry tag. */
constexpr uint8_t kPlatformTag = 9;

bool element_set(const uint64_t *set, unsigned n) noexcept
{
    return ((set[n / 64] >> (n % 64)) & 1u) != 0;
}

bool any_set(const uint64_t *set, unsigned count) noexcept
{
    for (unsigned w = 0; w < count / 64; ++w)
        if (set[w] != 0)
            return true;
    return false;
}

/* "<label><range list> " for a set with any element set, else "". */
void labelled_list(const char *label, const uint64_t *set, unsigned count, unsigned first,
                   char (&out)[kLabelledSize]) noexcept
{
    out[0] = '\0';
    if (set == nullptr || !any_set(set, count))
        return;
    char list[plog::kRangeListSize];
    plog::render_range_list(set, count, first, list);
    snprintf(out, sizeof out, "%s%s ", label, list);
}

} // namespace

namespace plog
{

void render_range_list(const uint64_t *set, unsigned count, unsigned first,
                       char (&out)[kRangeListSize]) noexcept
{
    out[0] = '\0';
    size_t used = 0;
    const char *sep = "";
    unsigned i = 0;
    while (i < count) {
        if (!element_set(set, i)) {
            ++i;
            continue;
        }
        unsigned j = i + 1;
        while (j < count && element_set(set, j))
            ++j;
        const size_t room = sizeof out - used;
        const int n = j == i + 1
                          ? snprintf(out + used, room, "%s%u", sep, i + first)
                          : snprintf(out + used, room, "%s%u-%u", sep, i + first, j - 1 + first);
        /* An item that did not fit whole is kept as far as it went, and the
           list ends there. */
        if (n < 0) {
            out[used] = '\0';
            return;
        }
        if (static_cast<size_t>(n) >= room)
            return;
        used += static_cast<size_t>(n);
        sep = ",";
        i = j + 1;
    }
}

} // namespace plog

extern "C" PLOG_API int libplog_brik_err_log(int handle, const plog_brik_err_t *req) noexcept
{
    if (req == nullptr) {
        printf("%s: NULL request passed", kBrikFn);
        return -EFAULT;
    }
    if (req->msg == nullptr) {
        printf("%s: NULL message string passed", kBrikFn);
        return -EFAULT;
    }
    if (req->msg[0] == '\0') {
        printf("%s: empty message string passed", kBrikFn);
        return -EINVAL;
    }

    char insts[kLabelledSize];
    labelled_list("Inst(s): ", req->insts, kInstElements, 0, insts);
    char ports[kLabelledSize];
    labelled_list("Port(s): ", req->ports, kPortElements, 1, ports);
    char tag[kTagSize];
    snprintf(tag, sizeof tag, "%s", req->kind == 0 ? "[HW]" : req->kind == 1 ? "[SW]" : "[?]");

    char line[kLineSize];
    snprintf(line, sizeof line, "%s%s%s %s", tag, insts, ports, req->msg);
    const auto length = static_cast<uint16_t>(strlen(line) + 1);
    const int rc = send_err_msg_to_plog(handle, req->uuid, req->file_type, PLOG_DT_TEXT, length,
                                        req->tag, line, PLOG_OPC_TEXT_ENTRY);
    if (rc != 0)
        printf("%s: send_err_msg_to_plog() failed: %#x\n", kBrikFn, static_cast<unsigned>(rc));
    return rc;
}

extern "C" PLOG_API int brik_platform_log(int handle, const char *fmt, ...) noexcept
{
    if (fmt == nullptr)
        return EINVAL;
    /* On the stack: a hot path of every process, with nothing to allocate.
       The text is formatted straight after room for the message header, so
       that header and text leave as one contiguous datagram. */
    alignas(8) uint8_t buf[sizeof(plog_msg_hdr_t) + PLOG_MSG_ENTRY_MAX];
    char *const text = reinterpret_cast<char *>(buf + sizeof(plog_msg_hdr_t));

    va_list ap;
    va_start(ap, fmt);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int n = vsnprintf(text, PLOG_MSG_ENTRY_MAX, fmt, ap);
#pragma GCC diagnostic pop
    va_end(ap);
    /* A format that cannot be rendered has no text to send. */
    if (n < 0)
        return errno > 0 ? errno : EINVAL;

    /* The text vsnprintf kept; a NUL written by the format (a %c of 0)
       still ends it there. */
    const size_t kept = std::min<size_t>(static_cast<size_t>(n), PLOG_MSG_ENTRY_MAX - 1);
    const auto length = static_cast<uint16_t>(strnlen(text, kept) + 1);
    const int rc = send_err_msg_in_place(handle, PLOG_UUID_PLATFORM, PLOG_FT_PLATFORM, PLOG_DT_TEXT,
                                         length, kPlatformTag, buf, PLOG_OPC_TEXT_ENTRY);
    return rc < 0 ? -rc : rc;
}
