/* The structure-aware mutator of the fuzz targets: libFuzzer's own mutation,
   then, most of the time, the writer's seals put back over the result, so
   that a mutated file gets past the seal checks to the code behind them.
   The rest of the time the seals stay as the mutation left them, so the
   checks themselves are fuzzed too. */
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_target.h"

#ifndef PLOG_FUZZ_TARGET_NAME
#error "PLOG_FUZZ_TARGET_NAME names the target's layout"
#endif

extern "C" size_t LLVMFuzzerMutate(uint8_t *data, size_t size, size_t max_size);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t max_size,
                                          unsigned int seed)
{
    static const plog::fuzz::Shape shape = plog::fuzz::shape_of(PLOG_FUZZ_TARGET_NAME);
    size = LLVMFuzzerMutate(data, size, max_size);
    if (seed % 8 != 0)
        plog::fuzz::reseal(shape, data, size);
    return size;
}
