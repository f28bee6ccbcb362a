/*
 * The decoded entry model: what every output form of the plog tool, its
 * page and the forwarder show of one stored entry. An entry of any file
 * (ring files, the kernel logs, the transceiver log's records, the card and
 * memory files) becomes one Entry: its place (file, file type, offset), its
 * header (time, component, data type, tag), a priority 0..7 with the
 * meaning of the syslog severities (0 emergency .. 7 debug), the message a
 * person reads on one line, and the fields of its kind.
 *
 * Decoding allocates nothing: texts are views into the payload or into the
 * entry's own arena, which the next decode into the same Entry reuses. An
 * Entry is therefore valid until the next decode into it, and only as long
 * as the payload it was decoded from.
 *
 * Kinds, how each is recognised, its message and its fields (snake_case,
 * stable; the same names in every form):
 *
 *   text            data type 1024 holding text (no control character but
 *                   tab and line ends, then nothing but NUL padding); the
 *                   message is the text without its final line end.
 *                   Kernel log texts that begin with "<N>" (N 0..7) take N
 *                   as their priority and drop the prefix.
 *                   Fields: none.
 *   exception       data type 1028 of 232 bytes or more. Message: its text
 *                   ("exception 0xCODE" when the text is empty).
 *                   Fields: ex_id, ex_code (0xHHHHHHHH), severity, code_a,
 *                   code_b, code_c, code_d, ex_word, ex_byte, ports,
 *                   instances, dest_flags, raised_sec, raised_usec, text.
 *   recovery        data type 1029 (kRecoverDataType) of 68 bytes or more:
 *                   a recover record kept in the exception log. Message:
 *                   "recovered on ports LIST" ("recovered" with no port).
 *                   Fields: ports, dest_flags.
 *   system_service  data type 1025 of 110 bytes or more. Message:
 *                   "Component C Cmd N Flags X Error Code N" as the shell
 *                   prints it. Fields: component, cmd, flags, error_code,
 *                   data (hex, the 1..64 bytes the data length says).
 *   card_boot       file type 87, 156 bytes or more. Message: "card in
 *                   slot S (CHASSIS) up, software V" or "... down, ...".
 *                   Fields: card_type, chassis, slot (counted from 1),
 *                   up_sec, down_sec, software.
 *   card_power_on   file type 86, 156 bytes or more. Message: "first
 *                   power-on of the card in slot S (CHASSIS)".
 *                   Fields: card_type, chassis, slot, boot_sec.
 *   memory          file type 89, 36 bytes or more. Message: "memory
 *                   module VENDOR serial SERIAL, N GB".
 *                   Fields: vendor, serial, size_gb.
 *   transceiver     a record of the transceiver log (file type 85), its
 *                   data from record byte 8. Message: "transceiver
 *                   inserted|removed|action N, module M port(s) P[-Q]:
 *                   VENDOR PID serial S". Fields: instance, record,
 *                   module, port_first, port_last, action, vendor, pid,
 *                   serial.
 *   raw             anything else: the message is "[N bytes] HEX" (at most
 *                   16 bytes, then "..."), the payload kept whole for the
 *                   forms that show it as hex. Fields: none.
 *
 * Lists (ports, instances) read "1,3-5,64", empty when no bit is set.
 *
 * Priority of each kind:
 *
 *   exception       by its severity: 0 -> 2 (critical), 1 and 2 -> 3
 *                   (error), 3 and 4 -> 4 (warning), 5 -> 5 (notice),
 *                   6 -> 6 (info), 7..255 -> 7 (debug)
 *   recovery        5 (notice)
 *   system_service  3 (error)
 *   transceiver     5 (notice)
 *   card_boot       6 (info) for a boot, 5 (notice) for a shutdown
 *   card_power_on, memory, text, raw   6 (info), but kernel texts as above
 */
#ifndef PLOG_RECORDS_RECORD_H
#define PLOG_RECORDS_RECORD_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "plog_err_msg.h"

namespace plog::rec
{

/* Data type under which the persistent log daemon keeps a recover record. */
inline constexpr uint16_t kRecoverDataType = PLOG_DT_EXCEPTION_RECOVER;
/* Default priority: info. */
inline constexpr uint8_t kDefaultPriority = 6;

enum class Kind : uint8_t {
    text,
    exception,
    recovery,
    system_service,
    card_boot,
    card_power_on,
    memory,
    transceiver,
    raw,
};

/* "text", "exception", ... as listed above. */
std::string_view kind_name(Kind k) noexcept;

/* "emerg", "alert", "crit", "err", "warning", "notice", "info", "debug". */
std::string_view priority_name(uint8_t priority) noexcept;

/* The priority of an exception of this severity (table above). */
uint8_t exception_priority(uint8_t severity) noexcept;

/* Where the bytes of an entry come from: a ring entry (the ring files, the
   card and memory files), a kernel log entry, or a transceiver record. */
enum class Layout : uint8_t { ring, kernel, transceiver };

/* One stored entry as read, before decoding: views into the reader's bytes. */
struct RawEntry {
    Layout layout = Layout::ring;
    uint32_t file_type = 0;
    std::string_view file; /* base name */
    uint32_t offset = 0;   /* file offset of the entry header (the record) */
    uint16_t uuid = 0;
    uint16_t data_type = 0;
    uint8_t tag = 0;
    uint32_t sec = 0;
    uint32_t usec = 0;
    std::span<const uint8_t> payload; /* a transceiver record's data from its byte 8 */
    uint32_t instance = 0;            /* transceiver: the instance block */
    uint32_t record = 0;              /* transceiver: the record's number in its block */
};

enum class FieldType : uint8_t {
    number, /* unsigned, printed in decimal */
    signed_number,
    code, /* unsigned, printed as 0x and eight upper-case hex digits */
    text, /* printed as text (escaped by each form as it must) */
    hex,  /* bytes, printed as lower-case hex digits */
};

struct Field {
    std::string_view name;
    FieldType type = FieldType::number;
    uint64_t number = 0; /* number, code; signed_number as int64_t */
    std::string_view text;
    std::span<const uint8_t> bytes;

    int64_t signed_value() const noexcept { return static_cast<int64_t>(number); }
};

inline constexpr size_t kMaxFields = 16;
inline constexpr size_t kArenaSize = 4096;

/* One decoded entry (see above). Not copyable: its views point into it. */
struct Entry {
    Kind kind = Kind::raw;
    uint8_t priority = kDefaultPriority;
    uint32_t file_type = 0;
    std::string_view file;
    uint32_t offset = 0;
    uint16_t uuid = 0;
    uint16_t data_type = 0;
    uint8_t tag = 0;
    uint32_t sec = 0;
    uint32_t usec = 0;
    std::string_view message;
    /* The payload whole; printed as hex where the message is not the text. */
    std::span<const uint8_t> payload;
    bool payload_is_text = false;
    std::string_view text; /* the payload as text (cut at its NUL) when it is */

    std::span<const Field> fields() const noexcept { return {fields_, nfields_}; }
    /* The field of that name, or null. */
    const Field *field(std::string_view name) const noexcept;

    Entry() = default;
    Entry(const Entry &) = delete;
    Entry &operator=(const Entry &) = delete;

    /* For the decoders: room for a field, and text kept in the arena. */
    Field &add(std::string_view name, FieldType type) noexcept;
    void add_number(std::string_view name, uint64_t v, FieldType type = FieldType::number) noexcept;
    void add_text(std::string_view name, std::string_view v) noexcept;
    void add_hex(std::string_view name, std::span<const uint8_t> v) noexcept;
    /* Appends to the arena; the view of what was appended since mark. */
    size_t mark() const noexcept { return used_; }
    void put(std::string_view s) noexcept;
    void put_char(char c) noexcept;
    void put_uint(uint64_t v) noexcept;
    std::string_view since(size_t mark) const noexcept
    {
        return std::string_view(arena_ + mark, used_ - mark);
    }
    void clear() noexcept;

  private:
    Field fields_[kMaxFields];
    size_t nfields_ = 0;
    char arena_[kArenaSize];
    size_t used_ = 0;
};

/* How many bytes from p on are printable ASCII (0x20..0x7E), before the
   first that needs a closer look: the fast path of every scan of a text,
   eight bytes at a time. */
inline size_t printable_run(const uint8_t *p, size_t n) noexcept
{
    constexpr uint64_t ones = 0x0101010101010101u, high = 0x8080808080808080u;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x;
        std::memcpy(&x, p + i, 8);
        /* A byte below 0x20, a byte 0x7F, a byte with its top bit: each test
           may say yes for a word without one, never no for a word with one. */
        const uint64_t del = x ^ (0x7F * ones);
        if ((((x - 0x20 * ones) & ~x) | ((del - ones) & ~del) | x) & high)
            break;
    }
    while (i < n && p[i] >= 0x20 && p[i] < 0x7F)
        ++i;
    return i;
}

/* Decodes one raw entry into out (every field of out replaced). */
void decode(const RawEntry &raw, Entry &out) noexcept;

/* The text of a payload held as text (see kind text above), or false. */
bool payload_text(std::span<const uint8_t> payload, std::string_view &text) noexcept;

} // namespace plog::rec

#endif
