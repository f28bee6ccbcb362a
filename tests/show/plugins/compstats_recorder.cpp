/* Stands in for the statistics component's display library. */
#include "record_plugin.h"

PLOG_RECORD_LIFETIME("compstats")
PLOG_RECORDING_DISPLAY(compstats_err_disp, 0)
PLOG_RECORDING_DISPLAY(compstats_fc_err_disp, 0)
PLOG_RECORDING_DISPLAY(compstats_ctr_disp, 0)
