#include "plugins/sysmon/sysmon.h"

#include "plugins/common/plugin_display.h"

namespace
{

/* The exported functions have the display call form. */
[[maybe_unused]] constexpr plog_disp_func_t kFormCheck[] = {&sysmon_cpu_disp, &sysmon_mem_disp,
                                                            &sysmon_temp_disp};

} // namespace

PLOG_PLUGIN_TEXT_OR_DUMP_DISPLAY(sysmon_cpu_disp)

PLOG_PLUGIN_TEXT_OR_DUMP_DISPLAY(sysmon_mem_disp)

PLOG_PLUGIN_TEXT_OR_DUMP_DISPLAY(sysmon_temp_disp)
