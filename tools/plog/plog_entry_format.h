/*
 * The text of one entry in the tool's own output forms: the time with its
 * zone, the text or a hex field of the payload, the short-iso line and the
 * JSON object. The JSON field names are fixed here for every reader of the
 * tool's output (scripts, the HTML page):
 *
 *   file_type  number   file type of the file the entry lies in
 *   file       string   that file's base name
 *   offset     number   position of the entry header in the file
 *   uuid       number   component
 *   data_type  number
 *   tag        number
 *   sec        number   seconds since the epoch
 *   usec       number   microseconds part
 *   time       string   ISO 8601 with microseconds and zone ("Z" with --utc)
 *   text       string   the payload of a text entry (data type 1024 holding
 *                       text: no control character but tab and line ends,
 *                       then nothing but NUL padding), cut at its NUL, or
 *   hex        string   any other payload, lower-case hex digits, whole
 */
#ifndef PLOG_TOOLS_PLOG_ENTRY_FORMAT_H
#define PLOG_TOOLS_PLOG_ENTRY_FORMAT_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/plog/plog_entry_source.h"

namespace plog::cli
{

/* Data type of a text entry. */
inline constexpr uint16_t kTextDataType = 1024;

/* "2023-11-14T22:13:20.000250+01:00" in the process's zone, or with "Z"
   when utc. */
std::string iso_time(uint32_t sec, uint32_t usec, bool utc);

/* The payload of a text entry as text (cut at its first NUL), or nothing
   when the entry is not a text entry (see "text" above). */
std::optional<std::string> entry_text(const EntryRecord &e);

/* Every payload byte as two lower-case hex digits. */
std::string hex_of(const std::vector<uint8_t> &bytes);

/* One short-iso line, without its newline:
   "<time> <file> uuid=<n> type=<n> tag=<n>: <text>", where a non-text payload
   is "[<n> bytes] <hex of at most 16 bytes>[...]" and control characters in
   a text are shown as "\xNN" (its final line end dropped), so one entry
   stays one line. */
std::string short_iso_line(const EntryRecord &e, bool utc);

/* The JSON object of one entry (field names above). */
nlohmann::ordered_json entry_json(const EntryRecord &e, bool utc);

/* The object as one line of text; invalid UTF-8 in a text is replaced, not
   fatal. */
std::string json_line(const nlohmann::ordered_json &j);

} // namespace plog::cli

#endif
