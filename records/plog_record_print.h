/*
 * The line forms of a decoded entry, each appended to a buffer the caller
 * reuses (no allocation per entry once the buffer has grown):
 *
 *   short-iso    TIME FILE uuid=N type=N tag=N: MESSAGE
 *                TIME in ISO 8601 with microseconds and zone ("Z" with utc)
 *   short        Mmm dd HH:MM:SS IDENT[UUID]: MESSAGE   (local time, or UTC)
 *                IDENT the file's name without ".log"
 *   cat          MESSAGE
 *   json         one object per line: file_type, file, offset, uuid,
 *                data_type, tag, sec, usec, time, kind, priority, message,
 *                the kind's fields, then "text" (the payload of a text
 *                entry, whole) or "hex" (any other payload, whole)
 *   json-pretty  the same object, one member per line
 *   verbose      TIME FILE offset N, then every field as "    name=value"
 *   export       the journal export format: __REALTIME_TIMESTAMP, MESSAGE,
 *                PRIORITY, SYSLOG_IDENTIFIER (IDENT above), PLOG_FILE,
 *                PLOG_FILE_TYPE, PLOG_OFFSET, PLOG_UUID, PLOG_DATA_TYPE,
 *                PLOG_TAG, PLOG_KIND, PLOG_<FIELD> for each field of the
 *                kind and PLOG_HEX for a payload that is not text; a value
 *                holding a line end in the length-prefixed binary form;
 *                entries separated by an empty line; an entry whose time
 *                is 0 is given 1 us after the epoch, since the journal
 *                refuses a time of 0
 *
 * In the one-line forms and verbose, control characters of a message or a
 * text field are written as \xNN, so that an entry cannot break its line or
 * drive the terminal. JSON strings escape what JSON requires; bytes that
 * are not UTF-8 become U+FFFD. With colour, the message of the one-line
 * forms is coloured by priority (0..3 red, 4 yellow, 5 bold, 7 dim).
 */
#ifndef PLOG_RECORDS_RECORD_PRINT_H
#define PLOG_RECORDS_RECORD_PRINT_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/plog_record.h"

namespace plog::rec
{

enum class Form : uint8_t { short_iso, short_classic, cat, json, json_pretty, verbose, export_ };

/* The form of a name ("short-iso", "short", "cat", "json", "json-pretty",
   "verbose", "export"), if it names one. */
std::optional<Form> form_of(std::string_view name) noexcept;
/* Every form's name, for messages: "short-iso, short, cat, ...". */
inline constexpr const char *kFormNames =
    "short-iso, short, cat, json, json-pretty, verbose, export";

/* Appends s as a JSON string literal with its quotes. With script_safe, also
   "<", ">", "&", DEL, every C1 control (U+0080..U+009F), U+2028 and U+2029
   are written as \u escapes, so the text is safe inside a script element. */
void put_json_string(std::string &out, std::string_view s, bool script_safe = false);

/* Appends bytes as lower-case hex digits. */
void put_hex(std::string &out, std::span<const uint8_t> bytes);

class Printer
{
  public:
    Printer(Form form, bool utc, bool colour = false) noexcept;

    /* JSON strings written safe inside a script element (see
       put_json_string), for a page that embeds the objects. */
    void set_script_safe(bool on) noexcept { script_safe_ = on; }

    /* Appends the entry in the form, with its line end. */
    void print(const Entry &e, std::string &out);

    /* "2023-11-14T22:13:20.000250Z" (or the local zone's offset) into out. */
    void put_iso_time(std::string &out, uint32_t sec, uint32_t usec);

  private:
    /* The local (or UTC) date and time of sec from a cache of one hour
       of seconds that share an offset. */
    struct Clock {
        int year, mon, mday, hour, min, sec;
        long gmtoff;
    };
    Clock clock(uint32_t sec) noexcept;
    /* put_iso_time at p (at most kIsoTimeMax bytes); the end. */
    static constexpr size_t kIsoTimeMax = 40;
    char *iso_time_at(char *p, uint32_t sec, uint32_t usec) noexcept;

    void line(const Entry &e, std::string &out);
    void json(const Entry &e, std::string &out, bool pretty);
    void verbose(const Entry &e, std::string &out);
    void journal_export(const Entry &e, std::string &out);

    Form form_;
    bool utc_;
    bool colour_;
    bool script_safe_ = false;
    int64_t hour_first_ = 0;
    int64_t hour_last_ = -1;
    Clock hour_{};
    /* The text of the last second made: "YYYY-MM-DDTHH:MM:SS" and its zone
       ("Z" or "+HH:MM"), for the entries of one second after the first. */
    int64_t iso_sec_ = -1;
    char iso_date_[19] = {};
    char iso_zone_[6] = {};
    size_t iso_zone_len_ = 0;
};

} // namespace plog::rec

#endif
