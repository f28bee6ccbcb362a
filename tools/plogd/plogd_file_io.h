/*
 * File access of the daemon: a descriptor owner, whole-file reads, complete
 * positioned writes, replacing a file through a temporary name, and keeping
 * a copy of a damaged file.
 */
#ifndef PLOGD_FILE_IO_H
#define PLOGD_FILE_IO_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <vector>

#include "base/plog_fd.h"
#include "tools/common/plog_image.h"

namespace plogd
{

using plog::image::Bytes;

using plog::Fd;

/* What tells the daemon that a file changed behind its back: which file it is
   and when it was last written. */
struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    timespec mtime{};
    bool operator==(const Identity &o) const;
};

Identity identity_of(const struct stat &st);

/* The error text of errno, for log lines. */
std::string error_text(int err);

/* Reads `size` bytes from offset 0; false with err set on failure or a
   short file. */
bool read_all(int fd, size_t size, Bytes &out, std::string &err);

/* Writes all n bytes at off; false with err set otherwise. */
bool pwrite_all(int fd, const void *data, size_t n, off_t off, std::string &err);

/* Writes the pieces back to back from off, at most `limit` bytes of them
   (all when SIZE_MAX): one pwritev unless the kernel writes less; false with
   err set on failure. The pieces are consumed. `written` gets the bytes
   that did reach the file, all or only some of them (a full disk). */
bool pwritev_all(int fd, std::vector<struct iovec> &pieces, off_t off, std::string &err,
                 size_t &written, size_t limit = SIZE_MAX);

/* Mode of every file the daemon creates: the store is read by every process
   that shows the log, and written only by the daemon. */
inline constexpr mode_t kFileMode = 0644;
inline constexpr mode_t kDirMode = 0755;

/* Opens a ring file for appending; never through a symbolic link (ELOOP). */
int open_ring_file(const std::string &path);

/* Creates one directory with exactly `mode`, whatever the umask; false with
   err set (EEXIST included). */
bool make_dir(const std::string &path, mode_t mode, std::string &err);

/* The name under which a file is built before it replaces `path`. */
std::string temp_name(const std::string &path);

/* Replaces `path` with `bytes`: written and synced under temp_name(path),
   then renamed over it, so that a reader never meets a half-written file and
   one that holds a mapping of the old file keeps it whole. */
bool replace_file(const std::string &path, const Bytes &bytes, std::string &err);

/* Keeps the present file at `path` under "<path>.corrupt-<now>" (a further
   "-<n>" when that name is taken): a hard link when the file system has them,
   else a copy of `bytes`. The name kept goes to `kept`. */
bool keep_copy(const std::string &path, const Bytes &bytes, time_t now, std::string &kept,
               std::string &err);

} // namespace plogd

#endif
