/*
 * The display plug-in loader: a component's display library "lib<name>.so"
 * is loaded with immediate binding, its display function looked up, called
 * and the library released. Every message goes to standard output; on each
 * failure after a load the library is released before returning, and the
 * caller's holders are cleared so that nothing can release it twice.
 */
#include <cinttypes>
#include <cstdio>
#include <dlfcn.h>
#include <strings.h>

#include "plog_err_msg.h"

namespace
{

/* A row without a plug-in names its function "NULL", in any letter case. */
bool no_function(const char *func_name) noexcept
{
    return strcasecmp(func_name, "NULL") == 0;
}

/* The dynamic loader's pending error text, "" when it has none to tell. */
const char *loader_text(const char *err) noexcept
{
    return err != nullptr ? err : "";
}

/* An open display library; released once, by release() or on scope exit. */
class Library
{
  public:
    explicit Library(void *handle) noexcept : handle_(handle) {}
    ~Library() { (void)release(); }
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;

    void *get() const noexcept { return handle_; }
    /* Hands the handle to the caller, who releases it from now on. */
    void *take() noexcept
    {
        void *h = handle_;
        handle_ = nullptr;
        return h;
    }
    /* dlclose's result; 0 when nothing was open. */
    int release() noexcept
    {
        void *h = take();
        return h != nullptr ? dlclose(h) : 0;
    }

  private:
    void *handle_;
};

/* Loads "lib<lib_name>.so"; prints the loader's failure. */
void *load_library(const char *lib_name) noexcept
{
    char file[128] = {};
    snprintf(file, sizeof file, "lib%s.so", lib_name);
#ifdef PLOG_FUZZING
    /* The fuzz build keeps a plug-in mapped once loaded: its coverage
       counters stay registered with the fuzzer after the dlclose. */
    void *h = dlopen(file, RTLD_NOW | RTLD_NODELETE);
#else
    void *h = dlopen(file, RTLD_NOW);
#endif
    if (h == nullptr) {
        puts("\n Library could not be opened");
        printf(" *** %s ***\n", loader_text(dlerror()));
    }
    return h;
}

/* Looks the display function up in an open library; prints the failures of
   the lookup (the caller releases the library). */
plog_disp_func_t find_function(void *handle, const char *func_name) noexcept
{
    (void)dlerror(); /* only this lookup's error counts */
    void *sym = dlsym(handle, func_name);
    if (sym == nullptr) {
        printf("\n dlsym returned NULL, lib_handle=0x%08" PRIXPTR ", func_name=\"%s\"\n",
               reinterpret_cast<uintptr_t>(handle), func_name);
        return nullptr;
    }
    if (const char *err = dlerror()) {
        printf("\n 1*** %s ***\n", err);
        return nullptr;
    }
    return reinterpret_cast<plog_disp_func_t>(sym);
}

/* Calls a display; an exception thrown by a plug-in counts as a failed
   display instead of crossing this library's C boundary. */
int32_t call_display(plog_disp_func_t func, uint16_t data_type, const uint32_t *time_pair,
                     const void *payload, uintptr_t arg4, uint32_t arg5, uint16_t arg6) noexcept
{
    try {
        return func(data_type, time_pair, payload, arg4, arg5, arg6);
    } catch (...) {
        return -1;
    }
}

} // namespace

extern "C" PLOG_API int plog_open_lib(const char *lib_name, const char *func_name,
                                      plog_disp_func_t *func_holder, void **handle_holder) noexcept
{
    if (lib_name == nullptr || func_name == nullptr || func_holder == nullptr ||
        handle_holder == nullptr)
        return -1;
    if (no_function(func_name))
        return -1;
    Library lib(load_library(lib_name));
    *handle_holder = lib.get();
    if (lib.get() == nullptr)
        return -1;
    *func_holder = find_function(lib.get(), func_name);
    if (*func_holder == nullptr) {
        *handle_holder = nullptr; /* released on return: nothing left to use */
        return -1;
    }
    lib.take();
    return 0;
}

extern "C" PLOG_API int plog_call_disp_func_revised(plog_disp_func_t func, void *handle,
                                                    const uint16_t *data_type_ref,
                                                    const uint32_t *time_pair, const void *payload,
                                                    int32_t *result_ref, uintptr_t arg4,
                                                    uint32_t arg5, uint16_t arg6) noexcept
{
    if (func == nullptr) {
        printf("plog_call_disp_func_revised: disp func ptr passed            is NULL!");
        return -1;
    }
    if (handle == nullptr) {
        printf("plog_call_disp_func_revised: lib_handle passed is            NULL!");
        return -1;
    }
    if (data_type_ref == nullptr || result_ref == nullptr)
        return -1;
    (void)dlerror(); /* only the display's own loader errors count */
    *result_ref = call_display(func, *data_type_ref, time_pair, payload, arg4, arg5, arg6);
    if (const char *err = dlerror()) {
        printf("\n plog_call_disp_func_revised: Disp func returned error %s ", err);
        dlclose(handle);
        return -1;
    }
    return 0;
}

extern "C" PLOG_API int plog_call_disp_func(const char *lib_name, const char *func_name,
                                            const uint16_t *data_type_ref,
                                            const uint32_t *time_pair, const void *payload,
                                            int32_t *result_ref, uintptr_t arg4, uint32_t arg5,
                                            uint16_t arg6) noexcept
{
    if (lib_name == nullptr || func_name == nullptr || no_function(func_name) ||
        data_type_ref == nullptr || result_ref == nullptr)
        return -1;
    Library lib(load_library(lib_name));
    if (lib.get() == nullptr)
        return -1;
    const plog_disp_func_t func = find_function(lib.get(), func_name);
    if (func == nullptr)
        return -1;
    (void)dlerror();
    *result_ref = call_display(func, *data_type_ref, time_pair, payload, arg4, arg5, arg6);
    if (const char *err = dlerror()) {
        printf("\n 2*** %s ***", err);
        return -1;
    }
    if (lib.release() != 0)
        printf("\n dlclose() failed");
    return 0;
}

extern "C" PLOG_API int plog_close_lib(void *handle) noexcept
{
    if (handle == nullptr) {
        puts("plog_close_lib: Error, lib_handle is NULL");
        return -1;
    }
    if (dlclose(handle) == 0)
        return 0;
    if (const char *err = dlerror())
        printf("plog_close_lib: Dynamic lib close returned error %s\n", err);
    printf("\n plog_close_lib: Error, dlclose() failed");
    return -1;
}
