/* Display functions of the service components that write into the misc log (plog.log). Their
   payloads have no layout known here: text entries (1024) print as text, anything else as a
   dump. */
#ifndef PLOG_PLUGINS_SVCLOG_H
#define PLOG_PLUGINS_SVCLOG_H

#include <stdint.h>

#include "plog_err_msg.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Miscellaneous service entries. */
int32_t svclog_misc_disp(uint16_t data_type, const uint32_t *time_pair, const void *payload,
                         uintptr_t card_info, uint32_t entry_no, uint16_t length) PLOG_NOEXCEPT;

/* Register dumps of the service component. */
int32_t svclog_reg_disp(uint16_t data_type, const uint32_t *time_pair, const void *payload,
                        uintptr_t card_info, uint32_t entry_no, uint16_t length) PLOG_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
