/*
 * Subcommands of the plog front end. Each lives in a file of its own
 * (cmd_<name>.cpp) and registers itself with PLOG_COMMAND, so that adding a
 * command touches no shared table.
 */
#ifndef PLOG_TOOLS_PLOG_COMMAND_H
#define PLOG_TOOLS_PLOG_COMMAND_H

#include <string>
#include <vector>

namespace plog::cli {

/* A subcommand: args excludes the program and subcommand names; returns the
   exit status. */
using CommandFn = int (*)(const std::vector<std::string> &args);

struct Command {
    const char *name;
    const char *summary; /* one line for "plog --help" */
    const char *usage;   /* printed by "plog <name> --help" */
    CommandFn run;
};

/* Adds a command to the table; used through PLOG_COMMAND. */
bool register_command(const Command &cmd);

/* All registered commands, in name order. */
std::vector<Command> commands();

/* True when args hold -h or --help; then prints the command's usage. */
bool wants_help(const std::vector<std::string> &args, const char *usage);

/* Applies "--store DIR" through plog_store_dir_set; false (after a message
   on stderr) when the directory is refused. */
bool apply_store(const std::string &dir);

} // namespace plog::cli

#define PLOG_COMMAND_JOIN2(a, b) a##b
#define PLOG_COMMAND_JOIN(a, b) PLOG_COMMAND_JOIN2(a, b)
#define PLOG_COMMAND(name, summary, usage, fn)                                               \
    static const bool PLOG_COMMAND_JOIN(plog_command_registered_, __LINE__) =              \
        ::plog::cli::register_command(::plog::cli::Command{name, summary, usage, fn})

#endif
