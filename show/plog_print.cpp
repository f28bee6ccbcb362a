/*
 * The built-in entry printers: text entries, system service error entries
 * and a hexadecimal dump of anything else.
 */
#include "show/plog_print.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "base/plog_bytes.h"
#include "base/plog_time.h"
#include "plog_err_msg.h"

namespace plog
{

namespace
{

/* "<ctime text> " or "<ctime text> (%6d us) " at p, digits written
   directly, the time text from `times` (this thread's when null); the end. */
char *put_time_prefix(char *p, const uint32_t *time_pair, TimeText *times) noexcept
{
    if (times != nullptr) {
        p += times->put(time_pair[0], p);
    } else {
        char text[kTimeTextSize];
        const size_t n = ctime_text(time_pair[0], text);
        std::memcpy(p, text, n);
        p += n;
    }
    // The signed view sends values from 2^31 up to the general branch below as negative numbers.
    const auto usec = static_cast<int>(time_pair[1]);
    if (usec > 0 && usec < 1000000) {
        /* The usual microseconds: six columns, two digits at a time, the
           leading zeros blank. */
        std::memcpy(p, " (000000 us) ", 13);
        // The value is split into three pairs, each copied from the digit table. For 4205 they are
        // 00, 42 and 05, giving "004205", which the loop turns into "  4205". The loop stops
        // before the last column, so the units digit always stays.
        const auto u = static_cast<unsigned>(usec);
        std::memcpy(p + 2, kTwoDigits + 2 * (u / 10000), 2);
        std::memcpy(p + 4, kTwoDigits + 2 * (u / 100 % 100), 2);
        std::memcpy(p + 6, kTwoDigits + 2 * (u % 100), 2);
        for (char *d = p + 2; d < p + 7 && *d == '0'; ++d)
            *d = ' ';
        return p + 13;
    }
    // Negative values and those of a million or more land here. Six is only a minimum width, so
    // the text can grow, and kPrefixRoom allows for that.
    if (usec != 0) {
        std::memcpy(p, " (", 2);
        p = put_int(p + 2, usec, 6, ' ');
        std::memcpy(p, " us) ", 5);
        return p + 5;
    }
    *p = ' ';
    // Zero microseconds leave out the parenthesis and add only the separating space.
    return p + 1;
}

} // namespace

void print_time_prefix(const uint32_t *time_pair) noexcept
{
    char line[kPrefixRoom];
    const char *end = put_time_prefix(line, time_pair, nullptr);
    fwrite(line, 1, static_cast<size_t>(end - line), stdout);
}

int text_extent(const char *text, size_t len) noexcept
{
    // The result is used as a "%.*s" precision, which is an int, so longer texts are cut to what
    // it can hold.
    if (len > INT_MAX)
        len = INT_MAX;
    // Only len bytes are searched, so no terminator is needed. "abc", a NUL and three more bytes
    // with len 7 give 3; seven bytes without a NUL give 7.
    const void *nul = std::memchr(text, '\0', len);
    return static_cast<int>(nul != nullptr ? static_cast<const char *>(nul) - text
                                           : static_cast<ptrdiff_t>(len));
}

int print_text_entry(uint32_t data_type, const uint32_t *time_pair, const char *text,
                     size_t len) noexcept
{
    if (data_type != PLOG_DT_TEXT || time_pair == nullptr || text == nullptr)
        return -1;
    /* Short entries, the common case, go to stdio in one piece. */
    char line[kPrefixRoom + 256];
    line[0] = '\n';
    line[1] = '\n';
    char *p = put_time_prefix(line + 2, time_pair, nullptr);
    *p++ = '\n';
    const auto n = static_cast<size_t>(text_extent(text, len));
    // The two leading newlines, the prefix and its newline fit in kPrefixRoom, so a text of up to
    // 256 bytes always takes this branch. Longer ones may still fit when the prefix is short.
    if (n <= sizeof line - static_cast<size_t>(p - line)) {
        std::memcpy(p, text, n);
        fwrite(line, 1, static_cast<size_t>(p - line) + n, stdout);
    } else {
        fwrite(line, 1, static_cast<size_t>(p - line), stdout);
        fwrite(text, 1, n, stdout);
    }
    return 0;
}

// Entries still gathered are written here, so an owner that returns early does not lose them.
TextBlock::~TextBlock()
{
    flush();
}

void TextBlock::flush() noexcept
{
    if (used_ != 0)
        fwrite(buf_, 1, used_, stdout);
    // The block is emptied whatever fwrite returned, so a failed write is not repeated.
    used_ = 0;
}

int TextBlock::add_text_entry(uint32_t data_type, const uint32_t *time_pair, const char *text,
                              size_t len) noexcept
{
    if (data_type != PLOG_DT_TEXT || time_pair == nullptr || text == nullptr)
        return -1;
    const auto n = static_cast<size_t>(text_extent(text, len));
    // Room is reserved for the longest possible prefix, since its real length is known only after
    // it is written. The subtraction cannot wrap because used_ never exceeds the block size.
    if (sizeof buf_ - used_ < kPrefixRoom + n)
        flush();
    // When this holds, the test above held as well, so the block has just been flushed and the
    // direct writes keep the entries in order.
    if (sizeof buf_ < kPrefixRoom + n) {
        /* A text longer than the block goes out on its own, after its
           prefix, as print_text_entry writes it. */
        char line[kPrefixRoom];
        line[0] = '\n';
        line[1] = '\n';
        char *p = put_time_prefix(line + 2, time_pair, &times_);
        *p++ = '\n';
        fwrite(line, 1, static_cast<size_t>(p - line), stdout);
        fwrite(text, 1, n, stdout);
        return 0;
    }
    char *start = buf_ + used_;
    start[0] = '\n';
    start[1] = '\n';
    char *p = put_time_prefix(start + 2, time_pair, &times_);
    *p++ = '\n';
    std::memcpy(p, text, n);
    // Only the bytes really written are counted; the unused part of the reserve is free for the
    // next entry.
    used_ += static_cast<size_t>(p - start) + n;
    return 0;
}

} // namespace plog

namespace
{

/* One character of the dump's character column. */
char dump_char(uint8_t b) noexcept
{
    // The fixed ASCII range keeps control bytes and bytes above 0x7E from reaching the terminal
    // and does not depend on the locale.
    return b >= 0x20 && b <= 0x7E ? static_cast<char>(b) : '.';
}

void dump_chars(const uint8_t *row, size_t n) noexcept
{
    for (size_t i = 0; i < n; ++i)
        putchar(dump_char(row[i]));
}

} // namespace

extern "C" PLOG_API int plog_print(uint32_t data_type, const uint32_t *time_pair, const char *text,
                                   int32_t /*ignored*/) noexcept
{
    if (text == nullptr)
        return -1;
    // The text must end in a NUL here, as no length is passed to bound it; callers with a raw
    // payload use print_text_entry instead.
    return plog::print_text_entry(data_type, time_pair, text, strlen(text));
}

extern "C" PLOG_API int32_t plog_sys_srvc_print(uint16_t data_type, const uint32_t *time_pair,
                                                const void *payload, uintptr_t /*ignored*/,
                                                uint32_t entry_number, uint16_t /*unused*/) noexcept
{
    // This puts out two newlines before the type is checked, so another data type still prints
    // them and returns 0.
    puts("\n");
    if (data_type != PLOG_DT_SYS_SRVC)
        return 0;
    if (time_pair == nullptr || payload == nullptr)
        return -1;
    const auto *rec = static_cast<const uint8_t *>(payload);
    if (entry_number == 1) {
        puts("SYSTEM SERVICE ERRORS INFORMATION");
        puts("\n");
    }
    plog::print_time_prefix(time_pair);
    /* The name is NUL-terminated within its 32 bytes; never read past them. */
    using Rec = plog_sys_srvc_rec_t;
    printf("\nComponent %.32s Cmd %d Flags %x Error Code %d",
           reinterpret_cast<const char *>(rec + offsetof(Rec, component)),
           static_cast<int32_t>(plog::load_be32(rec + offsetof(Rec, cmd))),
           plog::load_be32(rec + offsetof(Rec, flags)),
           static_cast<int32_t>(plog::load_be32(rec + offsetof(Rec, error_code))));
    const uint16_t data_len = plog::load_be16(rec + offsetof(Rec, data_len));
    const uint8_t *data = rec + offsetof(Rec, data);
    // A length of 0 or above 64 prints "No Data", so the loops never read more than 64 data bytes.
    if (data_len >= 1 && data_len <= 64) {
        printf(" Data (Hex): ");
        for (uint16_t i = 0; i < data_len; ++i)
            printf("%x ", data[i]);
        printf(" Data (Dec): ");
        for (uint16_t i = 0; i < data_len; ++i)
            printf("%d ", data[i]);
    } else {
        printf(" No Data");
    }
    putchar('\n');
    return 0;
}

extern "C" PLOG_API int plog_disp_opaque_data(uint32_t data_type, const uint32_t *time_pair,
                                              const void *data, uint32_t /*ignored*/,
                                              uint32_t length) noexcept
{
    // Null data is accepted with length 0; then only the heading lines are printed.
    if (time_pair == nullptr || (data == nullptr && length != 0))
        return -1;
    const auto *bytes = static_cast<const uint8_t *>(data);
    puts("\n");
    plog::print_time_prefix(time_pair);
    printf("\nUnknown type %d, raw data:", static_cast<int>(data_type));
    for (uint32_t i = 0; i < length; ++i) {
        const uint32_t c = i % 16;
        if (c == 0)
            printf("\n%08X: ", i);
        if (c == 8)
            printf("  ");
        printf(" %02X", bytes[i]);
        if (c == 15) {
            printf("    ");
            // After the 16th byte i is the last index of the row, so i - 15 is its first. At i =
            // 31 the characters start at byte 16.
            dump_chars(bytes + i - 15, 16);
        }
    }
    const uint32_t k = length % 16;
    if (k != 0) {
        /* Pad the short row so that its characters line up with full rows. */
        const int blanks = static_cast<int>(52 - 3 * k + (k <= 8 ? 2 : 0));
        printf("%*s", blanks, "");
        dump_chars(bytes + length - k, k);
    }
    return 0;
}
