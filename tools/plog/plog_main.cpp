/*
 * plog: the host's stand-in for the switch shell's persistent log commands,
 * and the tool with which a store is read at a workstation. The shell form of
 * every show goes through the library's exported functions, exactly as the
 * shell does; the tool's own forms read the files through the record source.
 */
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "plog_err_msg.h"
#include "records/plog_record_source.h"
#include "store/plog_store.h"
#include "tools/plog/plog_command.h"
#include "tools/plog/plog_filters.h"

namespace plog::cli
{

namespace
{

// A local static is built on the first call, so commands can be registered during static
// initialization, whatever order the source files are initialized in. The map also keeps the
// commands sorted by name for the usage text.
std::map<std::string, Command> &table()
{
    static std::map<std::string, Command> t;
    return t;
}

void print_usage(FILE *out)
{
    fprintf(out, "usage: plog [-h|--help] [--version] <command> [options]\n"
                 "\n"
                 "Report to and show the persistent log.\n"
                 "\n"
                 "commands:\n");
    for (const auto &c : commands())
        fprintf(out, "  %-16s %s\n", c.name, c.summary);
    fprintf(out, "\nRun \"plog <command> --help\" for the options of a command.\n");
}

const opts::CommandSpec kTypesSpec{"plog types",
                                   "plog types",
                                   "List the registered file types and their files.\n",
                                   {},
                                   "Exit status: 0 listed, 2 usage error.\n"};

int cmd_types(const std::vector<std::string> &args)
{
    opts::ParseResult r;
    // A value from either helper is the exit status to return at once; an empty optional means
    // carry on.
    if (const auto rc = parse_command(kTypesSpec, args, r))
        return *rc;
    if (const auto rc = refuse_operands(kTypesSpec, r))
        return *rc;
    plog_print_file_type_list();
    return 0;
}

/* Nothing when dir is a folder that can be listed; else the one line that
   says why not: "<dir>: <system error>" (or "<dir>: Not a directory"). */
std::optional<std::string> store_problem(const std::string &dir)
{
    struct stat st {
    };
    if (::stat(dir.c_str(), &st) != 0)
        return dir + ": " + strerror(errno);
    if (!S_ISDIR(st.st_mode))
        return dir + ": " + strerror(ENOTDIR);
    DIR *d = ::opendir(dir.c_str());
    if (d == nullptr)
        return dir + ": " + strerror(errno);
    ::closedir(d);
    if (::access(dir.c_str(), R_OK | X_OK) != 0)
        return dir + ": " + strerror(errno);
    return std::nullopt;
}

/* The daemon's socket name in the socket folder. */
constexpr const char *kDaemonSocket = "fe000000.1016";

} // namespace

// emplace keeps an existing entry, so a second command registered under the same name is ignored.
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

// out is filled in any case. The result is empty when the command should go on, and otherwise
// holds its exit status.
std::optional<int> parse_command(const opts::CommandSpec &spec,
                                 const std::vector<std::string> &args, opts::ParseResult &out)
{
    out = opts::parse(spec, args);
    return opts::finish(spec, out, opts::tools_version());
}

std::optional<int> refuse_operands(const opts::CommandSpec &spec, const opts::ParseResult &r)
{
    if (r.operands.empty())
        return std::nullopt;
    return opts::usage_error(spec, "unexpected argument '" + r.operands[0] + "'");
}

// likely_type is only a hint that saves the search through the registry; 0 means there is none.
// With files_needed false, an empty folder is accepted.
bool check_store(const char *cmd, const std::string &dir, bool files_needed, uint32_t likely_type)
{
    if (const auto problem = store_problem(dir)) {
        // Flushed before writing to stderr, so that earlier output keeps its place when both
        // streams go to one file or terminal.
        fflush(stdout);
        const bool is_default = dir == PLOG_STORE_DIR;
        fprintf(stderr, "plog %s: cannot read the store %s%s\n", cmd, problem->c_str(),
                is_default ? " (the default store; name another with --store DIR)" : "");
        return false;
    }
    if (!files_needed)
        return true;
    /* A folder without a single log file is most likely not the store meant
       (a mistyped or an unpacked folder one level off). */
    const auto present = [&](uint32_t ft) {
        const plog_file_info_t *row = plog_get_filename(ft);
        struct stat st {
        };
        // lstat looks at the name itself, so a symbolic link counts as a log file even when its
        // target is gone.
        return row != nullptr && lstat(rec::join_path(dir, row->file_name).c_str(), &st) == 0;
    };
    if (likely_type != 0 && present(likely_type))
        return true;
    for (uint32_t ft = 1; ft <= PLOG_FILE_TYPE_MAX; ++ft) {
        if (ft != likely_type && present(ft))
            return true;
    }
    fflush(stdout);
    fprintf(stderr, "plog %s: the store %s holds no log file\n", cmd, dir.c_str());
    return false;
}

// On success the library's store folder is changed for the whole process, so this has to run
// before any library call that reads the store. The folder is checked first, and a failed check
// leaves the library's setting as it was.
bool apply_store(const char *cmd, const std::string &dir, uint32_t likely_type)
{
    if (!check_store(cmd, dir, true, likely_type))
        return false;
    if (plog_store_dir_set(dir.c_str()) != 0) {
        fprintf(stderr, "plog %s: the store path '%s' is too long for the library\n", cmd,
                dir.c_str());
        return false;
    }
    return true;
}

// The link goes first because rmdir removes only an empty folder. Only the link is deleted, never
// the file it points to. Each name is empty until make has created the thing, so a make that
// failed halfway is cleaned up as well.
CopyStore::~CopyStore()
{
    if (!link_.empty())
        unlink(link_.c_str());
    if (!dir_.empty())
        rmdir(dir_.c_str());
}

// Makes a single file look like a store: a new temporary folder holds one link to it, under the
// name the registry gives the type. A file "copy.bin" read as the type of "platform.log" is thus
// found as "platform.log". The object must live as long as the library reads from the store, since
// its destructor removes the folder.
bool CopyStore::make(const char *cmd, const std::string &file, uint32_t file_type)
{
    fflush(stdout);
    const plog_file_info_t *row = plog_get_filename(file_type);
    if (row == nullptr) {
        fprintf(stderr, "plog %s: the registry has no file of type %u\n", cmd, file_type);
        return false;
    }
    // The link needs an absolute target, because a relative one would be looked up from the
    // temporary folder. This also reports a missing file before anything is created.
    char *real = realpath(file.c_str(), nullptr);
    if (real == nullptr) {
        fprintf(stderr, "plog %s: %s: %s\n", cmd, file.c_str(), strerror(errno));
        return false;
    }
    const std::string target = real;
    free(real);
    const char *tmp = getenv("TMPDIR");
    std::string tmpl =
        rec::join_path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp", "plog-file-XXXXXX");
    // mkdtemp replaces the X characters in place, so tmpl holds the real folder name afterwards.
    if (mkdtemp(tmpl.data()) == nullptr) {
        fprintf(stderr, "plog %s: cannot make a folder for the copy (%s): %s\n", cmd, tmpl.c_str(),
                strerror(errno));
        return false;
    }
    // Stored right away, so the destructor removes the folder even if a later step fails.
    dir_ = tmpl;
    const std::string link = rec::join_path(dir_, row->file_name);
    if (symlink(target.c_str(), link.c_str()) != 0) {
        fprintf(stderr, "plog %s: cannot link %s into %s: %s\n", cmd, target.c_str(), dir_.c_str(),
                strerror(errno));
        return false;
    }
    link_ = link;
    if (plog_store_dir_set(dir_.c_str()) != 0) {
        fprintf(stderr, "plog %s: the folder '%s' is too long for the library\n", cmd,
                dir_.c_str());
        return false;
    }
    return true;
}

// The type is taken from the first source that has one: the given value, the file's name, then its
// entries. rc is set only when nothing is returned: 1 when the file cannot be reached, otherwise
// the status of a usage error.
std::optional<uint32_t> copied_file_type(const opts::CommandSpec &spec, const std::string &file,
                                         std::optional<uint32_t> given, int &rc)
{
    if (given)
        return given;
    if (const auto ft = rec::file_type_of_name(file))
        return ft;
    // Checked before the entries are read, so that a missing file is reported as such and not as
    // one of unknown type.
    struct stat st {
    };
    if (stat(file.c_str(), &st) != 0) {
        fflush(stdout);
        fprintf(stderr, "%s: %s: %s\n", spec.program, file.c_str(), strerror(errno));
        rc = 1;
        return std::nullopt;
    }
    if (const auto ft = rec::file_type_of_entries(file))
        return ft;
    rc = opts::usage_error(spec, "neither the name of '" + file +
                                     "' nor its entries tell its file type; give it with --type");
    return std::nullopt;
}

// A --type value that cannot be parsed ends in a usage error; it does not fall back to the file's
// name or entries.
std::optional<uint32_t> copied_file_type(const opts::CommandSpec &spec, const std::string &file,
                                         const opts::ParseResult &r, int &rc)
{
    std::optional<uint32_t> given;
    if (const auto t = r.last("type")) {
        given = parse_file_type(*t);
        if (!given) {
            rc = opts::usage_error(spec, "--type needs a file type 1..128 or the name of a "
                                         "registered file, not '" +
                                             *t + "'");
            return std::nullopt;
        }
    }
    return copied_file_type(spec, file, given, rc);
}

std::string socket_dir()
{
    const char *v = getenv("RTQ_SOCKET_DIR");
    std::string dir = v != nullptr && *v != '\0' ? v : "/run/plog-rtq";
    // Trailing slashes are dropped so that adding "/" and a name gives a clean path: "/run/x//"
    // becomes "/run/x". The size test keeps the root folder as "/".
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

// Looks only at the folder, so true does not mean that plogd answers; explain_transport_failure
// probes the socket itself once a request has failed.
bool transport_ready(const char *cmd)
{
    const std::string dir = socket_dir();
    struct stat st {
    };
    std::string why;
    if (stat(dir.c_str(), &st) != 0)
        why =
            errno == ENOENT ? "does not exist" : std::string("cannot be used: ") + strerror(errno);
    else if (!S_ISDIR(st.st_mode))
        why = "is not a folder";
    else
        return true;
    fflush(stdout);
    fprintf(stderr,
            "plog %s: the socket folder %s %s, so plogd is not listening there (start plogd, "
            "or set RTQ_SOCKET_DIR to the folder of the plogd meant)\n",
            cmd, dir.c_str(), why.c_str());
    return false;
}

// Tells apart the reasons for a missing answer by connecting to the daemon's socket. Connecting a
// datagram socket sends no message, so the probe leaves nothing for plogd to handle.
void explain_transport_failure(const char *cmd)
{
    const std::string dir = socket_dir();
    const std::string path = dir + "/" + kDaemonSocket;
    std::string state;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path needs room for its closing NUL too, which the copy below includes: a length equal
    // to the size of sun_path is already too long.
    if (path.size() >= sizeof addr.sun_path) {
        state = "its socket path is too long";
    } else {
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            state = std::string("no socket to probe it: ") + strerror(errno);
        } else {
            // ENOENT means that no socket file exists, while ECONNREFUSED means that the file
            // exists but no process has it open.
            if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
                state = "plogd is listening at " + path;
            else if (errno == ENOENT)
                state = "plogd is not listening (no " + std::string(kDaemonSocket) + " there)";
            else if (errno == ECONNREFUSED)
                state = "plogd is not listening (" + path + " is left from a plogd that ended)";
            else
                state = "plogd cannot be reached at " + path + ": " + strerror(errno);
            // Closed only after the text is built, because close may change errno.
            close(fd);
        }
    }
    fflush(stdout);
    fprintf(stderr, "plog %s: no answer through the socket folder %s: %s\n", cmd, dir.c_str(),
            state.c_str());
}

PLOG_COMMAND("types", "list the registered file types", cmd_types);

} // namespace plog::cli

int main(int argc, char **argv)
{
    using namespace plog::cli;
    // Exit status 2 stands for wrong usage, here and for an unknown command; asking for help is no
    // error, so that text goes to stdout with status 0.
    if (argc < 2) {
        print_usage(stderr);
        return 2;
    }
    const std::string first = argv[1];
    if (first == "-h" || first == "--help") {
        print_usage(stdout);
        return 0;
    }
    if (first == "--version") {
        printf("plog %s\n", plog::opts::tools_version());
        return 0;
    }
    // A copy of the table, kept in a variable because the iterator found below points into it
    // until the command has run.
    const auto cmds = commands();
    const auto it =
        std::find_if(cmds.begin(), cmds.end(), [&](const Command &c) { return first == c.name; });
    if (it == cmds.end()) {
        fprintf(stderr, "plog: unknown %s '%s'\nRun \"plog --help\" for the %s.\n",
                first[0] == '-' ? "option" : "command", first.c_str(),
                first[0] == '-' ? "options" : "commands");
        return 2;
    }
    // The program and command names are left out; for a command given alone the list is empty.
    const std::vector<std::string> args(argv + 2, argv + argc);
    /* Whatever a file or the system does, no exception leaves a command
       unexplained. */
    try {
        const int rc = it->run(args);
        fflush(stdout);
        return rc;
    } catch (const std::bad_alloc &) {
        fflush(stdout);
        fprintf(stderr, "plog %s: out of memory\n", first.c_str());
    } catch (const std::exception &ex) {
        fflush(stdout);
        fprintf(stderr, "plog %s: %s\n", first.c_str(), ex.what());
    }
    // Reached only after an exception was caught and reported.
    return 1;
}
