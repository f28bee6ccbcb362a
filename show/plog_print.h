/*
 * The built-in printers' inner forms, for the walker and the kernel log
 * reader: the time prefix and a text entry bounded by its entry's length.
 */
#ifndef PLOG_SHOW_PRINT_H
#define PLOG_SHOW_PRINT_H

#include <cstddef>
#include <cstdint>

#include "base/plog_time.h"
#include "plog_err_msg.h"

namespace plog
{

/* Bytes of a system service error record. */
inline constexpr size_t kSysSrvcRecordSize = sizeof(plog_sys_srvc_rec_t);

/* "<ctime text> " or "<ctime text> (%6d us) " for a { sec, usec } pair. */
void print_time_prefix(const uint32_t *time_pair) noexcept;

/* plog_print over a text that ends at its NUL or after `len` bytes,
   whichever comes first: a damaged entry without its NUL is printed only up
   to the entry's end. -1, nothing printed, unless data_type is 1024. */
int print_text_entry(uint32_t data_type, const uint32_t *time_pair, const char *text,
                     size_t len) noexcept;

/* Room for "\n\n", the time text, " (%6d us) " of any int and "\n". */
inline constexpr size_t kPrefixRoom = 2 + kTimeTextSize + 32;

/* Text entries printed as print_text_entry prints them, but gathered into a
   block that goes to stdout in one write when full, at flush() and at the
   end: the owner flushes before anything else prints, so the order of the
   output stays. The time texts come from one TimeText. */
class TextBlock
{
  public:
    TextBlock() = default;
    TextBlock(const TextBlock &) = delete;
    TextBlock &operator=(const TextBlock &) = delete;
    ~TextBlock();

    /* As print_text_entry. */
    int add_text_entry(uint32_t data_type, const uint32_t *time_pair, const char *text,
                       size_t len) noexcept;
    void flush() noexcept;

  private:
    TimeText times_;
    size_t used_ = 0;
    char buf_[4096];
};

/* Printable length of a text payload: up to its NUL or its end, and never
   more than printf's precision can express. */
int text_extent(const char *text, size_t len) noexcept;

} // namespace plog

#endif
