/*
 * Log store access inside the library: the file-type registry, the store
 * directory, the seal test, and opening, scanning and closing a log file.
 * None of these names is exported.
 */
#ifndef PLOG_STORE_STORE_H
#define PLOG_STORE_STORE_H

#include <cstddef>
#include <cstdint>

#include "base/plog_seal.h"
#include "plog_err_msg.h"

/* The built-in registry, rows 0 to 104. */
extern const plog_file_info_t plog_file_info_table[PLOG_REGISTRY_ROWS];

/* The row that answers a file type: row 0 for file type 5, else the first of
   rows 1..104 with that file type; nullptr when none does. Every lookup by
   file type goes through here. */
const plog_file_info_t *plog_get_filename(uint32_t file_type) noexcept;

/* The row whose uuid and file type both match (rows 0..104), or nullptr. */
const plog_file_info_t *plog_find_display_row(uint32_t uuid, uint32_t file_type) noexcept;

/* True when the row names a display plug-in. */
bool plog_row_has_plugin(const plog_file_info_t *row) noexcept;

/* out = store directory (with its trailing slash, "/mnt/plog/" by default) +
   file name, cut to fit the 129-byte path field; safe against a concurrent
   plog_store_dir_set. */
void plog_store_path(char (&out)[PLOG_PATH_MAX], const char *file_name) noexcept;

/* open(2) read-only and close-on-exec; a descriptor of 0 would read as "no
   descriptor" in a context, so it is moved above 0. The descriptor, or -1
   with errno set. */
int plog_open_read_only(const char *path) noexcept;

namespace plog
{
class FileImage;
/* The settle step of one ring layout (store/plog_ring_cursor.h). */
using TrimImage = bool (*)(FileImage &file) noexcept;
bool trim_ring_image(FileImage &file) noexcept;
/* Opens a ring-layout file (ring files, kernel logs) for a show: the size
   checks (at least 40 bytes, at most max_size, before anything is read)
   and its image settled against a writer by `trim`, printing the failure;
   false, without a message, when there is no such file. */
bool open_ring_image(FileImage &file, const char *path, uint32_t max_size,
                     TrimImage trim = trim_ring_image) noexcept;
} // namespace plog

/* Opens, maps and validates the file of a file type; 0, or -1 with the
   failure printed (see the failure table in plog_file.cpp). */
int plog_file_open(plog_file_ctx_t *ctx, uint32_t file_type) noexcept;

namespace plog
{
struct RingEntry;
/* Takes what the scan by which a ring file's open counts its entries
   passes, so that a show needs no second pass for its own tables. */
class RingScanSink
{
  public:
    /* A scan of the image at base begins (again, at a later attempt). */
    virtual void restart(const uint8_t *base, uint64_t size) noexcept = 0;
    /* The next entry of the scan, oldest first, with the show's rules (a
       payload running past the end of the file is null). */
    virtual void entry(const RingEntry &e) noexcept = 0;

  protected:
    ~RingScanSink() = default;
};

/* plog_file_open, handing every entry of a ring file's scan to sink too.
   When it returns 0 for a ring file, the last restart was of the image the
   context holds, and the sink saw that scan through to its end. */
int file_open_scanned(plog_file_ctx_t *ctx, uint32_t file_type, RingScanSink *sink) noexcept;
} // namespace plog

namespace plog
{
/* The per-uuid table of a show (PLOG_UUID_SLOTS slots): each uuid's
   smallest data type, recorded from an entry whose uuid is at most 2613 and
   passes the filter (0: every uuid). The one rule of that table, for the
   show's one pass and the exported scan. */
inline void note_first_data_type(uint16_t *table, uint16_t uuid_filter, uint16_t uuid,
                                 uint16_t data_type) noexcept
{
    if (uuid <= PLOG_UUID_MAX && (uuid_filter == 0 || uuid_filter == uuid)) {
        uint16_t &slot = table[uuid];
        if (slot == 0 || slot > data_type)
            slot = data_type;
    }
}
} // namespace plog

/* Forward scan of a ring file's image. uuid_filter 0 means every uuid;
   per_uuid, when given, has PLOG_UUID_SLOTS slots; *passed receives the
   number of entries passed. What else it records depends on scan_mode. */
int plog_scan_entries(plog_file_ctx_t *ctx, uint16_t uuid_filter, uint16_t *per_uuid,
                      uint32_t *passed) noexcept;

/* Releases lengths, the image and the descriptor; always 0. */
int plog_file_close(plog_file_ctx_t *ctx) noexcept;

#endif
