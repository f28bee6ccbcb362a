/* The entry walker over ring files built by the fixture builder and opened
   by the store's own open, with the lengths index set up as the show driver
   sets it up; plug-ins are the recording ones (LD_LIBRARY_PATH). */
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "base/plog_bytes.h"
#include "plog_err_msg.h"
#include "store/plog_store.h"
#include "tests/show/engine_recorder.h"
#include "tests/support/fixture.h"

namespace
{

using namespace plog::test;
using Lines = std::vector<std::string>;

constexpr uint32_t kJuly4th2013 = 1372914367; /* 07/04/13 05:06:07 UTC */
const std::string kCountLine =
    "plog_show_data_type: *count thing...should not have entered this part\n";

/* The lengths index and walk position, as the show driver prepares them
   before its first walk. */
void index_for_walk(plog_file_ctx_t &ctx)
{
    // An empty ring keeps its null lengths and the index position the open left.
    if (ctx.count == 0)
        return;
    // One slot for each entry, so the count must be known before. The array has to come from the
    // malloc family, because GuardedRing releases it with free.
    ctx.lengths = static_cast<uint16_t *>(calloc(ctx.count, sizeof(uint16_t)));
    ASSERT_NE(ctx.lengths, nullptr);
    // The scan runs in mode 2 with the array already in place, whereas GuardedRing uses mode 1 to
    // obtain the count. The mode goes back to 0 before any walk starts.
    ctx.scan_mode = 2;
    uint32_t passed = 0;
    ASSERT_EQ(plog_scan_entries(&ctx, 0, nullptr, &passed), 0);
    ctx.scan_mode = 0;
    // A single entry has no predecessor, and count - 2 would give -1, so the position is set to 0
    // here.
    if (ctx.count == 1) {
        ctx.lengths[0] = 20;
        ctx.index_pos = 0;
    } else {
        // The newest entry is reached through the cursor, so the first length a backward walk
        // needs is that of the entry before it. With five entries this is slot 3, counted from the
        // oldest.
        ctx.index_pos = static_cast<int32_t>(ctx.count) - 2;
    }
}

/* The driver's rewind between two walks of one file. */
void rewind(plog_file_ctx_t &ctx)
{
    // A walk moves all of these fields, so they have to be reset together: a cursor back at the
    // newest entry with an old index position would pair entries with the wrong lengths. A
    // newest_off of 0 means there is no entry, and the pointers become null.
    ctx.next_type = 0;
    ctx.cursor = ctx.current = ctx.newest_off != 0 ? ctx.base + ctx.newest_off : nullptr;
    ctx.index_pos = ctx.count == 1 ? 0 : static_cast<int32_t>(ctx.count) - 2;
}

const char *file_of(uint16_t file_type)
{
    // The lookup result is used without a check, so pass only file types that have a file name.
    return plog_get_filename(file_type)->file_name;
}

/* A ring file in the store, opened and indexed for a walk. */
struct OpenRing {
    OpenRing(const TempStore &store, uint16_t file_type, const Bytes &file)
    {
        // The order matters: the file must be in the store before the open, and the index needs
        // the count that the open finds. EXPECT is used because a constructor cannot contain
        // ASSERT, which returns from its function.
        store.write(file_of(file_type), file);
        EXPECT_EQ(plog_file_open(&ctx, file_type), 0);
        index_for_walk(ctx);
    }
    // Rings are locals of the test body, so they are closed before TearDown compares the number of
    // open descriptors.
    ~OpenRing() { plog_file_close(&ctx); }
    OpenRing(const OpenRing &) = delete;
    OpenRing &operator=(const OpenRing &) = delete;

    plog_file_ctx_t ctx{};
};

Bytes ring_file(const std::vector<Entry> &entries, uint32_t capacity = 0x10000)
{
    // Entries are listed from oldest to newest, the reverse of the order in which a walk shows
    // them. The default capacity of 65536 bytes leaves the small entries used here far from
    // wrapping.
    return ring_of(capacity, entries).bytes();
}

using plog::image::entry_of;

Bytes bytes_of(const std::string &s)
{
    // No NUL is added, so a text payload built from this ends with its last character.
    return Bytes(s.begin(), s.end());
}

/* A ring image in memory that ends exactly where an inaccessible page
   begins, indexed the way the store's open and the show driver index a
   file: any read past the image faults at once. */
class GuardedRing
{
  public:
    explicit GuardedRing(const Bytes &image)
    {
        const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // Rounds the image size up to whole pages: with pages of 4096 bytes an image of 100 bytes
        // gets 4096, and then starts at offset 3996.
        span_ = (image.size() + page - 1) / page * page;
        // One page more than the image needs is mapped, to become the inaccessible one behind it.
        void *mem =
            mmap(nullptr, span_ + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(mem, MAP_FAILED);
        mem_ = static_cast<uint8_t *>(mem);
        uint8_t *start = mem_ + span_ - image.size();
        std::copy(image.begin(), image.end(), start);
        // The protection comes after the copy, which still needs to write. From here on a write
        // into the image faults as well as a read beyond it.
        mprotect(mem_, span_, PROT_READ);
        mprotect(mem_ + span_, page, PROT_NONE);
        ctx.base = start;
        ctx.size = static_cast<uint32_t>(image.size());
        // This replaces the count that plog_file_open would have made. It has to precede
        // index_for_walk, which sizes the lengths array by it.
        ctx.scan_mode = 1;
        EXPECT_EQ(plog_scan_entries(&ctx, 0, nullptr, &ctx.count), 0);
        ctx.scan_mode = 0;
        // There is no test for an empty ring as in rewind, so images passed to this class must
        // hold at least one entry.
        ctx.cursor = ctx.current = ctx.base + ctx.newest_off;
        index_for_walk(ctx);
    }
    ~GuardedRing()
    {
        // The context never went through plog_file_open, so the index and the mapping are released
        // here by hand. The length must again include the guard page, or that page would stay
        // mapped.
        free(ctx.lengths);
        munmap(mem_, span_ + static_cast<size_t>(sysconf(_SC_PAGESIZE)));
    }
    GuardedRing(const GuardedRing &) = delete;
    GuardedRing &operator=(const GuardedRing &) = delete;

    plog_file_ctx_t ctx{};

  private:
    uint8_t *mem_ = nullptr;
    size_t span_ = 0;
};

/* Rewrites the sealed global header of an opened ring, as a writer would
   while a show holds it. */
void rewrite_gheader(const plog_file_ctx_t &ctx, uint32_t wrap_off, uint32_t oldest_off,
                     uint32_t write_off)
{
    // The global header takes the first 20 bytes of the file, so entries can start at offset 20 at
    // the earliest. Encoding it anew keeps its seal valid, and only the offsets are then out of
    // step with the entries.
    uint8_t g[20];
    plog::image::encode_gheader(g, wrap_off, oldest_off, write_off);
    patch_image(ctx, 0, g, sizeof g);
}

/* What plog_print prints for a text entry. */
std::string text_out(uint32_t sec, const std::string &text, uint32_t usec = 0)
{
    // The time is formatted with gmtime_r, so the expected text does not depend on TZ. A test that
    // changes the zone adds the difference to the seconds itself.
    char when[64];
    const time_t t = sec;
    struct tm tm {
    };
    gmtime_r(&t, &tm);
    strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y", &tm);
    std::string out = std::string("\n\n") + when;
    if (usec != 0) {
        char us[32];
        snprintf(us, sizeof us, " (%6u us)", usec);
        out += us;
    }
    return out + " \n" + text;
}

// The filters of one walk. The defaults select the text entries of uuid 258 with no time window,
// tag or limit. A uuid, data type or tag of 0 lets every value pass, and a limit other than 0
// switches to the collecting walk.
struct Walk {
    uint16_t file_type = PLOG_FT_MISC;
    uint16_t uuid = 258;
    uint16_t data_type = PLOG_DT_TEXT;
    uint8_t tag = 0;
    int32_t mode = 0;
    uint32_t t_start = 0;
    uint32_t t_end = 0;
    uint32_t limit = 0;
    const plog_card_info_t *card = nullptr;
};

// The return code starts at 99, a value no test expects, so a call that never took place cannot
// pass for a result.
struct Walked {
    int rc = 99;
    std::string out;
    uint16_t next = 0xFFFF;
};

Walked walk(plog_file_ctx_t &ctx, const Walk &w)
{
    Walked r;
    // The data type goes in as the filter and comes out as the next larger type found, or 0 if
    // there is none. A copy is handed over so that the caller's Walk keeps its filter for another
    // round.
    uint16_t dt = w.data_type;
    r.out = capture_stdout([&] {
        // The 7 is only a descriptor number for messages: it comes back as "fd 7" in the text of a
        // refused print.
        r.rc = plog_show_data_type(w.t_start, w.t_end, w.mode, &w.file_type, w.card, 7, &w.uuid,
                                   &dt, &w.tag, &w.limit, &ctx);
    });
    r.next = dt;
    return r;
}

std::string hex_address(const void *p)
{
    char s[32];
    // Hex without a 0x prefix, exactly as the recording plug-ins write arg4, so the strings can be
    // compared directly.
    snprintf(s, sizeof s, "%" PRIxPTR, reinterpret_cast<uintptr_t>(p));
    return s;
}

/* Every test: a store of its own, and afterwards no descriptor, mapping or
   plug-in left behind. */
class Walker : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The record log and plog_entry_count belong to the whole process, so whatever an earlier
        // test left in them is dropped first.
        take_records();
        plog_entry_count = 0;
        // The store member already exists here and still exists in TearDown, so a descriptor it
        // may hold counts on both sides and only leaks from the walk show up.
        fds_ = open_descriptors();
    }
    void TearDown() override
    {
        // A walk that returns early on an error must clean up just like a complete one, so this
        // check also covers the tests that expect -1.
        EXPECT_EQ(open_descriptors(), fds_);
        for (const char *lib : {"libcompstats.so", "libexclog.so", "libsvclog.so", "libsysmon.so"})
            EXPECT_FALSE(library_loaded(lib)) << lib;
    }

    TempStore store_;
    int fds_ = 0;
};

TEST_F(Walker, SkipsNewerEntriesOfAnotherUuid)
{
    // The two newest entries belong to uuid 259, so the walk has to step over both before it finds
    // its first match. It then shows 101 before 100.
    OpenRing r(store_, PLOG_FT_MISC,
               ring_file({text_entry(258, "a1", 100), text_entry(258, "a2", 101, 9),
                          text_entry(259, "b1", 102, 0, 2000), text_entry(259, "b2", 103)}));
    const Walked w = walk(r.ctx, {});
    EXPECT_EQ(w.rc, 0);
    EXPECT_EQ(w.out, text_out(101, "a2", 9) + text_out(100, "a1"));
    EXPECT_EQ(w.next, 0); /* the other uuid's larger data type does not count */
}

TEST_F(Walker, DirectWalksFollowAChangeOfZone)
{
    const Bytes file = ring_file({text_entry(258, "a1", 100)});
    {
        // The inner scope closes the first ring, so the walk after the change of zone starts from
        // a newly opened context.
        OpenRing r(store_, PLOG_FT_MISC, file);
        EXPECT_EQ(walk(r.ctx, {}).out, text_out(100, "a1"));
    }
    setenv("TZ", "JST-9", 1);
    OpenRing r(store_, PLOG_FT_MISC, file);
    const Walked w = walk(r.ctx, {});
    // TZ is restored before the comparison, so that the later tests run in UTC again whatever the
    // outcome.
    setenv("TZ", "UTC", 1);
    EXPECT_EQ(w.out, text_out(100 + 9 * 3600, "a1"));
}

TEST_F(Walker, ReturnsTheNextLargerDataTypeInAnyOrder)
{
    // next_permutation stops after the last sorted order, so the list must start sorted for all
    // six orders to be tried.
    std::vector<uint16_t> types = {1024, 1030, 1040};
    do {
        std::vector<Entry> es;
        for (uint16_t t : types)
            es.push_back(text_entry(258, "t" + std::to_string(t), t, 0, t));
        OpenRing r(store_, PLOG_FT_MISC, ring_file(es));
        const Walked w = walk(r.ctx, {});
        EXPECT_EQ(w.rc, 0);
        EXPECT_EQ(w.out, text_out(1024, "t1024")) << types[0] << types[1] << types[2];
        // Both 1030 and 1040 are larger than the type asked for, and the smaller one must win
        // wherever it lies. A walker that kept the first or last candidate it met would fail in
        // some of the orders.
        EXPECT_EQ(w.next, 1030) << types[0] << types[1] << types[2];
    } while (std::next_permutation(types.begin(), types.end()));
}

TEST_F(Walker, OldestEntryIsShownLastOrEndsTheWalk)
{
    {
        OpenRing r(store_, PLOG_FT_MISC,
                   ring_file({text_entry(258, "oldest", 10), text_entry(259, "x", 11),
                              text_entry(258, "y", 12)}));
        const Walked w = walk(r.ctx, {});
        EXPECT_EQ(w.out, text_out(12, "y") + text_out(10, "oldest"));
        // The oldest entry is the first one in the file, right behind the 20-byte global header.
        // The current pointer stays on it, while a cursor equal to the base marks the end of the
        // walk.
        EXPECT_EQ(r.ctx.current, r.ctx.base + 20);
        EXPECT_EQ(r.ctx.cursor, r.ctx.base); /* nothing left to walk */
    }
    {
        // The oldest entry does not match here, so the walk must end on it without printing and
        // without stepping further back.
        OpenRing r(store_, PLOG_FT_MISC,
                   ring_file({text_entry(259, "oldest", 10), text_entry(258, "x", 11),
                              text_entry(258, "y", 12)}));
        EXPECT_EQ(walk(r.ctx, {}).out, text_out(12, "y") + text_out(11, "x"));
    }
    {
        OpenRing r(store_, PLOG_FT_MISC,
                   ring_file({text_entry(258, "o5", 10, 0, PLOG_DT_TEXT, 5),
                              text_entry(258, "x3", 11, 0, PLOG_DT_TEXT, 3),
                              text_entry(258, "y5", 12, 0, PLOG_DT_TEXT, 5)}));
        // With tag 5 the entry in the middle is passed over and the oldest one still shown. Tag 3
        // then selects only the middle one, after a rewind of the same ring.
        Walk tag5;
        tag5.tag = 5;
        EXPECT_EQ(walk(r.ctx, tag5).out, text_out(12, "y5") + text_out(10, "o5"));
        rewind(r.ctx);
        Walk tag3;
        tag3.tag = 3;
        EXPECT_EQ(walk(r.ctx, tag3).out, text_out(11, "x3"));
    }
}

TEST_F(Walker, TimeWindow)
{
    // Two entries share second 101, so a window of one second must return both, and a bound that
    // was exclusive by mistake would lose them together.
    OpenRing r(store_, PLOG_FT_MISC,
               ring_file({text_entry(258, "s100", 100), text_entry(258, "s101a", 101),
                          text_entry(258, "s101b", 101), text_entry(258, "s102", 102)}));
    const std::string s100 = text_out(100, "s100"), s101a = text_out(101, "s101a"),
                      s101b = text_out(101, "s101b"), s102 = text_out(102, "s102");
    // Mode 1 applies only the start, mode 2 only the end, mode 3 both and mode 0 neither. The row
    // with 500 and 1 proves the last point: no entry could lie in that window, yet all four are
    // shown.
    struct Case {
        int32_t mode;
        uint32_t start, end;
        std::string out;
    } cases[] = {
        {3, 101, 101, s101b + s101a},      /* one second, both bounds inclusive */
        {1, 101, 0, s102 + s101b + s101a}, /* start only */
        {2, 0, 101, s101b + s101a + s100}, /* end only */
        {0, 500, 1, s102 + s101b + s101a + s100},
        {3, 103, 200, ""},
        {4, 0, 0, ""}, /* unknown mode: nothing */
    };
    for (const Case &c : cases) {
        // All cases share one ring, and each walk leaves the cursor at its end, so without the
        // rewind the later cases would find nothing.
        rewind(r.ctx);
        Walk w;
        w.mode = c.mode;
        w.t_start = c.start;
        w.t_end = c.end;
        const Walked got = walk(r.ctx, w);
        EXPECT_EQ(got.rc, 0);
        EXPECT_EQ(got.out, c.out) << "mode " << c.mode << " " << c.start << ".." << c.end;
    }
}

TEST_F(Walker, PluginLoadedOnceForConsecutiveEntries)
{
    OpenRing r(store_, PLOG_FT_FCIP_STATS,
               ring_file({entry_of(1130, 7, {1, 2}, 50, 5), entry_of(1130, 7, {3}, 51)}));
    // Its contents do not matter here. The test only checks that the block's address reaches the
    // plug-in unchanged as arg4.
    const plog_card_info_t card{};
    Walk w;
    w.file_type = PLOG_FT_FCIP_STATS;
    w.uuid = 1130;
    w.data_type = 7;
    w.card = &card;
    const Walked got = walk(r.ctx, w);
    EXPECT_EQ(got.rc, 0);
    EXPECT_EQ(got.out, "");
    const std::string a4 = hex_address(&card);
    // One load and one unload enclose both calls, so the library stays open between entries shown
    // by the same function. Numbers count in the order of display: the entry of second 51 is
    // number 1 although it was written last.
    EXPECT_EQ(take_records(),
              (Lines{"load compstats",
                     "compstats_err_disp dt=7 sec=51 usec=0 arg4=" + a4 + " no=1 len=1 data=03",
                     "compstats_err_disp dt=7 sec=50 usec=5 arg4=" + a4 + " no=2 len=2 data=0102",
                     "unload compstats"}));
}

TEST_F(Walker, AnotherLibraryInBetweenIsSwitchedTo)
{
    // A full system service record of 110 bytes. Byte 43 is the low byte of the big-endian error
    // code at offset 40, which therefore reads as 1.
    Bytes srvc(110, 0);
    srvc[0] = 'q';
    srvc[43] = 1;
    OpenRing r(
        store_, PLOG_FT_MISC,
        ring_file({entry_of(73, 1030, bytes_of("m1"), 1), entry_of(249, PLOG_DT_SYS_SRVC, srvc, 2),
                   entry_of(73, 1030, bytes_of("m2"), 3)}));
    Walk w; /* every uuid and data type */
    w.uuid = 0;
    w.data_type = 0;
    // The record's display adds its heading only for entry number 1. This record is the second
    // entry shown, so the expected output has none.
    const Walked got = walk(r.ctx, w);
    EXPECT_EQ(got.rc, 0);
    /* Entry 2 comes from this library's own display, loaded like a plug-in. */
    EXPECT_EQ(got.out, "\n\nThu Jan  1 00:00:02 1970 \nComponent q Cmd 0 Flags 0 Error Code 1 "
                       "No Data\n");
    // The entry in between makes the walker release svclog and load it again afterwards. The
    // numbers go from 1 to 3 because the record shown by the built-in display counts too.
    EXPECT_EQ(take_records(), (Lines{"load svclog",
                                     "svclog_misc_disp dt=1030 sec=3 usec=0 arg4=0 no=1 len=2 "
                                     "data=6d32",
                                     "unload svclog", "load svclog",
                                     "svclog_misc_disp dt=1030 sec=1 usec=0 arg4=0 no=3 len=2 "
                                     "data=6d31",
                                     "unload svclog"}));
}

TEST_F(Walker, RowsOfOneLibraryKeepTheirOwnFunctions)
{
    // Uuids 73 and 91 both use svclog but with different functions. The newer entry goes to
    // svclog_reg_disp and the older to svclog_misc_disp, and the library is released and loaded
    // again in between. Reusing the first function for the second entry would show up in the
    // records.
    OpenRing r(store_, PLOG_FT_MISC,
               ring_file({entry_of(73, 1030, {1}, 1), entry_of(91, 1030, {2}, 2)}));
    Walk w;
    w.uuid = 0;
    w.data_type = 0;
    EXPECT_EQ(walk(r.ctx, w).rc, 0);
    EXPECT_EQ(
        take_records(),
        (Lines{"load svclog", "svclog_reg_disp dt=1030 sec=2 usec=0 arg4=0 no=1 len=1 data=02",
               "unload svclog", "load svclog",
               "svclog_misc_disp dt=1030 sec=1 usec=0 arg4=0 no=2 len=1 data=01",
               "unload svclog"}));
}

TEST_F(Walker, UuidWithoutRegistryRowIsSkippedSilently)
{
    // The entry of uuid 1130 has a display but fails the filter, and those of 1500 pass the filter
    // but have no display. So no library may be loaded at all, and the walk still returns 0.
    OpenRing r(store_, PLOG_FT_FCIP_STATS,
               ring_file({entry_of(1500, 7, {1}), entry_of(1130, 7, {2}), entry_of(1500, 7, {3})}));
    Walk w;
    w.file_type = PLOG_FT_FCIP_STATS;
    w.uuid = 1500;
    w.data_type = 7;
    const Walked got = walk(r.ctx, w);
    EXPECT_EQ(got.rc, 0);
    EXPECT_EQ(got.out, "");
    EXPECT_TRUE(take_records().empty());
}

TEST_F(Walker, EmptyRingShowsNothing)
{
    // With a count of 0 index_for_walk allocates nothing, so the walker must cope with a null
    // lengths array. The returned type is 0, meaning that no further type follows.
    OpenRing r(store_, PLOG_FT_MISC, Ring(0x10000).bytes());
    ASSERT_EQ(r.ctx.count, 0u);
    const Walked got = walk(r.ctx, {});
    EXPECT_EQ(got.rc, 0);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.next, 0);
}

std::vector<Entry> five_texts()
{
    // E1 is the oldest and E5 the newest, and each one's time in seconds equals its number.
    std::vector<Entry> es;
    for (uint32_t i = 1; i <= 5; ++i)
        es.push_back(text_entry(258, "E" + std::to_string(i), i));
    return es;
}

TEST_F(Walker, EntryLimitKeepsTheOldestAndPrintsThemNewestFirst)
{
    OpenRing r(store_, PLOG_FT_MISC, ring_file(five_texts()));
    // plog_entry_count gives the number of slots going in and the number left unused coming out.
    // The walk runs from E5 down to E1 and keeps the last three matches it meets, so E5 and E4
    // drop out and no slot remains free.
    plog_entry_count = 3;
    Walk w;
    w.limit = 3;
    const Walked got = walk(r.ctx, w);
    EXPECT_EQ(got.rc, 0);
    EXPECT_EQ(got.out, kCountLine + text_out(3, "E3") + text_out(2, "E2") + text_out(1, "E1"));
    EXPECT_EQ(plog_entry_count, 0u);

    rewind(r.ctx);
    // Ten slots for five entries: everything is kept although the limit is still 3, so the slots
    // and not the limit set the amount. Five stay unused.
    plog_entry_count = 10;
    EXPECT_EQ(walk(r.ctx, w).out, kCountLine + text_out(5, "E5") + text_out(4, "E4") +
                                      text_out(3, "E3") + text_out(2, "E2") + text_out(1, "E1"));
    EXPECT_EQ(plog_entry_count, 5u);
}

TEST_F(Walker, EntryLimitWithPlugins)
{
    OpenRing r(store_, PLOG_FT_FCIP_STATS,
               ring_file({entry_of(1130, 7, {1}, 1), entry_of(1130, 7, {2}, 2),
                          entry_of(1130, 7, {3}, 3)}));
    // Two slots for three entries, so the newest one is dropped. The numbers given to the display
    // start at 1 with the first entry shown, not with the first one passed.
    plog_entry_count = 2;
    Walk w;
    w.file_type = PLOG_FT_FCIP_STATS;
    w.uuid = 1130;
    w.data_type = 7;
    w.limit = 2;
    EXPECT_EQ(walk(r.ctx, w).out, kCountLine);
    EXPECT_EQ(plog_entry_count, 0u);
    EXPECT_EQ(
        take_records(),
        (Lines{"load compstats", "compstats_err_disp dt=7 sec=2 usec=0 arg4=0 no=1 len=1 data=02",
               "compstats_err_disp dt=7 sec=1 usec=0 arg4=0 no=2 len=1 data=01",
               "unload compstats"}));
}

TEST_F(Walker, CollectingWalkWithoutMatchOrSlots)
{
    OpenRing r(store_, PLOG_FT_MISC, ring_file(five_texts()));
    Walk w;
    // The ring holds no entry of uuid 259, so nothing is stored, all three slots stay free and
    // only the closing line appears.
    w.uuid = 259;
    w.limit = 3;
    plog_entry_count = 3;
    Walked got = walk(r.ctx, w);
    EXPECT_EQ(got.rc, 0);
    EXPECT_EQ(got.out, kCountLine);
    EXPECT_EQ(plog_entry_count, 3u);

    /* No slots at all: matches are passed over, never stored. */
    rewind(r.ctx);
    w.uuid = 258;
    plog_entry_count = 0;
    got = walk(r.ctx, w);
    EXPECT_EQ(got.rc, 0);
    EXPECT_EQ(got.out, kCountLine);
    EXPECT_EQ(plog_entry_count, 0u);
}

TEST_F(Walker, IndexRunsOutWhenTheRingChangedUnderneath)
{
    // The ring object is kept next to the open file because the new global header is built from
    // its offsets.
    const Ring ring = ring_of(0x10000, five_texts());
    OpenRing r(store_, PLOG_FT_MISC, ring.bytes());
    /* The oldest position moves into the middle of an entry: the backward
       walk passes the old oldest entry and runs out of index there. */
    rewrite_gheader(r.ctx, ring.state().wrap_off, ring.entry_pos(1) + 1, ring.state().write_off);
    // Only the oldest position was changed, to one byte past the start of E2, so no entry begins
    // there and the walk cannot recognise its end. The message comes in place of E1, and the
    // return code stays 0.
    const Walked got = walk(r.ctx, {});
    EXPECT_EQ(got.rc, 0);
    EXPECT_EQ(got.out, text_out(5, "E5") + text_out(4, "E4") + text_out(3, "E3") +
                           text_out(2, "E2") + "Parsing Error going past index. \n");
}

TEST_F(Walker, IndexPositionOutsideTheIndexStopsTheWalk)
{
    OpenRing r(store_, PLOG_FT_MISC, ring_file(five_texts()));
    // Five entries make 0 to 4 the valid positions. 5 is the first one outside and 55 lies far
    // beyond, and both must stop the walk before even the newest entry is printed.
    for (int32_t pos :
         {static_cast<int32_t>(r.ctx.count), static_cast<int32_t>(r.ctx.count) + 50}) {
        rewind(r.ctx);
        // This has to follow the rewind, which sets the position itself.
        r.ctx.index_pos = pos;
        const Walked got = walk(r.ctx, {});
        EXPECT_EQ(got.rc, 0);
        EXPECT_EQ(got.out, "Parsing Error going past index. \n");
    }
}

TEST_F(Walker, DamagedHeadersStopTheWalk)
{
    const Ring ring = ring_of(0x10000, five_texts());
    const Bytes good = ring.bytes();
    const std::string e5_to_e2 =
        text_out(5, "E5") + text_out(4, "E4") + text_out(3, "E3") + text_out(2, "E2");
    enum Damage { flipped, longer };
    // Entries count from 0, so 3 is E4 and 0 is E1. Damage in E4 is met while stepping back from
    // E5, and damage in E1 only at the oldest entry, which has a message of its own. The third
    // case selects uuid 259, which no entry has, so it reaches the length check on entries that
    // are merely passed over.
    struct Case {
        size_t entry;
        Damage damage;
        uint16_t uuid;
        std::string out;
    } cases[] = {
        {3, flipped, 258, text_out(5, "E5") + "Invalid/corrupt entry in persistent log. ptr \n"},
        {0, flipped, 258, e5_to_e2 + "Invalid/corrupt entry in persistent log.\n"},
        {3, longer, 259, "Cannot parse entry size mismatch error.\n"},
    };
    for (const Case &c : cases) {
        /* The open refuses damaged headers, so the damage comes after it. */
        OpenRing r(store_, PLOG_FT_MISC, good);
        const size_t pos = ring.entry_pos(c.entry);
        uint8_t hdr[24];
        if (c.damage == flipped) {
            std::copy(good.begin() + pos, good.begin() + pos + 20, hdr);
            // One byte is inverted and the rest left alone, so the header no longer agrees with
            // its seal.
            hdr[8] ^= 0xFF;
        } else {
            /* Sealed, but one byte longer than the index knows it. */
            Entry e = text_entry(258, "E" + std::to_string(c.entry + 1), c.entry + 1);
            // Uuid, time and the start of the text equal those of the original entry, so the
            // length is what differs from the index.
            e.payload.push_back(0);
            plog::image::encode_entry(hdr, e);
        }
        // Only the 20 header bytes are replaced. The payload in the file and all later entries
        // stay where they were.
        patch_image(r.ctx, pos, hdr, 20);
        Walk w;
        w.uuid = c.uuid;
        const Walked got = walk(r.ctx, w);
        EXPECT_EQ(got.rc, 0);
        EXPECT_EQ(got.out, c.out) << c.entry << " " << c.damage;
    }
}

TEST_F(Walker, PayloadPastTheEndIsNeverHandedOver)
{
    /* F (left over), A, then B whose length runs 90 bytes past the end of
       the file; B wraps to 20, where the next entry goes. */
    Ring ring = ring_of(0x10000, {entry_of(1130, 7, {9}), entry_of(1130, 7, {1}),
                                  entry_of(1130, 7, Bytes(100, 2))});
    Bytes file = ring.bytes();
    const uint32_t b = ring.entry_pos(2);
    // The file now ends 30 bytes after B's start: 20 of header and 10 of the 100 payload bytes.
    file.resize(b + 30);
    // The wrap offset is the new file size and the oldest entry is A, so the live part is A and B,
    // and F no longer counts. That is why the open reports two entries.
    plog::image::encode_gheader(file.data(), static_cast<uint32_t>(file.size()), ring.entry_pos(1),
                                20);
    OpenRing r(store_, PLOG_FT_FCIP_STATS, file);
    ASSERT_EQ(r.ctx.count, 2u);
    Walk w;
    w.file_type = PLOG_FT_FCIP_STATS;
    w.uuid = 1130;
    w.data_type = 7;
    const Walked got = walk(r.ctx, w);
    EXPECT_EQ(got.rc, 0);
    EXPECT_EQ(got.out, "Invalid/corrupt entry in persistent log.\n");
    // B is the newest entry, so the walk stops before it reaches A. The empty log shows that the
    // plug-in was not even loaded.
    EXPECT_TRUE(take_records().empty());
}

TEST_F(Walker, WrapBelowTheDataAreaStopsTheWalk)
{
    /* A small ring that wrapped: the newest entry (of uuid 259) lies at 20
       and its predecessor ends at wrap_off. */
    Ring ring(230);
    // Each entry takes 20 + 29 = 49 bytes. Four of them fill offsets 20 to 216, and the fifth
    // would end at 265, beyond the 230 bytes of the ring, so it goes back to offset 20.
    for (uint32_t i = 1; i <= 5; ++i)
        ASSERT_TRUE(ring.append(
            text_entry(i == 5 ? 259 : 258, std::string(29, static_cast<char>('a' + i)), i)));
    ASSERT_EQ(ring.state().live.back().pos, 20u);
    for (const bool newest_matches : {false, true}) {
        /* A damaged wrap_off puts the predecessor before the data area, or
           before the file. */
        for (const uint32_t bad_wrap : {30u, 60u}) {
            // The predecessor's start is the wrap offset less its 49 bytes. A wrap of 60 puts it
            // at 11, inside the global header, and a wrap of 30 at -19, before the file. The ring
            // is opened while still intact and then damaged.
            OpenRing r(store_, PLOG_FT_MISC, ring.bytes());
            ASSERT_EQ(r.ctx.count, ring.state().live.size());
            rewrite_gheader(r.ctx, bad_wrap, ring.state().oldest_off, ring.state().write_off);
            Walk w;
            // The step back must be checked both after printing an entry and after merely passing
            // one over, so each bad offset is tried with and without a match on the newest entry.
            w.uuid = newest_matches ? 259 : 258;
            const Walked got = walk(r.ctx, w);
            EXPECT_EQ(got.rc, 0);
            EXPECT_EQ(got.out, (newest_matches ? text_out(5, std::string(29, 'f')) : "") +
                                   "Invalid/corrupt entry in persistent log. ptr \n")
                << bad_wrap;
        }
    }
}

TEST_F(Walker, TextWithoutNulEndsWithItsEntry)
{
    // The flag marks the FCIP MAC heading as already shown, and the card block with -1 in its
    // first field stands for every instance. Without the latter the FCIP MAC case would print
    // nothing.
    is_hdr_disp = 1;
    const plog_card_info_t all{-1, 0, 0, 0, 0, 0, 0, 0};
    // The tail is what each printer puts after the three characters: nothing for two of them, a
    // date and a closing bar for the transmit-wait row, and a short date for the FCIP MAC row.
    struct Case {
        uint16_t file_type, uuid;
        std::string tail; /* the end of the output */
    } cases[] = {
        {PLOG_FT_MISC, 258, "\nabc"},
        {PLOG_FT_SLOWPORT, 1130, "abc"},
        {PLOG_FT_TXWAIT, 2586, "abc Thu Jul  4 05:06:07 2013 |\n"},
        {PLOG_FT_FCIP_STATS, PLOG_UUID_FCIP_MAC, "abc07/04/13 05:06:07\n"},
    };
    for (const Case &c : cases) {
        GuardedRing r(ring_file({text_entry(1, "older", 1),
                                 entry_of(c.uuid, PLOG_DT_TEXT, bytes_of("abc"), kJuly4th2013)}));
        Walk w;
        w.file_type = c.file_type;
        w.uuid = c.uuid;
        w.card = &all;
        const Walked got = walk(r.ctx, w);
        EXPECT_EQ(got.rc, 0);
        // Checked first because the subtraction below is unsigned and would wrap around if the
        // output were shorter than the tail.
        ASSERT_GE(got.out.size(), c.tail.size());
        EXPECT_EQ(got.out.substr(got.out.size() - c.tail.size()), c.tail) << c.file_type;
    }
}

TEST_F(Walker, ShortSystemServiceRecordIsPadded)
{
    // 44 bytes end right after the error code, so the length field at 44 and the data are absent.
    // They must read as zero, which gives "No Data", and the guard page catches a printer that
    // reads them from behind the entry.
    Bytes rec(44, 0);
    rec[0] = 's';
    rec[39] = 2; /* flags 2; the data length would lie beyond the entry */
    GuardedRing r(ring_file({text_entry(1, "older", 1), entry_of(249, PLOG_DT_SYS_SRVC, rec)}));
    Walk w;
    w.uuid = 249;
    w.data_type = PLOG_DT_SYS_SRVC;
    const Walked got = walk(r.ctx, w);
    EXPECT_EQ(got.rc, 0);
    // This is entry number 1, so the record brings its heading, and the entry's time of 0 shows as
    // the start of 1970.
    EXPECT_EQ(got.out, "\n\nSYSTEM SERVICE ERRORS INFORMATION\n\n\nThu Jan  1 00:00:00 1970 "
                       "\nComponent s Cmd 0 Flags 2 Error Code 0 No Data\n");
}

const std::string kSlowportHeading =
    "\n--------------------------------------------------------------------------\n"
    "| admin  | slowport  | oper  |            Timestamp         | Interface\n"
    "| delay  | detection | delay |                              |     \n"
    "| (ms)   | count     | (ms)  |                              |     \n"
    "--------------------------------------------------------------------------\n";

TEST_F(Walker, SlowPortHeadingOnEveryWalk)
{
    // Two entries of type 1100 and one of 1200. The texts are complete table rows with their own
    // line feed, and they come out without the usual time prefix.
    OpenRing r(store_, PLOG_FT_SLOWPORT,
               ring_file({text_entry(1130, "| 10 | 1 | 12 | t1 | fc1/1\n", 1, 0, 1100),
                          text_entry(1130, "| 20 | 2 | 24 | t2 | fc1/2\n", 2, 0, 1100),
                          text_entry(1130, "| 30 | 3 | 36 | t3 | fc1/3\n", 3, 0, 1200)}));
    Walk w;
    w.file_type = PLOG_FT_SLOWPORT;
    w.uuid = 1130;
    w.data_type = 1100;
    Walked got = walk(r.ctx, w);
    EXPECT_EQ(got.out,
              kSlowportHeading + "| 20 | 2 | 24 | t2 | fc1/2\n| 10 | 1 | 12 | t1 | fc1/1\n");
    EXPECT_EQ(got.next, 1200);
    rewind(r.ctx);
    // The returned type becomes the next filter, so repeated walks go through the types in rising
    // order. The rewind is needed first, as the previous walk has used up the cursor.
    w.data_type = got.next;
    EXPECT_EQ(walk(r.ctx, w).out, kSlowportHeading + "| 30 | 3 | 36 | t3 | fc1/3\n");
    rewind(r.ctx);
    w.data_type = 1300; /* no entry: the heading all the same */
    EXPECT_EQ(walk(r.ctx, w).out, kSlowportHeading);
}

TEST_F(Walker, TransmitWaitRows)
{
    // The text has no closing bar and no line feed: the printer adds the entry's time, the bar and
    // the line end itself.
    OpenRing r(store_, PLOG_FT_TXWAIT,
               ring_file({text_entry(2586, "| fc1/1 | 400 | 0.001 | 10%", kJuly4th2013)}));
    Walk w;
    w.file_type = PLOG_FT_TXWAIT;
    w.uuid = 2586;
    EXPECT_EQ(walk(r.ctx, w).out,
              "Notes:\n"
              "     - Sampling period is 20 seconds\n"
              "     - Only txwait delta >= 100 ms are logged\n"
              "\n"
              "-----------------------------------------------------------------------------\n"
              "| Interface | Delta TxWait Time     | Congestion | Timestamp                |\n"
              "|           | 2.5us ticks | seconds |            |                          |\n"
              "-----------------------------------------------------------------------------\n"
              "| fc1/1 | 400 | 0.001 | 10% Thu Jul  4 05:06:07 2013 |\n");
}

TEST_F(Walker, FcipMacHeadingOncePerProcess)
{
    // The flag lives as long as the process and TextWithoutNulEndsWithItsEntry sets it to 1, so it
    // has to be cleared for the heading to appear here in whatever order the tests run.
    is_hdr_disp = 0;
    OpenRing r(store_, PLOG_FT_FCIP_STATS,
               ring_file({text_entry(74, "fcip1 r1 ", kJuly4th2013),
                          text_entry(74, "fcip1 r2 ", kJuly4th2013 + 60)}));
    const plog_card_info_t all{-1, 0, 0, 0, 0, 0, 0, 0};
    const plog_card_info_t one{0, 0, 0, 0, 0, 0, 0, 0};
    Walk w;
    w.file_type = PLOG_FT_FCIP_STATS;
    w.uuid = PLOG_UUID_FCIP_MAC;
    /* Not every instance, or no card block at all: nothing, not even the heading. */
    for (const plog_card_info_t *card : {&one, static_cast<const plog_card_info_t *>(nullptr)}) {
        rewind(r.ctx);
        w.card = card;
        const Walked got = walk(r.ctx, w);
        EXPECT_EQ(got.rc, 0);
        EXPECT_EQ(got.out, "");
        // A refused walk must leave the flag at 0. If it were set here, the first walk that does
        // print rows would lack its heading.
        EXPECT_EQ(is_hdr_disp, 0);
    }
    const std::string line(96, '-');
    const std::string heading =
        "\n\n" + line + "\n ERROR STATISTICS INFORMATION FOR DEVICE: FCIP MAC\n" + line +
        "\n\nNotes:\n     - Sampling period is 60 seconds\n"
        "     - TCP_RETRANS_RATE_XCD_THRESH logged only when Delta retransmit rate > retxmt "
        "threshold\n"
        "     - TCP_SRTT_XCD_CONF_RTT logged only when SRTT shown in count column > 1.3 * "
        "configured RTT\n\n" +
        line + "\n" + disp_ips_err_stat_title + "\n" + line + "\n";
    // Each row is the entry's text followed by its time in the form of disp_ips_err_stat_data. The
    // newer entry was written 60 seconds later and comes first, with 05:07:07.
    const std::string rows = "fcip1 r2 07/04/13 05:07:07\nfcip1 r1 07/04/13 05:06:07\n";
    rewind(r.ctx);
    w.card = &all;
    EXPECT_EQ(walk(r.ctx, w).out, heading + rows);
    EXPECT_EQ(is_hdr_disp, 1);
    rewind(r.ctx);
    // The flag is 1 by now, so a second walk of the same ring prints the rows alone.
    EXPECT_EQ(walk(r.ctx, w).out, rows);
}

TEST_F(Walker, PluginWithoutTheFunctionFailsTheWalk)
{
    // The library for uuid 80 can be loaded, but it exports only exclog_other_disp and not the
    // exclog_disp that the walker looks up.
    OpenRing r(
        store_, PLOG_FT_EXCEPTION,
        ring_file({entry_of(80, PLOG_DT_EXCEPTION, {1}), entry_of(80, PLOG_DT_EXCEPTION, {2})}));
    Walk w;
    w.file_type = PLOG_FT_EXCEPTION;
    w.uuid = 80;
    w.data_type = PLOG_DT_EXCEPTION;
    const Walked got = walk(r.ctx, w);
    EXPECT_EQ(got.rc, -1);
    const std::string tail = "func_name=\"exclog_disp\"\n"
                             "plog_show_data_type: Error opening library exclog, func_name "
                             "exclog_disp\n";
    // The text contains the library handle, which differs from run to run, so only the beginning
    // and the end are compared. rfind with position 0 tests for a prefix.
    EXPECT_EQ(got.out.rfind("\n dlsym returned NULL, lib_handle=0x", 0), 0u) << got.out;
    EXPECT_EQ(got.out.substr(got.out.size() - tail.size()), tail);
    // The library is released although the lookup failed, and a single load shows that the second
    // entry is not tried.
    EXPECT_EQ(take_records(), (Lines{"load exclog", "unload exclog"}));
}

TEST_F(Walker, FailingDisplayFailsTheWalkAndReleasesItsLibrary)
{
    // This pair of file type and uuid leads to sysmon_cpu_disp, which records its call and returns
    // -1.
    OpenRing r(store_, 9, ring_file({entry_of(250, 1100, {1}, 1), entry_of(250, 1100, {2}, 2)}));
    Walk w;
    w.file_type = 9;
    w.uuid = 250;
    w.data_type = 1100;
    Walked got = walk(r.ctx, w);
    EXPECT_EQ(got.rc, -1);
    EXPECT_EQ(got.out, "Display function failed for uuid 250file_type 9 Data type 1100\n");
    // Only the entry of second 2 appears: the first failure ends the walk, and the library is
    // still unloaded.
    EXPECT_EQ(
        take_records(),
        (Lines{"load sysmon", "sysmon_cpu_disp dt=1100 sec=2 usec=0 arg4=0 no=1 len=1 data=02",
               "unload sysmon"}));
    rewind(r.ctx);
    // A limit together with free slots sends the same ring through the collecting walk, which must
    // fail in the same way: after one call, with the library released.
    plog_entry_count = 5;
    w.limit = 5;
    got = walk(r.ctx, w);
    EXPECT_EQ(got.rc, -1);
    EXPECT_EQ(got.out,
              kCountLine + "Display function failed for uuid 250 file_type 9 Data type 1100\n");
    EXPECT_EQ(
        take_records(),
        (Lines{"load sysmon", "sysmon_cpu_disp dt=1100 sec=2 usec=0 arg4=0 no=1 len=1 data=02",
               "unload sysmon"}));
}

TEST_F(Walker, TextPrinterRefusalFailsTheWalk)
{
    // The uuid leads to the text printer, but the data type is 1030 and plog_print accepts nothing
    // except PLOG_DT_TEXT. Its -1 must become the result of the walk.
    OpenRing r(store_, PLOG_FT_MISC, ring_file({text_entry(258, "x", 1, 0, 1030)}));
    Walk w;
    w.data_type = 1030;
    Walked got = walk(r.ctx, w);
    EXPECT_EQ(got.rc, -1);
    EXPECT_EQ(got.out, "Failed to print the string for data type1030\n fd 7 line 1849");
    rewind(r.ctx);
    // One slot is enough for the only entry, and the refusal is then met when the collected entry
    // is printed, after the closing line of the collection.
    plog_entry_count = 1;
    w.limit = 1;
    got = walk(r.ctx, w);
    EXPECT_EQ(got.rc, -1);
    EXPECT_EQ(got.out,
              kCountLine + "Failed to print the string for data type1030\n fd 7 line 2249");
}

TEST_F(Walker, MissingArgumentsAreRefused)
{
    // A zeroed context has no mapping, no entries and no index. It serves as a valid argument
    // while others are missing, and at the end as an empty walk.
    plog_file_ctx_t ctx{};
    const uint16_t ft = 5, uuid = 258;
    uint16_t dt = 0;
    const uint8_t tag = 0;
    const uint32_t limit = 0;
    // A missing context and a missing file type are each refused with -1, while the card block is
    // null in every call here and is no reason to refuse.
    EXPECT_EQ(plog_show_data_type(0, 0, 0, &ft, nullptr, 0, &uuid, &dt, &tag, &limit, nullptr), -1);
    EXPECT_EQ(plog_show_data_type(0, 0, 0, nullptr, nullptr, 0, &uuid, &dt, &tag, &limit, &ctx),
              -1);
    /* A context that maps nothing: an empty walk. */
    EXPECT_EQ(capture_stdout([&] {
                  EXPECT_EQ(
                      plog_show_data_type(0, 0, 0, &ft, nullptr, 0, &uuid, &dt, &tag, &limit, &ctx),
                      0);
              }),
              "");
}

} // namespace
