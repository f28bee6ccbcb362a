/* An exception log display library that lacks the registry's functions. */
#include "record_plugin.h"

PLOG_RECORD_LIFETIME("exclog")
PLOG_RECORDING_DISPLAY(exclog_other_disp, 0)
