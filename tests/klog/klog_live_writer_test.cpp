/* The kernel log reader while a writer keeps rewriting the file: every show
   is of one consistent state, whole entries in order, never a torn one,
   though the entries straddle the ring end and the writer reclaims the
   oldest ones as it goes. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <string>
#include <thread>

#include "plog_err_msg.h"
#include "tests/support/fixture.h"

namespace
{

using namespace plog::test;
using plog::image::encode_gheader;

constexpr uint32_t kT = 1041480306;
/* The largest kernel log: its read takes long enough for the writer to
   overwrite entries the read has not reached yet. */
constexpr uint32_t kRingEnd = 0x80000;
constexpr uint32_t kPadCycle = 397;

std::string entry_text(uint32_t n)
{
    char head[32];
    snprintf(head, sizeof head, "<entry %06u ", n);
    /* Lengths that vary, so entries and headers fall across the ring end
       at ever other places. */
    return head + std::string(n % kPadCycle, 'x') + ">";
}

/* A kernel log writer in the order of the daemon: the global header with
   oldest_off advanced past what the entry reclaims, then the entry (in two
   pieces where it runs over the ring end), then the header with
   write_off. Small writes in place, as fast as it can. */
class KlogWriter
{
  public:
    explicit KlogWriter(const std::string &path) : fd_(open(path.c_str(), O_RDWR))
    {
        EXPECT_GE(fd_, 0);
        Bytes start(kRingEnd, 0);
        EXPECT_EQ(pwrite(fd_, start.data(), start.size(), 0), static_cast<ssize_t>(kRingEnd));
        header(oldest_, write_);
        for (int i = 0; i < 3000; ++i)
            append_one();
    }
    ~KlogWriter() { close(fd_); }
    KlogWriter(const KlogWriter &) = delete;
    KlogWriter &operator=(const KlogWriter &) = delete;

    void append_one()
    {
        const std::string text = entry_text(n_++);
        const auto total = static_cast<uint32_t>(20 + text.size());
        while (used_ + total >= kRingEnd - 20) { /* reclaim the oldest */
            used_ -= live_.front();
            oldest_ = advance(oldest_, live_.front());
            live_.pop_front();
        }
        header(oldest_, write_);
        uint8_t h[20];
        plog::image::encode_klog_header(h, PLOG_DT_TEXT, static_cast<uint32_t>(text.size()), kT, 0);
        put(write_, h, sizeof h);
        put(advance(write_, 20), reinterpret_cast<const uint8_t *>(text.data()),
            static_cast<uint32_t>(text.size()));
        write_ = advance(write_, total);
        live_.push_back(total);
        used_ += total;
        header(oldest_, write_);
    }

  private:
    static uint32_t advance(uint32_t off, uint32_t n)
    {
        off += n;
        return off >= kRingEnd ? off - kRingEnd + 20 : off;
    }
    void header(uint32_t oldest, uint32_t write)
    {
        uint8_t g[20];
        encode_gheader(g, kRingEnd, oldest, write);
        (void)!pwrite(fd_, g, sizeof g, 0);
    }
    void put(uint32_t off, const uint8_t *p, uint32_t n)
    {
        const uint32_t first = std::min(n, kRingEnd - off);
        (void)!pwrite(fd_, p, first, off);
        if (first < n)
            (void)!pwrite(fd_, p + first, n - first, 20);
    }

    int fd_;
    uint32_t n_ = 0;
    uint32_t oldest_ = 20;
    uint32_t write_ = 20;
    uint32_t used_ = 0;
    std::deque<uint32_t> live_;
};

TEST(KlogLiveWriter, EveryShowIsOneWholeStateOfTheRing)
{
    TempStore store;
    store.write("kernel.log", {});
    KlogWriter writer(store.path("kernel.log"));
    /* The writer runs until the test leaves, on whichever path. */
    struct Running {
        std::atomic<bool> stop{false};
        std::thread thread;
        ~Running()
        {
            stop = true;
            thread.join();
        }
    } w;
    w.thread = std::thread([&] {
        while (!w.stop.load(std::memory_order_relaxed))
            writer.append_one();
    });

    for (int show = 0; show < 200; ++show) {
        int rc = -1;
        const std::string out =
            capture_stdout([&] { rc = klog_show_file_type(nullptr, nullptr, PLOG_FT_KERNEL); });
        ASSERT_EQ(rc, 0) << out.substr(0, 200);
        /* Nothing but whole entries, numbered without a gap:
           "\n\n<time text> \n<entry NNNNNN xx...>" each. */
        size_t at = 0;
        long expect = -1;
        size_t shown = 0;
        while (at < out.size()) {
            const size_t text = out.find(" \n<entry ", at);
            ASSERT_EQ(text, at + 2 + 24) << "show " << show << ":\n" << out.substr(at, 200);
            ASSERT_EQ(out.compare(at, 2, "\n\n"), 0) << out.substr(at, 200);
            const size_t num = text + 9;
            const std::string digits = out.substr(num, 6);
            ASSERT_EQ(digits.find_first_not_of("0123456789"), std::string::npos)
                << out.substr(at, 200);
            const long n = std::strtol(digits.c_str(), nullptr, 10);
            const size_t end = num + 7 + static_cast<size_t>(n % kPadCycle);
            ASSERT_LT(end, out.size()) << out.substr(at, 200);
            ASSERT_EQ(out.substr(num + 6, 1) + out.substr(end, 1), " >") << out.substr(at, 600);
            ASSERT_EQ(out.find_first_not_of('x', num + 7), end) << out.substr(at, 600);
            if (expect >= 0) {
                ASSERT_EQ(n, expect) << "show " << show;
            }
            expect = n + 1;
            at = end + 1;
            ++shown;
        }
        /* A show may start later than the oldest entry the writer left it
           (what it reclaimed during the read is cut off), never at nothing. */
        ASSERT_GT(shown, 0u) << "show " << show;
    }
}

} // namespace
