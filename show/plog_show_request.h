/*
 * The request of one show, which the entry points fill and the driver and
 * the walker read.
 */
#ifndef PLOG_SHOW_SHOW_REQUEST_H
#define PLOG_SHOW_SHOW_REQUEST_H

#include <cstdint>

#include "plog_err_msg.h"

namespace plog
{

/* What one show asks, from the entry points through the driver to the
   walker: every argument resolved to a value (a null pointer reads as 0).
   The exported functions only fill it. */
class TextBlock;
struct ShowRequest {
    uint16_t file_type = 0;
    const plog_card_info_t *card_info = nullptr; /* may be null */
    int fd = 0;
    uint16_t uuid = 0;      /* 0: every uuid */
    uint16_t data_type = 0; /* 0: every data type */
    uint8_t tag = 0;        /* 0: every tag */
    uint32_t entry_limit = 0;
    uint32_t t_start = 0;
    uint32_t t_end = 0;
    int32_t mode = 0; /* 0 no bound, 1 start only, 2 end only, 3 both */
    /* Where the indexed walks gather their text entries (show/plog_print.h);
       null: each entry is printed at once. */
    TextBlock *text_block = nullptr;
};

} // namespace plog

#endif
