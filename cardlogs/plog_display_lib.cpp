/* Loading a card or hardware log display's function from its plug-in. */
#include <cstdio>

#include "cardlogs/plog_cardlogs.h"
#include "store/plog_store.h"

namespace plog::cardlogs
{

// Must not be called while the library is open: the resets free the old handle holder, and close()
// would then hand a null handle to the loader.
DisplayLib::Alloc DisplayLib::allocate() noexcept
{
    function_.reset(static_cast<plog_disp_func_t *>(std::malloc(sizeof(plog_disp_func_t))));
    if (!function_)
        return Alloc::no_function_holder;
    *function_ = nullptr;
    handle_.reset(static_cast<void **>(std::malloc(sizeof(void *))));
    if (!handle_) {
        // A failed allocation leaves both holders empty, so a later open() refuses at its first
        // test.
        function_.reset();
        return Alloc::no_handle_holder;
    }
    *handle_ = nullptr;
    return Alloc::ok;
}

bool DisplayLib::open(const char *lib_name, const char *func_name) noexcept
{
    if (!function_ || !handle_)
        return false;
    /* After a failed open the loader has already released the library. */
    open_ = plog_open_lib(lib_name, func_name, function_.get(), handle_.get()) == 0;
    return open_;
}

// The destructor runs this before the members are destroyed, so the handle holder can still be
// read here.
void DisplayLib::close() noexcept
{
    if (!open_)
        return;
    open_ = false;
    plog_close_lib(*handle_);
}

// On success the library stays open until lib is closed or destroyed, so the caller must keep lib
// alive while it uses the loaded function.
bool load_display(DisplayLib &lib, uint32_t file_type, const char *handle_holder_msg) noexcept
{
    switch (lib.allocate()) {
    case DisplayLib::Alloc::no_function_holder:
        puts("malloc() failed for fptr.");
        return false;
    case DisplayLib::Alloc::no_handle_holder:
        puts(handle_holder_msg);
        return false;
    case DisplayLib::Alloc::ok:
        break;
    }
    const plog_file_info_t *row = plog_get_filename(file_type);
    // A row lacking either name counts as not found, which keeps null out of open() and the %s
    // below.
    if (row == nullptr || row->lib_name == nullptr || row->func_name == nullptr) {
        printf("Failed to get the disp func info file_type %d\n", static_cast<int>(file_type));
        /* The handle is still null: the loader reports that. */
        plog_close_lib(nullptr);
        return false;
    }
    if (!lib.open(row->lib_name, row->func_name)) {
        printf("Error opening library %s, func_name %s\n", row->lib_name, row->func_name);
        return false;
    }
    return true;
}

} // namespace plog::cardlogs
