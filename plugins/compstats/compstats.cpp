#include "plugins/compstats/compstats.h"

#include "plugins/common/plugin_display.h"

namespace
{

/* The exported functions have the display call form. */
[[maybe_unused]] constexpr plog_disp_func_t kFormCheck[] = {
    &compstats_err_disp, &compstats_fc_err_disp, &compstats_ctr_disp};

} // namespace

PLOG_PLUGIN_TEXT_OR_DUMP_DISPLAY(compstats_err_disp)

PLOG_PLUGIN_TEXT_OR_DUMP_DISPLAY(compstats_fc_err_disp)

PLOG_PLUGIN_TEXT_OR_DUMP_DISPLAY(compstats_ctr_disp)
