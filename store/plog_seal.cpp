/* The seal test that every file header must pass. */
#include "store/plog_bytes.h"
#include "store/plog_store.h"

bool plog_seal_ok(const void *words, size_t count) noexcept
{
    return words != nullptr && plog::seal_sum(words, count) == 0xFFFF;
}
