/* Stands in for the service log component's display library. */
#include "record_plugin.h"

PLOG_RECORD_LIFETIME("svclog")
PLOG_RECORDING_DISPLAY(svclog_misc_disp, 0)
PLOG_RECORDING_DISPLAY(svclog_reg_disp, 0)
