/*
 * Payload layouts of the card, transceiver and memory logs as the brik_cli
 * plug-in reads them, with small encoders so that the persistent log daemon,
 * the sample-store writer and the test fixtures build payloads without
 * offsets of their own, and decoders for the display functions.
 *
 * Valid C99 and C++. Every multi-byte field is big-endian in the record;
 * encoders and decoders convert through plog_be16() / plog_be32(). Text
 * fields are NUL-padded and need not be NUL-terminated when full.
 */
#ifndef BRIK_CLI_LAYOUT_H
#define BRIK_CLI_LAYOUT_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "plog_err_msg.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Card boot history (file type 87): one record per boot and one per          */
/* shutdown of a card. A shutdown record carries its down time stamp (non-    */
/* zero) at offset 12, the field the library tests.                          */
/* ------------------------------------------------------------------------ */

/* The records are the library's own (plog_err_msg.h), under this plug-in's
   names. */
#define BRIK_CARD_PAYLOAD_SIZE PLOG_CARD_PAYLOAD_SIZE
#define BRIK_SW_VERSION_LEN PLOG_CARD_SW_VERSION_LEN

typedef plog_card_boot_rec_t brik_boot_rec_t;

/* ------------------------------------------------------------------------ */
/* Card first power-on (file type 86).                                       */
/* ------------------------------------------------------------------------ */

typedef plog_card_power_on_rec_t brik_power_on_rec_t;

/* ------------------------------------------------------------------------ */
/* Memory information (file type 89): one record per memory module.          */
/* ------------------------------------------------------------------------ */

#define BRIK_MEM_PAYLOAD_SIZE 36
#define BRIK_MEM_TEXT_LEN 16

typedef struct brik_mem_rec {
    char vendor[BRIK_MEM_TEXT_LEN];
    char serial[BRIK_MEM_TEXT_LEN];
    uint32_t size_gb;
} brik_mem_rec_t;

PLOG_STATIC_ASSERT(sizeof(brik_mem_rec_t) == BRIK_MEM_PAYLOAD_SIZE, "memory record is 36 bytes");
PLOG_STATIC_ASSERT(offsetof(brik_mem_rec_t, size_gb) == 32, "size_gb at 32");

/* ------------------------------------------------------------------------ */
/* Transceiver log (file type 85): the data of a record slot from its byte 8. */
/* The slot size the daemon uses is BRIK_XCVR_REC_SIZE. The record's seal     */
/* from byte 8 (rec_size / 4 words) ends with the word at data offset 30,     */
/* which the layout leaves to the writer; the seal from byte 0 uses the       */
/* framing's spare word at record byte 4.                                     */
/* ------------------------------------------------------------------------ */

#define BRIK_XCVR_REC_SIZE 64
#define BRIK_XCVR_DATA_OFF 8
#define BRIK_XCVR_DATA_SIZE (BRIK_XCVR_REC_SIZE - BRIK_XCVR_DATA_OFF)
#define BRIK_XCVR_VENDOR_LEN 16
#define BRIK_XCVR_ID_LEN 12

#define BRIK_XCVR_INSERT 1
#define BRIK_XCVR_REMOVE 2

typedef struct brik_xcvr_data {
    uint16_t port_first; /* first port the transceiver serves */
    uint16_t port_last;  /* last port (equal to port_first, or 0, for one port) */
    uint8_t action;      /* BRIK_XCVR_INSERT or BRIK_XCVR_REMOVE */
    uint8_t module;      /* module (slot) number */
    uint8_t spare[2];
    char vendor[BRIK_XCVR_VENDOR_LEN];
    uint8_t spare2[6];
    uint16_t seal_word; /* left to the writer: completes the seal from byte 8 */
    char pid[BRIK_XCVR_ID_LEN];
    char serial[BRIK_XCVR_ID_LEN];
} brik_xcvr_data_t;

PLOG_STATIC_ASSERT(sizeof(brik_xcvr_data_t) == BRIK_XCVR_DATA_SIZE, "record data is 56 bytes");
PLOG_STATIC_ASSERT(offsetof(brik_xcvr_data_t, vendor) == 8, "vendor at 8");
PLOG_STATIC_ASSERT(offsetof(brik_xcvr_data_t, seal_word) == 2 * (BRIK_XCVR_REC_SIZE / 4) - 2,
                   "the seal from record byte 8 ends at the reserved word");
PLOG_STATIC_ASSERT(offsetof(brik_xcvr_data_t, pid) == 32, "pid at 32");
PLOG_STATIC_ASSERT(offsetof(brik_xcvr_data_t, serial) == 44, "serial at 44");

/* ------------------------------------------------------------------------ */
/* Encoders and decoders                                                      */
/* ------------------------------------------------------------------------ */

/* Copies at most n characters of src into a NUL-padded field of n bytes. */
static inline void brik_text_put(char *field, size_t n, const char *src)
{
    size_t i = 0;
    memset(field, 0, n);
    if (src == NULL)
        return;
    for (; i < n && src[i] != '\0'; ++i)
        field[i] = src[i];
}

static inline brik_boot_rec_t brik_boot_rec_make(uint8_t card_type, uint8_t slot, uint32_t up_stamp,
                                                 uint32_t down_stamp, const char *sw_version)
{
    brik_boot_rec_t r;
    memset(&r, 0, sizeof r);
    r.card_type = card_type;
    r.slot = slot;
    r.up_stamp = plog_be32(up_stamp);
    r.down_stamp = plog_be32(down_stamp);
    brik_text_put(r.sw_version, sizeof r.sw_version, sw_version);
    return r;
}

static inline brik_power_on_rec_t brik_power_on_rec_make(uint8_t card_type, uint8_t slot,
                                                         uint32_t boot_stamp)
{
    brik_power_on_rec_t r;
    memset(&r, 0, sizeof r);
    r.card_type = card_type;
    r.slot = slot;
    r.boot_stamp = plog_be32(boot_stamp);
    return r;
}

static inline brik_mem_rec_t brik_mem_rec_make(const char *vendor, const char *serial,
                                               uint32_t size_gb)
{
    brik_mem_rec_t r;
    memset(&r, 0, sizeof r);
    brik_text_put(r.vendor, sizeof r.vendor, vendor);
    brik_text_put(r.serial, sizeof r.serial, serial);
    r.size_gb = plog_be32(size_gb);
    return r;
}

static inline brik_xcvr_data_t brik_xcvr_data_make(uint8_t module, uint16_t port_first,
                                                   uint16_t port_last, uint8_t action,
                                                   const char *vendor, const char *pid,
                                                   const char *serial)
{
    brik_xcvr_data_t d;
    memset(&d, 0, sizeof d);
    d.module = module;
    d.port_first = plog_be16(port_first);
    d.port_last = plog_be16(port_last);
    d.action = action;
    brik_text_put(d.vendor, sizeof d.vendor, vendor);
    brik_text_put(d.pid, sizeof d.pid, pid);
    brik_text_put(d.serial, sizeof d.serial, serial);
    return d;
}

/* Decoders: copy a record out of a mapping (which need not be aligned) and
   turn its numbers to host order. */
static inline brik_boot_rec_t brik_boot_rec_read(const void *payload)
{
    brik_boot_rec_t r;
    memcpy(&r, payload, sizeof r);
    r.up_stamp = plog_be32(r.up_stamp);
    r.down_stamp = plog_be32(r.down_stamp);
    return r;
}

static inline brik_mem_rec_t brik_mem_rec_read(const void *payload)
{
    brik_mem_rec_t r;
    memcpy(&r, payload, sizeof r);
    r.size_gb = plog_be32(r.size_gb);
    return r;
}

static inline brik_xcvr_data_t brik_xcvr_data_read(const void *data)
{
    brik_xcvr_data_t d;
    memcpy(&d, data, sizeof d);
    d.port_first = plog_be16(d.port_first);
    d.port_last = plog_be16(d.port_last);
    return d;
}

#ifdef __cplusplus
}
#endif

#endif /* BRIK_CLI_LAYOUT_H */
