/* Compiled with -std=c99 -pedantic: the public header needs nothing else. */
#include "plog_err_msg.h"

int plog_header_c99_check(void);

int plog_header_c99_check(void)
{
    plog_exception_t rec = {0};
    plog_bitmap_set(rec.port_bitmap, 3);
    return (int)sizeof(plog_file_ctx_t) + plog_bitmap_test(rec.port_bitmap, 3) +
           (int)plog_be32(rec.dest_flags);
}
