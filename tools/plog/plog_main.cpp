/*
 * plog: the host's stand-in for the switch shell's persistent log commands.
 * Every subcommand goes through the library's exported functions, exactly as
 * the shell does.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "plog_err_msg.h"
#include "tools/plog/plog_command.h"

namespace plog::cli {

namespace {

std::map<std::string, Command> &table()
{
    static std::map<std::string, Command> t;
    return t;
}

void print_usage(FILE *out)
{
    fprintf(out,
            "usage: plog [--help] [--version] <command> [options]\n"
            "\n"
            "Report to and show the persistent log.\n"
            "\n"
            "commands:\n");
    for (const auto &c : commands())
        fprintf(out, "  %-16s %s\n", c.name, c.summary);
    fprintf(out, "\nRun \"plog <command> --help\" for the options of a command.\n");
}

const char *const kTypesUsage =
    "usage: plog types\n\nList the registered file types and their files.\n";

int cmd_types(const std::vector<std::string> &args)
{
    if (wants_help(args, kTypesUsage))
        return 0;
    if (!args.empty()) {
        fprintf(stderr, "plog types: unexpected argument '%s'\n", args[0].c_str());
        return 2;
    }
    plog_print_file_type_list();
    return 0;
}

} // namespace

bool register_command(const Command &cmd)
{
    table().emplace(cmd.name, cmd);
    return true;
}

std::vector<Command> commands()
{
    std::vector<Command> out;
    for (const auto &[name, c] : table())
        out.push_back(c);
    return out;
}

bool wants_help(const std::vector<std::string> &args, const char *usage)
{
    const bool help = std::any_of(args.begin(), args.end(),
                                  [](const std::string &a) { return a == "-h" || a == "--help"; });
    if (help)
        fputs(usage, stdout);
    return help;
}

bool apply_store(const std::string &dir)
{
    if (plog_store_dir_set(dir.c_str()) != 0) {
        fprintf(stderr, "plog: store directory '%s' is refused (empty or too long)\n", dir.c_str());
        return false;
    }
    return true;
}

PLOG_COMMAND("types", "list the registered file types", kTypesUsage, cmd_types);

} // namespace plog::cli

int main(int argc, char **argv)
{
    using namespace plog::cli;
    if (argc < 2) {
        print_usage(stderr);
        return 2;
    }
    const std::string first = argv[1];
    if (first == "-h" || first == "--help") {
        print_usage(stdout);
        return 0;
    }
    if (first == "-V" || first == "--version") {
        printf("plog %s\n", PLOG_TOOLS_VERSION);
        return 0;
    }
    const auto cmds = commands();
    const auto it = std::find_if(cmds.begin(), cmds.end(),
                                 [&](const Command &c) { return first == c.name; });
    if (it == cmds.end()) {
        fprintf(stderr, "plog: unknown command '%s'\n\n", first.c_str());
        print_usage(stderr);
        return 2;
    }
    const std::vector<std::string> args(argv + 2, argv + argc);
    const int rc = it->run(args);
    fflush(stdout);
    return rc;
}
