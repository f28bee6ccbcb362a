/*
 * The card boot history and first power-on displays, and the helpers the
 * plug-in's display functions use (first power-on lines, chassis names, the
 * down-time test).
 *
 * Both files have the ring global header (F = oldest_off, R = wrap_off,
 * W = write_off), then records at a fixed stride of 176 bytes: an entry
 * header and a 156-byte payload. A boot history row is built from a pair of
 * records, the current one and its successor; the display also receives the
 * first record of the next pair.
 *
 * Bounds: positions are compared with R, and R may lie beyond the end of a
 * file that has not yet grown to its capacity, so every record the walk
 * touches is also checked against the file size:
 *  1. A record counts as valid only when all of its 176 bytes lie inside the
 *     file and its entry header passes the seal; one beyond the end is not
 *     read.
 *  2. A record is handed to the display only when it lies inside the file;
 *     a walk that would hand one that does not stops there, told to the
 *     debug history.
 *  3. A file whose first record (at F) does not lie inside it is refused,
 *     unless the ring is empty (F equal to W): then nothing is handed.
 *  4. After the first row, positions only grow and stay below R, and
 *     every record handed lies inside the file, so the walk ends; a row
 *     count bound backs this up.
 */
#include <cstdio>
#include <cstring>

#include "base/plog_bytes.h"
#include "base/plog_seal.h"
#include "base/plog_time.h"
#include "cardlogs/plog_cardlogs.h"
#include "platform/plog_debug.h"
#include "store/plog_layout.h"
#include "store/plog_store.h"

namespace
{

using plog::cardlogs::kCardRecordSize;

constexpr const char *kFunc = "plog_card_history_show_file_type";
constexpr const char *kRule79 =
    "-------------------------------------------------------------------------------";
constexpr uint64_t kNone = UINT64_MAX; /* no record: the display gets null */

/* Offset of the down time stamp in a boot history payload. */
constexpr uint32_t kDownTimeOff = offsetof(plog_card_boot_rec_t, down_stamp);

struct CardFile {
    const uint8_t *base;
    uint32_t size;

    const uint8_t *record(uint64_t p) const noexcept
    {
        return plog::range_at(base, size, p, kCardRecordSize);
    }
    const uint8_t *payload(uint64_t p) const noexcept
    {
        const uint8_t *r = record(p);
        return r == nullptr ? nullptr : r + plog::kEntryHeaderSize;
    }
    bool valid(uint64_t p) const noexcept
    {
        const uint8_t *r = record(p);
        return r != nullptr && plog_seal_ok(r, plog::kEntryHeaderWords);
    }
    /* An address for a debug message; never dereferenced. */
    void *addr(uint64_t p) const noexcept
    {
        return reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(base) + p);
    }
};

void report_eheader(int check) noexcept
{
    plog::debug_report("ERROR: %d %s:Eheader verify failed \n", check, kFunc);
}

void print_heading() noexcept
{
    puts("Boot History Record");
    puts(kRule79);
    printf("S.%3sCType%1sSlot%8sUp%-15sDown%-9sUpTime%-2sDownTime %sSoftware\n", "", "", "", "", "",
           "", "");
    printf("No%-9sNum%6sTimestamp%-8sTimestamp%-24sversion\n", "", "", "", "");
    puts("-------------------------------------------------------------------------------\n");
}

class BootWalk
{
  public:
    BootWalk(const CardFile &f, uint64_t oldest, uint64_t wrap, uint64_t write,
             plog_card_disp_func_t display)
        : f_(f), F_(oldest), R_(wrap), W_(write), display_(display)
    {
    }

    void run() noexcept;

  private:
    /* Hands (row, c, s, t) to the display; false (and the walk stops) when
       one of the records to be handed does not lie inside the file. */
    bool call(int row, uint64_t c, uint64_t s, uint64_t t) noexcept
    {
        for (const uint64_t p : {c, s, t}) {
            if (p != kNone && f_.payload(p) == nullptr) {
                plog::debug_report(
                    "ERROR: %s: record 0x%p beyond the end of the mapped file 0x%p :Error\n", kFunc,
                    f_.addr(p), f_.addr(f_.size));
                return false;
            }
        }
        display_(row, f_.payload(c), s == kNone ? nullptr : f_.payload(s),
                 t == kNone ? nullptr : f_.payload(t));
        return true;
    }
    /* The final call at p, after which the walk ends. */
    void final_call(int row, uint64_t p) noexcept { (void)call(row, p, kNone, kNone); }

    /* s when it carries a down time (it is valid, so it lies in the file). */
    uint64_t if_down(uint64_t s) const noexcept
    {
        return check_if_first_downtime(f_.payload(s)) == 1 ? s : kNone;
    }

    const CardFile &f_;
    const uint64_t F_, R_, W_;
    plog_card_disp_func_t display_;
};

void BootWalk::run() noexcept
{
    if (F_ == W_) {
        final_call(1, F_);
        return;
    }
    uint64_t c = F_;
    if (check_if_first_downtime(f_.payload(F_)) == 1) {
        /* The oldest record closes a pair whose opening record is gone. */
        c = F_ + kCardRecordSize;
        if (!f_.valid(c))
            report_eheader(741);
    }
    int n = 1;
    /* Each row passes at least one record of the file (rule 4). */
    const uint64_t max_rows = f_.size / kCardRecordSize + 2;
    for (uint64_t rows = 0; rows < max_rows; ++rows) {
        uint64_t s = 0;
        if (c == R_) {
            if (R_ == W_) {
                final_call(n, c);
                return;
            }
            s = PLOG_DATA_OFF; /* at the ring end: the next record is the first slot */
        } else {
            s = c + kCardRecordSize;
        }
        if (s + plog::kEntryHeaderSize > R_) {
            final_call(n, c);
            return;
        }
        if (f_.valid(s)) {
            const uint64_t t = s + kCardRecordSize;
            if (t + plog::kEntryHeaderSize > R_) {
                final_call(n, c);
                return;
            }
            if (f_.valid(t)) {
                if (!call(n, c, if_down(s), t))
                    return;
                c = t;
            } else {
                report_eheader(820);
                if (W_ <= t) {
                    (void)call(n, c, s, kNone);
                    return;
                }
                const uint64_t u = s + 3 * kCardRecordSize; /* the record after the pair at t */
                if (u + plog::kEntryHeaderSize > R_) {
                    final_call(n, c);
                    return;
                }
                if (!f_.valid(u))
                    report_eheader(839);
                if (!call(n, c, if_down(s), kNone))
                    return;
                c = u;
            }
        } else {
            report_eheader(774);
            if (s >= W_) {
                final_call(n, c);
                return;
            }
            const uint64_t t = s + kCardRecordSize;
            if (t + plog::kEntryHeaderSize > R_) {
                final_call(n, c);
                return;
            }
            if (!f_.valid(t))
                report_eheader(793);
            if (!call(n, c, kNone, t))
                return;
            c = t;
        }
        ++n;
        if (c == W_) {
            final_call(n, c);
            return;
        }
    }
    plog::debug_report("ERROR: %s: write offset 0x%x not met after %d rows :Error\n", kFunc,
                       static_cast<unsigned>(W_), n);
}

/* Chassis type names by identifier; nullptr for identifiers not known (a
   row per named identifier, kept as it is by the formatter). */
// clang-format off
constexpr const char *kChassis[] = {
    /*  0 */ "Vantrel V9 (9 slots) Chassis",
    /*  1 */ nullptr,
    /*  2 */ "Vantrel V6 (6 slots) Chassis",
    /*  3 */ "Vantrel V13 (13 slots) Chassis",
    /*  4 */ "Vantrel F1 (1 slot) Chassis",
    /*  5 */ nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 10 */ "Orlisk K18 (18 slots) Chassis",
    /* 11 */ "Orlisk K10 (10 slots) Chassis",
    /* 12 */ nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 19 */ "Vantrel F1-24 (1 slot) Chassis",
    /* 20 */ nullptr, nullptr,
    /* 22 */ "Orlisk K9 (9 slots) Chassis",
    /* 23 */ nullptr, nullptr, nullptr, nullptr,
    /* 27 */ "Vantrel R2 (2 rack units) Chassis",
    /* 28 */ "Orlisk K6 (6 slots) Chassis",
    /* 29 */ "Orlisk K4 (4 slots) Chassis",
    /* 30 */ nullptr, nullptr, nullptr, nullptr, nullptr,
    /* 35 */ "Vantrel F1-48 (1 slot) Chassis",
    /* 36 */ "Vantrel R2-96 (2 rack units) Chassis",
};
// clang-format on
static_assert(sizeof kChassis / sizeof kChassis[0] == 37, "identifiers 0 to 36");

constexpr const char *kChassisUnknown = "Unknown Chassis Type";

} // namespace

extern "C" PLOG_API int check_if_first_downtime(const void *record) noexcept
{
    if (record == nullptr)
        return 0;
    return plog::load_be32(static_cast<const uint8_t *>(record) + kDownTimeOff) != 0 ? 1 : 2;
}

extern "C" PLOG_API const char *plog_get_chassis_id_string(uint32_t id) noexcept
{
    if (id < sizeof kChassis / sizeof kChassis[0] && kChassis[id] != nullptr)
        return kChassis[id];
    return kChassisUnknown;
}

extern "C" PLOG_API int plog_print_card_first_data(int ignored, const void *record) noexcept
{
    (void)ignored;
    if (record == nullptr)
        return -1;
    const auto *p = static_cast<const uint8_t *>(record);
    char stamp[plog::kTimeTextSize];
    plog::ctime_text(plog::load_be32(p + offsetof(plog_card_power_on_rec_t, boot_stamp)), stamp);
    stamp[24] = '\0'; /* the ctime text without its newline */
    puts(" Fisrt Power On Record");
    puts(kRule79);
    printf("Card Type..........:  %s\n",
           plog_get_chassis_id_string(p[offsetof(plog_card_power_on_rec_t, card_type)]));
    printf("Slot Number........:  %d\n", p[offsetof(plog_card_power_on_rec_t, slot)] + 1);
    return printf("Bootup Timestamp...:  %s\n", stamp);
}

extern "C" PLOG_API int plog_card_history_show_file_type(plog_file_ctx_t *ctx, uint16_t file_type,
                                                         const plog_card_info_t *card) noexcept
{
    (void)card;
    if (ctx == nullptr || ctx->base == nullptr || ctx->size < plog::kGheaderSize) {
        plog::debug_report("ERROR: %s:Gheader verify failed \n", kFunc);
        return -1;
    }
    const CardFile f{ctx->base, ctx->size};
    const plog::RingHeader g = plog::load_ring_header(ctx->base);
    const uint64_t F = g.oldest_off, R = g.wrap_off, W = g.write_off;
    if (F > R) {
        plog::debug_report("ERROR: %s: start 0x%p greater than max mmap region 0x%p :Error\n",
                           kFunc, f.addr(F), f.addr(R));
        return -1;
    }
    if (W > f.size) {
        printf("%s: end greater than :error \n", kFunc);
        return -1;
    }
    plog::cardlogs::DisplayLib lib;
    if (lib.allocate() != plog::cardlogs::DisplayLib::Alloc::ok) {
        plog::debug_report("ERROR: plog_show_card_data_type: malloc() failed for fptr.\n");
        return -1;
    }
    const plog_file_info_t *row = plog_get_filename(file_type);
    if (row == nullptr || row->lib_name == nullptr || row->func_name == nullptr) {
        plog::debug_report("ERROR: Failed to get the disp func info file_type %d\n",
                           static_cast<int>(file_type));
        return -1;
    }
    if (!lib.open(row->lib_name, row->func_name)) {
        printf("Error opening library %s, func_name %s\n", row->lib_name, row->func_name);
        return -1;
    }
    if (!plog::ring_header_sound(ctx->base)) {
        plog::debug_report("ERROR: %s:Gheader verify failed \n", kFunc);
        return -1;
    }
    const bool boot_history = file_type == PLOG_FT_BOOT_HISTORY;
    if (f.record(F) == nullptr) {
        if (F == W) {
            /* An empty ring in a file that holds no record yet. */
            if (boot_history)
                print_heading();
            return 0;
        }
        /* Not even the first record lies inside the file (rule 3). */
        plog::debug_report("ERROR: %s: start 0x%p beyond the end of the mapped file 0x%p :Error\n",
                           kFunc, f.addr(F), f.addr(f.size));
        return -1;
    }
    if (!f.valid(F))
        report_eheader(713);
    const auto display = lib.function<plog_card_disp_func_t>();
    if (!boot_history) {
        display(1, f.payload(F), nullptr, nullptr);
        return 0;
    }
    print_heading();
    BootWalk(f, F, R, W, display).run();
    return 0;
}
