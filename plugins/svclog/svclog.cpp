#include "plugins/svclog/svclog.h"

#include "plugins/common/plugin_display.h"

namespace
{

/* The exported functions have the display call form. */
[[maybe_unused]] constexpr plog_disp_func_t kFormCheck[] = {&svclog_misc_disp, &svclog_reg_disp};

} // namespace

extern "C" int32_t svclog_misc_disp(uint16_t data_type, const uint32_t *time_pair,
                                    const void *payload, uintptr_t, uint32_t,
                                    uint16_t length) noexcept
{
    return plog::plugin::text_or_dump(data_type, time_pair, payload, length);
}

extern "C" int32_t svclog_reg_disp(uint16_t data_type, const uint32_t *time_pair,
                                   const void *payload, uintptr_t, uint32_t,
                                   uint16_t length) noexcept
{
    return plog::plugin::text_or_dump(data_type, time_pair, payload, length);
}
