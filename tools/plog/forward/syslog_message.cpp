/*
 * Builds RFC 5424 messages as text, one form for a stored entry and one for a notice about
 * overwritten entries. Both start from the same header builder and go on with bracketed structured
 * data and then the readable text. Header parts are reduced to printable ASCII, while parameter
 * values are made valid UTF-8 and escaped. The process id in the header is shared by the whole
 * process and has to be set before the first message that should carry it.
 */
#include "tools/plog/forward/syslog_message.h"

#include <array>
#include <cstdio>

#include "tools/plog/plog_time_args.h"

#ifndef PLOG_FORWARD_ENTERPRISE_NUMBER
// Ends both SD-IDs when the build defines no number of its own.
#define PLOG_FORWARD_ENTERPRISE_NUMBER "32473"
#endif

namespace plog::fwd
{

namespace
{

/* A PARAM-VALUE: '"', '\' and ']' escaped, the rest as valid UTF-8. */
void append_param(std::string &out, const char *name, std::string_view value)
{
    out += ' ';
    out += name;
    out += "=\"";
    // Escaping byte by byte is sound because these three characters are ASCII and never occur
    // inside a multi-byte sequence. The value a"b] goes out as a\"b\].
    for (const char c : valid_utf8(value)) {
        if (c == '"' || c == '\\' || c == ']')
            out += '\\';
        out += c;
    }
    out += '"';
}

// Takes the integer arguments, so that a uint8_t such as the tag is printed as a number and not as
// a character.
void append_param(std::string &out, const char *name, uint64_t value)
{
    append_param(out, name, std::to_string(value));
}

std::string app_name(const std::string &file)
{
    std::string_view base = file;
    // A file named just ".log" keeps its name, since removing the suffix would leave nothing. The
    // 48 below is RFC 5424's limit for APP-NAME.
    if (base.size() > 4 && base.substr(base.size() - 4) == ".log")
        base.remove_suffix(4);
    return header_field(base, 48);
}

// No lock guards it, so it must not be set while another thread is building a message.
std::string g_procid = "-";

std::string head(int facility, uint8_t priority, uint32_t sec, uint32_t usec,
                 const std::string &hostname, const std::string &app, const char *msgid, bool utc)
{
    // Facility 16 with priority 6 gives <134>. The mask keeps a priority above 7 from spilling
    // into the facility.
    std::string out = "<" + std::to_string(facility * 8 + (priority & 7)) + ">1 ";
    out += cli::iso_time(sec, usec, utc);
    out += ' ';
    out += header_field(hostname, 255);
    out += ' ';
    out += app;
    out += ' ';
    out += g_procid;
    out += ' ';
    out += header_field(msgid, 32);
    out += ' ';
    return out;
}

} // namespace

void set_procid(const std::string &procid)
{
    g_procid = header_field(procid, 128);
}

std::string sd_id()
{
    return std::string("plog@") + PLOG_FORWARD_ENTERPRISE_NUMBER;
}

std::string fields_sd_id()
{
    return std::string("plog-fields@") + PLOG_FORWARD_ENTERPRISE_NUMBER;
}

std::optional<int> facility_code(std::string_view name)
{
    // The position in this list is the facility's code, with "local0" at 16, so the order must not
    // change. Names match exactly, in lower case.
    static constexpr std::array<std::string_view, 24> kNames = {
        "kern",   "user",   "mail",     "daemon", "auth",   "syslog",   "lpr",     "news",
        "uucp",   "cron",   "authpriv", "ftp",    "ntp",    "security", "console", "solaris-cron",
        "local0", "local1", "local2",   "local3", "local4", "local5",   "local6",  "local7"};
    for (size_t i = 0; i < kNames.size(); ++i)
        if (kNames[i] == name)
            return static_cast<int>(i);
    return std::nullopt;
}

// Works on bytes: each one outside 33 to 126 becomes an underscore, so "my host" gives "my_host"
// and a two-byte character gives two underscores.
std::string header_field(std::string_view text, size_t max_len)
{
    std::string out;
    for (const char c : text) {
        if (out.size() == max_len)
            break;
        const auto u = static_cast<unsigned char>(c);
        out += u > 32 && u < 127 ? c : '_';
    }
    return out.empty() ? "-" : out;
}

// Copies well-formed sequences and replaces a bad byte alone, resuming at the very next one. The
// bytes C3 28 therefore become U+FFFD and "(", and the parenthesis is not swallowed.
std::string valid_utf8(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        size_t n = 0;
        uint32_t cp = 0;
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        // n is the number of continuation bytes to follow. Lead bytes C0, C1 and those above F4
        // cannot start a valid sequence; like stray continuation bytes, they keep n at zero and
        // are replaced.
        if (b >= 0xC2 && b <= 0xDF) {
            n = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            n = 2;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            n = 3;
            cp = b & 0x07;
        }
        bool ok = n != 0 && i + n < s.size();
        // Each continuation byte adds six bits: E2 82 AC builds up 2, 0x82 and finally 0x20AC.
        for (size_t k = 1; ok && k <= n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                ok = false;
            else
                cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        /* Overlong forms, surrogates and code points past U+10FFFF. */
        if (ok && ((n == 2 && cp < 0x800) || (cp >= 0xD800 && cp <= 0xDFFF) ||
                   (n == 3 && (cp < 0x10000 || cp > 0x10FFFF))))
            ok = false;
        if (ok) {
            out.append(s.substr(i, n + 1));
            i += n + 1;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

std::string syslog_message(const ForwardEntry &e, int facility, const std::string &hostname,
                           bool utc)
{
    std::string out =
        head(facility, e.priority, e.sec, e.usec, hostname, app_name(e.file), e.kind.c_str(), utc);
    out += '[';
    out += sd_id();
    append_param(out, "file", e.file);
    append_param(out, "file_type", e.file_type);
    append_param(out, "component", e.component);
    append_param(out, "data_type", e.data_type);
    append_param(out, "tag", e.tag);
    append_param(out, "offset", e.offset);
    char lap[40];
    // Second 1700000000, microsecond 42 and seal 0xbeef give "1700000000.000042-beef". The
    // remainder keeps the fraction at six digits.
    snprintf(lap, sizeof lap, "%u.%06u-%04x", e.sec, e.usec % 1000000u, e.seal);
    append_param(out, "lap", lap);
    out += ']';
    if (!e.fields.empty()) {
        out += '[';
        out += fields_sd_id();
        for (const auto &[name, value] : e.fields)
            append_param(out, header_field(name, 32).c_str(), value);
        out += ']';
    }
    out += ' ';
    out += valid_utf8(e.message);
    return out;
}

std::string overwritten_message(const std::string &file, uint64_t count, int facility,
                                const std::string &hostname, uint32_t sec, uint32_t usec, bool utc)
{
    /* Warning: entries are gone. */
    std::string out = head(facility, 4, sec, usec, hostname, app_name(file), "overwritten", utc);
    out += '[';
    out += sd_id();
    append_param(out, "file", file);
    // A count of zero is reported as "unknown" here and in the text below, never as 0; a count of
    // one gets the singular "1 entry of".
    append_param(out, "overwritten", count == 0 ? std::string("unknown") : std::to_string(count));
    out += "] ";
    out += count == 0 ? "an unknown number of entries of " + file
                      : std::to_string(count) + (count == 1 ? " entry of " : " entries of ") + file;
    out += " overwritten in the ring before they were forwarded";
    return out;
}

} // namespace plog::fwd
