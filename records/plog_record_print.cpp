/*
 * Renders decoded entries in the seven output forms, appending to a string the caller owns.
 * form_of turns a form's name into a Form; Printer::print dispatches on it to the one-line, JSON,
 * verbose or journal export writer, which share the number, hex, escaping and time helpers. A
 * Printer carries state from entry to entry: the calendar fields of a cached hour and the ISO text
 * of the last second, so entries close in time skip the conversion, and threads must not share one
 * unlocked. Stored text is treated by form: \xNN on terminal lines, JSON escapes in JSON, raw
 * bytes with a length in the export.
 */
#include "records/plog_record_print.h"

#include <algorithm>
#include <cstring>
#include <ctime>

namespace plog::rec
{

namespace
{

constexpr char kHexDigits[] = "0123456789abcdef";

/* "00" .. "99". */
struct DigitPairs {
    // The pair for n starts at 2 * n: 42 is v[84] and v[85]. No NUL follows a pair, so readers
    // copy exactly two bytes.
    char v[200] = {};
    constexpr DigitPairs()
    {
        for (int i = 0; i < 100; ++i) {
            v[2 * i] = static_cast<char>('0' + i / 10);
            v[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
    }
};
constexpr DigitPairs kPairs;

/* v in decimal at p (at most 20 bytes); the end. */
char *uint_at(char *p, uint64_t v) noexcept
{
    // The largest uint64_t has 20 digits, so this cannot overflow. Digits come lowest first and
    // fill the buffer from its end: 12345 lays down 45, then 23, then a single 1.
    char buf[20];
    char *q = buf + sizeof buf;
    while (v >= 100) {
        q -= 2;
        std::memcpy(q, kPairs.v + 2 * (v % 100), 2);
        v /= 100;
    }
    // v is now 0..99. One digit takes the other branch, so no leading zero appears and 0 still
    // prints as "0".
    if (v >= 10) {
        q -= 2;
        std::memcpy(q, kPairs.v + 2 * v, 2);
    } else {
        *--q = static_cast<char>('0' + v);
    }
    // No NUL is written at p; the returned end is the caller's only measure of the length.
    const auto n = static_cast<size_t>(buf + sizeof buf - q);
    std::memcpy(p, q, n);
    return p + n;
}

/* A literal at p (without its NUL); the end. */
template <size_t N> char *text_at(char *p, const char (&s)[N]) noexcept
{
    std::memcpy(p, s, N - 1);
    return p + N - 1;
}

void put_uint(std::string &out, uint64_t v)
{
    char buf[20];
    out.append(buf, static_cast<size_t>(uint_at(buf, v) - buf));
}

void put_int(std::string &out, int64_t v)
{
    if (v < 0) {
        out += '-';
        // Negating the lowest int64_t would overflow, so v + 1 is negated and the 1 added back
        // unsigned: -5 gives 4 + 1, and INT64_MIN gives 2^63.
        put_uint(out, static_cast<uint64_t>(-(v + 1)) + 1);
        return;
    }
    put_uint(out, static_cast<uint64_t>(v));
}

/* v in `width` digits, zero-padded. */
void put_digits(std::string &out, long v, int width)
{
    // width may be at most 16 and v must not be negative. Digits beyond the width are dropped from
    // the top: 123 in two digits gives "23".
    char buf[16];
    for (int i = width - 1; i >= 0; --i) {
        buf[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    out.append(buf, static_cast<size_t>(width));
}

void put_code(std::string &out, uint64_t v)
{
    static const char upper[] = "0123456789ABCDEF";
    // Eight digits from the top nibble down, so only the low 32 bits of v are shown: 0x1A prints
    // as 0x0000001A.
    out += "0x";
    for (int s = 28; s >= 0; s -= 4)
        out += upper[v >> s & 15];
}

/* Control characters as \xNN: one entry stays one line, and a stored text
   cannot drive the terminal. The C1 controls (U+0080..U+009F) count too. */
void put_escaped(std::string &out, std::string_view s)
{
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    const size_t n = s.size();
    // Start of the bytes looked at but not yet appended. A harmless stretch is copied in one
    // append, when an escape interrupts it or at the end.
    size_t run = 0;
    for (size_t i = 0; i < n; ++i) {
        i += printable_run(p + i, n - i);
        if (i == n)
            break;
        const unsigned char c = p[i];
        // In UTF-8 a C1 control is the two bytes C2 80..C2 9F, and both are escaped: U+009B
        // becomes \xc2\x9b. The bound on i + 1 keeps a C2 in last place from reading past the end.
        const bool c1 = c == 0xC2 && i + 1 < n && p[i + 1] >= 0x80 && p[i + 1] <= 0x9F;
        // printable_run also stops at bytes from 0x80 on. Those that are no C1 control pass
        // unchanged, so other UTF-8 text stays readable.
        if (c >= 0x20 && c != 0x7F && !c1)
            continue;
        out.append(s.data() + run, i - run);
        const size_t len = c1 ? 2 : 1;
        for (size_t k = 0; k < len; ++k) {
            out += "\\x";
            out += kHexDigits[p[i + k] >> 4];
            out += kHexDigits[p[i + k] & 15];
        }
        // The loop's own ++i takes the last step; run then starts just after the escaped bytes.
        i += len - 1;
        run = i + 1;
    }
    out.append(s.data() + run, n - run);
}

/* Length of the well-formed UTF-8 sequence at p (at most n bytes), or 0. */
size_t utf8_length(const unsigned char *p, size_t n) noexcept
{
    // n must be at least 1, as the lead byte is read before any length test. It fixes the length
    // and, through lo and hi, the range of the second byte.
    const unsigned char c = p[0];
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        // The narrowed ranges shut out overlong forms (after E0 and F0), surrogates (after ED) and
        // values above U+10FFFF (after F4).
        if (c == 0xE0)
            lo = 0xA0;
        if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F;
    } else {
        // ASCII, a stray continuation byte, C0, C1 and F5..FF cannot begin a multi-byte sequence.
        return 0;
    }
    // The length test must come first: p[1] may lie past the end.
    if (len > n || p[1] < lo || p[1] > hi)
        return 0;
    for (size_t k = 2; k < len; ++k)
        if (p[k] < 0x80 || p[k] > 0xBF)
            return 0;
    return len;
}

void put_u_escape(std::string &out, unsigned v)
{
    // Four digits hold values up to 0xFFFF. The callers pass single bytes, C1 controls, U+2028 and
    // U+2029, so no surrogate pair is needed.
    out += "\\u";
    for (int s = 12; s >= 0; s -= 4)
        out += kHexDigits[v >> s & 15];
}

/* The identifier of a file: its name without ".log". */
std::string_view ident_of(std::string_view file) noexcept
{
    // The name must be longer than the suffix, so a file called just ".log" keeps its name and the
    // identifier is not empty.
    if (file.size() > 4 && file.substr(file.size() - 4) == ".log")
        file.remove_suffix(4);
    return file;
}

const char *colour_of(uint8_t priority) noexcept
{
    // Bold red for 0..3, bold yellow for warnings, bold for notices, dim for debug. Info gets
    // null, for which line() writes neither a colour nor a reset.
    if (priority <= 3)
        return "\x1b[1;31m";
    if (priority == 4)
        return "\x1b[1;33m";
    if (priority == 5)
        return "\x1b[1m";
    if (priority == 7)
        return "\x1b[2m";
    return nullptr;
}

/* A field's value as text for the one-line and verbose forms. */
void put_field_value(std::string &out, const Field &f)
{
    // Only text needs escaping; the other types print nothing but digits, a sign or "0x".
    switch (f.type) {
    case FieldType::number:
        put_uint(out, f.number);
        break;
    case FieldType::signed_number:
        put_int(out, f.signed_value());
        break;
    case FieldType::code:
        put_code(out, f.number);
        break;
    case FieldType::text:
        put_escaped(out, f.text);
        break;
    case FieldType::hex:
        put_hex(out, f.bytes);
        break;
    }
}

} // namespace

// The match is exact and case-sensitive; an unknown name gives nullopt, leaving the caller to
// decide.
std::optional<Form> form_of(std::string_view name) noexcept
{
    static constexpr std::pair<std::string_view, Form> kForms[] = {
        {"short-iso", Form::short_iso},
        {"short", Form::short_classic},
        {"cat", Form::cat},
        {"json", Form::json},
        {"json-pretty", Form::json_pretty},
        {"verbose", Form::verbose},
        {"export", Form::export_},
    };
    for (const auto &[n, f] : kForms)
        if (n == name)
            return f;
    return std::nullopt;
}

// Grows the string once and writes in place, two digits a byte: 0x0A gives "0a". An empty span
// leaves out unchanged.
void put_hex(std::string &out, std::span<const uint8_t> bytes)
{
    const size_t at = out.size();
    out.resize(at + bytes.size() * 2);
    char *p = out.data() + at;
    for (const uint8_t b : bytes) {
        *p++ = kHexDigits[b >> 4];
        *p++ = kHexDigits[b & 15];
    }
}

namespace
{

/* Bytes a JSON string holds as they are: 1 in any string, 2 only outside a
   script element. */
struct PlainBytes {
    // 0 marks a byte that needs a closer look: the controls, quote, backslash, 0x7F and all from
    // 0x80 on.
    uint8_t v[256] = {};
    constexpr PlainBytes()
    {
        for (int c = 0x20; c < 0x7F; ++c)
            v[c] = 1;
        v[uint8_t{'"'}] = v[uint8_t{'\\'}] = 0;
        // Valid JSON as they are, but inside a script element a "</script" in a string would end
        // the element.
        v[uint8_t{'<'}] = v[uint8_t{'>'}] = v[uint8_t{'&'}] = 2;
    }
};
constexpr PlainBytes kPlain;

/* How many bytes from p on, eight at a time, a JSON string surely holds as
   they are (see kPlain); the rest is for the byte by byte look. */
size_t json_plain_run(const uint8_t *p, size_t n, bool script_safe) noexcept
{
    constexpr uint64_t ones = 0x0101010101010101u, high = 0x8080808080808080u;
    /* Whether a byte of x may equal b: never no for a word that has one. */
    const auto may_hold = [](uint64_t x, uint8_t b) {
        // The XOR turns a byte equal to b into zero, and taking 1 from a zero byte sets its top
        // bit. A borrow may also flag a neighbour; that costs only a slower look, never a missed
        // byte.
        const uint64_t y = x ^ (b * ones);
        return (y - ones) & ~y;
    };
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x;
        std::memcpy(&x, p + i, 8);
        uint64_t look =
            ((x - 0x20 * ones) & ~x) | x | may_hold(x, 0x7F) | may_hold(x, '"') | may_hold(x, '\\');
        // Must agree with the bytes of class 2 in kPlain: one left out here would be skipped over
        // unescaped.
        if (script_safe)
            look |= may_hold(x, '<') | may_hold(x, '>') | may_hold(x, '&');
        if ((look & high) != 0)
            break;
    }
    // A multiple of 8, so 0 for a tail shorter than a word. The caller then settles at least one
    // byte through kPlain before asking again.
    return i;
}

} // namespace

void put_json_string(std::string &out, std::string_view s, bool script_safe)
{
    const auto *p = reinterpret_cast<const unsigned char *>(s.data());
    const size_t n = s.size();
    // The highest class of kPlain that may stay as it is: 1 keeps '<', '>' and '&' out, 2 lets
    // them through.
    const uint8_t plain_max = script_safe ? 1 : 2;
    out += '"';
    size_t run = 0; /* start of the bytes not yet appended */
    for (size_t i = 0; i < n;) {
        i += json_plain_run(p + i, n - i, script_safe);
        if (i == n)
            break;
        const unsigned char c = p[i];
        if (kPlain.v[c] != 0 && kPlain.v[c] <= plain_max) {
            ++i;
            continue;
        }
        if (c >= 0x80) {
            const size_t len = utf8_length(p + i, n - i);
            // C2 85 gives 2 << 6 | 5 = 0x85. The lowest two-byte sequence is U+0080, so testing
            // for at most 0x9F finds exactly the C1 controls.
            const unsigned cp2 = len == 2 ? (unsigned{c} & 0x1F) << 6 | (p[i + 1] & 0x3F) : 0;
            const bool c1 = len == 2 && cp2 <= 0x9F;
            const bool sep =
                len == 3 && c == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9);
            // A well-formed sequence stays in the pending run. Only script-safe output escapes C1
            // controls and the separators U+2028 and U+2029, which older JavaScript takes as line
            // ends inside a string literal.
            if (len != 0 && !(script_safe && (c1 || sep))) {
                i += len;
                continue;
            }
            out.append(s.data() + run, i - run);
            // One bad byte is replaced at a time: a sequence cut short to E2 82 yields two U+FFFD.
            // Going on at the next byte keeps a valid character that follows.
            if (len == 0) {
                out += "\xEF\xBF\xBD"; /* U+FFFD for a byte that is not UTF-8 */
                i += 1;
            } else {
                put_u_escape(out, c1 ? cp2 : (p[i + 2] == 0xA8 ? 0x2028u : 0x2029u));
                i += len;
            }
            run = i;
            continue;
        }
        out.append(s.data() + run, i - run);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case 0x7F:
            if (!script_safe) {
                out += '\x7F';
                break;
            }
            [[fallthrough]];
        default:
            put_u_escape(out, c);
            break;
        }
        ++i;
        run = i;
    }
    out.append(s.data() + run, n - run);
    out += '"';
}

Printer::Printer(Form form, bool utc, bool colour) noexcept
    : form_(form), utc_(utc), colour_(colour)
{
}

Printer::Clock Printer::clock(uint32_t sec) noexcept
{
    const int64_t s = sec;
    // Inside the cached hour only minute and second differ: 125 seconds after its start gives 2
    // and 5, with no call into the time zone code.
    if (s >= hour_first_ && s <= hour_last_) {
        Clock c = hour_;
        const int64_t d = s - hour_first_;
        c.min = static_cast<int>(d / 60);
        c.sec = static_cast<int>(d % 60);
        return c;
    }
    auto convert = [this](int64_t t, struct tm &tm) {
        const time_t tt = static_cast<time_t>(t);
        return (utc_ ? gmtime_r(&tt, &tm) : localtime_r(&tt, &tm)) != nullptr;
    };
    struct tm tm {
    };
    // A time that cannot be converted shows as the epoch with offset 0 and is not cached.
    if (!convert(s, tm))
        return Clock{1970, 1, 1, 0, 0, 0, 0};
    // struct tm counts years from 1900 and months from 0; Clock holds both as printed.
    const Clock c{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,  tm.tm_hour,
                  tm.tm_min,         tm.tm_sec,     tm.tm_gmtoff};
    /* The local hour is cached when its last second is hh:59:59 of the same
       hour and offset: no change of offset and no leap second inside. */
    const int64_t first = s - (int64_t{tm.tm_min} * 60 + (tm.tm_sec > 59 ? 59 : tm.tm_sec));
    struct tm end {
    };
    // For 10:20:30, first lies 1230 seconds back and first + 3599 must read 10:59:59 at the same
    // offset. Where the clock changes within the hour the test fails, and each such second is
    // converted anew.
    if (tm.tm_sec <= 59 && convert(first + 3599, end) && end.tm_min == 59 && end.tm_sec == 59 &&
        end.tm_hour == tm.tm_hour && end.tm_mday == tm.tm_mday && end.tm_gmtoff == tm.tm_gmtoff) {
        hour_first_ = first;
        hour_last_ = first + 3599;
        hour_ = c;
        hour_.min = 0;
        hour_.sec = 0;
    }
    return c;
}

namespace
{

/* v in `width` digits, zero-padded, at p; the end. */
char *digits_at(char *p, long v, int width) noexcept
{
    // As put_digits, but into the caller's buffer: v must not be negative, surplus high digits are
    // lost and no NUL is written.
    for (int i = width - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    return p + width;
}

} // namespace

char *Printer::iso_time_at(char *p, uint32_t sec, uint32_t usec) noexcept
{
    // Date and zone are rebuilt only when the second changes; a burst of entries within one second
    // redoes just the microseconds.
    if (iso_sec_ != int64_t{sec}) {
        const Clock c = clock(sec);
        char *q = digits_at(iso_date_, c.year, 4);
        *q++ = '-';
        q = digits_at(q, c.mon, 2);
        *q++ = '-';
        q = digits_at(q, c.mday, 2);
        *q++ = 'T';
        q = digits_at(q, c.hour, 2);
        *q++ = ':';
        q = digits_at(q, c.min, 2);
        *q++ = ':';
        digits_at(q, c.sec, 2);
        if (utc_) {
            iso_zone_[0] = 'Z';
            iso_zone_len_ = 1;
        } else {
            // digits_at cannot take a negative value, so the sign is written apart: -12600 gives 3
            // hours and 210 % 60 = 30 minutes, "-03:30".
            const long a = c.gmtoff < 0 ? -c.gmtoff : c.gmtoff;
            iso_zone_[0] = c.gmtoff < 0 ? '-' : '+';
            digits_at(iso_zone_ + 1, a / 3600, 2);
            iso_zone_[3] = ':';
            digits_at(iso_zone_ + 4, a / 60 % 60, 2);
            iso_zone_len_ = 6;
        }
        iso_sec_ = sec;
    }
    // The whole array is copied, so its size must be exactly the 19 characters written above, with
    // no room for a NUL.
    std::memcpy(p, iso_date_, sizeof iso_date_);
    p += sizeof iso_date_;
    *p++ = '.';
    // The remainder keeps each index within the 100 pairs: 1234567 becomes 234567 and prints 23,
    // 45, 67. Surplus whole seconds are dropped, not carried into sec.
    const uint32_t us = usec % 1000000u;
    std::memcpy(p, kPairs.v + 2 * (us / 10000), 2);
    std::memcpy(p + 2, kPairs.v + 2 * (us / 100 % 100), 2);
    std::memcpy(p + 4, kPairs.v + 2 * (us % 100), 2);
    p += 6;
    std::memcpy(p, iso_zone_, iso_zone_len_);
    return p + iso_zone_len_;
}

void Printer::put_iso_time(std::string &out, uint32_t sec, uint32_t usec)
{
    /* Made in a buffer of its own and appended once. */
    char buf[kIsoTimeMax];
    // At most 19 + 1 + 6 + 6 = 32 bytes, which kIsoTimeMax has to cover.
    out.append(buf, static_cast<size_t>(iso_time_at(buf, sec, usec) - buf));
}

void Printer::print(const Entry &e, std::string &out)
{
    switch (form_) {
    case Form::short_iso:
    case Form::short_classic:
    case Form::cat:
        line(e, out);
        break;
    case Form::json:
        json(e, out, false);
        break;
    case Form::json_pretty:
        json(e, out, true);
        break;
    case Form::verbose:
        verbose(e, out);
        break;
    case Form::export_:
        journal_export(e, out);
        break;
    }
}

void Printer::line(const Entry &e, std::string &out)
{
    // The cat form matches neither branch, so its line is the message alone.
    if (form_ == Form::short_iso) {
        put_iso_time(out, e.sec, e.usec);
        out += ' ';
        out += e.file;
        /* " uuid=65535 type=65535 tag=255: " at most, appended once. */
        char buf[48];
        char *p = text_at(buf, " uuid=");
        p = uint_at(p, e.uuid);
        p = text_at(p, " type=");
        p = uint_at(p, e.data_type);
        p = text_at(p, " tag=");
        p = uint_at(p, e.tag);
        p = text_at(p, ": ");
        out.append(buf, static_cast<size_t>(p - buf));
    } else if (form_ == Form::short_classic) {
        static constexpr const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
        const Clock c = clock(e.sec);
        // The month is 1..12 and each name takes three letters: March starts at (3 - 1) * 3 = 6.
        out.append(kMonths + (c.mon - 1) * 3, 3);
        out += ' ';
        put_digits(out, c.mday, 2);
        out += ' ';
        put_digits(out, c.hour, 2);
        out += ':';
        put_digits(out, c.min, 2);
        out += ':';
        put_digits(out, c.sec, 2);
        out += ' ';
        out += ident_of(e.file);
        out += '[';
        put_uint(out, e.uuid);
        out += "]: ";
    }
    // The colour wraps only the message and is reset before the line end. Its codes are appended
    // directly, since put_escaped would turn their ESC into \x1b text.
    const char *on = colour_ ? colour_of(e.priority) : nullptr;
    if (on != nullptr)
        out += on;
    put_escaped(out, e.message);
    if (on != nullptr)
        out += "\x1b[0m";
    out += '\n';
}

void Printer::json(const Entry &e, std::string &out, bool pretty)
{
    /* Member names are the model's own snake_case: nothing to escape. */
    auto key = [&](std::string_view k, bool first = false) {
        // The first key opens the object and each later one brings the comma before it, so no
        // value writer has to know whether more follows.
        if (pretty) {
            out.append(first ? "{\n  \"" : ",\n  \"");
            out.append(k);
            out.append("\": ");
        } else {
            out.append(first ? "{\"" : ",\"");
            out.append(k);
            out.append("\":");
        }
    };
    // Both branches must write the same members in the same order, and both stop right where the
    // value of "message" is due; from there on the code is shared.
    if (pretty) {
        key("file_type", true);
        put_uint(out, e.file_type);
        key("file");
        put_json_string(out, e.file, script_safe_);
        key("offset");
        put_uint(out, e.offset);
        key("uuid");
        put_uint(out, e.uuid);
        key("data_type");
        put_uint(out, e.data_type);
        key("tag");
        put_uint(out, e.tag);
        key("sec");
        put_uint(out, e.sec);
        key("usec");
        put_uint(out, e.usec);
        key("time");
        out += '"';
        put_iso_time(out, e.sec, e.usec);
        out += '"';
        key("kind");
        out += '"';
        out += kind_name(e.kind);
        out += '"';
        key("priority");
        put_uint(out, e.priority);
        key("message");
    } else {
        /* The same members up to the message, made in two buffers of
           their own and appended once each. */
        char buf[256];
        char *p = text_at(buf, "{\"file_type\":");
        p = uint_at(p, e.file_type);
        p = text_at(p, ",\"file\":");
        out.append(buf, static_cast<size_t>(p - buf));
        // The file name goes straight to out, since its length has no bound that buf could rely
        // on.
        put_json_string(out, e.file, script_safe_);
        // buf can be reused, as its bytes are already copied. From here the literals take 96 bytes
        // and the numbers and time at most 78, so 174 of the 256 plus the kind's name; a member
        // added here has to fit as well.
        p = text_at(buf, ",\"offset\":");
        p = uint_at(p, e.offset);
        p = text_at(p, ",\"uuid\":");
        p = uint_at(p, e.uuid);
        p = text_at(p, ",\"data_type\":");
        p = uint_at(p, e.data_type);
        p = text_at(p, ",\"tag\":");
        p = uint_at(p, e.tag);
        p = text_at(p, ",\"sec\":");
        p = uint_at(p, e.sec);
        p = text_at(p, ",\"usec\":");
        p = uint_at(p, e.usec);
        p = text_at(p, ",\"time\":\"");
        p = iso_time_at(p, e.sec, e.usec);
        p = text_at(p, "\",\"kind\":\"");
        const std::string_view kind = kind_name(e.kind); /* a short name of the model's */
        std::memcpy(p, kind.data(), kind.size());
        p += kind.size();
        p = text_at(p, "\",\"priority\":");
        p = uint_at(p, e.priority);
        p = text_at(p, ",\"message\":");
        out.append(buf, static_cast<size_t>(p - buf));
    }
    put_json_string(out, e.message, script_safe_);
    for (const Field &f : e.fields()) {
        // Fields sit in the same flat object as the fixed members, not in a nested one.
        key(f.name);
        switch (f.type) {
        case FieldType::number:
            put_uint(out, f.number);
            break;
        case FieldType::signed_number:
            put_int(out, f.signed_value());
            break;
        // JSON has no hexadecimal numbers, so a code goes out as a string.
        case FieldType::code:
            out += '"';
            put_code(out, f.number);
            out += '"';
            break;
        case FieldType::text:
            put_json_string(out, f.text, script_safe_);
            break;
        case FieldType::hex:
            out += '"';
            put_hex(out, f.bytes);
            out += '"';
            break;
        }
    }
    // Exactly one of "text" and "hex" closes the object, so a reader can tell from the key how the
    // payload is held.
    if (e.payload_is_text) {
        key("text");
        put_json_string(out, e.text, script_safe_);
    } else {
        key("hex");
        out += '"';
        put_hex(out, e.payload);
        out += '"';
    }
    // Compact output is one object to a line: the only raw line end is this one, as those in
    // strings are escaped.
    out += pretty ? "\n}\n" : "}\n";
}

void Printer::verbose(const Entry &e, std::string &out)
{
    put_iso_time(out, e.sec, e.usec);
    out += ' ';
    out += e.file;
    out += " offset ";
    put_uint(out, e.offset);
    out += '\n';
    auto number = [&](const char *name, uint64_t v) {
        out += "    ";
        out += name;
        out += '=';
        put_uint(out, v);
        out += '\n';
    };
    number("file_type", e.file_type);
    number("uuid", e.uuid);
    number("data_type", e.data_type);
    number("tag", e.tag);
    number("sec", e.sec);
    number("usec", e.usec);
    out += "    kind=";
    out += kind_name(e.kind);
    out += '\n';
    number("priority", e.priority);
    out += "    message=";
    put_escaped(out, e.message);
    out += '\n';
    for (const Field &f : e.fields()) {
        out += "    ";
        out += f.name;
        out += '=';
        put_field_value(out, f);
        out += '\n';
    }
    // A text payload is not dumped as hex; the message line stands for it.
    if (!e.payload_is_text) {
        out += "    hex=";
        put_hex(out, e.payload);
        out += '\n';
    }
    // The empty line parts one entry from the next.
    out += '\n';
}

namespace
{

/* One field of the export format: NAME=value, or the binary form (NAME,
   the value's length as 64-bit little-endian, the value) when the value
   holds a line end or another control character. */
void export_field(std::string &out, std::string_view name, std::string_view upper_suffix,
                  std::string_view value)
{
    // The cast matters: where char is signed, bytes from 0x80 on would compare below 0x20 and push
    // UTF-8 text into the binary form. A tab does count as a control here.
    const bool binary = std::any_of(value.begin(), value.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
    out += name;
    // Field names are snake_case and journal names upper case: "PLOG_" with ex_code gives
    // PLOG_EX_CODE. Only a..z change, whatever the locale.
    for (const char c : upper_suffix)
        out += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    if (!binary) {
        out += '=';
        out += value;
        out += '\n';
        return;
    }
    out += '\n';
    // Shifting gives the low byte first on any host: a length of 300 is written as 2C 01 and six
    // zero bytes. The line end after the value is not counted in it.
    uint64_t n = value.size();
    for (int i = 0; i < 8; ++i) {
        out += static_cast<char>(n & 0xFF);
        n >>= 8;
    }
    out += value;
    out += '\n';
}

} // namespace

void Printer::journal_export(const Entry &e, std::string &out)
{
    char num[32];
    auto number = [&](std::string_view name, uint64_t v) {
        // Each call overwrites num, which is fine because export_field copies the digits before it
        // returns. The do loop makes 0 print as "0".
        char *p = num + sizeof num;
        do {
            *--p = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        export_field(out, name, {}, std::string_view(p, static_cast<size_t>(num + sizeof num - p)));
    };
    /* The journal's writer refuses a time of 0 and then stops taking the
       stream; an entry without a time keeps its place at 1 us after the
       epoch. */
    number("__REALTIME_TIMESTAMP",
           std::max<uint64_t>(1, uint64_t{e.sec} * 1000000u + e.usec % 1000000u));
    // Unlike the one-line forms, the message goes out unescaped; export_field turns to the binary
    // form if it holds a control character.
    export_field(out, "MESSAGE", {}, e.message);
    number("PRIORITY", e.priority);
    export_field(out, "SYSLOG_IDENTIFIER", {}, ident_of(e.file));
    export_field(out, "PLOG_FILE", {}, e.file);
    number("PLOG_FILE_TYPE", e.file_type);
    number("PLOG_OFFSET", e.offset);
    number("PLOG_UUID", e.uuid);
    number("PLOG_DATA_TYPE", e.data_type);
    number("PLOG_TAG", e.tag);
    export_field(out, "PLOG_KIND", {}, kind_name(e.kind));
    for (const Field &f : e.fields()) {
        if (f.type == FieldType::text) {
            /* Text goes as it is, binary-safe, not escaped. */
            export_field(out, "PLOG_", f.name, f.text);
            continue;
        }
        /* Numbers, codes and hex hold no control character. */
        export_field(out, "PLOG_", f.name, {}); /* "PLOG_NAME=\n" */
        // Takes back the line end so that the value can be written straight after the '='. This
        // relies on an empty value always taking the NAME=value form.
        out.pop_back();
        put_field_value(out, f);
        out += '\n';
    }
    if (!e.payload_is_text) {
        out += "PLOG_HEX=";
        put_hex(out, e.payload);
        out += '\n';
    }
    // In the export format an empty line ends the entry; without it the next entry's fields would
    // run into this one.
    out += '\n';
}

} // namespace plog::rec
