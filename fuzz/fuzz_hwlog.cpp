/* The transceiver log: the input is "transceiver.log", shown for all
   instances and for instance 1. */
#include "fuzz/fuzz_target.h"
#include "plog_err_msg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    plog::fuzz::setup_once();
    plog::fuzz::put_file("transceiver.log", data, size);
    const uint16_t ft = PLOG_FT_TRANSCEIVER, zero16 = 0;
    const uint8_t tag = 0;
    const uint32_t limit = 0;
    plog_card_info_t all{};
    all.instance = -1;
    plog_show_file_type(nullptr, "01/01/70-00:00:25", &ft, &all, 0, &zero16, &zero16, &tag, &limit);
    plog_card_info_t one{};
    one.instance = 1;
    one.inst_select = 1;
    plog_show_file_type(nullptr, nullptr, &ft, &one, 0, &zero16, &zero16, &tag, &limit);
    return 0;
}
