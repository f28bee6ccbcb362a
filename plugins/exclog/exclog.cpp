/*
 * An exception entry prints as:
 *
 *   (empty line)
 *   Exception entry <n>, logged <time of the entry>
 *   Exception ID 0x<ex_id> Code 0x<exception code> Severity <severity>
 *   Raised <time in the record>
 *   Word 0x<ex_word> Byte 0x<ex_byte>
 *   Ports: <ports as ranges, e.g. 1-4,8, or none>
 *   Instances: <instances as ranges, or none>
 *   Text: <text>
 *
 * and a recover record, which the daemon stamps with the time it came, as:
 *
 *   (empty line)
 *   Recovery entry <n>, logged <time of the entry>
 *   Ports: <ports as ranges, or none>
 *
 * Times are ctime text, followed by " (<usec, six columns> us)" when the
 * microseconds are not 0.
 */
#include "plugins/exclog/exclog.h"

#include <cstdio>
#include <cstring>

#include "plugins/common/plugin_display.h"

namespace
{

constexpr unsigned kPorts = 512;
constexpr unsigned kInstances = 64;

[[maybe_unused]] constexpr plog_disp_func_t kFormCheck[] = {&exclog_disp, &exclog_reg_disp};

int32_t print_exception(const uint32_t *time_pair, const void *payload, uint32_t entry_no)
{
    plog_exception_t rec;
    std::memcpy(&rec, payload, sizeof rec);
    const std::string logged = plog::plugin::time_text(time_pair[0], time_pair[1]);
    const std::string raised = plog::plugin::time_text(plog_be32(rec.sec), plog_be32(rec.usec));
    const std::string ports = plog::plugin::range_list(rec.port_bitmap, kPorts);
    const std::string insts = plog::plugin::range_list(rec.inst_bitmap, kInstances);
    puts("");
    printf("Exception entry %u, logged %s\n", entry_no, logged.c_str());
    printf("Exception ID 0x%08X Code 0x%08X Severity %u\n", plog_be32(rec.ex_id),
           plog_exception_code(&rec), static_cast<unsigned>(rec.severity));
    printf("Raised %s\n", raised.c_str());
    printf("Word 0x%08X Byte 0x%02X\n", plog_be32(rec.ex_word), static_cast<unsigned>(rec.ex_byte));
    printf("Ports: %s\n", ports.c_str());
    printf("Instances: %s\n", insts.c_str());
    printf("Text: %.*s\n", static_cast<int>(strnlen(rec.text, sizeof rec.text)), rec.text);
    return 0;
}

int32_t print_recovery(const uint32_t *time_pair, const void *payload, uint32_t entry_no)
{
    plog_exception_recover_t rec;
    std::memcpy(&rec, payload, sizeof rec);
    const std::string logged = plog::plugin::time_text(time_pair[0], time_pair[1]);
    const std::string ports = plog::plugin::range_list(rec.port_bitmap, kPorts);
    puts("");
    printf("Recovery entry %u, logged %s\n", entry_no, logged.c_str());
    printf("Ports: %s\n", ports.c_str());
    return 0;
}

} // namespace

extern "C" int32_t exclog_disp(uint16_t data_type, const uint32_t *time_pair, const void *payload,
                               uintptr_t, uint32_t entry_no, uint16_t length) noexcept
{
    const bool exception = data_type == PLOG_DT_EXCEPTION && length == sizeof(plog_exception_t);
    const bool recovery =
        data_type == PLOG_DT_EXCEPTION_RECOVER && length == sizeof(plog_exception_recover_t);
    if (!exception && !recovery)
        return plog::plugin::text_or_dump(data_type, time_pair, payload, length);
    if (!plog::plugin::args_usable(time_pair, payload, length))
        return -1;
    try {
        return exception ? print_exception(time_pair, payload, entry_no)
                         : print_recovery(time_pair, payload, entry_no);
    } catch (...) {
        return -1;
    }
}

extern "C" int32_t exclog_reg_disp(uint16_t data_type, const uint32_t *time_pair,
                                   const void *payload, uintptr_t, uint32_t,
                                   uint16_t length) noexcept
{
    return plog::plugin::text_or_dump(data_type, time_pair, payload, length);
}
