/* The transceiver log: a control header (card block: all instances or one,
   time bounds), then "transceiver.log". */
#include <algorithm>

#include "fuzz/fuzz_target.h"
#include "plog_err_msg.h"

void plog::fuzz::one_input(const uint8_t *data, size_t size)
{
    Input in(data, size);
    Control c = read_control(in);
    c.flags |= kUseCard; /* the display needs the block */
    const size_t skip = std::min(size, kControlSize);
    put_file("transceiver.log", data + skip, size - skip);
    show(PLOG_FT_TRANSCEIVER, c);
}
