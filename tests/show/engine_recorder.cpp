/*
 * Keeps one process-wide list of text lines, which plug-ins append to through a C-linkage function
 * and tests empty by taking it, and reads the process's open descriptors from /proc/self/fd and
 * its loaded objects from the dynamic loader's list.
 */
#include "tests/show/engine_recorder.h"

#include <cstring>
#include <dirent.h>
#include <link.h>

namespace
{

std::vector<std::string> &records()
{
    // Built on first use, so a line can be recorded even while other static objects are still
    // being set up.
    static std::vector<std::string> lines;
    return lines;
}

} // namespace

extern "C" void plog_test_record(const char *line)
{
    records().emplace_back(line);
}

namespace plog::test
{

std::vector<std::string> take_records()
{
    std::vector<std::string> out;
    out.swap(records());
    return out;
}

int open_descriptors()
{
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr)
        return -1;
    int n = 0;
    while (const dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            ++n;
    closedir(d);
    return n - 1; /* the directory's own descriptor */
}

bool library_loaded(const std::string &file)
{
    struct Query {
        const std::string *suffix;
        bool found;
    } q{&file, false};
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            auto *q = static_cast<Query *>(data);
            const std::string name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            // The slash ties the match to a whole file name: "/libcompstats.so" does not match a
            // path ending in "/mylibcompstats.so".
            const std::string tail = "/" + *q->suffix;
            if (name.size() >= tail.size() &&
                name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
                q->found = true;
            // Zero tells dl_iterate_phdr to go on to the next object.
            return 0;
        },
        &q);
    return q.found;
}

} // namespace plog::test
