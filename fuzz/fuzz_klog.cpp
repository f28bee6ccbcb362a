/* The kernel log reader: a control header (which of the two kernel logs,
   the time bounds), then the file. */
#include <algorithm>

#include "fuzz/fuzz_target.h"
#include "plog_err_msg.h"
#include "store/plog_store.h"

void plog::fuzz::one_input(const uint8_t *data, size_t size)
{
    Input in(data, size);
    const Control c = read_control(in);
    const uint16_t ft = (c.pick & 1) != 0 ? PLOG_FT_KERNEL_BIG : PLOG_FT_KERNEL;
    const size_t skip = std::min(size, kControlSize);
    put_file(plog_get_filename(ft)->file_name, data + skip, size - skip);
    klog_show_file_type((c.flags & kUseStart) != 0 ? c.start.c_str() : nullptr,
                        (c.flags & kUseEnd) != 0 ? c.end.c_str() : nullptr, ft);
}
