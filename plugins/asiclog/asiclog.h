/* Display functions of the ASIC drivers: request time-outs (req_timeout.log) and register logs
   (reglog.log). Their payloads have no layout known here: text entries (1024) print as text,
   anything else as a dump. */
#ifndef PLOG_PLUGINS_ASICLOG_H
#define PLOG_PLUGINS_ASICLOG_H

#include <stdint.h>

#include "plog_err_msg.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Request time-outs. */
int32_t asiclog_timeout_disp(uint16_t data_type, const uint32_t *time_pair, const void *payload,
                             uintptr_t card_info, uint32_t entry_no, uint16_t length) PLOG_NOEXCEPT;

/* ASIC register log entries. */
int32_t asiclog_reg_disp(uint16_t data_type, const uint32_t *time_pair, const void *payload,
                         uintptr_t card_info, uint32_t entry_no, uint16_t length) PLOG_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
