/* The component plug-ins: every display function the registry names is
   exported in the display call form; exception records decode to their
   fixed text; everything else goes through the library's printers, never
   reading past the payload length. */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <memory>

#include "store/plog_store.h"
#include "tests/support/fixture.h"

namespace
{

using namespace plog::test;

/* Owns a dlopen handle. */
struct Lib {
    explicit Lib(const char *path) : h(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~Lib()
    {
        if (h != nullptr)
            dlclose(h);
    }
    Lib(const Lib &) = delete;
    Lib &operator=(const Lib &) = delete;
    plog_disp_func_t fn(const char *name) const
    {
        return h == nullptr ? nullptr : reinterpret_cast<plog_disp_func_t>(dlsym(h, name));
    }
    void *h;
};

const char *path_of(const char *lib)
{
    static const std::pair<const char *, const char *> kPaths[] = {{"exclog", PLUGIN_EXCLOG},
                                                                   {"compstats", PLUGIN_COMPSTATS},
                                                                   {"sysmon", PLUGIN_SYSMON},
                                                                   {"svclog", PLUGIN_SVCLOG},
                                                                   {"asiclog", PLUGIN_ASICLOG}};
    for (const auto &[name, path] : kPaths)
        if (std::strcmp(name, lib) == 0)
            return path;
    return nullptr;
}

/* Every registry row whose plug-in lives under plugins/ here. */
std::vector<const plog_file_info_t *> component_rows()
{
    std::vector<const plog_file_info_t *> rows;
    for (const auto &row : plog_file_info_table)
        if (row.lib_name != nullptr && path_of(row.lib_name) != nullptr)
            rows.push_back(&row);
    return rows;
}

TEST(PluginDisplay, EveryComponentRowFindsItsFunction)
{
    const auto rows = component_rows();
    EXPECT_EQ(rows.size(), 21u);
    for (const plog_file_info_t *row : rows) {
        Lib lib(path_of(row->lib_name));
        ASSERT_NE(lib.h, nullptr) << dlerror();
        EXPECT_NE(lib.fn(row->func_name), nullptr) << row->lib_name << " " << row->func_name;
    }
}

/* Text entries print as the library's text printer prints them, other data
   types as its dump; a text without its NUL stops at the length. */
TEST(PluginDisplay, TextAndOtherEntriesGoThroughTheLibraryPrinters)
{
    const uint32_t tp[2] = {86400, 12};
    const char text[] = "fan speed high";
    const std::string want_text = capture_stdout([&] { plog_print(PLOG_DT_TEXT, tp, text, 0); });
    const uint8_t raw[19] = {0x1F, 0x20, 0x41, 0x7E, 0x7F, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const std::string want_dump =
        capture_stdout([&] { plog_disp_opaque_data(1030, tp, raw, 0, sizeof raw); });
    /* Exactly `length` bytes on the heap, no NUL among them. */
    const size_t n = std::strlen(text);
    std::unique_ptr<char[]> bare(new char[n]);
    std::memcpy(bare.get(), text, n);

    for (const plog_file_info_t *row : component_rows()) {
        SCOPED_TRACE(std::string(row->lib_name) + " " + row->func_name);
        Lib lib(path_of(row->lib_name));
        const plog_disp_func_t fn = lib.fn(row->func_name);
        ASSERT_NE(fn, nullptr);
        int32_t rc = -2;
        EXPECT_EQ(capture_stdout([&] { rc = fn(PLOG_DT_TEXT, tp, text, 0, 1, sizeof text); }),
                  want_text);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(capture_stdout([&] {
                      rc = fn(PLOG_DT_TEXT, tp, bare.get(), 0, 1, static_cast<uint16_t>(n));
                  }),
                  want_text);
        EXPECT_EQ(capture_stdout([&] { rc = fn(1030, tp, raw, 0, 2, sizeof raw); }), want_dump);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(capture_stdout([&] { rc = fn(PLOG_DT_TEXT, nullptr, text, 0, 1, 4); }), "");
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(capture_stdout([&] { rc = fn(1030, tp, nullptr, 0, 1, 4); }), "");
        EXPECT_EQ(rc, -1);
    }
}

plog_exception_t sample_exception()
{
    plog_exception_t rec{};
    rec.ex_id = plog_be32(0x1234);
    rec.code_a = plog_be16(0x3FF);
    rec.code_b = plog_be16(0xAB3F);
    rec.severity = 4;
    rec.code_c = 0xF;
    rec.code_d = 0xFF;
    rec.ex_word = plog_be32(0x11223344);
    rec.ex_byte = 7;
    for (unsigned p : {1u, 2u, 3u, 4u, 8u, 510u, 511u, 512u})
        plog_bitmap_set(rec.port_bitmap, p - 1);
    for (unsigned i : {2u, 60u, 61u, 62u, 63u, 64u})
        plog_bitmap_set(rec.inst_bitmap, i - 1);
    std::snprintf(rec.text, sizeof rec.text, "%s", "fan tray");
    rec.dest_flags = plog_be32(PLOG_EXC_DEST_PLOG);
    rec.sec = plog_be32(86400);
    rec.usec = plog_be32(250);
    return rec;
}

TEST(PluginDisplay, ExceptionRecordsPrintTheirFields)
{
    Lib lib(PLUGIN_EXCLOG);
    const plog_disp_func_t fn = lib.fn("exclog_disp");
    ASSERT_NE(fn, nullptr);
    const uint32_t tp[2] = {86410, 7};
    /* On the heap and exactly as long as the record. */
    auto rec = std::make_unique<plog_exception_t>(sample_exception());
    int32_t rc = -2;
    EXPECT_EQ(capture_stdout([&] { rc = fn(PLOG_DT_EXCEPTION, tp, rec.get(), 0, 3, 232); }),
              "\n"
              "Exception entry 3, logged Fri Jan  2 00:00:10 1970 (     7 us)\n"
              "Exception ID 0x00001234 Code 0xFFF3FFFF Severity 4\n"
              "Raised Fri Jan  2 00:00:00 1970 (   250 us)\n"
              "Word 0x11223344 Byte 0x07\n"
              "Ports: 1-4,8,510-512\n"
              "Instances: 2,60-64\n"
              "Text: fan tray\n");
    EXPECT_EQ(rc, 0);

    /* No ports, no instances, no microseconds, and a text that fills its
       field without a NUL. */
    plog_exception_t bare{};
    bare.severity = 9;
    std::memset(bare.text, 'z', sizeof bare.text);
    const uint32_t tp0[2] = {0, 0};
    EXPECT_EQ(capture_stdout([&] { rc = fn(PLOG_DT_EXCEPTION, tp0, &bare, 0, 1, 232); }),
              "\n"
              "Exception entry 1, logged Thu Jan  1 00:00:00 1970\n"
              "Exception ID 0x00000000 Code 0xC0000000 Severity 9\n"
              "Raised Thu Jan  1 00:00:00 1970\n"
              "Word 0x00000000 Byte 0x00\n"
              "Ports: none\n"
              "Instances: none\n"
              "Text: " +
                  std::string(128, 'z') + "\n");
    EXPECT_EQ(rc, 0);

    /* A record of the wrong length is not decoded: it is dumped. */
    const std::string want =
        capture_stdout([&] { plog_disp_opaque_data(PLOG_DT_EXCEPTION, tp, rec.get(), 0, 231); });
    EXPECT_EQ(capture_stdout([&] { rc = fn(PLOG_DT_EXCEPTION, tp, rec.get(), 0, 3, 231); }), want);
    EXPECT_EQ(rc, 0);
}

/* A recover record, as the daemon stores it, prints its arrival and ports;
   one of another length is dumped, not read past its end. */
TEST(PluginDisplay, RecoverRecordsPrintTheirPorts)
{
    Lib lib(PLUGIN_EXCLOG);
    const plog_disp_func_t fn = lib.fn("exclog_disp");
    ASSERT_NE(fn, nullptr);
    const uint32_t tp[2] = {86410, 7};
    auto rec = std::make_unique<plog_exception_recover_t>();
    for (unsigned p : {1u, 2u, 3u, 9u, 512u})
        plog_bitmap_set(rec->port_bitmap, p - 1);
    rec->dest_flags = plog_be32(PLOG_EXC_DEST_PLOG);
    int32_t rc = -2;
    EXPECT_EQ(capture_stdout([&] { rc = fn(PLOG_DT_EXCEPTION_RECOVER, tp, rec.get(), 0, 2, 68); }),
              "\n"
              "Recovery entry 2, logged Fri Jan  2 00:00:10 1970 (     7 us)\n"
              "Ports: 1-3,9,512\n");
    EXPECT_EQ(rc, 0);

    const std::string want = capture_stdout(
        [&] { plog_disp_opaque_data(PLOG_DT_EXCEPTION_RECOVER, tp, rec.get(), 0, 67); });
    EXPECT_EQ(capture_stdout([&] { rc = fn(PLOG_DT_EXCEPTION_RECOVER, tp, rec.get(), 0, 2, 67); }),
              want);
    EXPECT_EQ(rc, 0);
}

/* Through the library's loader, as the walker reaches the plug-in. */
TEST(PluginDisplay, TheLoaderCallsTheExceptionDisplay)
{
    const uint32_t tp[2] = {86410, 7};
    const plog_exception_t rec = sample_exception();
    const uint16_t dt = PLOG_DT_EXCEPTION;
    int32_t result = -2;
    int rc = -2;
    const std::string out = capture_stdout([&] {
        rc = plog_call_disp_func("exclog", "exclog_disp", &dt, tp, &rec, &result, 0, 1, 232);
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(result, 0);
    EXPECT_NE(out.find("Ports: 1-4,8,510-512\n"), std::string::npos) << out;
}

} // namespace
