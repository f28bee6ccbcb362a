/* The shell's list of the registered file types. */
#include <cstdio>

#include "store/plog_store.h"

// Prints a ruled table with one row for each file type from 1 to PLOG_FILE_TYPE_MAX that
// plog_get_filename() answers, skipping the others, so a file shared by several components appears
// once per type.
extern "C" PLOG_API int plog_print_file_type_list(void) noexcept
{
    static const char kRule[] = " -------------------------------------------------------------";
    puts(kRule);
    puts("| FILE TYPE |  FILE NAME                                      |");
    puts(kRule);
    for (uint32_t ft = 1; ft <= PLOG_FILE_TYPE_MAX; ++ft)
        if (const plog_file_info_t *row = plog_get_filename(ft))
            printf("| %9d | %-47s |\n", static_cast<int>(ft), row->file_name);
    puts(kRule);
    return 0;
}
