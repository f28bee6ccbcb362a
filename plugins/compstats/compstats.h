/* Display functions of the statistics components: error statistics (err_stats.log), interrupt
   counters (int_cnts.log) and counter statistics (ctr_stats.log). Their payloads have no layout
   known here: text entries (1024) print as text, anything else as a dump. */
#ifndef PLOG_PLUGINS_COMPSTATS_H
#define PLOG_PLUGINS_COMPSTATS_H

#include <stdint.h>

#include "plog_err_msg.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Error statistics and interrupt counters of the first statistics component. */
int32_t compstats_err_disp(uint16_t data_type, const uint32_t *time_pair, const void *payload,
                           uintptr_t card_info, uint32_t entry_no, uint16_t length) PLOG_NOEXCEPT;

/* Error statistics and interrupt counters of the Fibre Channel statistics component. */
int32_t compstats_fc_err_disp(uint16_t data_type, const uint32_t *time_pair, const void *payload,
                              uintptr_t card_info, uint32_t entry_no,
                              uint16_t length) PLOG_NOEXCEPT;

/* Counter statistics of the statistics client. */
int32_t compstats_ctr_disp(uint16_t data_type, const uint32_t *time_pair, const void *payload,
                           uintptr_t card_info, uint32_t entry_no, uint16_t length) PLOG_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
