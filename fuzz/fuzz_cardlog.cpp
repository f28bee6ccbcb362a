/* The boot history and memory displays: the input is shown as
   "card_boot_history.log" and as "memory.log". */
#include "fuzz/fuzz_target.h"
#include "plog_err_msg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    plog::fuzz::setup_once();
    const uint16_t zero16 = 0;
    const uint8_t tag = 0;
    const uint32_t limit = 0;
    plog::fuzz::put_file("card_boot_history.log", data, size);
    const uint16_t boot = PLOG_FT_BOOT_HISTORY;
    plog_show_file_type(nullptr, nullptr, &boot, nullptr, 0, &zero16, &zero16, &tag, &limit);
    plog::fuzz::put_file("memory.log", data, size);
    const uint16_t mem = PLOG_FT_MEMORY;
    plog_show_file_type(nullptr, nullptr, &mem, nullptr, 0, &zero16, &zero16, &tag, &limit);
    return 0;
}
