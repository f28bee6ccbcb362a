/*
 * Catches a null block, which for_each_token must not be given.
 */
#include "platform/plog_params.h"

#include <cstdio>

namespace plog
{

bool params_missing(const void *block) noexcept
{
    if (block != nullptr)
        return false;
    // puts adds the newline.
    puts("KILN Parameter information NULL");
    return true;
}

} // namespace plog
