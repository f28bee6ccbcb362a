/* The kernel log reader: the input is "kernel.log". */
#include "fuzz/fuzz_target.h"
#include "plog_err_msg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    plog::fuzz::setup_once();
    plog::fuzz::put_file("kernel.log", data, size);
    klog_show_file_type(nullptr, nullptr, PLOG_FT_KERNEL);
    return 0;
}
