/* The ring reader and walker: the input is "plog.log"; its first byte picks
   the filters, so the fuzzer also drives the uuid, data type and limit paths. */
#include "fuzz/fuzz_target.h"
#include "plog_err_msg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    plog::fuzz::setup_once();
    plog::fuzz::put_file("plog.log", data, size);
    const uint8_t pick = size > 0 ? data[size - 1] : 0;
    const uint16_t ft = PLOG_FT_MISC;
    const uint16_t uuid = pick & 1 ? static_cast<uint16_t>(1 + (pick >> 4) % 3) : 0;
    const uint16_t dt = pick & 2 ? 1024 : 0;
    const uint8_t tag = 0;
    const uint32_t limit = pick & 4 ? 3 : 0;
    plog_entry_count = limit;
    plog_show_file_type(nullptr, pick & 8 ? "01/01/70-00:00:20" : nullptr, &ft, nullptr, 0, &uuid,
                        &dt, &tag, &limit);
    return 0;
}
