/*
 * The shell's report commands: an exception or a recover record built from
 * the command's tokens and reported over a transport handle of the command's
 * own. Failures are printed; the shell always gets 0 back for a block it
 * handed in.
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/plog_bytes.h"
#include "platform/plog_params.h"
#include "platform/plog_rtq.h"
#include "report/plog_report.h"

namespace
{

constexpr uint32_t kPortMax = 512;
constexpr uint32_t kInstMax = 64;

/* Sets element v-1 of the bitmap for every v of every range that lies in
   1..max; values outside are ignored and a range with low > high adds
   nothing. Clipping first keeps the loop finite whatever the ends are. */
void apply_ranges(const plog::Token &t, uint8_t *bitmap, uint32_t max) noexcept
{
    plog::for_each_range(t, [&](uint32_t low, uint32_t high) {
        const uint32_t lo = std::max(low, uint32_t{1});
        const uint32_t hi = std::min(high, max);
        for (uint32_t v = lo; v <= hi; ++v)
            plog_bitmap_set(bitmap, v - 1);
    });
}

/* Adds a destination bit for tokens 211..213; false for any other id. */
bool apply_dest(uint32_t id, uint32_t &dest) noexcept
{
    switch (id) {
    case PLOG_TOK_DEST_PLOG:
        dest |= PLOG_EXC_DEST_PLOG;
        return true;
    case PLOG_TOK_DEST_SUP:
        dest |= PLOG_EXC_DEST_SUP;
        return true;
    case PLOG_TOK_DEST_FWD:
        dest |= PLOG_EXC_DEST_FWD;
        return true;
    default:
        return false;
    }
}

bool integer_token(uint32_t id) noexcept
{
    switch (id) {
    case PLOG_TOK_EX_ID:
    case PLOG_TOK_EX_CODE_A:
    case PLOG_TOK_EX_CODE_B:
    case PLOG_TOK_EX_SEVERITY:
    case PLOG_TOK_EX_CODE_C:
    case PLOG_TOK_EX_CODE_D:
    case PLOG_TOK_EX_WORD:
    case PLOG_TOK_EX_BYTE:
        return true;
    default:
        return false;
    }
}

void unknown_token(uint32_t id) noexcept
{
    printf("unknown token ID: %d\n", static_cast<int>(id));
}

void build_exception(const void *block, plog_exception_t &rec) noexcept
{
    uint32_t dest = 0;
    plog::for_each_token(block, [&](const plog::Token &t) {
        /* Only the integer tokens hold a 32-bit word: a text, a range list
           or an unknown token's value may be shorter, so it is read only
           for them. */
        const uint32_t v = integer_token(t.id) ? plog::token_int(t) : 0;
        switch (t.id) {
        case PLOG_TOK_EX_ID:
            plog::store_be32(&rec.ex_id, v & 0xFFFFu);
            break;
        case PLOG_TOK_EX_CODE_A:
            plog::store_be16(&rec.code_a, static_cast<uint16_t>(v));
            break;
        case PLOG_TOK_EX_CODE_B:
            plog::store_be16(&rec.code_b, static_cast<uint16_t>(v));
            break;
        case PLOG_TOK_EX_SEVERITY:
            rec.severity = static_cast<uint8_t>(v);
            break;
        case PLOG_TOK_EX_CODE_C:
            rec.code_c = static_cast<uint8_t>(v);
            break;
        case PLOG_TOK_EX_CODE_D:
            rec.code_d = static_cast<uint8_t>(v);
            break;
        case PLOG_TOK_EX_WORD:
            plog::store_be32(&rec.ex_word, v);
            break;
        case PLOG_TOK_EX_BYTE:
            rec.ex_byte = static_cast<uint8_t>(v);
            break;
        case PLOG_TOK_EX_PORTS:
            apply_ranges(t, rec.port_bitmap, kPortMax);
            break;
        case PLOG_TOK_EX_INSTS:
            apply_ranges(t, rec.inst_bitmap, kInstMax);
            break;
        case PLOG_TOK_EX_TEXT: {
            const char *text = plog::token_text(t);
            memset(rec.text, 0, sizeof rec.text);
            memcpy(rec.text, text, strnlen(text, sizeof rec.text));
            rec.text[sizeof rec.text - 1] = '\0';
            break;
        }
        default:
            if (!apply_dest(t.id, dest))
                unknown_token(t.id);
            break;
        }
    });
    plog::store_be32(&rec.dest_flags, dest);
}

void build_recover(const void *block, plog_exception_recover_t &rec) noexcept
{
    uint32_t dest = 0;
    plog::for_each_token(block, [&](const plog::Token &t) {
        if (t.id == PLOG_TOK_EX_PORTS)
            apply_ranges(t, rec.port_bitmap, kPortMax);
        else if (!apply_dest(t.id, dest))
            unknown_token(t.id);
    });
    plog::store_be32(&rec.dest_flags, dest);
}

/* A handle for the report commands, or -1 after the failure is printed. Any
   negative result is a failure, not only -1. */
int bind_report_handle() noexcept
{
    const int handle = rtq_bind(plog::kRtqKindReport, plog::kRtqEphemeralSap, plog::kRtqBindParams,
                                plog::kRtqNameReport);
    if (handle < 0) {
        const int err = errno;
        printf("rtq_bind() failed: %d\n", err);
        return -1;
    }
    return handle;
}

} // namespace

extern "C" PLOG_API int plog_cli_report_exception(const void *params) noexcept
{
    if (plog::params_missing(params))
        return -1;
    plog_exception_t rec{};
    build_exception(params, rec);

    const int handle = bind_report_handle();
    if (handle < 0)
        return 0;
    const int rc = libplog_report_exception(handle, &rec);
    if (rc != 0)
        printf("libplog_report_exception() failed: %#x\n", static_cast<unsigned>(rc));
    rtq_unbind(handle, 0);
    return 0;
}

extern "C" PLOG_API int plog_cli_report_exception_recover(const void *params) noexcept
{
    if (plog::params_missing(params))
        return -1;
    plog_exception_recover_t rec{};
    build_recover(params, rec);

    const int handle = bind_report_handle();
    if (handle < 0)
        return 0;
    const int rc = libplog_report_exception_recover(handle, &rec);
    if (rc != 0)
        printf("libplog_report_exception_recover() failed: %#x\n", static_cast<unsigned>(rc));
    rtq_unbind(handle, 0);
    return 0;
}
