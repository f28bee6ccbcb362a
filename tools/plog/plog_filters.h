/*
 * The filters of plog's line forms, with the habits of the system journal's
 * reader: priorities by name or number and as a range, a regular
 * expression (PCRE2) over the decoded message with smart case, file types
 * by their file's name, and booleans written as yes/no, true/false, on/off
 * or 1/0.
 */
#ifndef PLOG_TOOLS_PLOG_FILTERS_H
#define PLOG_TOOLS_PLOG_FILTERS_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace plog::cli
{

/* The priorities kept, one bit per priority 0..7. */
using PriorityMask = uint8_t;

/* "err" or "3": that priority and every graver one (0..3); "warning..err"
   or "4..3": the range, both ends included, in either order. Names: emerg,
   alert, crit, err, warning, notice, info, debug. Nothing for another text. */
std::optional<PriorityMask> parse_priority(const std::string &text);

inline bool priority_kept(PriorityMask mask, uint8_t priority)
{
    return priority < 8 && (mask & (1u << priority)) != 0;
}

/* yes/no, true/false, on/off, 1/0; a left-out value is true. */
std::optional<bool> parse_bool(const std::optional<std::string> &text);

/* A file type given as a number 1..128 the registry names, or as the name
   of its file with or without ".log" ("platform", "platform.log"). */
std::optional<uint32_t> parse_file_type(const std::string &text);

/* A compiled PCRE2 pattern. */
class Grep
{
  public:
    /* Case-sensitive when asked, otherwise (nothing) only when the pattern
       holds an upper-case letter that is not part of an escape. Nothing,
       with the compiler's message in *error, for a bad pattern. */
    static std::unique_ptr<Grep> compile(const std::string &pattern,
                                         std::optional<bool> case_sensitive, std::string *error);
    ~Grep();
    Grep(const Grep &) = delete;
    Grep &operator=(const Grep &) = delete;

    bool matches(std::string_view subject) const;

  private:
    Grep() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/* Whether a pattern holds an upper-case letter outside an escape ("\S"). */
bool pattern_has_upper(std::string_view pattern);

} // namespace plog::cli

#endif
