/*
 * Gives the daemon file operations that report failure as text in err. The read and write loops
 * carry on after EINTR and after a partial transfer, and use explicit offsets, so the descriptor's
 * own position does not move. replace_file() builds the new content under temp_name() with
 * write_new_file() and renames it into place. keep_copy() saves the present file under a spare
 * name and falls back on write_new_file() where linking fails.
 */
#include "tools/plogd/plogd_file_io.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace plogd
{

// A replaced file normally shows by its inode, one written in place by its size or mtime. A
// default Identity has size -1 and so equals no real file.
bool Identity::operator==(const Identity &o) const
{
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec;
}

Identity identity_of(const struct stat &st)
{
    return Identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

std::string error_text(int err)
{
    return std::strerror(err);
}

bool read_all(int fd, size_t size, Bytes &out, std::string &err)
{
    out.assign(size, 0);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            err = error_text(errno);
            return false;
        }
        if (n == 0) {
            err = "file shorter than its size";
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool pwrite_all(int fd, const void *data, size_t n, off_t off, std::string &err)
{
    const auto *p = static_cast<const uint8_t *>(data);
    size_t done = 0;
    while (done < n) {
        const ssize_t w = ::pwrite(fd, p + done, n - done, off + static_cast<off_t>(done));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            err = error_text(errno);
            return false;
        }
        done += static_cast<size_t>(w);
    }
    return true;
}

bool pwritev_all(int fd, std::vector<struct iovec> &pieces, off_t off, std::string &err,
                 size_t &written, size_t limit)
{
    written = 0;
    /* Cut to the limit (a test's torn write). */
    size_t total = 0, used = 0;
    // With pieces of 100 and 50 bytes and a limit of 120, the second is cut to 20 and used ends at
    // 2; pieces past the limit are left out.
    for (; used < pieces.size() && total < limit; ++used) {
        if (pieces[used].iov_len > limit - total)
            pieces[used].iov_len = limit - total;
        total += pieces[used].iov_len;
    }
    size_t first = 0;
    while (first < used) {
        // pwritev refuses more than IOV_MAX pieces in one call, so longer lists go out in batches.
        const int n = static_cast<int>(std::min<size_t>(used - first, IOV_MAX));
        const ssize_t w = ::pwritev(fd, pieces.data() + first, n, off);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            err = error_text(errno);
            return false;
        }
        if (w == 0) {
            err = "the file takes no more bytes";
            return false;
        }
        off += w;
        // Counted after each call, so that a later failure still tells the caller how far the file
        // was changed.
        written += static_cast<size_t>(w);
        /* Past what was written: whole pieces, then part of one. */
        for (size_t left = static_cast<size_t>(w); left > 0 && first < used;) {
            if (left >= pieces[first].iov_len) {
                left -= pieces[first].iov_len;
                ++first;
            } else {
                // After a write of 120 bytes over pieces of 100 and 50, the first is passed and
                // the second starts 20 bytes further on with 30 left.
                pieces[first].iov_base = static_cast<uint8_t *>(pieces[first].iov_base) + left;
                pieces[first].iov_len -= left;
                left = 0;
            }
        }
        // Empty pieces left at the end would make the next call write 0 bytes, which is taken for
        // a failure above.
        while (first < used && pieces[first].iov_len == 0)
            ++first;
    }
    return true;
}

std::string temp_name(const std::string &path)
{
    // The name stays in the directory of path, since rename works only within one file system.
    return path + ".plogd-new";
}

int open_ring_file(const std::string &path)
{
    // No O_APPEND, which on Linux makes pwrite ignore its offset; and no O_CREAT, so a missing
    // file is an error.
    return ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
}

bool make_dir(const std::string &path, mode_t mode, std::string &err)
{
    // An existing directory fails here, so its mode is left alone.
    if (::mkdir(path.c_str(), mode) != 0) {
        err = path + ": " + error_text(errno);
        return false;
    }
    /* mkdir applies the umask; the mode is meant as given. */
    if (::chmod(path.c_str(), mode) != 0) {
        err = path + ": " + error_text(errno);
        return false;
    }
    return true;
}

namespace
{

/* Creates `path` exclusively and writes and syncs `bytes` into it. */
bool write_new_file(const std::string &path, const Bytes &bytes, std::string &err)
{
    /* O_EXCL never follows a link planted at the name; the mode is set
       explicitly, whatever umask the daemon inherited, so that every reader
       of the store can read the file. */
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode));
    if (!fd.ok()) {
        err = path + ": " + error_text(errno);
        return false;
    }
    if (::fchmod(fd.get(), kFileMode) != 0 ||
        !pwrite_all(fd.get(), bytes.data(), bytes.size(), 0, err) || ::fsync(fd.get()) != 0) {
        // pwrite_all() fills err itself, while fchmod and fsync leave only errno. The test relies
        // on err being empty on entry.
        if (err.empty())
            err = error_text(errno);
        err = path + ": " + err;
        ::unlink(path.c_str());
        return false;
    }
    // Closed by hand because close can still report a failed write, which must stop the caller
    // from using the file.
    if (::close(fd.release()) != 0) {
        err = path + ": " + error_text(errno);
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

} // namespace

// The temporary name is the same for every call on a path, so two such calls must not overlap. A
// failure up to and including the rename leaves the old file in place.
bool replace_file(const std::string &path, const Bytes &bytes, std::string &err)
{
    const std::string tmp = temp_name(path);
    ::unlink(tmp.c_str()); /* left over from a daemon that was killed */
    if (!write_new_file(tmp, bytes, err))
        return false;
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        err = path + ": " + error_text(errno);
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool keep_copy(const std::string &path, const Bytes &bytes, time_t now, std::string &kept,
               std::string &err)
{
    const std::string stem = path + ".corrupt-" + std::to_string(static_cast<long long>(now));
    for (int n = 1; n <= 100; ++n) {
        const std::string name = n == 1 ? stem : stem + "-" + std::to_string(n);
        // link never overwrites an existing name. The kept name shares the inode, so a later write
        // in place to path would change it too, whereas replace_file() leaves it as it is.
        if (::link(path.c_str(), name.c_str()) == 0) {
            kept = name;
            return true;
        }
        if (errno == EEXIST)
            continue;
        /* No hard links here: a copy of what was read will do. */
        std::string copy_err;
        if (write_new_file(name, bytes, copy_err)) {
            kept = name;
            return true;
        }
        if (errno == EEXIST)
            continue;
        err = copy_err;
        return false;
    }
    err = stem + ": every name taken";
    return false;
}

} // namespace plogd
