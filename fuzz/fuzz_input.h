/*
 * Reads the fields of a reporting call out of a fuzz input, front to back;
 * once the bytes run out every field reads as zero, so any input makes a
 * whole call.
 */
#ifndef PLOG_FUZZ_INPUT_H
#define PLOG_FUZZ_INPUT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace plog::fuzz
{

class Input
{
  public:
    Input(const uint8_t *data, size_t size) : p_(data), left_(size) {}

    uint8_t u8() { return static_cast<uint8_t>(take(1)); }
    uint16_t u16() { return static_cast<uint16_t>(take(2)); }
    uint32_t u32() { return static_cast<uint32_t>(take(4)); }

    /* Up to n bytes into out (the rest of out zeroed). */
    void bytes(void *out, size_t n)
    {
        if (n == 0)
            return;
        const size_t k = n < left_ ? n : left_;
        if (k != 0)
            std::memcpy(out, p_, k);
        std::memset(static_cast<uint8_t *>(out) + k, 0, n - k);
        p_ += k;
        left_ -= k;
    }

    /* Text up to the next NUL, at most max bytes, or the rest of the input. */
    std::string text(size_t max = SIZE_MAX)
    {
        size_t n = 0;
        while (n < left_ && n < max && p_[n] != 0)
            ++n;
        std::string s(reinterpret_cast<const char *>(p_), n);
        const size_t used = n < left_ ? n + 1 : n;
        p_ += used;
        left_ -= used;
        return s;
    }

    size_t left() const { return left_; }

  private:
    uint64_t take(size_t n)
    {
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) {
            v <<= 8;
            if (left_ > 0) {
                v |= *p_++;
                --left_;
            }
        }
        return v;
    }

    const uint8_t *p_;
    size_t left_;
};

} // namespace plog::fuzz

#endif
