/* The ring reader and walker with every display plug-in: the input is a
   control header (file type, filters, time bounds, card block) and the ring
   file of that type, shown through plog_show_file_type. */
#include <algorithm>

#include "fuzz/fuzz_target.h"
#include "plog_err_msg.h"
#include "store/plog_store.h"

void plog::fuzz::one_input(const uint8_t *data, size_t size)
{
    Input in(data, size);
    const Control c = read_control(in);
    const auto &fts = ring_file_types();
    const uint16_t ft = fts[c.pick % fts.size()];
    const size_t skip = std::min(size, kControlSize);
    put_file(plog_get_filename(ft)->file_name, data + skip, size - skip);
    show(ft, c);
}
