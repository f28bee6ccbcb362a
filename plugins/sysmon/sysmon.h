/* Display functions of the system monitors: processor load (cpu_mon.log), memory use
   (mem_mon.log) and temperatures (temperature_history.log, temperature_err.log). Their payloads
   have no layout known here: text entries (1024) print as text, anything else as a dump. */
#ifndef PLOG_PLUGINS_SYSMON_H
#define PLOG_PLUGINS_SYSMON_H

#include <stdint.h>

#include "plog_err_msg.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Processor load samples. */
int32_t sysmon_cpu_disp(uint16_t data_type, const uint32_t *time_pair, const void *payload,
                        uintptr_t card_info, uint32_t entry_no, uint16_t length) PLOG_NOEXCEPT;

/* Memory use samples. */
int32_t sysmon_mem_disp(uint16_t data_type, const uint32_t *time_pair, const void *payload,
                        uintptr_t card_info, uint32_t entry_no, uint16_t length) PLOG_NOEXCEPT;

/* Temperature history and temperature errors. */
int32_t sysmon_temp_disp(uint16_t data_type, const uint32_t *time_pair, const void *payload,
                         uintptr_t card_info, uint32_t entry_no, uint16_t length) PLOG_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
