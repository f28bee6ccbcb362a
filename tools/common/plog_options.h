/*
 * Command-line options of the plog tool's commands and of plogd, parsed with
 * getopt_long: "--name VALUE", "--name=VALUE", short options, "--" ending the
 * options, and the options part of the help text generated from the same
 * table, so the help (and the manual pages made from it) cannot drift from
 * what is parsed. -h/--help and --version are part of every table.
 */
#ifndef PLOG_TOOLS_COMMON_OPTIONS_H
#define PLOG_TOOLS_COMMON_OPTIONS_H

#include <optional>
#include <string>
#include <vector>

namespace plog::opts
{

/* OptionSpec::flags */
inline constexpr unsigned kRepeatable = 1; /* may be given more than once */
/* The value may be left out: given only as "--name=VALUE" or "-nVALUE", or,
   with kValueMayFollow, as the next word when that is a number or "all". */
inline constexpr unsigned kOptionalValue = 2;
inline constexpr unsigned kValueMayFollow = 4;

struct OptionSpec {
    const char *name;       /* long name without "--" */
    char short_name;        /* 0 for none */
    const char *value_name; /* nullptr for an option without a value */
    const char *help;       /* one or more lines ('\n' between them) */
    /* An option given twice is a usage error unless kRepeatable: the last
       one silently winning hides a mistake. */
    unsigned flags = 0;
};

struct CommandSpec {
    const char *program;     /* "plog show", "plogd" */
    const char *synopsis;    /* usage lines after "usage: "; '\n' between them */
    const char *description; /* the paragraph(s) under the usage line */
    std::vector<OptionSpec> options;
    const char *footer; /* printed after the options (may be nullptr) */
    /* Options end at the first operand (the rest is taken literally), as for
       a command whose operands are a text; otherwise they may be mixed. */
    bool operands_end_options = false;
    /* An option given again replaces its earlier value instead of being a
       usage error. */
    bool last_wins = false;
};

struct ParsedOption {
    std::string name;                 /* long name of the option given */
    std::optional<std::string> value; /* none for a left-out optional value */
};

struct ParseResult {
    enum class State { ok, help, version, error } state = State::ok;
    std::vector<ParsedOption> options; /* in the order given */
    std::vector<std::string> operands;
    std::string problem; /* when state is error */

    bool has(const char *name) const;
    /* The value of the last use of an option, if given. */
    std::optional<std::string> last(const char *name) const;
};

/* The version of the tools, printed by every program's --version. */
const char *tools_version();

/* Parses args (without the program and command names). */
ParseResult parse(const CommandSpec &spec, const std::vector<std::string> &args);

/* The whole help text: usage, description, options, footer. */
std::string help_text(const CommandSpec &spec);

/* Handles the states other than ok: prints the help (standard output, 0),
   the version line "<program> <version>" (its first word: "plog 1.0.0" for
   every command of plog; standard output, 0), or the
   problem and a pointer to --help on standard error (2). Returns nothing
   when the state is ok. */
std::optional<int> finish(const CommandSpec &spec, const ParseResult &r, const char *version);

/* "<program>: <problem>\nRun \"<program> --help\" for the options.\n" on
   standard error; returns 2, the exit status of a usage error. */
int usage_error(const CommandSpec &spec, const std::string &problem);

} // namespace plog::opts

#endif
