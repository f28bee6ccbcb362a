/*
 * The transceiver log display (one instance block or all of them) and the
 * expansion request to the persistent log daemon.
 *
 * Record walk of one instance block, offsets r counting from the block:
 *  1. From first_rec; after r comes r + rec_size (16 bits), or 60 once that
 *     reaches rec_wrap; the walk ends after last_rec.
 *  2. With an end bound, the first sealed record whose time is after the end
 *     stops the walk. A record is sealed when rec_size / 4 big-endian words
 *     of it fold to 0xFFFF: from record byte 8 in the single-instance
 *     display, from byte 0 in the all-instances display; with rec_size
 *     below 4 no record is sealed.
 *  3. Bounds: a record is read only when its offset is a slot of the block
 *     (at least 60, on the slot grid) and the slot lies inside the block's
 *     record slots; the time value and the address of byte 8 handed to the
 *     display also lie inside the file. Any other offset stops the walk of
 *     the block. Seal words that would reach past the end of the file make
 *     the record unsealed.
 *  4. At most rec_count records per block: a last_rec that is never met
 *     cannot make the walk spin.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/plog_bytes.h"
#include "base/plog_seal.h"
#include "cardlogs/plog_cardlogs.h"
#include "platform/plog_rtq.h"
#include "platform/plog_wire.h"
#include "store/plog_layout.h"
#include "store/plog_store.h"

namespace
{

constexpr const char *kExpansionFunc = "plog_hwlog_do_expansion";
constexpr const char *kRule46 = "----------------------------------------------";
constexpr uint32_t kDataOff = 8;   /* record data handed to the display */
constexpr uint32_t kSealFrom8 = 8; /* single-instance display */
constexpr uint32_t kSealFrom0 = 0; /* all-instances display */
/* The record data of the writer's 64-byte slots, which a display function
   reads whole: it is not told the slot size. */
constexpr uint32_t kDisplayData = 56;

struct HwlogFile {
    const uint8_t *base;
    uint32_t size;
    plog::HwlogHeader h;
};

/* The mapped file with every instance block inside it (the driver has tested
   the header seals); false with a message otherwise. */
bool hwlog_view(const plog_file_ctx_t *ctx, HwlogFile &out) noexcept
{
    if (ctx == nullptr || ctx->base == nullptr || ctx->size < plog::kHwlogGheaderSize) {
        puts("Persistent log file too small or corrupt.");
        return false;
    }
    out = HwlogFile{ctx->base, ctx->size, plog::load_hwlog_header(ctx->base)};
    if (plog::hwlog_block_off(out.h, out.h.inst_count) > out.size) {
        puts("Persistent log file instance table exceeds the file size.");
        return false;
    }
    return true;
}

class BlockWalk
{
  public:
    BlockWalk(const HwlogFile &f, uint32_t k, uint32_t seal_from, bool end_bound, int32_t end,
              plog_xcvr_disp_func_t display)
        : f_(f), k_(k), block_(plog::hwlog_block_off(f.h, k)),
          slots_end_(plog::hwlog_block_size(f.h)), seal_from_(seal_from), end_bound_(end_bound),
          end_(end), display_(display)
    {
    }

    void run() noexcept;

  private:
    /* Rule 3: the record at r may be read. */
    bool readable(uint32_t r) const noexcept
    {
        const uint32_t size = f_.h.rec_size;
        if (size == 0 || r < plog::kInstHeaderSize || (r - plog::kInstHeaderSize) % size != 0 ||
            !plog::range_ok(slots_end_, r, size))
            return false;
        return plog::range_ok(f_.size, block_ + r, std::max<uint32_t>(size, kDataOff));
    }

    /* Rule 2: the record's seal, over words from its byte seal_from_. */
    bool sealed(uint32_t r) const noexcept
    {
        const uint32_t words = f_.h.rec_size / 4u;
        const uint64_t from = block_ + r + seal_from_;
        if (!plog::range_ok(f_.size, from, 2u * words))
            return false;
        return plog_seal_ok(f_.base + from, words);
    }

    const HwlogFile &f_;
    const uint32_t k_;
    const uint64_t block_;
    const uint64_t slots_end_;
    const uint32_t seal_from_;
    const bool end_bound_;
    const int32_t end_;
    plog_xcvr_disp_func_t display_;
};

void BlockWalk::run() noexcept
{
    const plog::InstHeader ih = plog::load_inst_header(f_.base + block_);
    const auto last = static_cast<uint16_t>(ih.last_rec);
    auto r = static_cast<uint16_t>(ih.first_rec);
    for (uint32_t n = 0;; ++n) {
        if (!readable(r)) {
            printf("Instance %u: record offset %u lies outside the record slots; "
                   "no further records shown\n",
                   static_cast<unsigned>(k_), static_cast<unsigned>(r));
            return;
        }
        const uint8_t *rec = f_.base + block_ + r;
        const uint32_t sec = plog::load_be32(rec);
        if (f_.h.rec_size >= 4 && end_bound_ && sealed(r) && static_cast<int32_t>(sec) > end_)
            return;
        /* The display reads a whole record's data; a record of smaller
           slots at the end of the file goes to it as a copy padded with
           zeros, so that it never reads past the file. */
        uint8_t padded[kDisplayData] = {};
        const uint8_t *data = rec + kDataOff;
        if (!plog::range_ok(f_.size, block_ + r + kDataOff, kDisplayData)) {
            const uint64_t left = f_.size - (block_ + r + kDataOff);
            std::memcpy(padded, data, static_cast<size_t>(std::min<uint64_t>(left, kDisplayData)));
            data = padded;
        }
        display_(n, sec, data);
        if (r == last)
            return;
        if (n + 1 >= f_.h.rec_count) {
            printf("Instance %u: last record offset %u not met within %u records\n",
                   static_cast<unsigned>(k_), static_cast<unsigned>(last),
                   static_cast<unsigned>(f_.h.rec_count));
            return;
        }
        r = static_cast<uint16_t>(r + f_.h.rec_size);
        if (r >= ih.rec_wrap)
            r = plog::kInstHeaderSize; /* past the record slots: back to the first */
    }
}

bool end_bound_given(int mode) noexcept
{
    return mode == 2 || mode == 3;
}

} // namespace

extern "C" PLOG_API int print_transceiver_header(void) noexcept
{
    fputs(kRule46, stdout);
    puts(kRule46);
    printf("S.%2sPort(s)%14sVendor%11sPID%13sSerial%6sAction%5sTimestamp\n", "", "", "", "", "",
           "");
    printf("No%s%56sNumber\n", "", "");
    fputs(kRule46, stdout);
    return puts(kRule46);
}

extern "C" PLOG_API int plog_hwlog_show_file_type_all(plog_file_ctx_t *ctx, uint16_t file_type,
                                                      int32_t start, int32_t end, int mode) noexcept
{
    (void)start; /* records are shown from the oldest; only the end bound counts */
    HwlogFile f{};
    if (!hwlog_view(ctx, f))
        return -1;
    plog::cardlogs::DisplayLib lib;
    if (!plog::cardlogs::load_display(lib, file_type, "malloc() failed for lib_hanlde."))
        return -1;
    const auto display = lib.function<plog_xcvr_disp_func_t>();
    for (uint32_t k = 0; k < f.h.inst_count; ++k) {
        const plog::InstHeader ih = plog::load_inst_header(f.base + plog::hwlog_block_off(f.h, k));
        if (ih.first_rec == -1)
            continue;
        printf(" \n Transceiver Records For Instance %d\n", static_cast<int>(k));
        print_transceiver_header();
        BlockWalk(f, k, kSealFrom0, end_bound_given(mode), end, display).run();
    }
    return 0;
}

extern "C" PLOG_API int plog_hwlog_show_file_type(plog_file_ctx_t *ctx, uint16_t file_type,
                                                  int32_t start, int32_t end, int mode,
                                                  const plog_card_info_t *card) noexcept
{
    /* Without a card block there is no instance to choose: show them all. */
    if (card == nullptr || card->inst_select == 0 || card->instance < 0)
        return plog_hwlog_show_file_type_all(ctx, file_type, start, end, mode);
    if (card->expand == 1)
        return plog_hwlog_do_expansion(file_type, card);
    HwlogFile f{};
    if (!hwlog_view(ctx, f))
        return -1;
    const int32_t k = card->instance;
    if (k >= f.h.inst_count) {
        printf("Instance %d not present in the transceiver log (%d instances)\n",
               static_cast<int>(k), static_cast<int>(f.h.inst_count));
        return -1;
    }
    plog::cardlogs::DisplayLib lib;
    if (!plog::cardlogs::load_display(lib, file_type, "malloc() failed for lib_hanlde."))
        return -1;
    const auto kk = static_cast<uint32_t>(k);
    const plog::InstHeader ih = plog::load_inst_header(f.base + plog::hwlog_block_off(f.h, kk));
    if (ih.first_rec == -1) {
        puts("No records present in the instance block");
        return 0;
    }
    printf(" Transceiver Insert/Remove Records for Instance %d\n", static_cast<int>(k));
    print_transceiver_header();
    BlockWalk(f, kk, kSealFrom8, end_bound_given(mode), end, lib.function<plog_xcvr_disp_func_t>())
        .run();
    return 0;
}

extern "C" PLOG_API int plog_hwlog_do_expansion(uint16_t file_type,
                                                const plog_card_info_t *card) noexcept
{
    if (card == nullptr) {
        printf("%s : No card information for expansion \n", kExpansionFunc);
        return -1;
    }
    const int handle = rtq_bind(plog::kRtqKindShow, plog::kRtqEphemeralSap, plog::kRtqBindParams,
                                plog::kRtqNameShow);
    if (handle < 0) {
        printf("%s : Failed to bind RTQ SAP.\n", kExpansionFunc);
        return -1;
    }
    plog::wire::ExpansionRequest payload{};
    plog::store_be16(&payload.kind, plog::wire::kExpansionKind);
    plog::store_be16(&payload.file_type, file_type);
    plog::store_be32(&payload.first_value,
                     static_cast<uint32_t>(std::max<int32_t>(card->inst_select, 0)));
    plog::store_be32(&payload.second_value,
                     static_cast<uint32_t>(std::max<int32_t>(card->exp_value, 0)));
    rtq_desc_t request{};
    if (rtq_send(handle, &plog::kDaemonAddr, PLOG_OPC_EXPANSION, &payload, sizeof payload, &request,
                 0, nullptr) != 0) {
        printf("%s : Unable to send RTQ for expansion \n", kExpansionFunc);
        rtq_unbind(handle, 0);
        return -1;
    }
    const plog::RecvOptions opts = plog::recv_answer(rtq_rr_token_get(&request));
    rtq_desc_t answer{};
    int result = rtq_recv(handle, &answer, opts.words);
    if (result == 0) {
        /* An answer too short to hold its result word is not read. */
        const void *data = rtq_payload_get(&answer);
        if (data != nullptr && rtq_payload_len_get(&answer) >= 4 &&
            plog::load_be32(data) == plog::wire::kExpansionDone) {
            puts("EXPANSION completed sucessfully");
        } else {
            puts("EXPANSION could not be done");
            result = -1;
        }
    }
    rtq_drop(handle, &request);
    rtq_drop(handle, &answer);
    rtq_unbind(handle, 0);
    return result;
}
