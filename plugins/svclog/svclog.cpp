#include "plugins/svclog/svclog.h"

#include "plugins/common/plugin_display.h"

namespace
{

/* The exported functions have the display call form. */
[[maybe_unused]] constexpr plog_disp_func_t kFormCheck[] = {&svclog_misc_disp, &svclog_reg_disp};

} // namespace

PLOG_PLUGIN_TEXT_OR_DUMP_DISPLAY(svclog_misc_disp)

PLOG_PLUGIN_TEXT_OR_DUMP_DISPLAY(svclog_reg_disp)
