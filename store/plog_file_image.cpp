#include "store/plog_file_image.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "store/plog_store.h"

namespace plog
{

namespace
{

/* pread until n bytes or the end of the file; the bytes read, or -1. */
ssize_t read_fully_at(int fd, uint8_t *out, size_t n, uint64_t off) noexcept
{
    size_t got = 0;
    while (got < n) {
        const ssize_t r = pread(fd, out + got, n - got, static_cast<off_t>(off + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        got += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

#ifdef PLOG_FUZZING
/* The fuzz build ends every image at a page boundary, followed by an
   inaccessible page, so that a read past its end faults at once instead of
   reading the rest of the last page. It also counts the images held in a
   shared page that the fuzz harness hands over (the descriptor of a memory
   file in PLOG_FUZZ_IMAGE_COUNTER), so that the harness sees an image a
   call did not release. */
size_t page_size() noexcept
{
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

size_t page_span(size_t n) noexcept
{
    return (n + page_size() - 1) / page_size() * page_size();
}

uint8_t *page_start(const void *p) noexcept
{
    return reinterpret_cast<uint8_t *>(reinterpret_cast<uintptr_t>(p) / page_size() * page_size());
}

/* The harness's count of images held; a local one when there is none. */
std::atomic<int64_t> &images_held() noexcept
{
    static std::atomic<int64_t> local{0};
    static std::atomic<int64_t> *const held = [] {
        const char *fd = getenv("PLOG_FUZZ_IMAGE_COUNTER");
        void *p = fd == nullptr
                      ? MAP_FAILED
                      : mmap(nullptr, page_size(), PROT_READ | PROT_WRITE, MAP_SHARED, atoi(fd), 0);
        return p == MAP_FAILED ? &local : static_cast<std::atomic<int64_t> *>(p);
    }();
    return *held;
}

void *image_map(size_t n, int flags) noexcept
{
    const size_t span = page_span(n);
    void *p = mmap(nullptr, span + page_size(), PROT_READ | PROT_WRITE, flags, -1, 0);
    if (p == MAP_FAILED)
        return p;
    auto *start = static_cast<uint8_t *>(p);
    if (mprotect(start + span, page_size(), PROT_NONE) != 0) {
        (void)munmap(p, span + page_size());
        return MAP_FAILED;
    }
    ++images_held();
    return start + span - n;
}

int image_unmap(const void *p, size_t n) noexcept
{
    const uint8_t *start = page_start(p);
    const size_t span = page_span(static_cast<size_t>(static_cast<const uint8_t *>(p) + n - start));
    const int rc = munmap(const_cast<uint8_t *>(start), span + page_size());
    if (rc == 0)
        --images_held();
    return rc;
}

int image_protect(const void *p, size_t n, int prot) noexcept
{
    const uint8_t *start = page_start(p);
    return mprotect(const_cast<uint8_t *>(start),
                    page_span(static_cast<size_t>(static_cast<const uint8_t *>(p) + n - start)),
                    prot);
}
#else
void *image_map(size_t n, int flags) noexcept
{
    return mmap(nullptr, n, PROT_READ | PROT_WRITE, flags, -1, 0);
}

int image_unmap(const void *p, size_t n) noexcept
{
    return munmap(const_cast<void *>(p), n);
}

int image_protect(const void *p, size_t n, int prot) noexcept
{
    return mprotect(const_cast<void *>(p), n, prot);
}
#endif

} // namespace

bool read_exact(int fd, uint64_t off, void *out, size_t n) noexcept
{
    return fd > 0 &&
           read_fully_at(fd, static_cast<uint8_t *>(out), n, off) == static_cast<ssize_t>(n);
}

FileImage::FileImage(FileImage &&other) noexcept
    : fd_(other.fd_), base_(other.base_), size_(other.size_), err_(other.err_),
      regular_(other.regular_), mtime_(other.mtime_), stat_size_(other.stat_size_)
{
    other.fd_ = 0;
    other.base_ = nullptr;
    other.size_ = 0;
}

FileImage &FileImage::operator=(FileImage &&other) noexcept
{
    if (this != &other) {
        release();
        fd_ = other.fd_;
        base_ = other.base_;
        size_ = other.size_;
        err_ = other.err_;
        regular_ = other.regular_;
        mtime_ = other.mtime_;
        stat_size_ = other.stat_size_;
        other.fd_ = 0;
        other.base_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

FileImage::Fail FileImage::open(const char *path) noexcept
{
    release();
    const int fd = plog_open_read_only(path);
    if (fd < 0) {
        err_ = errno;
        struct stat st {
        };
        const bool exists = stat(path, &st) == 0;
        errno = err_;
        return exists ? Fail::open : Fail::absent;
    }
    fd_ = fd;
    struct stat st {
    };
    if (fstat(fd_, &st) != 0) {
        err_ = errno;
        release();
        return Fail::absent;
    }
    size_ = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    regular_ = S_ISREG(st.st_mode);
    return Fail::none;
}

FileImage::Fail FileImage::load(uint64_t max_bytes) noexcept
{
    if (fd_ == 0)
        return Fail::map;
    unmap_image(base_, size_);
    if (!regular_) {
        /* What mmap answers for a directory, a FIFO or a socket; a device
           is no log file either, and is never read. */
        err_ = ENODEV;
        return Fail::map;
    }
    for (unsigned attempt = 0;; ++attempt) {
        struct stat st {
        };
        if (fstat(fd_, &st) != 0) {
            err_ = errno;
            return Fail::map;
        }
        size_ = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
        mtime_ = st.st_mtim;
        stat_size_ = st.st_size;
        if (size_ == 0 || size_ > max_bytes)
            return Fail::none; /* nothing to read, or more than the caller takes */
        /* Populated at once: the read fills every page anyway, and one
           allocation of them all costs less than a fault per page. */
        void *p = image_map(size_, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE);
        if (p == MAP_FAILED) {
            err_ = errno;
            return Fail::map;
        }
        auto *bytes = static_cast<uint8_t *>(p);
        const ssize_t got = read_fully_at(fd_, bytes, size_, 0);
        if (got == static_cast<ssize_t>(size_) || (got >= 0 && attempt + 1 >= kSettleAttempts)) {
            /* A file still changing its size after every attempt is taken
               as far as it was read, in an image of just that size. */
            if (static_cast<uint64_t>(got) < size_) {
                const auto n = static_cast<size_t>(got);
                void *q = n == 0 ? MAP_FAILED : image_map(n, MAP_PRIVATE | MAP_ANONYMOUS);
                if (q != MAP_FAILED)
                    std::memcpy(q, bytes, n);
                (void)image_unmap(bytes, size_);
                size_ = q != MAP_FAILED ? n : 0;
                if (size_ == 0)
                    return Fail::none;
                bytes = static_cast<uint8_t *>(q);
            }
            (void)image_protect(bytes, size_, PROT_READ);
            base_ = bytes;
            return Fail::none;
        }
        const int read_err = errno;
        (void)image_unmap(bytes, size_);
        if (got < 0) {
            err_ = read_err;
            return Fail::map;
        }
        settle_pause(attempt);
    }
}

const char *FileImage::problem_text() const noexcept
{
    struct stat st {
    };
    if (fd_ > 0 && fstat(fd_, &st) == 0 && !S_ISREG(st.st_mode))
        return S_ISDIR(st.st_mode)    ? "not a regular file (a directory)"
               : S_ISFIFO(st.st_mode) ? "not a regular file (a FIFO)"
               : S_ISCHR(st.st_mode)  ? "not a regular file (a character device)"
               : S_ISBLK(st.st_mode)  ? "not a regular file (a block device)"
               : S_ISSOCK(st.st_mode) ? "not a regular file (a socket)"
                                      : "not a regular file";
    return strerror(err_ != 0 ? err_ : EIO);
}

bool FileImage::read_live(uint64_t off, void *out, size_t n) const noexcept
{
    return read_exact(fd_, off, out, n);
}

bool FileImage::written_since_load() const noexcept
{
    struct stat st {
    };
    /* The size too: a file cut short has its new size before its time, and
       the time may not move at all within one tick of the clock. */
    return fd_ == 0 || fstat(fd_, &st) != 0 || st.st_size != stat_size_ ||
           st.st_mtim.tv_sec != mtime_.tv_sec || st.st_mtim.tv_nsec != mtime_.tv_nsec;
}

bool FileImage::patch(uint64_t off, const void *src, size_t n) noexcept
{
    if (base_ == nullptr || n > size_ || off > size_ - n)
        return false;
    auto *bytes = const_cast<uint8_t *>(base_);
    if (image_protect(bytes, size_, PROT_READ | PROT_WRITE) != 0)
        return false;
    std::memcpy(bytes + off, src, n);
    (void)image_protect(bytes, size_, PROT_READ);
    return true;
}

void FileImage::hand_to(plog_file_ctx_t &ctx) noexcept
{
    ctx.log_fd = fd_;
    ctx.base = base_;
    ctx.size = static_cast<uint32_t>(size_);
    fd_ = 0;
    base_ = nullptr;
    size_ = 0;
}

void FileImage::release() noexcept
{
    release_image(base_, size_, fd_);
    size_ = 0;
}

void unmap_image(const uint8_t *&base, uint64_t size) noexcept
{
    if (base != nullptr) {
        if (image_unmap(base, size) != 0)
            printf("WARNING: Unmapping persistent log file failed. ERROR: %s.\n", strerror(errno));
        base = nullptr;
    }
}

void release_image(const uint8_t *&base, uint64_t size, int &fd) noexcept
{
    unmap_image(base, size);
    if (fd != 0) {
        if (close(fd) != 0)
            printf("Cannot close system health persistent log file Error: %s.\n", strerror(errno));
        fd = 0;
    }
}

void settle_pause(unsigned attempt) noexcept
{
#ifdef PLOG_FUZZING
    /* One attempt, no pause: a fuzz input has no writer to wait for. */
    (void)attempt;
#else
    static const long kMicros[] = {2, 20, 100, 300, 1000};
    const long us = kMicros[attempt < 5 ? attempt : 4];
    struct timespec ts {
        0, us * 1000
    };
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
#endif
}

} // namespace plog

int plog_open_read_only(const char *path) noexcept
{
    /* Non-blocking, so that a FIFO put where a log file belongs cannot stall
       the open; reads of a regular file do not block anyway. */
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd == 0) {
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
        const int saved = errno;
        close(fd);
        errno = saved;
        fd = moved;
    }
    return fd;
}
