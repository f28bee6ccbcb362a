/* A process that holds the library only through dlopen with RTLD_LOCAL, as
   a shell that loads it on demand does: none of the library's names are in
   the global scope, so every plug-in must bring the library in through its
   own NEEDED entry. This program does not link the library. */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "plog_err_msg.h"
#include "tests/support/capture.h"
#include "tools/common/plog_image.h"

namespace
{

using plog::test::capture_stdout;

/* One plug-in and a file of the registry whose row for `uuid` names it. */
struct Case {
    const char *plugin;
    uint16_t uuid;
    uint16_t file_type;
    const char *file_name;
    uint32_t capacity;
};

const Case kCases[] = {
    {PLUGIN_DIR "/libexclog.so", 80, 1, "exception.log", 0x10000},
    {PLUGIN_DIR "/libcompstats.so", 1130, 4, "err_stats.log", 0x80000},
    {PLUGIN_DIR "/libsysmon.so", 250, 9, "cpu_mon.log", 0x20000},
    {PLUGIN_DIR "/libsvclog.so", 73, 5, "plog.log", 0x80000},
    {PLUGIN_DIR "/libasiclog.so", 2592, 59, "req_timeout.log", 0x80000},
    {PLUGIN_DIR "/libbrik_cli.so", 298, 3, "brik.log", 0x20000},
};

/* A dlopen handle, closed on scope exit. */
struct Handle {
    explicit Handle(const char *path) : h(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
    ~Handle()
    {
        if (h != nullptr)
            dlclose(h);
    }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    template <typename F> F fn(const char *name) const
    {
        return reinterpret_cast<F>(dlsym(h, name));
    }
    void *h;
};

TEST(PluginRtldLocal, EveryPluginShowsAFileWhenTheLibraryIsLoadedLocally)
{
    /* Nothing of the library may be reachable before it is loaded. */
    ASSERT_EQ(dlsym(RTLD_DEFAULT, "plog_disp_opaque_data"), nullptr);
    Handle lib(LIBRARY_FILE);
    ASSERT_NE(lib.h, nullptr) << dlerror();
    auto set_store = lib.fn<int (*)(const char *)>("plog_store_dir_set");
    auto show =
        lib.fn<int (*)(const char *, const char *, const uint16_t *, const plog_card_info_t *, int,
                       const uint16_t *, const uint16_t *, const uint8_t *, const uint32_t *)>(
            "plog_show_file_type");
    ASSERT_NE(set_store, nullptr);
    ASSERT_NE(show, nullptr);
    ASSERT_EQ(dlsym(RTLD_DEFAULT, "plog_disp_opaque_data"), nullptr);

    char root[] = "/tmp/plog-rtld-local-XXXXXX";
    ASSERT_NE(mkdtemp(root), nullptr);
    ASSERT_EQ(set_store(root), 0);

    for (const Case &c : kCases) {
        SCOPED_TRACE(c.plugin);
        Handle plugin(c.plugin);
        ASSERT_NE(plugin.h, nullptr) << dlerror();

        const std::string text = std::string("shown through ") + c.plugin;
        plog::image::Ring ring(c.capacity);
        ASSERT_TRUE(ring.append(plog::image::text_entry(c.uuid, text, 1700000000)));
        const plog::image::Bytes bytes = ring.bytes();
        const std::string path = std::string(root) + "/" + c.file_name;
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        ASSERT_EQ(fclose(f), 0);

        const uint16_t file_type = c.file_type;
        int rc = -2;
        const std::string out = capture_stdout([&] {
            rc = show(nullptr, nullptr, &file_type, nullptr, 1, &c.uuid, nullptr, nullptr, nullptr);
        });
        EXPECT_EQ(rc, 0) << out;
        EXPECT_NE(out.find(text), std::string::npos) << out;
        EXPECT_EQ(out.find("could not be opened"), std::string::npos) << out;
        EXPECT_EQ(out.find("undefined symbol"), std::string::npos) << out;
        std::remove(path.c_str());
    }
    set_store(nullptr);
    std::filesystem::remove_all(root);
}

} // namespace
