/*
 * The memory information display: one row per memory module, printed by the
 * plug-in's display function from the oldest record to the newest.
 *
 * The file has the ring global header, then records of a fixed 56 bytes (an
 * entry header and a 36-byte payload) one after the other from oldest_off.
 * wrap_off is not applied; the newest record is the one whose successor
 * position equals write_off. A record is handed to the display only when all
 * of its 56 bytes lie inside the file, so a write_off that is never met (a
 * wrapped ring, a damaged header) ends the walk at the end of the file.
 * An empty ring (oldest_off equal to write_off) shows the heading only.
 */
#include <cstdio>

#include "base/plog_bytes.h"
#include "base/plog_seal.h"
#include "cardlogs/plog_cardlogs.h"
#include "platform/plog_debug.h"
#include "store/plog_layout.h"
#include "store/plog_store.h"

namespace
{

using plog::cardlogs::kMemRecordSize;

constexpr const char *kFunc = "plog_memory_show_file_type";
constexpr const char *kRule44 = "--------------------------------------------";

struct MemFile {
    const uint8_t *base;
    uint32_t size;

    /* The record at p, when all of its bytes lie inside the file. */
    const uint8_t *record(uint64_t p) const noexcept
    {
        return plog::range_at(base, size, p, kMemRecordSize);
    }
};

void report_eheader(int check) noexcept
{
    plog::debug_report("ERROR: %d %s:Eheader verify failed \n", check, kFunc);
}

void print_heading() noexcept
{
    puts("Memory information ");
    puts(kRule44);
    printf("S.%2sVendor %6sSerial%12sMemory\n", "", "", "");
    printf("No%2sName %8sNumber%12sSize(GB)\n", "", "", "");
    puts(kRule44);
}

/* Hands every record from `first` on to the display, numbered from 1. The
   positions only grow and must stay inside the file, so the walk ends. */
void walk(const MemFile &f, uint64_t first, uint64_t write_off, plog_mem_disp_func_t display)
{
    uint64_t p = first;
    for (uint32_t n = 1;; ++n) {
        display(n, f.record(p) + plog::kEntryHeaderSize);
        const uint64_t next = p + kMemRecordSize;
        if (next == write_off)
            return;
        const uint8_t *rec = f.record(next);
        if (rec == nullptr) {
            plog::debug_report("ERROR: %s:write offset 0x%x not met before the end of the file "
                               "(%u bytes) \n",
                               kFunc, static_cast<unsigned>(write_off), f.size);
            return;
        }
        if (!plog_seal_ok(rec, plog::kEntryHeaderWords))
            report_eheader(997);
        p = next;
    }
}

} // namespace

extern "C" PLOG_API int plog_memory_show_file_type(plog_file_ctx_t *ctx, uint16_t file_type,
                                                   const plog_card_info_t *card) noexcept
{
    (void)card; /* the driver's time window and card block do not reach this display */
    plog::cardlogs::DisplayLib lib;
    if (!plog::cardlogs::load_display(lib, file_type, "malloc() failed for lib_handle."))
        return -1;
    if (ctx == nullptr || ctx->base == nullptr || ctx->size < plog::kGheaderSize ||
        !plog::ring_header_sound(ctx->base)) {
        plog::debug_report("ERROR: %s:Gheader verify failed \n", kFunc);
        return -1;
    }
    const MemFile f{ctx->base, ctx->size};
    const plog::RingHeader g = plog::load_ring_header(ctx->base);
    const bool empty = g.oldest_off == g.write_off;
    if (!empty) {
        const uint8_t *first = f.record(g.oldest_off);
        if (first == nullptr) {
            /* Nothing of the ring lies where its header says it begins. */
            plog::debug_report("ERROR: %s: start 0x%x beyond the end of the file (%u bytes) \n",
                               kFunc, static_cast<unsigned>(g.oldest_off), f.size);
            return -1;
        }
        if (!plog_seal_ok(first, plog::kEntryHeaderWords))
            report_eheader(973);
    }
    print_heading();
    if (!empty)
        walk(f, g.oldest_off, g.write_off, lib.function<plog_mem_disp_func_t>());
    return 0;
}
