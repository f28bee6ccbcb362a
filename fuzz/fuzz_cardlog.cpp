/* The first power-on, boot history and memory displays: a control header
   (which of them, card block), then the file. */
#include <algorithm>

#include "fuzz/fuzz_target.h"
#include "plog_err_msg.h"
#include "store/plog_store.h"

void plog::fuzz::one_input(const uint8_t *data, size_t size)
{
    static const uint16_t kTypes[] = {PLOG_FT_FIRST_POWER_ON, PLOG_FT_BOOT_HISTORY, PLOG_FT_MEMORY};
    Input in(data, size);
    const Control c = read_control(in);
    const uint16_t ft = kTypes[c.pick % 3];
    const size_t skip = std::min(size, kControlSize);
    put_file(plog_get_filename(ft)->file_name, data + skip, size - skip);
    show(ft, c);
}
