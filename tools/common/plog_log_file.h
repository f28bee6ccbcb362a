/*
 * Reading a log file named by a path, for the tools: only a regular file
 * (checked with fstat on the descriptor that was opened, non-blocking, so a
 * FIFO cannot stall the open), at most the largest size of its file type
 * (a larger or sparse file is refused by its size, never read), and every
 * failure as a text that names what the path is. Built on the store core's
 * one owner of an opened log file.
 */
#ifndef PLOG_TOOLS_LOG_FILE_H
#define PLOG_TOOLS_LOG_FILE_H

#include <cstdint>
#include <string>
#include <vector>

namespace plog::tools
{

struct LogFile {
    enum class Status { ok, absent, unreadable, too_large };
    Status status = Status::absent;
    std::string why;            /* unreadable or too_large: the reason, without the path */
    uint64_t size = 0;          /* the file's size, when it could be taken */
    std::vector<uint8_t> bytes; /* ok: the whole file */
};

/* Reads the file at path when it is a regular file of at most max_bytes. */
LogFile read_log_file(const std::string &path, uint64_t max_bytes);

/* Why a reader refuses the file at path without reading it: "" when it is
   a regular file of at most max_bytes, else what it is (absent, not a
   regular file, too large, or the system's error). */
std::string path_problem(const std::string &path, uint64_t max_bytes);

/* The largest size of any registered file type: the bound for a file whose
   type is not known. */
uint32_t largest_log_size();

} // namespace plog::tools

#endif
