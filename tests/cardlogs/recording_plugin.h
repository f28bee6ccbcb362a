/* A stand-in for the brik_cli plug-in that records every call its five
   display functions receive, so that tests see exactly what the displays
   hand over. Built as libbrik_cli.so in a folder of its own; a test reaches
   it through LD_LIBRARY_PATH and reads the calls back through these names. */
#ifndef PLOG_TESTS_RECORDING_PLUGIN_H
#define PLOG_TESTS_RECORDING_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum brik_rec_form {
    BRIK_REC_PRINT = 1,
    BRIK_REC_POWER_ON,
    BRIK_REC_HISTORY,
    BRIK_REC_XCVR,
    BRIK_REC_MEMORY
};

typedef struct brik_rec_call {
    int form;           /* brik_rec_form */
    int row;            /* card forms */
    uint32_t rec_no;    /* transceiver and memory forms */
    uint32_t sec;       /* transceiver form */
    const void *a;      /* cur, data or payload */
    const void *b;      /* succ */
    const void *c;      /* next */
    uint16_t data_type; /* display call form */
    uintptr_t arg4;
    uint32_t arg5;
    uint16_t arg6;
} brik_rec_call_t;

typedef size_t (*brik_rec_count_t)(void);
typedef int (*brik_rec_get_t)(size_t i, brik_rec_call_t *out);
typedef void (*brik_rec_clear_t)(void);

#ifdef __cplusplus
}
#endif

#endif
