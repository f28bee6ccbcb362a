/* The directory that holds the log files: "/mnt/plog/" unless a caller (a
   test, or a tool reading a store copied off a switch) names another. It
   may be changed at any time from any thread: every path is made under the
   same lock as the change, so an open sees the old directory or the new one,
   never a mixture. */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "store/plog_store.h"

namespace
{

std::mutex g_store_dir_mutex;
char g_store_dir[PLOG_PATH_MAX] = PLOG_STORE_DIR;

size_t longest_registry_name() noexcept
{
    size_t longest = 0;
    for (const auto &row : plog_file_info_table)
        longest = std::max(longest, strlen(row.file_name));
    return longest;
}

} // namespace

void plog_store_path(char (&out)[PLOG_PATH_MAX], const char *file_name) noexcept
{
    const std::lock_guard lock(g_store_dir_mutex);
    snprintf(out, sizeof out, "%s%s", g_store_dir, file_name != nullptr ? file_name : "");
}

extern "C" PLOG_API int plog_store_dir_set(const char *dir) noexcept
{
    if (dir == nullptr) {
        const std::lock_guard lock(g_store_dir_mutex);
        snprintf(g_store_dir, sizeof g_store_dir, "%s", PLOG_STORE_DIR);
        return 0;
    }
    const size_t len = strlen(dir);
    if (len == 0)
        return -1; /* an empty name would silently mean the root directory */
    const bool has_sep = dir[len - 1] == '/';
    if (len + (has_sep ? 0 : 1) + longest_registry_name() > PLOG_PATH_MAX - 1)
        return -1;
    const std::lock_guard lock(g_store_dir_mutex);
    snprintf(g_store_dir, sizeof g_store_dir, "%s%s", dir, has_sep ? "" : "/");
    return 0;
}
