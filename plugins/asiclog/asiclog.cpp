#include "plugins/asiclog/asiclog.h"

#include "plugins/common/plugin_display.h"

namespace
{

/* The exported functions have the display call form. */
[[maybe_unused]] constexpr plog_disp_func_t kFormCheck[] = {&asiclog_timeout_disp,
                                                            &asiclog_reg_disp};

} // namespace

PLOG_PLUGIN_TEXT_OR_DUMP_DISPLAY(asiclog_timeout_disp)

PLOG_PLUGIN_TEXT_OR_DUMP_DISPLAY(asiclog_reg_disp)
