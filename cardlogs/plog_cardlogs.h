/*
 * What the card and hardware log displays share inside the library: the
 * fixed record strides of the card and memory files, and the owner of the
 * display function a display loads from its plug-in.
 */
#ifndef PLOG_CARDLOGS_H
#define PLOG_CARDLOGS_H

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "base/plog_fd.h"
#include "plog_err_msg.h"
#include "store/plog_layout.h"

namespace plog::cardlogs
{

/* Memory information file: a 20-byte entry header and a 36-byte payload. */
inline constexpr uint32_t kMemPayloadSize = 36;
inline constexpr uint32_t kMemRecordSize = kEntryHeaderSize + kMemPayloadSize;

/* Card boot history and first power-on files: header and 156-byte payload. */
inline constexpr uint32_t kCardPayloadSize = 156;
inline constexpr uint32_t kCardRecordSize = kEntryHeaderSize + kCardPayloadSize;

using plog::FreeDeleter;

/*
 * The two malloc'ed holders that plog_open_lib fills, and the library they
 * keep open. Whatever path a display leaves by, the library is closed with
 * plog_close_lib (once, and only after a successful open) and both holders
 * are freed.
 */
class DisplayLib
{
  public:
    enum class Alloc { ok, no_function_holder, no_handle_holder };

    DisplayLib() = default;
    ~DisplayLib() { close(); }
    DisplayLib(const DisplayLib &) = delete;
    DisplayLib &operator=(const DisplayLib &) = delete;

    /* Allocates the function holder, then the handle holder (set to null). */
    Alloc allocate() noexcept;

    /* plog_open_lib through the holders; true when the function was found. */
    bool open(const char *lib_name, const char *func_name) noexcept;

    /* Closes the library if open; later calls do nothing. */
    void close() noexcept;

    /* The loaded function in the call form of the display: the loader hands
       every function over as plog_disp_func_t, whatever its true form (the
       detour through void (*)() is the generic function pointer). */
    template <typename Fn> Fn function() const noexcept
    {
        return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(*function_));
    }

  private:
    std::unique_ptr<plog_disp_func_t, FreeDeleter> function_;
    std::unique_ptr<void *, FreeDeleter> handle_;
    bool open_ = false;
};

/*
 * The loading steps of the transceiver and memory displays, with their
 * messages on standard output: allocate the holders ("malloc() failed for
 * fptr." or handle_holder_msg), find the file type's registry row, open its
 * plug-in function. False when the display cannot go on.
 */
bool load_display(DisplayLib &lib, uint32_t file_type, const char *handle_holder_msg) noexcept;

} // namespace plog::cardlogs

#endif
