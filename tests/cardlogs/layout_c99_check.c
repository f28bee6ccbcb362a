/* The plug-in's payload layouts are valid C99 on their own. */
#include "plugins/brik_cli/brik_cli_layout.h"

int layout_c99_check(void)
{
    const brik_boot_rec_t boot = brik_boot_rec_make(0, 1, 2, 3, "v");
    const brik_mem_rec_t mem = brik_mem_rec_make("v", "s", 4);
    const brik_xcvr_data_t x = brik_xcvr_data_make(1, 2, 3, BRIK_XCVR_INSERT, "v", "p", "s");
    return boot.slot + (int)mem.size_gb + x.action;
}
