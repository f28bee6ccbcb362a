/*
 * Turns one raw log entry into a decoded one: a kind, a priority, named fields and a one-line
 * message. decode() resets the output entry, copies the entry's header values and picks a decoder
 * by layout, then file type, then data type, falling back to a short hex dump. The decoders read
 * big-endian records and append built text to the entry's arena, where a mark taken before writing
 * delimits the finished piece. Other text is passed on as views into the payload, so the payload
 * has to outlive the use of the decoded entry.
 */
#include "records/plog_record.h"

#include <algorithm>
#include <cstring>

#include "base/plog_bytes.h"
#include "plog_err_msg.h"
#include "plugins/brik_cli/brik_cli_layout.h"

namespace plog::rec
{

// A value outside the listed kinds leaves the switch as well and is named "raw".
std::string_view kind_name(Kind k) noexcept
{
    switch (k) {
    case Kind::text:
        return "text";
    case Kind::exception:
        return "exception";
    case Kind::recovery:
        return "recovery";
    case Kind::system_service:
        return "system_service";
    case Kind::card_boot:
        return "card_boot";
    case Kind::card_power_on:
        return "card_power_on";
    case Kind::memory:
        return "memory";
    case Kind::transceiver:
        return "transceiver";
    case Kind::raw:
        break;
    }
    return "raw";
}

// The mask keeps the index within the eight names, so a priority of 8 or more wraps: 11 & 7 is 3,
// "err".
std::string_view priority_name(uint8_t priority) noexcept
{
    static constexpr std::string_view kNames[] = {"emerg",   "alert",  "crit", "err",
                                                  "warning", "notice", "info", "debug"};
    return kNames[priority & 7];
}

// Maps severities 0 to 6 through the table and anything higher to 7, the lowest urgency. Severity
// 1 gives 3 ("err"), severity 6 gives 6 ("info").
uint8_t exception_priority(uint8_t severity) noexcept
{
    static constexpr uint8_t kTable[] = {2, 3, 3, 4, 4, 5, 6};
    return severity < sizeof kTable ? kTable[severity] : 7;
}

// Searches in the order of adding, so the first of two fields with the same name wins. The result
// is null when the name is absent, and it points into the entry's own array, whose slots the next
// decode reuses.
const Field *Entry::field(std::string_view name) const noexcept
{
    for (size_t i = 0; i < nfields_; ++i)
        if (fields_[i].name == name)
            return &fields_[i];
    return nullptr;
}

Field &Entry::add(std::string_view name, FieldType type) noexcept
{
    /* The decoders add at most kMaxFields; a further one reuses the last. */
    Field &f = fields_[nfields_ < kMaxFields ? nfields_++ : kMaxFields - 1];
    // clear() resets only the count, so the slot may still hold a value from an earlier entry; it
    // is emptied before reuse.
    f = Field{};
    f.name = name;
    f.type = type;
    return f;
}

void Entry::add_number(std::string_view name, uint64_t v, FieldType type) noexcept
{
    add(name, type).number = v;
}

void Entry::add_text(std::string_view name, std::string_view v) noexcept
{
    add(name, FieldType::text).text = v;
}

void Entry::add_hex(std::string_view name, std::span<const uint8_t> v) noexcept
{
    add(name, FieldType::hex).bytes = v;
}

// used_ never passes kArenaSize, which keeps the subtraction from wrapping; a full arena simply
// gives a copy of 0 bytes.
void Entry::put(std::string_view s) noexcept
{
    /* The arena holds every text a decoder builds with room to spare; a
       longer one is cut rather than overrun. */
    const size_t n = std::min(s.size(), kArenaSize - used_);
    std::memcpy(arena_ + used_, s.data(), n);
    used_ += n;
}

void Entry::put_char(char c) noexcept
{
    if (used_ < kArenaSize)
        arena_[used_++] = c;
}

// Digits come out lowest first and are written back in reverse: 305 is buffered as 5, 0, 3. The do
// loop makes 0 print as "0", and 24 bytes hold the 20 digits of the largest 64-bit value.
void Entry::put_uint(uint64_t v) noexcept
{
    char buf[24];
    size_t n = 0;
    do {
        buf[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0)
        put_char(buf[--n]);
}

// Old field contents and arena bytes stay in place; only the counters go back to 0, so views taken
// from an earlier decode must not be used afterwards. The kind and priority set here stand for
// decoders that don't assign their own.
void Entry::clear() noexcept
{
    nfields_ = 0;
    used_ = 0;
    message = {};
    payload = {};
    payload_is_text = false;
    text = {};
    kind = Kind::raw;
    priority = kDefaultPriority;
}

// On success the text is a view into the payload without the NUL padding: "ab\n" followed by two
// NULs gives "ab\n", while "a", NUL, "b" is refused. An empty or all-NUL payload counts as empty
// text. On failure the output view is left untouched.
bool payload_text(std::span<const uint8_t> payload, std::string_view &text) noexcept
{
    /* One pass: printable bytes, tab and line ends up to the first NUL,
       nothing but NULs after it. */
    const uint8_t *b = payload.data();
    const size_t n = payload.size();
    size_t i = 0;
    for (; i < n; ++i) {
        // Skips a whole run at once; the end test must follow before b[i] is read.
        i += printable_run(b + i, n - i);
        if (i == n)
            break;
        const uint8_t c = b[i];
        // Bytes from 0x80 up pass here too, so text in UTF-8 is accepted without checking its
        // sequences.
        if (c >= 0x20 && c != 0x7F)
            continue;
        if (c == 0)
            break;
        if (c != '\t' && c != '\n' && c != '\r')
            return false;
    }
    for (size_t k = i; k < n; ++k)
        if (b[k] != 0)
            return false;
    text = std::string_view(reinterpret_cast<const char *>(b), i);
    return true;
}

namespace
{

/* A NUL-padded text field of n bytes (no NUL needed when full). */
std::string_view fixed_text(const uint8_t *p, size_t n) noexcept
{
    const auto *c = reinterpret_cast<const char *>(p);
    return std::string_view(c, strnlen(c, n));
}

std::string_view trim_line_end(std::string_view s) noexcept
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

/* The elements set in a bitmap of big-endian 64-bit words (element n is bit
   n % 64 of word n / 64), numbered from 1, as "1,3-5". */
std::string_view bitmap_list(Entry &out, const uint8_t *words, size_t nwords) noexcept
{
    // With bits 0, 2, 3 and 4 set, the first run writes "1", then n moves to 2, last reaches 4 and
    // ",3-5" follows. An empty bitmap writes nothing and returns an empty view.
    const size_t m = out.mark();
    const size_t count = nwords * 64;
    auto set = [&](size_t n) { return plog_bitmap_test(words, static_cast<unsigned>(n)) != 0; };
    size_t n = 0;
    bool first = true;
    while (n < count) {
        if (!set(n)) {
            ++n;
            continue;
        }
        size_t last = n;
        while (last + 1 < count && set(last + 1))
            ++last;
        if (!first)
            out.put_char(',');
        first = false;
        out.put_uint(n + 1);
        if (last > n) {
            out.put_char('-');
            out.put_uint(last + 1);
        }
        n = last + 1;
    }
    return out.since(m);
}

// Always eight digits, highest first: 0x1A prints as 0x0000001A.
void put_hex8(Entry &out, uint32_t v) noexcept
{
    static const char digits[] = "0123456789ABCDEF";
    out.put("0x");
    for (int s = 28; s >= 0; s -= 4)
        out.put_char(digits[v >> s & 15]);
}

void put_signed(Entry &out, int32_t v) noexcept
{
    if (v < 0)
        out.put_char('-');
    // Widened before negation, because -2147483648 has no positive counterpart in 32 bits.
    out.put_uint(v < 0 ? -static_cast<int64_t>(v) : v);
}

// No prefix and no leading zeros: 0x1F prints as "1f" and 0 as "0". Eight digits are enough for 32
// bits.
void put_lower_hex(Entry &out, uint32_t v) noexcept
{
    static const char digits[] = "0123456789abcdef";
    char buf[8];
    size_t n = 0;
    do {
        buf[n++] = digits[v & 15];
        v >>= 4;
    } while (v != 0);
    while (n > 0)
        out.put_char(buf[--n]);
}

// The caller has checked that p holds a full record. The copy gives plog_exception_code() a
// properly aligned struct, whatever the alignment of p.
void decode_exception(const uint8_t *p, Entry &out) noexcept
{
    using X = plog_exception_t;
    plog_exception_t rec;
    std::memcpy(&rec, p, sizeof rec);
    const uint32_t code = plog_exception_code(&rec);
    const uint8_t severity = p[offsetof(X, severity)];
    // Taken from p and not from the local copy, since the view is kept in the entry after this
    // function returns.
    const std::string_view text = trim_line_end(fixed_text(p + offsetof(X, text), sizeof rec.text));
    out.kind = Kind::exception;
    out.priority = exception_priority(severity);
    out.add_number("ex_id", load_be32(p + offsetof(X, ex_id)));
    out.add_number("ex_code", code, FieldType::code);
    out.add_number("severity", severity);
    out.add_number("code_a", load_be16(p + offsetof(X, code_a)));
    out.add_number("code_b", load_be16(p + offsetof(X, code_b)));
    out.add_number("code_c", p[offsetof(X, code_c)]);
    out.add_number("code_d", p[offsetof(X, code_d)]);
    out.add_number("ex_word", load_be32(p + offsetof(X, ex_word)));
    out.add_number("ex_byte", p[offsetof(X, ex_byte)]);
    // Eight words cover ports 1 to 512, one word covers instances 1 to 64.
    out.add_text("ports", bitmap_list(out, p + offsetof(X, port_bitmap), 8));
    out.add_text("instances", bitmap_list(out, p + offsetof(X, inst_bitmap), 1));
    out.add_number("dest_flags", load_be32(p + offsetof(X, dest_flags)));
    out.add_number("raised_sec", load_be32(p + offsetof(X, sec)));
    out.add_number("raised_usec", load_be32(p + offsetof(X, usec)));
    out.add_text("text", text);
    // A record without text still gets a message, built from its code, such as "exception
    // 0x0000001A".
    if (!text.empty()) {
        out.message = text;
    } else {
        const size_t m = out.mark();
        out.put("exception ");
        put_hex8(out, code);
        out.message = out.since(m);
    }
}

void decode_recovery(const uint8_t *p, Entry &out) noexcept
{
    using R = plog_exception_recover_t;
    out.kind = Kind::recovery;
    out.priority = 5;
    // The list is built before the mark is taken, otherwise it would also appear at the front of
    // the message. Copying it into the message later is a copy within the arena, from a part
    // already written to the free part behind it.
    const std::string_view ports = bitmap_list(out, p + offsetof(R, port_bitmap), 8);
    out.add_text("ports", ports);
    out.add_number("dest_flags", load_be32(p + offsetof(R, dest_flags)));
    const size_t m = out.mark();
    out.put("recovered");
    if (!ports.empty()) {
        out.put(" on ports ");
        out.put(ports);
    }
    out.message = out.since(m);
}

void decode_system_service(const uint8_t *p, Entry &out) noexcept
{
    using S = plog_sys_srvc_rec_t;
    out.kind = Kind::system_service;
    out.priority = 3;
    const std::string_view component = fixed_text(p + offsetof(S, component), 32);
    const auto cmd = static_cast<int32_t>(load_be32(p + offsetof(S, cmd)));
    const uint32_t flags = load_be32(p + offsetof(S, flags));
    const auto error = static_cast<int32_t>(load_be32(p + offsetof(S, error_code)));
    const uint16_t len = load_be16(p + offsetof(S, data_len));
    out.add_text("component", component);
    // Sign-extended to 64 bits before the unsigned cast, so -1 is stored with all bits set and a
    // cast back to signed restores it.
    out.add_number("cmd", static_cast<uint64_t>(int64_t{cmd}), FieldType::signed_number);
    out.add_number("flags", flags);
    out.add_number("error_code", static_cast<uint64_t>(int64_t{error}), FieldType::signed_number);
    // A length of 0 or above 64 gives an empty field, not a clipped one.
    out.add_hex("data", len >= 1 && len <= 64 ? std::span<const uint8_t>(p + offsetof(S, data), len)
                                              : std::span<const uint8_t>());
    const size_t m = out.mark();
    out.put("Component ");
    out.put(component);
    out.put(" Cmd ");
    put_signed(out, cmd);
    out.put(" Flags ");
    put_lower_hex(out, flags);
    out.put(" Error Code ");
    put_signed(out, error);
    out.message = out.since(m);
}

/* "card in slot S (CHASSIS)" and the card's fields. */
void card_place(const uint8_t *p, Entry &out) noexcept
{
    // Adds fields and writes text in one go, so callers take their mark first and the text becomes
    // part of their message. The stored slot counts from 0 and is shown from 1; widening first
    // lets 255 become 256.
    const uint8_t type = p[0];
    const std::string_view chassis = plog_get_chassis_id_string(type);
    out.add_number("card_type", type);
    out.add_text("chassis", chassis);
    out.add_number("slot", uint64_t{p[1]} + 1);
    out.put("card in slot ");
    out.put_uint(uint64_t{p[1]} + 1);
    out.put(" (");
    out.put(chassis);
    out.put(")");
}

void decode_boot(const uint8_t *p, Entry &out) noexcept
{
    const brik_boot_rec_t r = brik_boot_rec_read(p);
    const std::string_view sw =
        fixed_text(p + offsetof(brik_boot_rec_t, sw_version), sizeof r.sw_version);
    out.kind = Kind::card_boot;
    // A down stamp other than 0 marks the record as a card going down, reported as "notice";
    // otherwise it is a card coming up, "info".
    out.priority = r.down_stamp != 0 ? 5 : 6;
    const size_t m = out.mark();
    card_place(p, out);
    out.put(r.down_stamp != 0 ? " down" : " up");
    if (!sw.empty()) {
        out.put(", software ");
        out.put(sw);
    }
    out.message = out.since(m);
    out.add_number("up_sec", r.up_stamp);
    out.add_number("down_sec", r.down_stamp);
    out.add_text("software", sw);
}

// Leaves the priority at the default set by clear().
void decode_power_on(const uint8_t *p, Entry &out) noexcept
{
    out.kind = Kind::card_power_on;
    const size_t m = out.mark();
    out.put("first power-on of the ");
    card_place(p, out);
    out.message = out.since(m);
    out.add_number("boot_sec", load_be32(p + offsetof(plog_card_power_on_rec_t, boot_stamp)));
}

void decode_memory(const uint8_t *p, Entry &out) noexcept
{
    const brik_mem_rec_t r = brik_mem_rec_read(p);
    const std::string_view vendor = fixed_text(p + offsetof(brik_mem_rec_t, vendor), 16);
    const std::string_view serial = fixed_text(p + offsetof(brik_mem_rec_t, serial), 16);
    out.kind = Kind::memory;
    out.add_text("vendor", vendor);
    out.add_text("serial", serial);
    out.add_number("size_gb", r.size_gb);
    const size_t m = out.mark();
    out.put("memory module ");
    out.put(vendor);
    out.put(" serial ");
    out.put(serial);
    out.put(", ");
    out.put_uint(r.size_gb);
    out.put(" GB");
    out.message = out.since(m);
}

// Takes the whole raw entry because instance and record come from there, not from the payload.
void decode_transceiver(const RawEntry &raw, Entry &out) noexcept
{
    const uint8_t *p = raw.payload.data();
    const brik_xcvr_data_t d = brik_xcvr_data_read(p);
    const std::string_view vendor = fixed_text(p + offsetof(brik_xcvr_data_t, vendor), 16);
    const std::string_view pid = fixed_text(p + offsetof(brik_xcvr_data_t, pid), 12);
    const std::string_view serial = fixed_text(p + offsetof(brik_xcvr_data_t, serial), 12);
    out.kind = Kind::transceiver;
    out.priority = 5;
    out.add_number("instance", raw.instance);
    out.add_number("record", raw.record);
    out.add_number("module", d.module);
    out.add_number("port_first", d.port_first);
    out.add_number("port_last", d.port_last);
    out.add_number("action", d.action);
    out.add_text("vendor", vendor);
    out.add_text("pid", pid);
    out.add_text("serial", serial);
    const size_t m = out.mark();
    out.put("transceiver ");
    if (d.action == BRIK_XCVR_INSERT) {
        out.put("inserted");
    } else if (d.action == BRIK_XCVR_REMOVE) {
        out.put("removed");
    } else {
        out.put("action ");
        out.put_uint(d.action);
    }
    out.put(", module ");
    out.put_uint(d.module);
    // A last port of 0 or equal to the first means a single port: 5 and 8 print "ports 5-8", 5 and
    // 0 print "port 5".
    const bool range = d.port_last != 0 && d.port_last != d.port_first;
    out.put(range ? " ports " : " port ");
    out.put_uint(d.port_first);
    if (range) {
        out.put_char('-');
        out.put_uint(d.port_last);
    }
    out.put(": ");
    out.put(vendor);
    out.put_char(' ');
    out.put(pid);
    out.put(" serial ");
    out.put(serial);
    out.message = out.since(m);
}

constexpr size_t kShortHexBytes = 16;

// Reads out.payload, which decode() must have set before. A 20-byte payload prints as "[20 bytes]
// ", the first 16 bytes as 32 digits, then "..."; an empty one as "[0 bytes]".
void decode_raw(Entry &out) noexcept
{
    static const char digits[] = "0123456789abcdef";
    out.kind = Kind::raw;
    const size_t m = out.mark();
    out.put_char('[');
    out.put_uint(out.payload.size());
    out.put(" bytes]");
    const size_t n = std::min(out.payload.size(), kShortHexBytes);
    if (n > 0)
        out.put_char(' ');
    for (size_t i = 0; i < n; ++i) {
        out.put_char(digits[out.payload[i] >> 4]);
        out.put_char(digits[out.payload[i] & 15]);
    }
    if (n < out.payload.size())
        out.put("...");
    out.message = out.since(m);
}

/* A kernel text's "<N>" prefix: its priority, and the text after it. */
void kernel_priority(Entry &out) noexcept
{
    const std::string_view t = out.message;
    // Exactly one digit from 0 to 7 is accepted: "<4>link down" gives priority 4 and "link down",
    // while "<12>x" stays whole. Only the message loses the prefix; out.text keeps it.
    if (t.size() >= 3 && t[0] == '<' && t[1] >= '0' && t[1] <= '7' && t[2] == '>') {
        out.priority = static_cast<uint8_t>(t[1] - '0');
        out.message = t.substr(3);
    }
}

} // namespace

void decode(const RawEntry &raw, Entry &out) noexcept
{
    out.clear();
    out.file_type = raw.file_type;
    out.file = raw.file;
    out.offset = raw.offset;
    out.uuid = raw.uuid;
    out.data_type = raw.data_type;
    out.tag = raw.tag;
    out.sec = raw.sec;
    out.usec = raw.usec;
    out.payload = raw.payload;
    const size_t n = raw.payload.size();
    const uint8_t *p = raw.payload.data();

    // Tested first, and it returns in either case, so the file and data types play no part for
    // this layout.
    if (raw.layout == Layout::transceiver) {
        if (n >= sizeof(brik_xcvr_data_t))
            decode_transceiver(raw, out);
        else
            decode_raw(out);
        return;
    }
    // The size tests are minimums that protect the decoders' fixed offsets; longer payloads are
    // accepted. A record too short for its file type goes on to the data type switch.
    if (raw.file_type == PLOG_FT_BOOT_HISTORY && n >= sizeof(brik_boot_rec_t))
        return decode_boot(p, out);
    if (raw.file_type == PLOG_FT_FIRST_POWER_ON && n >= sizeof(brik_power_on_rec_t))
        return decode_power_on(p, out);
    if (raw.file_type == PLOG_FT_MEMORY && n >= sizeof(brik_mem_rec_t))
        return decode_memory(p, out);
    switch (raw.data_type) {
    case PLOG_DT_TEXT: {
        std::string_view text;
        // A text entry with binary content leaves the switch and is shown as raw bytes.
        if (!payload_text(raw.payload, text))
            break;
        out.kind = Kind::text;
        out.payload_is_text = true;
        out.text = text;
        out.message = trim_line_end(text);
        if (raw.layout == Layout::kernel)
            kernel_priority(out);
        return;
    }
    case PLOG_DT_EXCEPTION:
        if (n >= sizeof(plog_exception_t))
            return decode_exception(p, out);
        break;
    case kRecoverDataType:
        if (n >= sizeof(plog_exception_recover_t))
            return decode_recovery(p, out);
        break;
    case PLOG_DT_SYS_SRVC:
        if (n >= sizeof(plog_sys_srvc_rec_t))
            return decode_system_service(p, out);
        break;
    default:
        break;
    }
    decode_raw(out);
}

} // namespace plog::rec
