/*
 * Subcommands of the plog front end. Each lives in a file of its own
 * (cmd_<name>.cpp) and registers itself with PLOG_COMMAND, so that adding a
 * command touches no shared table. Options are parsed through
 * tools/common/plog_options.h, which also makes each command's help text.
 */
#ifndef PLOG_TOOLS_PLOG_COMMAND_H
#define PLOG_TOOLS_PLOG_COMMAND_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/plog_options.h"

namespace plog::cli
{

/* A subcommand: args excludes the program and subcommand names; returns the
   exit status. */
using CommandFn = int (*)(const std::vector<std::string> &args);

struct Command {
    const char *name;
    const char *summary; /* one line for "plog --help" */
    CommandFn run;
};

/* Adds a command to the table; used through PLOG_COMMAND. */
bool register_command(const Command &cmd);

/* All registered commands, in name order. */
std::vector<Command> commands();

/* Parses a command's arguments; the exit status when the command is done
   (help, version or a usage error), else nothing and the result in *out. */
std::optional<int> parse_command(const opts::CommandSpec &spec,
                                 const std::vector<std::string> &args, opts::ParseResult &out);

/* The usage error for the operands of a command that takes none; nothing
   when there are none. */
std::optional<int> refuse_operands(const opts::CommandSpec &spec, const opts::ParseResult &r);

/* Applies "--store DIR" through plog_store_dir_set after checking that DIR is
   a folder that can be read and holds a log file; false after one line on
   standard error naming the path and the system's error. The file of
   likely_type (when not 0), the one the command is about to read, is
   looked for first. */
bool apply_store(const char *cmd, const std::string &dir, uint32_t likely_type = 0);

/* Checks that a store folder can be read (without applying it) and, unless
   a file is still to come (follow), that it holds a log file; false after
   the same message as apply_store. */
bool check_store(const char *cmd, const std::string &dir, bool files_needed = true,
                 uint32_t likely_type = 0);

/* A store folder of the tool's own holding one copied file under its
   registered name (a link to it), applied with plog_store_dir_set so that
   the library reads the copy and nothing else; removed, with the link, by
   the destructor. */
class CopyStore
{
  public:
    CopyStore() = default;
    ~CopyStore();
    CopyStore(const CopyStore &) = delete;
    CopyStore &operator=(const CopyStore &) = delete;

    /* False after a line on standard error naming what failed. */
    bool make(const char *cmd, const std::string &file, uint32_t file_type);

  private:
    std::string dir_, link_;
};

/* The file type of a copied file: `given` (from --type), else its base name
   through the registry, else the components of its entries (a renamed ring
   file). Nothing after a message: rc 1 when the file cannot be read, else
   2 (a usage error: give --type). */
std::optional<uint32_t> copied_file_type(const opts::CommandSpec &spec, const std::string &file,
                                         std::optional<uint32_t> given, int &rc);

/* copied_file_type with `given` from the last --type of r, which must name
   a file type (else a usage error, rc 2). */
std::optional<uint32_t> copied_file_type(const opts::CommandSpec &spec, const std::string &file,
                                         const opts::ParseResult &r, int &rc);

/* The transport's socket folder (RTQ_SOCKET_DIR, or /run/plog-rtq). */
std::string socket_dir();

/* Before a command talks to plogd: false, after a line on standard error,
   when the socket folder does not exist (no plogd has run there). */
bool transport_ready(const char *cmd);

/* After a command failed to reach plogd: one line on standard error naming
   the socket folder and saying whether plogd is listening there. */
void explain_transport_failure(const char *cmd);

} // namespace plog::cli

#define PLOG_COMMAND_JOIN2(a, b) a##b
#define PLOG_COMMAND_JOIN(a, b) PLOG_COMMAND_JOIN2(a, b)
#define PLOG_COMMAND(name, summary, fn)                                                            \
    static const bool PLOG_COMMAND_JOIN(plog_command_registered_, __LINE__) =                      \
        ::plog::cli::register_command(::plog::cli::Command{name, summary, fn})

#endif
