/*
 * plog sample: writes the sample store, a small store with a file of every
 * kind, for trying the show commands on the host.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "tools/common/plog_sample_store.h"
#include "tools/plog/plog_command.h"

namespace plog::cli
{

namespace
{

const char *const kSampleUsage =
    "usage: plog sample --store DIR\n"
    "\n"
    "Write a sample persistent log store into DIR (created when missing): text,\n"
    "system service, exception, slow-port, transmit-wait and FCIP MAC entries, a\n"
    "kernel log, the card history files, the memory file and the transceiver log,\n"
    "all with fixed time stamps. Then try \"plog show --store DIR\".\n";

int cmd_sample(const std::vector<std::string> &args)
{
    if (wants_help(args, kSampleUsage))
        return 0;
    std::string dir;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--store" && i + 1 < args.size()) {
            dir = args[++i];
        } else {
            fprintf(stderr, "plog sample: unexpected argument '%s'\n%s", args[i].c_str(),
                    kSampleUsage);
            return 2;
        }
    }
    if (dir.empty()) {
        fprintf(stderr, "plog sample: --store DIR is required\n%s", kSampleUsage);
        return 2;
    }
    std::string error;
    if (!sample::write_sample_store(dir, &error)) {
        fprintf(stderr, "plog sample: %s\n", error.c_str());
        return 1;
    }
    printf("Sample store written to %s\n", dir.c_str());
    return 0;
}

} // namespace

PLOG_COMMAND("sample", "write a sample persistent log store", kSampleUsage, cmd_sample);

} // namespace plog::cli
