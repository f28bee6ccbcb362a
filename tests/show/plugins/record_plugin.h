/*
 * Recording display plug-ins for the show engine's tests. Each one stands in
 * for a component's display library under the registry's name and writes
 * every call it receives (arguments, order, payload bytes), its load and its
 * unload into the test program's log through plog_test_record, which the
 * test program exports.
 */
#ifndef PLOG_TESTS_SHOW_RECORD_PLUGIN_H
#define PLOG_TESTS_SHOW_RECORD_PLUGIN_H

#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <dlfcn.h>
#include <string>

namespace plog::test::plugin
{

inline void record(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

inline void record(const char *fmt, ...)
{
    using Sink = void (*)(const char *);
    auto sink = reinterpret_cast<Sink>(dlsym(RTLD_DEFAULT, "plog_test_record"));
    if (sink == nullptr)
        return;
    char line[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    sink(line);
}

/* "<func> dt=.. sec=.. usec=.. arg4=.. no=.. len=.. data=<hex>" */
inline int32_t record_call(const char *func, uint16_t data_type, const uint32_t *time_pair,
                           const void *payload, uintptr_t arg4, uint32_t arg5, uint16_t arg6,
                           int32_t result)
{
    std::string hex;
    const auto *b = static_cast<const uint8_t *>(payload);
    for (uint16_t i = 0; i < arg6 && b != nullptr; ++i) {
        char two[3];
        snprintf(two, sizeof two, "%02x", b[i]);
        hex += two;
    }
    record("%s dt=%u sec=%u usec=%u arg4=%" PRIxPTR " no=%u len=%u data=%s", func,
           unsigned{data_type}, time_pair != nullptr ? time_pair[0] : 0u,
           time_pair != nullptr ? time_pair[1] : 0u, arg4, arg5, unsigned{arg6}, hex.c_str());
    return result;
}

} // namespace plog::test::plugin

/* The library's load and unload, as lines "load <lib>" and "unload <lib>". */
#define PLOG_RECORD_LIFETIME(lib)                                                                  \
    __attribute__((constructor)) static void plog_record_load()                                    \
    {                                                                                              \
        plog::test::plugin::record("load " lib);                                                   \
    }                                                                                              \
    __attribute__((destructor)) static void plog_record_unload()                                   \
    {                                                                                              \
        plog::test::plugin::record("unload " lib);                                                 \
    }

/* A display function of the plog_disp_func_t form that records its call and
   returns `result`. */
#define PLOG_RECORDING_DISPLAY(name, result)                                                       \
    extern "C" __attribute__((visibility("default"))) int32_t name(                                \
        uint16_t data_type, const uint32_t *time_pair, const void *payload, uintptr_t arg4,        \
        uint32_t arg5, uint16_t arg6)                                                              \
    {                                                                                              \
        return plog::test::plugin::record_call(#name, data_type, time_pair, payload, arg4, arg5,   \
                                               arg6, result);                                      \
    }

#endif
