/* Display functions of the exception log's component: exception records
   (exception.log) and its register log entries (reglog.log). */
#ifndef PLOG_PLUGINS_EXCLOG_H
#define PLOG_PLUGINS_EXCLOG_H

#include <stdint.h>

#include "plog_err_msg.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Exception records (data type 1028, 232 bytes) and recover records (1029,
   68 bytes) decoded; text entries as text; anything else as a dump. */
int32_t exclog_disp(uint16_t data_type, const uint32_t *time_pair, const void *payload,
                    uintptr_t card_info, uint32_t entry_no, uint16_t length) PLOG_NOEXCEPT;

/* Register log entries: text, or a dump. */
int32_t exclog_reg_disp(uint16_t data_type, const uint32_t *time_pair, const void *payload,
                        uintptr_t card_info, uint32_t entry_no, uint16_t length) PLOG_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
