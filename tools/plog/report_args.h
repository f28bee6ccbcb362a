/*
 * Argument handling shared by the reporting subcommands of the plog front
 * end: numbers (decimal or 0x hex), range lists such as "1-4,8", and a run
 * of a shell handler
 * whose printed output is kept, so that the exit status can tell whether the
 * handler reported a failure.
 */
#ifndef PLOG_TOOLS_REPORT_ARGS_H
#define PLOG_TOOLS_REPORT_ARGS_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plog::cli
{

using RangeList = std::vector<std::pair<uint32_t, uint32_t>>;

/* The whole of text as a number no larger than max: decimal, or hex after
   0x / 0X. */
std::optional<uint32_t> parse_number(const std::string &text, uint32_t max);

/* "a-b,c,..." with every value in [min, max] and a <= b in each range. */
std::optional<RangeList> parse_range_list(const std::string &text, uint32_t min, uint32_t max);

/* Runs fn with standard output held in a temporary file and returns what
   it printed there; nothing (fn having printed straight through) when no
   temporary file could hold it. */
std::optional<std::string> capture_output(const std::function<void()> &fn);

/* Runs fn with standard output held back, then prints what it printed and
   returns it. */
std::string run_and_keep_output(const std::function<void()> &fn);

/* True when some line of text begins with prefix. */
bool has_line_starting(const std::string &text, const char *prefix);

} // namespace plog::cli

#endif
