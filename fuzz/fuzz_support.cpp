#include "fuzz/fuzz_target.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "plog_err_msg.h"
#include "tools/common/plog_image.h"

namespace plog::fuzz {

namespace {

std::string g_store;

} // namespace

void setup_once()
{
    if (!g_store.empty())
        return;
    char tmpl[] = "/tmp/plog-fuzz-XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        abort();
    const std::string root = tmpl;
    g_store = root + "/store";
    std::filesystem::create_directory(g_store);
    std::filesystem::create_directory(root + "/rtq");
    setenv("RTQ_SOCKET_DIR", (root + "/rtq").c_str(), 1);
    setenv("TZ", "UTC", 1);
    if (plog_store_dir_set(g_store.c_str()) != 0)
        abort();
    fflush(stdout);
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
        dup2(null_fd, STDOUT_FILENO);
        close(null_fd);
    }
}

void put_file(const std::string &name, const uint8_t *data, size_t size)
{
    image::Bytes bytes(data, data + size);
    if (!image::write_file(g_store + "/" + name, bytes))
        abort();
}

std::vector<std::vector<uint8_t>> seeds_for(const std::string &target)
{
    using namespace image;
    std::vector<Bytes> out;
    if (target == "ring" || target == "cursor") {
        Ring r(0x400);
        for (uint32_t i = 0; i < 40; ++i)
            r.append(text_entry(static_cast<uint16_t>(1 + i % 3), "entry " + std::to_string(i), i,
                                i % 2, static_cast<uint16_t>(1024 + i % 2), static_cast<uint8_t>(i % 4)));
        out.push_back(r.bytes());
        out.push_back(Ring(0x400).bytes());
    } else if (target == "klog") {
        KlogRing k(0x200);
        k.start_at(0x1F0);
        for (uint32_t i = 0; i < 12; ++i)
            k.append(text_entry(0, "kernel line " + std::to_string(i), i, 0,
                                static_cast<uint16_t>(i % 3 ? 1024 : 7)));
        out.push_back(k.bytes());
    } else if (target == "hwlog") {
        Hwlog h(2, 4, 32);
        h.fill(0, {{10, Bytes(24, 'a')}, {20, Bytes(24, 'b')}});
        h.fill(1, {{30, Bytes(24, 'c')}});
        out.push_back(h.bytes());
    } else if (target == "cardlog") {
        Ring boot(0x1000);
        for (uint32_t i = 0; i < 5; ++i) {
            Entry e;
            e.uuid = 298;
            e.payload.assign(156, static_cast<uint8_t>(i));
            boot.append(e);
        }
        out.push_back(boot.bytes());
    }
    return out;
}

} // namespace plog::fuzz
