#include "tools/plog/stdout_stream.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "tools/plog/plog_terminal.h"

namespace plog::cli
{

namespace
{

/* Large enough that a whole show takes few writes, small enough that a
   pager or head sees the first screen at once. */
constexpr size_t kBufferSize = 64 * 1024;

struct StreamState {
    StreamedOutput out;
    bool escape = false;
};

/* Writes buf to descriptor 1; how many bytes got through. */
size_t write_out(StreamedOutput &state, const char *buf, size_t size)
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(STDOUT_FILENO, buf + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            state.failed = true;
            break;
        }
        done += static_cast<size_t>(n);
        state.wrote = true;
        state.ends_newline = buf[done - 1] == '\n';
    }
    return done;
}

ssize_t write_through(void *cookie, const char *buf, size_t size)
{
    auto *state = static_cast<StreamState *>(cookie);
    if (!state->escape) {
        /* What got through; 0 marks the stream's error for stdio. */
        return static_cast<ssize_t>(write_out(state->out, buf, size));
    }
    const std::string shown = escape_controls(std::string_view(buf, size));
    /* All or nothing: part of an escaped buffer maps to no count of bytes. */
    return write_out(state->out, shown.data(), shown.size()) == shown.size()
               ? static_cast<ssize_t>(size)
               : 0;
}

/* The stream's buffer, its pages populated when mapped: a show fills all of
   them, and one allocation of them costs less than a fault per page. */
class StreamBuffer
{
  public:
    StreamBuffer() noexcept
    {
        void *p = mmap(nullptr, kBufferSize, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        data_ = p != MAP_FAILED ? static_cast<char *>(p) : nullptr;
    }
    ~StreamBuffer()
    {
        if (data_ != nullptr)
            munmap(data_, kBufferSize);
    }
    StreamBuffer(const StreamBuffer &) = delete;
    StreamBuffer &operator=(const StreamBuffer &) = delete;
    char *get() const noexcept { return data_; }

  private:
    char *data_ = nullptr;
};

} // namespace

StreamedOutput run_and_stream_output(const std::function<void()> &fn, bool escape)
{
    StreamState state;
    state.escape = escape;
    fflush(stdout);
    const cookie_io_functions_t io{nullptr, write_through, nullptr, nullptr};
    /* Our own buffer: given none, glibc's setvbuf keeps its default size. It
       outlives the stream, which is closed before returning. */
    const StreamBuffer buffer;
    FILE *mine = buffer.get() != nullptr ? fopencookie(&state, "w", io) : nullptr;
    if (mine == nullptr || setvbuf(mine, buffer.get(), _IOFBF, kBufferSize) != 0) {
        if (mine != nullptr)
            fclose(mine);
        fn();
        return {};
    }
    /* Restores stdout however fn ends. */
    struct Swap {
        FILE *saved;
        FILE *mine;
        ~Swap()
        {
            stdout = saved;
            fclose(mine); /* flushes the rest through write_through */
        }
    };
    {
        const Swap swap{stdout, mine};
        stdout = mine;
        fn();
    }
    return state.out;
}

} // namespace plog::cli
