/*
 * Turns one EntryRecord into the forms the tool prints: a single short line or a JSON object. Both
 * forms take their time from iso_time and ask entry_text whether the payload counts as text, with
 * hex_of as the fallback when it does not. json_line then writes the object out and deals with
 * text bytes that entry_text lets through but JSON cannot hold.
 */
#include "tools/plog/plog_entry_format.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace plog::cli
{

std::string iso_time(uint32_t sec, uint32_t usec, bool utc)
{
    const time_t t = static_cast<time_t>(sec);
    struct tm tm {
    };
    if (utc)
        gmtime_r(&t, &tm);
    else
        localtime_r(&t, &tm);
    char date[32];
    strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &tm);
    char zone[48] = "Z";
    if (!utc) {
        const long off = tm.tm_gmtoff;
        const long a = off < 0 ? -off : off;
        // The sign is printed apart and the parts come from the absolute offset, so a minus cannot
        // turn up in the minutes too. An offset of -12600 gives a = 12600, then 3 hours and 210 %
        // 60 = 30 minutes: "-03:30".
        snprintf(zone, sizeof zone, "%c%02ld:%02ld", off < 0 ? '-' : '+', a / 3600, a / 60 % 60);
    }
    char out[128];
    // The remainder keeps the fraction at six digits; a usec of 1000250 prints as ".000250" and
    // carries nothing into the seconds.
    snprintf(out, sizeof out, "%s.%06u%s", date, usec % 1000000u, zone);
    return out;
}

std::optional<std::string> entry_text(const EntryRecord &e)
{
    if (e.data_type != kTextDataType)
        return std::nullopt;
    /* Data type 1024 is also used for records (the card and memory files):
       a text is what holds no control character but tab and line ends,
       followed by nothing but NUL padding. */
    const auto nul = std::find(e.payload.begin(), e.payload.end(), uint8_t{0});
    // A payload without a NUL has nothing to check here and is text up to its end; an empty
    // payload yields an empty text, not nullopt.
    if (std::any_of(nul, e.payload.end(), [](uint8_t b) { return b != 0; }))
        return std::nullopt;
    // Bytes from 0x80 up pass, so the result need not be valid UTF-8.
    if (std::any_of(e.payload.begin(), nul, [](uint8_t b) {
            return (b < 0x20 && b != '\t' && b != '\n' && b != '\r') || b == 0x7F;
        }))
        return std::nullopt;
    return std::string(e.payload.begin(), nul);
}

std::string hex_of(const std::vector<uint8_t> &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

namespace
{

constexpr size_t kShortHexBytes = 16;

/* Control characters (newlines among them) as \xNN, so an entry stays on one
   line. */
std::string one_line(const std::string &text)
{
    std::string out;
    for (const char c : text) {
        // Where char is signed, a byte from 0x80 up would compare as below 0x20 without this cast,
        // and UTF-8 text would come out escaped.
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            char b[8];
            snprintf(b, sizeof b, "\\x%02x", u);
            out += b;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

std::string short_iso_line(const EntryRecord &e, bool utc)
{
    std::string line = iso_time(e.sec, e.usec, utc) + " " + e.file_name +
                       " uuid=" + std::to_string(e.uuid) + " type=" + std::to_string(e.data_type) +
                       " tag=" + std::to_string(e.tag) + ": ";
    if (auto text = entry_text(e)) {
        /* The line end a text carries is the line's own. */
        while (!text->empty() && (text->back() == '\n' || text->back() == '\r'))
            text->pop_back();
        line += one_line(*text);
    } else {
        // A 20-byte payload gives "[20 bytes] ", 32 hex digits and "..."; an empty one gives just
        // "[0 bytes]".
        const size_t n = std::min(e.payload.size(), kShortHexBytes);
        line += "[" + std::to_string(e.payload.size()) + " bytes]";
        if (n > 0)
            line += " " + hex_of(std::vector<uint8_t>(e.payload.begin(), e.payload.begin() + n));
        if (n < e.payload.size())
            line += "...";
    }
    return line;
}

nlohmann::ordered_json entry_json(const EntryRecord &e, bool utc)
{
    // ordered_json keeps insertion order, so the order of these assignments is the field order in
    // the output.
    nlohmann::ordered_json out;
    out["file_type"] = e.file_type;
    out["file"] = e.file_name;
    out["offset"] = e.offset;
    out["uuid"] = e.uuid;
    out["data_type"] = e.data_type;
    out["tag"] = e.tag;
    out["sec"] = e.sec;
    out["usec"] = e.usec;
    out["time"] = iso_time(e.sec, e.usec, utc);
    // Exactly one of "text" and "hex" is present, so a reader can tell the payload's kind by which
    // key exists.
    if (const auto text = entry_text(e))
        out["text"] = *text;
    else
        out["hex"] = hex_of(e.payload);
    return out;
}

std::string json_line(const nlohmann::ordered_json &j)
{
    // The indent of -1 keeps the object on one line, and false leaves non-ASCII characters
    // unescaped. The default error handler would throw on invalid UTF-8.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace plog::cli
