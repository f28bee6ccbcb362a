/*
 * The owners every layer shares: a descriptor and a malloc'ed block, each
 * released when its owner goes, on whichever path.
 */
#ifndef PLOG_BASE_FD_H
#define PLOG_BASE_FD_H

#include <cstdlib>
#include <unistd.h>

namespace plog
{

/* Owns a descriptor (-1 for none); move-only. */
class Fd
{
  public:
    Fd() = default;
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(Fd &&o) noexcept : fd_(o.release()) {}
    Fd &operator=(Fd &&o) noexcept
    {
        if (this != &o) {
            reset();
            fd_ = o.release();
        }
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd() { reset(); }

    int get() const noexcept { return fd_; }
    bool ok() const noexcept { return fd_ >= 0; }
    /* Gives the descriptor up without closing it. */
    int release() noexcept
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset() noexcept
    {
        if (fd_ >= 0)
            (void)::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

/* The deleter of a unique_ptr that holds a malloc'ed block. */
struct FreeDeleter {
    void operator()(void *p) const noexcept { std::free(p); }
};

} // namespace plog

#endif
