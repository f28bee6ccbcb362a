/*
 * Sets up the temporary directory tree a target process works in, and builds the starting inputs
 * for each target by name. setup_once must come before store_dir and put_file, which use the store
 * path it sets. seeds_for needs no set-up: replay_main.cpp calls it first, and the target sets up
 * on its first run. The call and chunk seeds are laid out by hand in the order the targets read
 * their bytes, so a change to one side must be matched on the other.
 */
#include "fuzz/fuzz_target.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "base/plog_bytes.h"
#include "plog_err_msg.h"
#include "tools/common/plog_image.h"

namespace plog::fuzz
{

namespace
{

// Empty until setup_once has run, which is how that function knows whether its work is done.
std::string g_store;
std::string g_root;

/* The temporary store and sockets go with the process. */
void remove_root()
{
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
}

// Big-endian, to match Input::take: 0x01020304 is stored as 1, 2, 3, 4 and u32() gives the same
// value back.
void put_u32(std::vector<uint8_t> &b, uint32_t v)
{
    b.resize(b.size() + 4);
    plog::store_be32(b.data() + b.size() - 4, v);
}

// The closing NUL ends Input::text, which also consumes it, so the next field starts right behind
// it.
void put_text(std::vector<uint8_t> &b, const std::string &t)
{
    b.insert(b.end(), t.begin(), t.end());
    b.push_back(0);
}

/* Inputs of the reporting calls (fuzz_report.cpp) and the shell handlers
   (fuzz_shell.cpp), in the order those targets read their fields. */
std::vector<std::vector<uint8_t>> call_seeds(const std::string &target)
{
    std::vector<std::vector<uint8_t>> out;
    if (target == "report") {
        std::vector<uint8_t> log = {4};
        put_text(log, "fan 3 of tray 1 stopped");
        out.push_back(log);
        // Read back as pick 1, uuid 5, file type 9, tag 2, kind 1 and parts 3, which passes both
        // arrays and the message.
        std::vector<uint8_t> brik = {1, 0, 5, 0, 9, 2, 0, 0, 0, 1, 3};
        // Room for the eight 64-bit ports and four 64-bit insts (64 + 32 bytes) that the target
        // reads before the message.
        brik.resize(brik.size() + 96, 0);
        brik[12] = 0x0F;      // ports 1-4
        brik[12 + 64] = 0x05; // instances 0 and 2
        put_text(brik, "link down");
        out.push_back(brik);
        for (uint8_t pick : {2, 3}) {
            std::vector<uint8_t> rec = {pick};
            rec.resize(1 + 232, 0);
            rec[4] = PLOG_EXC_DEST_PLOG | PLOG_EXC_DEST_SUP | PLOG_EXC_DEST_FWD;
            for (size_t i = 40; i < 100; ++i)
                rec[i] = static_cast<uint8_t>('a' + i % 26);
            out.push_back(rec);
        }
    } else {
        // A token: selector (id index | value kind << 4), then its value.
        for (uint8_t pick : {0, 1, 2, 0x23}) {
            // The target takes pick % 3: 0 reports, 1 recovers, 2 asks for statistics. 0x23 is 35,
            // so also 2, and its 0x20 bit sizes the answer at PLOG_UUID_SLOTS * 8 bytes.
            std::vector<uint8_t> b = {pick};
            b.push_back(0x10 | 0); // exception id, an integer
            put_u32(b, 0x01020304);
            b.push_back(0x10 | 3); // severity
            put_u32(b, 3);
            b.push_back(0x30 | 8); // ports: a range list of two pairs
            b.push_back(2);
            for (uint32_t v : {1u, 4u, 510u, 600u})
                put_u32(b, v);
            b.push_back(0x20 | 10); // text
            put_text(b, "card reset");
            b.push_back(0x00 | 11); // destinations
            b.push_back(0x00 | 12);
            b.push_back(0x00 | 13);
            b.push_back(0x10 | 14); // statistics uuid
            put_u32(b, 5);
            out.push_back(b);
        }
    }
    return out;
}

} // namespace

void setup_once()
{
    if (!g_store.empty())
        return;
    char tmpl[] = "/tmp/plog-fuzz-XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        abort();
    const std::string root = tmpl;
    g_root = root;
    // Registered after g_root was constructed, so it runs before that string is destroyed. abort()
    // skips it and leaves the tree behind.
    std::atexit(remove_root);
    g_store = root + "/store";
    std::filesystem::create_directory(g_store);
    std::filesystem::create_directory(root + "/rtq");
    setenv("RTQ_SOCKET_DIR", (root + "/rtq").c_str(), 1);
    setenv("TZ", "UTC", 1);
    if (plog_store_dir_set(g_store.c_str()) != 0)
        abort();
    // Text still buffered must reach the real output before the descriptor is replaced, or it
    // would go to /dev/null.
    fflush(stdout);
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
        dup2(null_fd, STDOUT_FILENO);
        close(null_fd);
    }
}

const std::string &store_dir()
{
    return g_store;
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
        // The first arguments cycle through 1 to 3, the values fuzz_ring.cpp can filter uuids by.
        Ring r(0x400);
        for (uint32_t i = 0; i < 40; ++i)
            r.append(text_entry(static_cast<uint16_t>(1 + i % 3), "entry " + std::to_string(i), i,
                                i % 2, static_cast<uint16_t>(1024 + i % 2),
                                static_cast<uint8_t>(i % 4)));
        out.push_back(r.bytes());
        out.push_back(Ring(0x400).bytes());
    } else if (target == "klog") {
        KlogRing k(0x200);
        // Only 16 bytes before the end of 0x200, so the lines, 158 characters of text alone, have
        // to wrap.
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
    } else if (target == "plogd") {
        /* Chunks: kind (even: framed, opcode kind/2; odd: raw), length, bytes. */
        auto chunk = [](Bytes &b, uint8_t kind, const Bytes &p) {
            // The length has 16 bits, high byte first, so a payload must stay below 65536 bytes.
            b.push_back(kind);
            b.push_back(static_cast<uint8_t>(p.size() >> 8));
            b.push_back(static_cast<uint8_t>(p.size()));
            b.insert(b.end(), p.begin(), p.end());
        };
        auto entry = [](uint16_t ft, const std::string &text, uint32_t sec) {
            Bytes m(24, 0);
            const Entry e = text_entry(551, text, sec);
            m[0] = 551 >> 8;
            m[1] = 551 & 0xFF;
            m[2] = 1024 >> 8;
            // The payload length without these 24 header bytes, the same field fuzz_report.cpp
            // checks in what arrives.
            m[4] = static_cast<uint8_t>(e.payload.size() >> 8);
            m[5] = static_cast<uint8_t>(e.payload.size());
            // Only the low byte of sec is stored, so callers keep it below 256.
            m[11] = static_cast<uint8_t>(sec);
            m[16] = static_cast<uint8_t>(ft >> 8);
            m[17] = static_cast<uint8_t>(ft);
            m.insert(m.end(), e.payload.begin(), e.payload.end());
            return m;
        };
        Bytes a;
        // With the five chunks below this makes 25, so the target drains after 8, 16 and 24 and
        // once more for the last.
        for (uint32_t i = 0; i < 20; ++i)
            chunk(a, 0,
                  entry(i % 3 ? 25 : 7, "line " + std::to_string(i) + std::string(i * 40, 'x'), i));
        chunk(a, 4, {});                                                /* statistics */
        chunk(a, 8, {0, 0, 0, 25, 0, 0, 0, 3});                         /* notice */
        chunk(a, 10, {});                                               /* counters */
        chunk(a, 6, {0, 4, 0, 85, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2}); /* expansion */
        chunk(a, 1, {'R', 'T', 'Q', 1});                                /* raw junk */
        out.push_back(a);
        Ring ring(0x2000);
        for (uint32_t i = 0; i < 6; ++i)
            ring.append(text_entry(101, "kept " + std::to_string(i), i));
        Bytes damaged = ring.bytes();
        damaged[ring.entry_pos(4) + 2] ^= 0xFF;
        damaged.resize(ring.entry_pos(5) + 30);
        Bytes b;
        // The top bit makes the target write this chunk as temperature_err.log, and counts only on
        // the input's first byte. The entry after it has the same file type, 7.
        chunk(b, 0x80, damaged);
        chunk(b, 0, entry(7, "after the rebuild", 99));
        out.push_back(b);
    } else if (target == "cardlog") {
        Ring boot(0x1000);
        for (uint32_t i = 0; i < 5; ++i) {
            Entry e;
            e.uuid = 298;
            e.payload.assign(156, static_cast<uint8_t>(i));
            boot.append(e);
        }
        out.push_back(boot.bytes());
    } else if (target == "report" || target == "shell") {
        out = call_seeds(target);
    }
    // Empty for an unknown name; replay_main.cpp then runs only the files it is given.
    return out;
}

} // namespace plog::fuzz
