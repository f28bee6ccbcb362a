/*
 * The one owner of an opened log file: its descriptor and an image of its
 * bytes.
 *
 * open() opens first and takes the size from fstat on that descriptor, so
 * the size and the bytes belong to the same file even when the path is
 * renamed over meanwhile. load() reads exactly that many bytes with pread
 * into a private anonymous mapping, which is then made read-only: the
 * readers never touch a page of the file itself, so a file truncated in
 * place while a show runs cannot raise SIGBUS in the host process (pread of
 * a shorter file just returns less, and the size is taken again). A writer
 * that changes the file during the read is dealt with by the ring cursor's
 * settle step (store/plog_ring_cursor.h).
 *
 * Mapping and descriptor are released on every path: by the destructor, by
 * release(), or by handing both to a plog_file_ctx_t, whose close releases
 * them.
 */
#ifndef PLOG_STORE_FILE_IMAGE_H
#define PLOG_STORE_FILE_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <sys/types.h>

#include "plog_err_msg.h"

namespace plog
{

class FileImage
{
  public:
    /* Why open() or load() failed; errno_value() holds the system error. */
    enum class Fail { none, absent, open, map };

    FileImage() = default;
    ~FileImage() { release(); }
    FileImage(const FileImage &) = delete;
    FileImage &operator=(const FileImage &) = delete;
    FileImage(FileImage &&other) noexcept;
    FileImage &operator=(FileImage &&other) noexcept;

    /* Opens read-only (close-on-exec, non-blocking, never descriptor 0) and
       takes the size and the kind of file from fstat on that descriptor.
       `absent` when the path names nothing that stat could find (no file, a
       missing folder), `open` when it exists but does not open. */
    Fail open(const char *path) noexcept;

    /* Reads the whole file, as it is now, into the image, when its size
       (taken again with fstat) is at most max_bytes; a larger file keeps no
       image and only its size. A file that shrinks or grows during the read
       is read again at its new size. `map` when no image can be made, with
       ENODEV (the mapping's own answer) for anything but a regular file. */
    Fail load(uint64_t max_bytes = UINT32_MAX) noexcept;

    /* Reads n bytes at off from the file itself (not the image); false when
       fewer are there. */
    bool read_live(uint64_t off, void *out, size_t n) const noexcept;

    /* Whether the file's size or modification time moved since load()
       took its size: a writer wrote or cut it during or after the read (or
       neither can be read). */
    bool written_since_load() const noexcept;

    /* Overwrites n bytes of the image at off (the settle step trims what a
       writer reclaimed during the read); false outside the image. */
    bool patch(uint64_t off, const void *src, size_t n) noexcept;

    const uint8_t *data() const noexcept { return base_; }
    /* The image's address as a reference, for readers that take it so. */
    const uint8_t *const &data_ref() const noexcept { return base_; }
    uint64_t size() const noexcept { return size_; }
    int fd() const noexcept { return fd_; }
    int errno_value() const noexcept { return err_; }
    /* Why open() or load() failed, for a person: what the path is when it is
       no regular file ("not a regular file (a FIFO)"), else the system's
       error text. */
    const char *problem_text() const noexcept;
    bool regular() const noexcept { return regular_; }

    /* The context takes over image and descriptor (plog_file_close releases
       them); the size must fit the context's 32-bit field. */
    void hand_to(plog_file_ctx_t &ctx) noexcept;

    /* Releases image and descriptor, printing the close step's warnings. */
    void release() noexcept;

  private:
    int fd_ = 0;
    const uint8_t *base_ = nullptr;
    uint64_t size_ = 0;
    int err_ = 0;
    bool regular_ = false;
    struct timespec mtime_ {
    };
    off_t stat_size_ = 0; /* the size fstat gave as the read began */
};

/* Reads n bytes at off of the open file fd (pread, again after a signal);
   false when fewer are there or fd is none. */
bool read_exact(int fd, uint64_t off, void *out, size_t n) noexcept;

/* Unmaps base over size bytes and closes fd, when held, printing the
   warnings of a failed unmap or close; both are cleared. The one release
   of every reader's image and descriptor. */
void release_image(const uint8_t *&base, uint64_t size, int &fd) noexcept;
/* Unmaps an image and nulls base, with the warning of a failed unmap. */
void unmap_image(const uint8_t *&base, uint64_t size) noexcept;

/* A short pause before the attempt-th retry of a read that met a writer
   in the middle of a write: a few microseconds at first, at most a
   millisecond. */
void settle_pause(unsigned attempt) noexcept;

/* How many times a reader takes a file again before its damage counts. The
   fuzz build takes a file once: its inputs have no writer behind them, and
   the retries would only repeat the same read. */
#ifdef PLOG_FUZZING
inline constexpr unsigned kSettleAttempts = 1;
#else
inline constexpr unsigned kSettleAttempts = 6;
#endif
/* The same while a writer is seen moving the file between the attempts (a
   reader descheduled during its reads may be lapped again and again): a
   bound on the work, never reached by a writer that merely appends. */
inline constexpr unsigned kSettleAttemptsMoving = 200;

} // namespace plog

#endif
