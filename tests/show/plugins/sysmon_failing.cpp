/* A system monitor display library whose displays fail. */
#include "record_plugin.h"

PLOG_RECORD_LIFETIME("sysmon")
PLOG_RECORDING_DISPLAY(sysmon_cpu_disp, -1)
PLOG_RECORDING_DISPLAY(sysmon_mem_disp, -1)
PLOG_RECORDING_DISPLAY(sysmon_temp_disp, -1)

#include <stdexcept>

/* A display that throws, as a plug-in with its own C++ runtime may: the
   library must stop the exception at its boundary, whatever runtime it was
   raised by. */
extern "C" __attribute__((visibility("default"))) int32_t
sysmon_throwing_disp(uint16_t, const uint32_t *, const void *, uintptr_t, uint32_t, uint16_t)
{
    throw std::runtime_error("display failed");
}
