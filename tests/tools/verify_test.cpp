/*
 * Checks how log files are judged sound, damaged or absent, and how damage is worded. One test
 * fills a temporary store with rings and a record file, spoils one of them, runs verify_store over
 * the directory and picks out reports by file name. The other passes spoiled images straight to
 * verify_bytes with a table row of its own, so no store is needed.
 */
#include <gtest/gtest.h>

#include "tests/support/fixture.h"
#include "tools/common/plog_verify.h"

namespace
{

using namespace plog::test;
using plog::verify::Status;

// The result points into the caller's vector and is valid only as long as that is; an unknown name
// gives nullptr.
const plog::verify::Report *find(const std::vector<plog::verify::Report> &all,
                                 const std::string &name)
{
    for (const auto &r : all)
        if (r.file_name == name)
            return &r;
    return nullptr;
}

TEST(Verify, StoreReportsEveryFile)
{
    TempStore store;
    Ring ring = ring_of(0x800, {});
    for (uint32_t i = 0; i < 120; ++i)
        ring.append(text_entry(551, "line " + std::to_string(i), i));
    store.write("platform.log", ring.bytes());

    Bytes bad = ring.bytes();
    // Entries count from 0, so damage in entry 2 leaves two valid ones before it.
    flip_byte(bad, entry_field(ring, 2));
    store.write("plog.log", bad);

    KlogRing k(0x100);
    // Only 16 bytes remain before the end at 0x100, so the first 20-byte header is split and
    // continues at offset 20.
    k.start_at(0xF0);
    for (uint32_t i = 0; i < 5; ++i)
        k.append(text_entry(0, "kernel " + std::to_string(i), i));
    store.write("kernel.log", k.bytes());

    Hwlog h(2, 3, 32);
    h.fill(0, {{1, Bytes(8, 1)}, {2, Bytes(8, 2)}});
    store.write("transceiver.log", h.bytes());

    const auto all = plog::verify::verify_store(store.dir());
    ASSERT_EQ(all.size(), 70u); /* 71 file types, 5 and 88 share plog.log */

    const auto *platform = find(all, "platform.log");
    ASSERT_NE(platform, nullptr);
    EXPECT_EQ(platform->status, Status::sound);
    EXPECT_EQ(platform->entries, ring.state().live.size());
    EXPECT_LT(platform->entries, 120u); /* it wrapped */

    const auto *misc = find(all, "plog.log");
    EXPECT_EQ(misc->status, Status::damaged);
    EXPECT_EQ(misc->entries, 2u);
    char where[16];
    snprintf(where, sizeof where, "0x%08X", ring.entry_pos(2));
    EXPECT_EQ(misc->damage, std::string("entry at offset ") + where +
                                " (2 valid entries before it) fails its seal");

    EXPECT_EQ(find(all, "kernel.log")->status, Status::sound);
    EXPECT_EQ(find(all, "kernel.log")->entries, k.live_count());
    EXPECT_EQ(find(all, "transceiver.log")->status, Status::sound);
    EXPECT_EQ(find(all, "transceiver.log")->entries, 2u);
    EXPECT_EQ(find(all, "exception.log")->status, Status::absent);
    EXPECT_EQ(plog::verify::format_report(*find(all, "exception.log")),
              "exception.log              (type   1)  absent");
}

TEST(Verify, DamageKinds)
{
    const plog_file_info_t row = {5, 5, "plog.log", 0x1000, nullptr, "NULL"};
    Ring ring = ring_of(0x400, {text_entry(1, "a", 1), text_entry(1, "b", 2)});
    struct Case {
        const char *what;
        Bytes file;
        const char *damage;
    };
    Bytes cut = ring.bytes();
    cut.resize(30);
    Bytes magic = ring.bytes();
    flip_byte(magic, 0);
    Bytes big = ring.bytes();
    // One byte more than the row's maximum of 0x1000.
    big.resize(0x1001);
    Bytes payload = ring.bytes();
    // The second entry starts at 20 + 22 = 42, and the cut at 63 keeps its whole header but one of
    // its two payload bytes. The global header is then sealed again with the new size as write
    // offset, so that the entry is what fails.
    payload.resize(ring.entry_pos(1) + 21);
    plog::image::encode_gheader(payload.data(), 0x400, 20, static_cast<uint32_t>(payload.size()));
    const Case cases[] = {
        {"cut", cut, "file of 30 bytes is too small"},
        {"magic", magic, "global header fails its magic or seal"},
        {"too big", big, "file of 4097 bytes exceeds its maximum of 4096"},
    };
    for (const auto &c : cases) {
        const auto r = plog::verify::verify_bytes(c.file, row);
        EXPECT_EQ(r.status, Status::damaged) << c.what;
        EXPECT_EQ(r.damage, c.damage) << c.what;
    }
    const auto r = plog::verify::verify_bytes(payload, row);
    EXPECT_EQ(r.status, Status::damaged);
    EXPECT_NE(r.damage.find("runs past the end of the file"), std::string::npos) << r.damage;
}

} // namespace
