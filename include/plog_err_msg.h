/*
 * libplog_err_msg: report to and show the switch's persistent log.
 *
 * The one public header of the library. Valid C99 and C++; needs no platform
 * header. Every record that lies in a file or travels over the transport
 * keeps its fields big-endian in memory too: read and write them through
 * plog_be16() / plog_be32() and the bitmap helpers below.
 *
 * Threads. Each group of functions below says what may run at the same time:
 * - Reporting calls: from any number of threads at once, each with a handle
 *   of its own or all sharing one; each call sends its message whole.
 * - Show entry points, the file-type driver, the readers and displays and
 *   the functions for display plug-ins: one at a time per process (they share
 *   plog_entry_count and is_hdr_disp). One show may run while other threads
 *   report.
 * - plog_store_dir_set: at any time, from any thread; an open that runs
 *   meanwhile uses the old directory or the new one.
 * - Byte-order and bitmap helpers: pure, from any thread.
 */
#ifndef PLOG_ERR_MSG_H
#define PLOG_ERR_MSG_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define PLOG_NOEXCEPT noexcept
extern "C" {
#else
#define PLOG_NOEXCEPT
#endif

#if defined(__GNUC__)
#define PLOG_API __attribute__((visibility("default")))
#define PLOG_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define PLOG_API
#define PLOG_PRINTF(f, a)
#endif

#if defined(__cplusplus)
#define PLOG_STATIC_ASSERT(c, m) static_assert(c, m)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define PLOG_STATIC_ASSERT(c, m) _Static_assert(c, m)
#else
#define PLOG_STATIC_ASSERT_J2(a, b) a##b
#define PLOG_STATIC_ASSERT_J(a, b) PLOG_STATIC_ASSERT_J2(a, b)
#define PLOG_STATIC_ASSERT(c, m)                                                                   \
    typedef char PLOG_STATIC_ASSERT_J(plog_static_assert_, __LINE__)[(c) ? 1 : -1]
#endif

/* ------------------------------------------------------------------------ */
/* Identifiers and limits                                                    */
/* ------------------------------------------------------------------------ */

#define PLOG_STORE_DIR "/mnt/plog/"
#define PLOG_PATH_MAX 129      /* size of a path field, NUL included */
#define PLOG_FILE_TYPE_MAX 128 /* file types are 1..128 */
#define PLOG_UUID_MAX 2613     /* component ids are 1..2613 */
#define PLOG_UUID_SLOTS 2614   /* per-uuid tables are indexed 0..2613 */
#define PLOG_REGISTRY_ROWS 105

#define PLOG_MAGIC 0x706C6F67u /* "plog" */
#define PLOG_DATA_OFF 20u      /* start of a ring's entry area */

#define PLOG_DT_TEXT 1024      /* NUL-terminated text entry */
#define PLOG_DT_SYS_SRVC 1025  /* system service error entry */
#define PLOG_DT_EXCEPTION 1028 /* exception record */
/* A recover record (plog_exception_recover_t) as the daemon stores it in the
   exception log, stamped with the time it arrived: the record has none. */
#define PLOG_DT_EXCEPTION_RECOVER 1029

#define PLOG_FT_EXCEPTION 1
#define PLOG_FT_BRIK 3
#define PLOG_FT_FCIP_STATS 4
#define PLOG_FT_MISC 5
#define PLOG_FT_KERNEL 21
#define PLOG_FT_KERNEL_BIG 22
#define PLOG_FT_PLATFORM 25
#define PLOG_FT_TRANSCEIVER 85
#define PLOG_FT_FIRST_POWER_ON 86
#define PLOG_FT_BOOT_HISTORY 87
#define PLOG_FT_MEMORY 89
#define PLOG_FT_SLOWPORT 96
#define PLOG_FT_TXWAIT 97

#define PLOG_UUID_EXCEPTION 80
#define PLOG_UUID_FCIP_MAC 74
#define PLOG_UUID_PLATFORM 551

#define PLOG_MSG_MAX 16384       /* header and entry bytes of one error message */
#define PLOG_MSG_ENTRY_MAX 16360 /* entry bytes of one error message */

/* Transport opcodes */
#define PLOG_OPC_TEXT_ENTRY 1151
#define PLOG_OPC_STATS 1152
#define PLOG_OPC_EXPANSION 1153
#define PLOG_OPC_CORRUPT_FILE 1158
#define PLOG_OPC_EXCEPTION 1166
#define PLOG_OPC_RAW_EXCEPTION 1173
#define PLOG_OPC_RAW_RECOVER 1174
#define PLOG_OPC_RECOVER 1175
#define PLOG_OPC_SUP_EXCEPTION 7013

/* Transport addresses */
#define PLOG_DAEMON_NODE 0xFE000000u
#define PLOG_DAEMON_SAP 1016u
#define PLOG_FWD_NODE 0xFE000000u
#define PLOG_FWD_SAP 0u
#define PLOG_SUP_NODE 0xFE000001u
#define PLOG_SUP_SAP 0u

/* Exception destination flags (dest_flags) */
#define PLOG_EXC_DEST_PLOG 0x1u
#define PLOG_EXC_DEST_SUP 0x2u
#define PLOG_EXC_DEST_FWD 0x4u

/* Shell command tokens */
#define PLOG_TOK_UUID 30
#define PLOG_TOK_ENTRY_LIMIT 40
#define PLOG_TOK_DATA_TYPE 50
#define PLOG_TOK_TAG 60
#define PLOG_TOK_STAT_UUID 80
#define PLOG_TOK_START_TIME 90
#define PLOG_TOK_END_TIME 100
#define PLOG_TOK_FILE_TYPE 110
#define PLOG_TOK_EX_ID 200
#define PLOG_TOK_EX_CODE_A 201
#define PLOG_TOK_EX_CODE_B 202
#define PLOG_TOK_EX_SEVERITY 203
#define PLOG_TOK_EX_CODE_C 204
#define PLOG_TOK_EX_CODE_D 205
#define PLOG_TOK_EX_WORD 206
#define PLOG_TOK_EX_BYTE 207
#define PLOG_TOK_EX_PORTS 208
#define PLOG_TOK_EX_INSTS 209
#define PLOG_TOK_EX_TEXT 210
#define PLOG_TOK_DEST_PLOG 211
#define PLOG_TOK_DEST_SUP 212
#define PLOG_TOK_DEST_FWD 213

/* Where the shell's parameter block keeps its token address array */
#define PLOG_PARAMS_TOKENS_OFF 856
#define PLOG_TOKEN_VALUE_OFF 16

/* ------------------------------------------------------------------------ */
/* Byte order                                                               */
/* ------------------------------------------------------------------------ */

/* Between host order and the big-endian order of a record's field; the same
   operation in both directions. */
static inline uint16_t plog_be16(uint16_t v)
{
    const uint8_t *b = (const uint8_t *)&v;
    return (uint16_t)(((unsigned)b[0] << 8) | b[1]);
}

static inline uint32_t plog_be32(uint32_t v)
{
    const uint8_t *b = (const uint8_t *)&v;
    return ((uint32_t)b[0] << 24) | ((uint32_t)b[1] << 16) | ((uint32_t)b[2] << 8) | b[3];
}

/* Bitmaps are runs of 64-bit big-endian words: element n is the bit of value
   1 << (n % 64) in word n / 64. The words need not be aligned. */
static inline void plog_bitmap_set(uint8_t *bitmap, unsigned n)
{
    bitmap[(n / 64u) * 8u + 7u - (n % 64u) / 8u] |= (uint8_t)(1u << (n % 8u));
}

static inline int plog_bitmap_test(const uint8_t *bitmap, unsigned n)
{
    return (bitmap[(n / 64u) * 8u + 7u - (n % 64u) / 8u] >> (n % 8u)) & 1u;
}

/* ------------------------------------------------------------------------ */
/* File-type registry                                                        */
/* ------------------------------------------------------------------------ */

typedef struct plog_file_info {
    uint16_t uuid;         /* component whose entries the row describes */
    uint16_t file_type;    /* 1..128 */
    const char *file_name; /* base name of the log file in the store */
    uint32_t max_size;     /* largest valid file size in bytes */
    const char *lib_name;  /* display plug-in base name ("lib%s.so"), or NULL */
    const char *func_name; /* display function, or the text "NULL" */
} plog_file_info_t;

/* ------------------------------------------------------------------------ */
/* File layouts (all fields big-endian)                                      */
/* ------------------------------------------------------------------------ */

/* Ring layout: global header at offset 0. */
typedef struct plog_gheader {
    uint32_t magic; /* PLOG_MAGIC */
    uint32_t reserved;
    uint32_t wrap_off;   /* positions at or past it continue at offset 20 */
    uint32_t oldest_off; /* header of the oldest entry */
    uint32_t write_off;  /* where the next entry goes */
} plog_gheader_t;

/* Ring layout: entry header, followed by `length` payload bytes. */
typedef struct plog_entry_header {
    uint16_t uuid;
    uint16_t data_type;
    uint16_t length; /* payload bytes, header not counted */
    uint16_t reserved;
    uint8_t tag;
    uint8_t reserved2[3];
    uint32_t sec;
    uint32_t usec;
} plog_entry_header_t;

/* Hardware log layout (transceiver log): global header at offset 0. */
typedef struct plog_hwlog_gheader {
    uint16_t reserved;
    uint16_t inst_count; /* instance blocks */
    uint16_t rec_count;  /* record slots per block */
    uint16_t rec_size;   /* bytes per record slot */
    uint8_t reserved2[34];
} plog_hwlog_gheader_t;

/* Hardware log layout: header of one instance block; offsets count from the
   start of the block. */
typedef struct plog_inst_header {
    uint8_t reserved[18];
    int16_t first_rec; /* oldest record, -1 when the block is empty */
    int16_t last_rec;  /* newest record */
    uint16_t rec_wrap; /* end of the record slots */
    uint8_t reserved2[36];
} plog_inst_header_t;

/* Kernel log entry header: like plog_entry_header_t with a 32-bit length;
   entries may continue across the ring end. */
typedef struct klog_entry_header {
    uint16_t reserved;
    uint16_t data_type;
    uint32_t length;
    uint32_t reserved2;
    uint32_t sec;
    uint32_t usec;
} klog_entry_header_t;

PLOG_STATIC_ASSERT(sizeof(plog_gheader_t) == 20, "ring global header is 20 bytes");
PLOG_STATIC_ASSERT(sizeof(plog_entry_header_t) == 20, "entry header is 20 bytes");
PLOG_STATIC_ASSERT(offsetof(plog_entry_header_t, tag) == 8, "tag at 8");
PLOG_STATIC_ASSERT(offsetof(plog_entry_header_t, sec) == 12, "sec at 12");
PLOG_STATIC_ASSERT(sizeof(plog_hwlog_gheader_t) == 42, "hardware log header is 42 bytes");
PLOG_STATIC_ASSERT(offsetof(plog_hwlog_gheader_t, rec_size) == 6, "rec_size at 6");
PLOG_STATIC_ASSERT(sizeof(plog_inst_header_t) == 60, "instance header is 60 bytes");
PLOG_STATIC_ASSERT(offsetof(plog_inst_header_t, first_rec) == 18, "first_rec at 18");
PLOG_STATIC_ASSERT(offsetof(plog_inst_header_t, rec_wrap) == 22, "rec_wrap at 22");
PLOG_STATIC_ASSERT(sizeof(klog_entry_header_t) == 20, "kernel log entry header is 20 bytes");
PLOG_STATIC_ASSERT(offsetof(klog_entry_header_t, sec) == 12, "klog sec at 12");
PLOG_STATIC_ASSERT(offsetof(klog_entry_header_t, length) == 4, "klog length at 4");

/* Payload of a system service entry (data type PLOG_DT_SYS_SRVC), as the
   library's own display reads it: 110 bytes, the numbers big-endian and held
   as bytes, since the record does not keep their natural alignment. */
typedef struct plog_sys_srvc_rec {
    char component[32]; /* NUL-padded; need not end in a NUL when full */
    uint8_t cmd[4];     /* signed */
    uint8_t flags[4];
    uint8_t error_code[4]; /* signed */
    uint8_t data_len[2];   /* bytes of data shown, 1..64 */
    uint8_t data[64];
} plog_sys_srvc_rec_t;

PLOG_STATIC_ASSERT(sizeof(plog_sys_srvc_rec_t) == 110, "system service record is 110 bytes");
PLOG_STATIC_ASSERT(offsetof(plog_sys_srvc_rec_t, data_len) == 44, "data_len at 44");

/* Card records: the payloads of the boot history (file type 87) and first
   power-on (86) files, 156 bytes each; the library reads the down time
   stamp of a boot record and the whole first power-on record, the brik_cli
   plug-in the rest. */
#define PLOG_CARD_PAYLOAD_SIZE 156
#define PLOG_CARD_SW_VERSION_LEN 32

typedef struct plog_card_boot_rec {
    uint8_t card_type; /* chassis type identifier (plog_get_chassis_id_string) */
    uint8_t slot;      /* counted from 0 */
    uint8_t spare[2];
    uint32_t up_stamp; /* boot time, seconds since the epoch */
    uint32_t spare2;
    uint32_t down_stamp; /* shutdown time; 0 in a boot record */
    char sw_version[PLOG_CARD_SW_VERSION_LEN];
    uint8_t spare3[108];
} plog_card_boot_rec_t;

typedef struct plog_card_power_on_rec {
    uint8_t card_type;
    uint8_t slot; /* counted from 0 */
    uint8_t spare[2];
    uint32_t boot_stamp; /* seconds since the epoch */
    uint8_t spare2[148];
} plog_card_power_on_rec_t;

PLOG_STATIC_ASSERT(sizeof(plog_card_boot_rec_t) == PLOG_CARD_PAYLOAD_SIZE,
                   "boot record is 156 bytes");
PLOG_STATIC_ASSERT(offsetof(plog_card_boot_rec_t, up_stamp) == 4, "up_stamp at 4");
PLOG_STATIC_ASSERT(offsetof(plog_card_boot_rec_t, down_stamp) == 12, "down_stamp at 12");
PLOG_STATIC_ASSERT(offsetof(plog_card_boot_rec_t, sw_version) == 16, "sw_version at 16");
PLOG_STATIC_ASSERT(sizeof(plog_card_power_on_rec_t) == PLOG_CARD_PAYLOAD_SIZE,
                   "first power-on record is 156 bytes");
PLOG_STATIC_ASSERT(offsetof(plog_card_power_on_rec_t, boot_stamp) == 4, "boot_stamp at 4");

/* ------------------------------------------------------------------------ */
/* Records of the display half (host order, native alignment)                */
/* ------------------------------------------------------------------------ */

/* The caller's card-information block. */
typedef struct plog_card_info {
    int32_t instance;    /* word 0: instance, < 0 all; -1 also shows FCIP MAC rows */
    int32_t word1;       /* word 1: not read by the library */
    int32_t word2;       /* word 2: not read by the library */
    int32_t inst_select; /* word 3: 0 all instances, else one (first expansion value) */
    int32_t exp_value;   /* word 4: second expansion value */
    int32_t expand;      /* word 5: 1 asks for an expansion */
    int32_t module;      /* word 6: module number in banners */
    int32_t is_sup;      /* word 7: 1 on a supervisor card */
} plog_card_info_t;

PLOG_STATIC_ASSERT(sizeof(plog_card_info_t) == 32, "card block is eight words");

/* One opened, mapped, validated and indexed log file. */
typedef struct plog_file_ctx {
    int log_fd; /* 0: no descriptor */
    char path[PLOG_PATH_MAX];
    uint32_t size;          /* file and mapping length */
    const uint8_t *base;    /* read-only mapping, NULL when not mapped */
    const uint8_t *cursor;  /* where the backward walk continues */
    const uint8_t *current; /* entry found last */
    uint16_t next_type;     /* next larger data type met, 0 for none */
    uint32_t newest_off;    /* newest entry's header */
    uint16_t *lengths;      /* payload length of every entry, oldest first */
    uint32_t count;         /* entries (or capacity of lengths) */
    int32_t index_pos;      /* index into lengths for the backward walk */
    uint8_t scan_mode;      /* 0 idle, 1 find newest, 2 record lengths */
    uint32_t corrupt;       /* 1: ring global header failed magic or seal */
} plog_file_ctx_t;

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
PLOG_STATIC_ASSERT(sizeof(plog_file_ctx_t) == 200, "context is 200 bytes on a 64-bit host");
#endif

/* Display call form of plug-ins: arg4 the walker's card_info address, arg5 the
   entry number from 1, arg6 the payload length; time_pair is { sec, usec } in
   host byte order. A result of -1 means the display failed. */
typedef int32_t (*plog_disp_func_t)(uint16_t data_type, const uint32_t *time_pair,
                                    const void *payload, uintptr_t arg4, uint32_t arg5,
                                    uint16_t arg6);

/* Call forms of the card and hardware log displays (results ignored). */
typedef int (*plog_card_disp_func_t)(int row, const void *cur, const void *succ, const void *next);
typedef int (*plog_xcvr_disp_func_t)(uint32_t rec_no, uint32_t sec, const void *data);
typedef int (*plog_mem_disp_func_t)(uint32_t rec_no, const void *payload);

/* ------------------------------------------------------------------------ */
/* Records of the reporting half                                             */
/* ------------------------------------------------------------------------ */

/* Header of an error message to the persistent log daemon (big-endian). */
typedef struct plog_msg_hdr {
    uint16_t uuid;
    uint16_t data_type;
    uint16_t length; /* entry bytes after the header */
    uint8_t tag;
    uint8_t reserved;
    uint32_t sec;
    uint32_t usec;
    uint16_t file_type;
    uint8_t reserved2;
    uint8_t reserved3;
    uint32_t reserved4;
} plog_msg_hdr_t;

PLOG_STATIC_ASSERT(sizeof(plog_msg_hdr_t) == 24, "message header is 24 bytes");
PLOG_STATIC_ASSERT(offsetof(plog_msg_hdr_t, file_type) == 16, "file_type at 16");

/* Exception record (big-endian). */
typedef struct plog_exception {
    uint32_t ex_id;
    uint16_t code_a; /* low 10 bits: exception code bits 29..20 */
    uint16_t code_b; /* low 6 bits: bits 17..12; high byte to the supervisor */
    uint8_t severity;
    uint8_t code_c; /* low 4 bits: bits 11..8 */
    uint8_t code_d; /* bits 7..0 */
    uint8_t reserved;
    uint32_t ex_word;
    uint8_t ex_byte;
    uint8_t port_bitmap[64]; /* ports 1..512, port p is element p-1 */
    char text[128];          /* NUL-terminated, at most 127 characters */
    uint8_t reserved2[3];
    uint32_t dest_flags; /* PLOG_EXC_DEST_* */
    uint32_t sec;        /* sec and usec both 0: stamped at report time */
    uint32_t usec;
    uint8_t inst_bitmap[8]; /* instances 1..64, instance i is element i-1 */
} plog_exception_t;

PLOG_STATIC_ASSERT(sizeof(plog_exception_t) == 232, "exception record is 232 bytes");
PLOG_STATIC_ASSERT(offsetof(plog_exception_t, port_bitmap) == 17, "port_bitmap at 17");
PLOG_STATIC_ASSERT(offsetof(plog_exception_t, text) == 81, "text at 81");
PLOG_STATIC_ASSERT(offsetof(plog_exception_t, dest_flags) == 212, "dest_flags at 212");
PLOG_STATIC_ASSERT(offsetof(plog_exception_t, inst_bitmap) == 224, "inst_bitmap at 224");

/* Recover record (big-endian). */
typedef struct plog_exception_recover {
    uint8_t port_bitmap[64];
    uint32_t dest_flags;
} plog_exception_recover_t;

PLOG_STATIC_ASSERT(sizeof(plog_exception_recover_t) == 68, "recover record is 68 bytes");

/* Exception code of a record: 0xC0000000 | a<<20 | b<<12 | c<<8 | d. */
static inline uint32_t plog_exception_code(const plog_exception_t *rec)
{
    return 0xC0000000u | ((uint32_t)(plog_be16(rec->code_a) & 0x3FFu) << 20) |
           ((uint32_t)(plog_be16(rec->code_b) & 0x3Fu) << 12) |
           ((uint32_t)(rec->code_c & 0xFu) << 8) | rec->code_d;
}

/* Board failure request (host order). Sets are arrays of 64-bit words in host
   order: element n is bit n % 64 of word n / 64. */
typedef struct plog_brik_err {
    uint16_t uuid;
    uint16_t file_type;
    uint8_t tag;
    int32_t kind;          /* 0 hardware "[HW]", 1 software "[SW]", else "[?]" */
    const uint64_t *ports; /* 512 elements, element n is port n + 1; or NULL */
    const uint64_t *insts; /* 256 elements, element n is instance n; or NULL */
    const char *msg;
} plog_brik_err_t;

/* ------------------------------------------------------------------------ */
/* Exported variables                                                        */
/* ------------------------------------------------------------------------ */

/* Read and written by the show calls, which run one at a time per process;
   nothing in the reporting half touches them. */
PLOG_API extern uint32_t plog_entry_count; /* entries a limited show may still print */
PLOG_API extern int32_t is_hdr_disp;       /* FCIP MAC heading printed */
PLOG_API extern const char *const disp_ips_line;
PLOG_API extern const char *const disp_ips_err_stat_title;
PLOG_API extern const char *const disp_ips_err_stat_data;
PLOG_API extern uint32_t rtq_q;

/* ------------------------------------------------------------------------ */
/* Show entry points and banners                                             */
/* ------------------------------------------------------------------------ */

/* This section and the next: one call at a time per process (a display
   plug-in called from a show may call back into them); any number of
   reporting calls may run alongside. */
PLOG_API int plog_show_entries(const char *start_time, const char *end_time, uint16_t file_type,
                               const plog_card_info_t *card_info, int fd) PLOG_NOEXCEPT;
PLOG_API int plog_show_entries_uuid(const char *start_time, const char *end_time,
                                    uint16_t file_type, uint16_t uuid,
                                    const plog_card_info_t *card_info, int fd) PLOG_NOEXCEPT;
PLOG_API int plog_show_entries_uuid_tarn(const char *start_time, const char *end_time,
                                         uint16_t file_type, uint16_t data_type, uint16_t uuid,
                                         const plog_card_info_t *card_info, int fd) PLOG_NOEXCEPT;
PLOG_API int plog_print_info(const void *params) PLOG_NOEXCEPT;
PLOG_API int plog_sup_mod_info(const char *file_name, int module, uint16_t file_type) PLOG_NOEXCEPT;
PLOG_API int plog_lc_mod_info(int module, uint16_t file_type) PLOG_NOEXCEPT;

/* File-type driver */
PLOG_API int plog_show_file_type(const char *start_time, const char *end_time,
                                 const uint16_t *file_type, const plog_card_info_t *card_info,
                                 int fd, const uint16_t *uuid, const uint16_t *data_type,
                                 const uint8_t *tag, const uint32_t *entry_limit) PLOG_NOEXCEPT;

PLOG_API int plog_print_file_type_list(void) PLOG_NOEXCEPT;

/* Kernel log reader */
PLOG_API int klog_show_file_type(const char *start, const char *end,
                                 uint32_t file_type) PLOG_NOEXCEPT;

/* Card and hardware log displays */
PLOG_API int plog_card_history_show_file_type(plog_file_ctx_t *ctx, uint16_t file_type,
                                              const plog_card_info_t *card) PLOG_NOEXCEPT;
PLOG_API int plog_hwlog_show_file_type(plog_file_ctx_t *ctx, uint16_t file_type, int32_t start,
                                       int32_t end, int mode,
                                       const plog_card_info_t *card) PLOG_NOEXCEPT;
PLOG_API int plog_hwlog_show_file_type_all(plog_file_ctx_t *ctx, uint16_t file_type, int32_t start,
                                           int32_t end, int mode) PLOG_NOEXCEPT;
PLOG_API int plog_hwlog_do_expansion(uint16_t file_type,
                                     const plog_card_info_t *card) PLOG_NOEXCEPT;
PLOG_API int plog_memory_show_file_type(plog_file_ctx_t *ctx, uint16_t file_type,
                                        const plog_card_info_t *card) PLOG_NOEXCEPT;

/* ------------------------------------------------------------------------ */
/* For display plug-ins and printers                                         */
/* ------------------------------------------------------------------------ */

PLOG_API int plog_show_data_type(uint32_t t_start, uint32_t t_end, int32_t mode,
                                 const uint16_t *file_type, const plog_card_info_t *card_info,
                                 int32_t fd, const uint16_t *uuid, uint16_t *data_type,
                                 const uint8_t *tag, const uint32_t *entry_limit,
                                 plog_file_ctx_t *ctx) PLOG_NOEXCEPT;

PLOG_API int plog_open_lib(const char *lib_name, const char *func_name,
                           plog_disp_func_t *func_holder, void **handle_holder) PLOG_NOEXCEPT;
PLOG_API int plog_call_disp_func_revised(plog_disp_func_t func, void *handle,
                                         const uint16_t *data_type_ref, const uint32_t *time_pair,
                                         const void *payload, int32_t *result_ref, uintptr_t arg4,
                                         uint32_t arg5, uint16_t arg6) PLOG_NOEXCEPT;
PLOG_API int plog_call_disp_func(const char *lib_name, const char *func_name,
                                 const uint16_t *data_type_ref, const uint32_t *time_pair,
                                 const void *payload, int32_t *result_ref, uintptr_t arg4,
                                 uint32_t arg5, uint16_t arg6) PLOG_NOEXCEPT;
PLOG_API int plog_close_lib(void *handle) PLOG_NOEXCEPT;

PLOG_API int plog_print(uint32_t data_type, const uint32_t *time_pair, const char *text,
                        int32_t ignored) PLOG_NOEXCEPT;
PLOG_API int32_t plog_sys_srvc_print(uint16_t data_type, const uint32_t *time_pair,
                                     const void *payload, uintptr_t ignored, uint32_t entry_number,
                                     uint16_t unused) PLOG_NOEXCEPT;
PLOG_API int plog_disp_opaque_data(uint32_t data_type, const uint32_t *time_pair, const void *data,
                                   uint32_t ignored, uint32_t length) PLOG_NOEXCEPT;

PLOG_API int plog_print_card_first_data(int ignored, const void *record) PLOG_NOEXCEPT;
PLOG_API const char *plog_get_chassis_id_string(uint32_t id) PLOG_NOEXCEPT;
PLOG_API int check_if_first_downtime(const void *record) PLOG_NOEXCEPT;
PLOG_API int print_transceiver_header(void) PLOG_NOEXCEPT;

/* ------------------------------------------------------------------------ */
/* Reporting calls and shell handlers                                        */
/* ------------------------------------------------------------------------ */

/* Any number at once, from any threads, alongside one show: a handle each or
   one shared handle. Every message leaves as one datagram, whole; on a shared
   handle the error number printed after a failed send may be another
   thread's. plog_get_stat waits for its answer on the handle it is given. */
PLOG_API int libplog_report_exception(int handle, plog_exception_t *rec) PLOG_NOEXCEPT;
PLOG_API int libplog_report_exception_recover(int handle,
                                              const plog_exception_recover_t *rec) PLOG_NOEXCEPT;
PLOG_API int libplog_brik_err_log(int handle, const plog_brik_err_t *req) PLOG_NOEXCEPT;
PLOG_API int brik_platform_log(int handle, const char *fmt, ...) PLOG_NOEXCEPT PLOG_PRINTF(2, 3);

PLOG_API int plog_cli_report_exception(const void *params) PLOG_NOEXCEPT;
PLOG_API int plog_cli_report_exception_recover(const void *params) PLOG_NOEXCEPT;
PLOG_API int plog_get_stat(const void *params) PLOG_NOEXCEPT;

/* ------------------------------------------------------------------------ */
/* Store directory                                                           */
/* ------------------------------------------------------------------------ */

/* NULL restores "/mnt/plog/"; 0, or -1 (setting unchanged) when dir, its
   separator and the longest registry file name exceed the 128 characters of
   the path field. Safe at any time from any thread: a file opened meanwhile
   is looked for in the old directory or in the new one. */
PLOG_API int plog_store_dir_set(const char *dir) PLOG_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* PLOG_ERR_MSG_H */
