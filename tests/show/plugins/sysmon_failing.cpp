/* A system monitor display library whose displays fail. */
#include "record_plugin.h"

PLOG_RECORD_LIFETIME("sysmon")
PLOG_RECORDING_DISPLAY(sysmon_cpu_disp, -1)
PLOG_RECORDING_DISPLAY(sysmon_mem_disp, -1)
PLOG_RECORDING_DISPLAY(sysmon_temp_disp, -1)
