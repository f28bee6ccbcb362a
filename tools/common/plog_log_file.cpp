/*
 * Reads whole log files under a size limit and puts failures into words. read_log_file() loads the
 * bytes and sorts the outcome into a status, while path_problem() only opens the file and checks
 * its kind and size, returning an empty string when it finds nothing wrong. largest_log_size()
 * takes the greatest maximum from the library's file table.
 */
#include "tools/common/plog_log_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "plog_err_msg.h"
#include "store/plog_file_image.h"
#include "store/plog_store.h"

namespace plog::tools
{

LogFile read_log_file(const std::string &path, uint64_t max_bytes)
{
    LogFile out;
    FileImage file;
    switch (file.open(path.c_str())) {
    case FileImage::Fail::none:
        break;
    case FileImage::Fail::absent:
        // An absent file gets no reason text and keeps the status that LogFile starts with.
        return out;
    default:
        out.status = LogFile::Status::unreadable;
        out.why = std::strerror(file.errno_value());
        return out;
    }
    if (file.load(max_bytes) != FileImage::Fail::none) {
        out.status = LogFile::Status::unreadable;
        out.why = file.problem_text();
        return out;
    }
    out.size = file.size();
    // A file of exactly max_bytes passes; a larger one reports its size but hands over no bytes.
    if (file.size() > max_bytes) {
        out.status = LogFile::Status::too_large;
        out.why = "file of " + std::to_string(file.size()) + " bytes exceeds its maximum of " +
                  std::to_string(max_bytes);
        return out;
    }
    out.status = LogFile::Status::ok;
    out.bytes.assign(file.data(), file.data() + file.size());
    return out;
}

std::string path_problem(const std::string &path, uint64_t max_bytes)
{
    FileImage file;
    switch (file.open(path.c_str())) {
    case FileImage::Fail::none:
        break;
    case FileImage::Fail::absent:
        return std::strerror(ENOENT);
    default:
        return std::strerror(file.errno_value());
    }
    if (!file.regular())
        return file.problem_text();
    if (file.size() > max_bytes)
        return "file of " + std::to_string(file.size()) + " bytes exceeds its maximum of " +
               std::to_string(max_bytes);
    return {};
}

uint32_t largest_log_size()
{
    uint32_t most = 0;
    // Types without a table row are skipped; with no rows at all the result is 0.
    for (uint32_t ft = 1; ft <= PLOG_FILE_TYPE_MAX; ++ft)
        if (const plog_file_info_t *row = plog_get_filename(ft))
            most = std::max(most, row->max_size);
    return most;
}

} // namespace plog::tools
