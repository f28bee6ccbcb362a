/*
 * One stored entry as one RFC 5424 message, the form the forwarder hands a
 * collector:
 *
 *   <PRI>1 TIME HOST APP PROCID MSGID [plog@PEN file=.. file_type=.. component=..
 *   data_type=.. tag=.. offset=.. lap=..] MESSAGE
 *
 * PRI is facility * 8 + the entry's priority; TIME has microseconds and the
 * zone offset; APP is the file's name without ".log" ("platform" for
 * platform.log); MSGID names the entry's kind. The offset of an entry
 * repeats on every lap of its ring, so "lap" carries what tells two entries
 * at one offset apart: the entry's time and the seal of its header. The
 * fields of the entry's kind follow in an element of their own,
 * [plog-fields@PEN name=value ...], absent when the kind has none. PEN is
 * the enterprise number of the SD-ID, fixed at build time
 * (PLOG_FORWARD_ENTERPRISE_NUMBER). MESSAGE is UTF-8: bytes that are not
 * valid UTF-8 become U+FFFD.
 */
#ifndef PLOG_TOOLS_PLOG_FORWARD_SYSLOG_MESSAGE_H
#define PLOG_TOOLS_PLOG_FORWARD_SYSLOG_MESSAGE_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plog::fwd
{

/* What a message is made of: one entry as the forwarder sees it. */
struct ForwardEntry {
    std::string file; /* base name */
    uint32_t file_type = 0;
    uint32_t offset = 0;
    uint16_t component = 0;
    uint16_t data_type = 0;
    uint8_t tag = 0;
    uint32_t sec = 0;
    uint32_t usec = 0;
    uint16_t seal = 0;    /* the seal word of the entry header */
    uint8_t priority = 6; /* 0 emergency .. 7 debug */
    std::string kind;     /* the decoded kind ("text", "exception", ...) */
    std::string message;  /* one line a person reads */
    /* The fields of its kind (name, value), sent as a second SD element. */
    std::vector<std::pair<std::string, std::string>> fields;
};

/* The SD-ID of the entry's identity, "plog@<enterprise number>", and that
   of its fields, "plog-fields@<enterprise number>". */
std::string sd_id();
std::string fields_sd_id();

/* A syslog facility by name ("local0", "daemon", ...) as its number. */
std::optional<int> facility_code(std::string_view name);

/* Host names as RFC 5424 takes them: printable US-ASCII without spaces, at
   most 255 bytes ("-" for an empty one). */
std::string header_field(std::string_view text, size_t max_len);

/* The message of one entry. utc prints the time with "Z". */
std::string syslog_message(const ForwardEntry &e, int facility, const std::string &hostname,
                           bool utc = false);

/* The message that tells the collector that `count` entries of `file` were
   overwritten in the ring before they could be sent (count 0: an unknown
   number, at least one). */
std::string overwritten_message(const std::string &file, uint64_t count, int facility,
                                const std::string &hostname, uint32_t sec, uint32_t usec,
                                bool utc = false);

/* PROCID of the messages made from now on ("-" until set): the forwarder
   gives its process id, so that a collector tells one run from the next. */
void set_procid(const std::string &procid);

/* Text as valid UTF-8: every byte sequence that is not becomes U+FFFD. */
std::string valid_utf8(std::string_view text);

} // namespace plog::fwd

#endif
