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

// The store option is marked as required in its help text only; cmd_sample() enforces it.
const opts::CommandSpec kSampleSpec{
    "plog sample",
    "plog sample --store DIR",
    "Write a sample persistent log store into DIR (created when missing): text,\n"
    "system service, exception, slow-port, transmit-wait and FCIP MAC entries, a\n"
    "kernel log, the card history files, the memory file and the transceiver log,\n"
    "all with fixed time stamps. Then try \"plog show --store DIR\".\n"
    "Missing folders are made with mode 0755 and the files with mode 0644, whatever\n"
    "the umask, as plogd makes its store; a symbolic link where a file goes is\n"
    "refused, never written through.\n",
    {{"store", 0, "DIR", "the folder to write (required)"}},
    "Exit status: 0 written, 1 a file could not be written, 2 usage error.\n",
};

int cmd_sample(const std::vector<std::string> &args)
{
    opts::ParseResult r;
    if (const auto rc = parse_command(kSampleSpec, args, r))
        return *rc;
    if (const auto rc = refuse_operands(kSampleSpec, r))
        return *rc;
    // With several --store options the last one counts. A missing option and an empty value both
    // become "", so the one test below catches both.
    const std::string dir = r.last("store").value_or("");
    // There is deliberately no fallback to PLOG_STORE_DIR as in the show commands: the sample is
    // written, and a default could put it into the live store.
    if (dir.empty())
        return opts::usage_error(kSampleSpec, "--store DIR is required");
    std::string error;
    // On failure the reason comes back in `error` and is printed as it is; files written before
    // the failure are not removed here.
    if (!sample::write_sample_store(dir, &error)) {
        fprintf(stderr, "plog sample: %s\n", error.c_str());
        return 1;
    }
    printf("Sample store written to %s\n", dir.c_str());
    return 0;
}

} // namespace

PLOG_COMMAND("sample", "write a sample persistent log store", cmd_sample);

} // namespace plog::cli
