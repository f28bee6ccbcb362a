/*
 * The built-in file-type registry: for each (component, file type) pair, the
 * file that holds its entries, the file's largest valid size, and the display
 * plug-in (library base name and function) that prints them.
 *
 * Invariants the lookups rely on: all rows of one file type name the same
 * file (5 and 88 both name "plog.log"); no (uuid, file type) pair repeats;
 * row 0 is answered for file type 5 without a search and names this library.
 */
#include <cstring>
#include <strings.h>

#include "store/plog_store.h"

namespace
{

// A text, not a null pointer: a row without a display function still has a non-null func_name, so
// a pointer check alone would take it for a real function. plog_row_has_plugin() compares the text
// as well.
constexpr const char *kNone = "NULL";

/* Display plug-ins of the components (libraries under plugins/). */
constexpr const char *kExclog = "exclog";       /* exception and register logs */
// Rows sharing a file need not share a plug-in: for err_stats.log, components 1130 and 2586 use
// two different functions of this library, while component 74 has none.
constexpr const char *kCompstats = "compstats"; /* error, interrupt and counter statistics */
constexpr const char *kSysmon = "sysmon";       /* cpu, memory and temperature monitors */
// Component 91 uses this library for file type 5 but kExclog for type 11, so a component number
// alone does not settle the library.
constexpr const char *kSvclog = "svclog";       /* service entries in the misc log */
// File type 11 is split between this library (components 716, 717, 718 and 746) and kExclog (80
// and 91), so the file type alone does not settle it either.
constexpr const char *kAsiclog = "asiclog";     /* ASIC register logs and request time-outs */
// Serves components 298 and 510. The five files of component 298 each name their own function,
// while both files of 510 share brik_cli_print with brik.log.
constexpr const char *kBrik = "brik_cli";

} // namespace

// Each row reads: component, file type, file name, size limit in bytes, library, function. A ring
// file larger than its limit is refused when opened; 0x80000 is 524288 bytes and 0x1000 is 4096.
// The transceiver log is opened without this limit. The rows are not sorted, so both lookups
// search linearly, and the order of rows sharing a file type matters to plog_get_filename(). A new
// row needs PLOG_REGISTRY_ROWS raised with it: too many rows do not compile, and too few leave
// zeroed rows at the end that a search for file type 0 would match.
const plog_file_info_t plog_file_info_table[PLOG_REGISTRY_ROWS] = {
    /*   0 */ {249, 5, "plog.log", 0x80000, "plog_err_msg", "plog_sys_srvc_print"},
    /*   1 */ {1130, 4, "err_stats.log", 0x80000, kCompstats, "compstats_err_disp"},
    /*   2 */ {2586, 4, "err_stats.log", 0x80000, kCompstats, "compstats_fc_err_disp"},
    /*   3 */ {2586, 96, "slowport.log", 0x80000, nullptr, kNone},
    /*   4 */ {2586, 97, "txwait.log", 0x80000, nullptr, kNone},
    /*   5 */ {1130, 96, "slowport.log", 0x80000, nullptr, kNone},
    /*   6 */ {1130, 97, "txwait.log", 0x80000, nullptr, kNone},
    /*   7 */ {437, 34, "ctr_stats.log", 0x80000, kCompstats, "compstats_ctr_disp"},
    /*   8 */ {1130, 8, "int_cnts.log", 0x80000, kCompstats, "compstats_err_disp"},
    /*   9 */ {2586, 8, "int_cnts.log", 0x80000, kCompstats, "compstats_fc_err_disp"},
    /*  10 */ {250, 9, "cpu_mon.log", 0x20000, kSysmon, "sysmon_cpu_disp"},
    /*  11 */ {252, 10, "mem_mon.log", 0x10000, kSysmon, "sysmon_mem_disp"},
    /*  12 */ {258, 5, "plog.log", 0x80000, nullptr, kNone},
    /*  13 */ {73, 5, "plog.log", 0x80000, kSvclog, "svclog_misc_disp"},
    /*  14 */ {91, 5, "plog.log", 0x80000, kSvclog, "svclog_reg_disp"},
    /*  15 */ {259, 5, "plog.log", 0x80000, nullptr, kNone},
    /*  16 */ {80, 1, "exception.log", 0x10000, kExclog, "exclog_disp"},
    /*  17 */ {80, 11, "reglog.log", 0x80000, kExclog, "exclog_reg_disp"},
    /*  18 */ {298, 3, "brik.log", 0x20000, kBrik, "brik_cli_print"},
    /*  19 */ {91, 11, "reglog.log", 0x80000, kExclog, "exclog_reg_disp"},
    /*  20 */ {253, 5, "plog.log", 0x80000, nullptr, kNone},
    /*  21 */ {101, 6, "temperature_history.log", 0x20000, kSysmon, "sysmon_temp_disp"},
    /*  22 */ {101, 7, "temperature_err.log", 0x2000, kSysmon, "sysmon_temp_disp"},
    /*  23 */ {309, 5, "plog.log", 0x80000, nullptr, kNone},
    /*  24 */ {315, 12, "cardcl.log", 0x10000, nullptr, kNone},
    /*  25 */ {364, 13, "asic_core.log", 0x10000, nullptr, kNone},
    /*  26 */ {730, 49, "asic_port.log", 0x10000, nullptr, kNone},
    /*  27 */ {492, 14, "asic_buf.log", 0x10000, nullptr, kNone},
    /*  28 */ {493, 15, "asic_dma.log", 0x10000, nullptr, kNone},
    /*  29 */ {494, 16, "asic_intr.log", 0x10000, nullptr, kNone},
    /*  30 */ {495, 17, "svc_mgr.log", 0x10000, nullptr, kNone},
    /*  31 */ {718, 47, "fabric_asic.log", 0x10000, nullptr, kNone},
    /*  32 */ {2592, 59, "req_timeout.log", 0x80000, kAsiclog, "asiclog_timeout_disp"},
    /*  33 */ {716, 60, "fwd_asic.log", 0x10000, nullptr, kNone},
    /*  34 */ {717, 48, "queue_asic.log", 0x10000, nullptr, kNone},
    /*  35 */ {717, 11, "reglog.log", 0x80000, kAsiclog, "asiclog_reg_disp"},
    /*  36 */ {718, 11, "reglog.log", 0x80000, kAsiclog, "asiclog_reg_disp"},
    /*  37 */ {716, 11, "reglog.log", 0x80000, kAsiclog, "asiclog_reg_disp"},
    /*  38 */ {746, 11, "reglog.log", 0x80000, kAsiclog, "asiclog_reg_disp"},
    /*  39 */ {387, 18, "asic_link.log", 0x10000, nullptr, kNone},
    /*  40 */ {388, 19, "asic_serdes.log", 0x10000, nullptr, kNone},
    /*  41 */ {254, 24, "xbar.log", 0x10000, nullptr, kNone},
    /*  42 */ {322, 20, "phy.log", 0x10000, nullptr, kNone},
    /*  43 */ {551, 25, "platform.log", 0x80000, nullptr, kNone},
    /*  44 */ {510, 21, "kernel.log", 0x80000, kBrik, "brik_cli_print"},
    /*  45 */ {510, 22, "kernel_big.log", 0x80000, kBrik, "brik_cli_print"},
    /*  46 */ {436, 26, "port_mgr.log", 0x10000, nullptr, kNone},
    /*  47 */ {241, 27, "lc_mgr.log", 0x80000, nullptr, kNone},
    /*  48 */ {1, 28, "sysmgr_lc.log", 0x80000, nullptr, kNone},
    /*  49 */ {483, 29, "diag.log", 0x10000, nullptr, kNone},
    /*  50 */ {503, 29, "diag.log", 0x10000, nullptr, kNone},
    /*  51 */ {558, 29, "diag.log", 0x10000, nullptr, kNone},
    /*  52 */ {392, 32, "asic_ser.log", 0x10000, nullptr, kNone},
    /*  53 */ {382, 30, "asic_clk.log", 0x10000, nullptr, kNone},
    /*  54 */ {588, 33, "asic_ecc.log", 0x10000, nullptr, kNone},
    /*  55 */ {618, 38, "asic_phy.log", 0x10000, nullptr, kNone},
    /*  56 */ {619, 39, "asic_mac.log", 0x10000, nullptr, kNone},
    /*  57 */ {620, 40, "asic_acl_qos.log", 0x10000, nullptr, kNone},
    /*  58 */ {621, 41, "asic_misc.log", 0x10000, nullptr, kNone},
    /*  59 */ {595, 42, "asic_fwd.log", 0x10000, nullptr, kNone},
    /*  60 */ {630, 37, "asic_queue.log", 0x80000, nullptr, kNone},
    /*  61 */ {612, 36, "asic_lookup.log", 0x80000, nullptr, kNone},
    /*  62 */ {603, 37, "asic_queue.log", 0x80000, nullptr, kNone},
    /*  63 */ {603, 59, "req_timeout.log", 0x80000, kAsiclog, "asiclog_timeout_disp"},
    /*  64 */ {611, 35, "mac.log", 0x80000, nullptr, kNone},
    /*  65 */ {539, 50, "asic_stats.log", 0x80000, nullptr, kNone},
    /*  66 */ {777, 50, "asic_stats.log", 0x80000, nullptr, kNone},
    /*  67 */ {74, 4, "err_stats.log", 0x80000, nullptr, kNone},
    /*  68 */ {74, 5, "plog.log", 0x80000, nullptr, kNone},
    /*  69 */ {437, 55, "statsclient.log", 0x80000, nullptr, kNone},
    /*  70 */ {744, 51, "asic_pcie.log", 0x10000, nullptr, kNone},
    /*  71 */ {642, 44, "sfp_fpga.log", 0x10000, nullptr, kNone},
    /*  72 */ {774, 62, "fabric_link.log", 0x10000, nullptr, kNone},
    /*  73 */ {758, 35, "mac.log", 0x10000, nullptr, kNone},
    /*  74 */ {812, 69, "fabric_arb.log", 0x10000, nullptr, kNone},
    /*  75 */ {1049, 61, "crdcfg.log", 0x10000, nullptr, kNone},
    /*  76 */ {313, 61, "crdcfg.log", 0x10000, nullptr, kNone},
    /*  77 */ {645, 24, "xbar.log", 0x10000, nullptr, kNone},
    /*  78 */ {1261, 24, "xbar.log", 0x10000, nullptr, kNone},
    /*  79 */ {776, 35, "mac.log", 0x10000, nullptr, kNone},
    /*  80 */ {781, 56, "fwd_ingress.log", 0x10000, nullptr, kNone},
    /*  81 */ {1010, 58, "asic_l3.log", 0x10000, nullptr, kNone},
    /*  82 */ {1131, 76, "fwd_egress.log", 0x10000, nullptr, kNone},
    /*  83 */ {1129, 74, "asic_common.log", 0x10000, nullptr, kNone},
    /*  84 */ {1133, 59, "req_timeout.log", 0x80000, kAsiclog, "asiclog_timeout_disp"},
    /*  85 */ {1055, 63, "fc_mac.log", 0x10000, nullptr, kNone},
    /*  86 */ {1056, 35, "mac.log", 0x10000, nullptr, kNone},
    /*  87 */ {1057, 64, "fwd.log", 0x10000, nullptr, kNone},
    /*  88 */ {1062, 37, "asic_queue.log", 0x10000, nullptr, kNone},
    /*  89 */ {1058, 83, "xbar_intf.log", 0x10000, nullptr, kNone},
    /*  90 */ {1094, 65, "l3.log", 0x10000, nullptr, kNone},
    /*  91 */ {1181, 82, "lc_agent.log", 0x80000, nullptr, kNone},
    /*  92 */ {129, 88, "plog.log", 0x80000, nullptr, kNone},
    /*  93 */ {298, 86, "card_first_power_on.log", 0x1000, kBrik, "brik_cli_print_power_on"},
    /*  94 */ {298, 87, "card_boot_history.log", 0x40000, kBrik, "brik_cli_print_card_history"},
    /*  95 */ {298, 85, "transceiver.log", 0x80000, kBrik, "brik_cli_transceiver_log"},
    /*  96 */ {298, 89, "memory.log", 0x80000, kBrik, "brik_cli_memory_log"},
    /*  97 */ {1264, 64, "fwd.log", 0x10000, nullptr, kNone},
    /*  98 */ {1274, 65, "l3.log", 0x10000, nullptr, kNone},
    /*  99 */ {1267, 35, "mac.log", 0x10000, nullptr, kNone},
    /* 100 */ {1268, 127, "rewrite.log", 0x10000, nullptr, kNone},
    /* 101 */ {1269, 37, "asic_queue.log", 0x10000, nullptr, kNone},
    /* 102 */ {1253, 94, "fw_app_boot.log", 0x80000, nullptr, kNone},
    /* 103 */ {1253, 95, "fw_app_error.log", 0x80000, nullptr, kNone},
    /* 104 */ {1253, 93, "fw_app_upgrade.log", 0x80000, nullptr, kNone},
};

// Answers with the first row of the file type, whichever component that row belongs to. The file
// name holds for the whole type, but the size limit and plug-in are that row's own. Type 35, for
// example, gives row 64 with 0x80000, although rows 73, 79, 86 and 99 say 0x10000; moving one of
// those ahead of row 64 would lower the limit that opening mac.log applies.
const plog_file_info_t *plog_get_filename(uint32_t file_type) noexcept
{
    if (file_type == PLOG_FT_MISC)
        return &plog_file_info_table[0];
    // Row 0 was dealt with above, so the search starts at 1. Without that shortcut, type 5 would
    // stop at row 12, which has no plug-in.
    for (size_t i = 1; i < PLOG_REGISTRY_ROWS; ++i)
        if (plog_file_info_table[i].file_type == file_type)
            return &plog_file_info_table[i];
    // Not every number up to the highest type is registered: 2, 23 and 31 have no row, so callers
    // must check for null before using the result.
    return nullptr;
}

// Matches the component as well as the file type, since the plug-in depends on both: (1130, 4)
// finds compstats_err_disp and (2586, 4) finds compstats_fc_err_disp. No pair repeats, so the row
// order does not affect this result. A row found here may still have no plug-in, as with (258, 5),
// so the caller should ask plog_row_has_plugin() before loading anything.
const plog_file_info_t *plog_find_display_row(uint32_t uuid, uint32_t file_type) noexcept
{
    for (const auto &row : plog_file_info_table)
        if (row.uuid == uuid && row.file_type == file_type)
            return &row;
    return nullptr;
}

bool plog_row_has_plugin(const plog_file_info_t *row) noexcept
{
    // Accepts null, so a lookup's result can be passed in unchecked. The pointer tests must stay
    // ahead of strcasecmp(), which may not be given null. Row 12 already fails on its null
    // library; a row with a library but the function text "NULL", in upper or lower case, fails on
    // the last test.
    return row != nullptr && row->lib_name != nullptr && row->func_name != nullptr &&
           strcasecmp(row->func_name, "NULL") != 0;
}
