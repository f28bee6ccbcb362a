/*
 * The shell's show entry points: one file type or every file type with a
 * module banner per file, one file type filtered by component and data type,
 * and the parsed-parameter form. Every show ends in the file-type driver,
 * except the kernel logs of the every-file-type loop, which go to their own
 * reader.
 */
#include <cstdio>
#include <cstring>

#include "platform/plog_debug.h"
#include "platform/plog_params.h"
#include "plog_err_msg.h"
#include "show/plog_driver.h"
#include "store/plog_store.h"

namespace
{

// The failure records name this one function because lookup is called from nowhere else in the
// file; a new caller would need its own name.
constexpr const char *kFuncName = "plog_show_entries_uuid";
// Both formats take the function name and then the line number, in the order in which lookup
// passes them. The second only adds a newline, for the banner lookup inside the loop.
constexpr const char *kLookupFailed = "ERROR: %s : plog_get_filename failed %d";
constexpr const char *kLookupFailedNl = "ERROR: %s : plog_get_filename failed %d\n";

/* The file-type registry row, or nullptr after a debug-history record that
   names the source line of the failed lookup. */
const plog_file_info_t *lookup(uint16_t file_type, int line,
                               const char *fmt = kLookupFailed) noexcept
{
    const plog_file_info_t *row = plog_get_filename(file_type);
    if (row == nullptr)
        plog::debug_report(fmt, kFuncName, line);
    return row;
}

// A null card gives false, so a false result does not prove that a line card was passed. The
// callers test the pointer again before they read its module.
bool on_supervisor(const plog_card_info_t *card) noexcept
{
    return card != nullptr && card->is_sup == 1;
}

// Fields not set here, such as the entry limit and the tag, keep the defaults of ShowRequest. Data
// type 0 is passed on when the caller names none.
int show_one(const char *start_time, const char *end_time, uint16_t file_type, uint16_t uuid,
             const plog_card_info_t *card_info, int fd, uint16_t data_type = 0) noexcept
{
    plog::ShowRequest req;
    req.file_type = file_type;
    req.card_info = card_info;
    req.fd = fd;
    req.uuid = uuid;
    req.data_type = data_type;
    return plog::show_file_type(start_time, end_time, req);
}

/* The file types the every-file-type loop leaves out: a file name that is a
   prefix of "xbar_intf.log" (that file itself among them). */
bool skipped_in_loop(const plog_file_info_t *row) noexcept
{
    static const char kSkipped[] = "xbar_intf.log";
    // The comparison covers only the length of the row's own name. "xbar_intf.log" matches over 13
    // characters and "xbar" over 4, while "xbar_intf.log.1" differs at the 14th and is kept. An
    // empty name compares zero characters and therefore counts as skipped.
    return row != nullptr && strncmp(row->file_name, kSkipped, strlen(row->file_name)) == 0;
}

} // namespace

// With a file type the driver's result is returned; with 0 the loop runs and the result is 0
// whatever the single shows returned.
extern "C" PLOG_API int plog_show_entries_uuid(const char *start_time, const char *end_time,
                                               uint16_t file_type, uint16_t uuid,
                                               const plog_card_info_t *card_info, int fd) noexcept
{
    // The count is shared by the entry points, and plog_print_info can leave a limit in it.
    // Clearing it first keeps that limit out of this show.
    plog_entry_count = 0;
    if (file_type != 0) {
        (void)lookup(file_type, 1387);
        if (on_supervisor(card_info)) {
            if (file_type != PLOG_FT_BRIK) {
                // A missing row does not suppress the banner here, the name is passed as null; the
                // loop below leaves the banner out instead.
                const plog_file_info_t *row = lookup(file_type, 1399);
                plog_sup_mod_info(row != nullptr ? row->file_name : nullptr, card_info->module,
                                  file_type);
            }
        } else if (card_info != nullptr && file_type != 3 && file_type != 7) {
            plog_lc_mod_info(card_info->module, file_type);
        }
        return show_one(start_time, end_time, file_type, uuid, card_info, fd);
    }

    // The counter is wider than a file type, so the loop ends even if the maximum is 65535, where
    // a 16-bit counter would wrap to 0.
    for (uint32_t t = 1; t <= PLOG_FILE_TYPE_MAX; ++t) {
        const auto ft = static_cast<uint16_t>(t);
        // A type without a registry row is recorded by the lookup but not skipped, so it still
        // reaches the driver.
        if (skipped_in_loop(lookup(ft, 1424)))
            continue;
        if (ft == PLOG_FT_KERNEL || ft == PLOG_FT_KERNEL_BIG) {
            (void)klog_show_file_type(start_time, end_time, ft);
            // Kernel logs get no module banner, and the uuid, card and fd are not applied to them.
            continue;
        }
        if (on_supervisor(card_info)) {
            if (ft != PLOG_FT_BRIK) {
                const plog_file_info_t *row = lookup(ft, 1453, kLookupFailedNl);
                if (row != nullptr)
                    plog_sup_mod_info(row->file_name, card_info->module, ft);
            }
        } else if (card_info != nullptr && ft != 3 && ft != 7 && ft != 61) {
            plog_lc_mod_info(card_info->module, ft);
        }
        (void)show_one(start_time, end_time, ft, uuid, card_info, fd);
    }
    return 0;
}

extern "C" PLOG_API int plog_show_entries(const char *start_time, const char *end_time,
                                          uint16_t file_type, const plog_card_info_t *card_info,
                                          int fd) noexcept
{
    return plog_show_entries_uuid(start_time, end_time, file_type, 0, card_info, fd);
}

extern "C" PLOG_API int plog_show_entries_uuid_tarn(const char *start_time, const char *end_time,
                                                    uint16_t file_type, uint16_t data_type,
                                                    uint16_t uuid,
                                                    const plog_card_info_t *card_info,
                                                    int fd) noexcept
{
    plog_entry_count = 0;
    // There is no every-file-type form here: 0 shows nothing and counts as success.
    if (file_type == 0)
        return 0;
    return show_one(start_time, end_time, file_type, uuid, card_info, fd, data_type);
}

extern "C" PLOG_API int plog_print_info(const void *params) noexcept
{
    plog_entry_count = 0;
    plog::ShowRequest req; /* the card information and fd stay 0 */
    /* The shell's texts are cut to the buffers, never written past them. */
    char start_text[127] = "";
    char end_text[127] = "";
    bool have_start = false;
    bool have_end = false;
    if (plog::params_missing(params))
        return -1;
    // Tokens are applied in the order they are visited, so a repeated one overwrites the earlier
    // value, and unknown ids are ignored.
    plog::for_each_token(params, [&](const plog::Token &t) {
        switch (t.id) {
        case PLOG_TOK_UUID:
            req.uuid = static_cast<uint16_t>(plog::token_int(t));
            break;
        case PLOG_TOK_ENTRY_LIMIT:
            req.entry_limit = plog::token_int(t);
            break;
        case PLOG_TOK_DATA_TYPE:
            req.data_type = static_cast<uint16_t>(plog::token_int(t));
            break;
        case PLOG_TOK_TAG:
            req.tag = static_cast<uint8_t>(plog::token_int(t));
            break;
        case PLOG_TOK_START_TIME:
            // At most 126 characters and the NUL are kept. The flag, not the text, records that a
            // time was given, so an empty text still reaches the driver as a text and not as null.
            snprintf(start_text, sizeof start_text, "%s", plog::token_text(t));
            have_start = true;
            break;
        case PLOG_TOK_END_TIME:
            snprintf(end_text, sizeof end_text, "%s", plog::token_text(t));
            have_end = true;
            break;
        case PLOG_TOK_FILE_TYPE:
            req.file_type = static_cast<uint16_t>(plog::token_int(t));
            break;
        default:
            break;
        }
    });
    // The limit goes to the driver in the request and also into the shared count; without one the
    // count stays at the 0 set above.
    if (req.entry_limit != 0)
        plog_entry_count = req.entry_limit;
    const int rc =
        plog::show_file_type(have_start ? start_text : nullptr, have_end ? end_text : nullptr, req);
    // Only -1 is reported as failure; other results of the driver become 0.
    return rc == -1 ? -1 : 0;
}
