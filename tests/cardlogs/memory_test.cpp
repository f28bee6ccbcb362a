/*
 * Runs plog_memory_show_file_type over ring images built in memory and checks three separate
 * results: the heading on standard output, the calls that reach the recording plug-in, and the
 * lines in the debug history. A test builds a ring, may damage its bytes, wraps them in a FileCtx
 * and calls show(); memory_calls() then turns the recorded payload pointers into file offsets. The
 * recorder and the history are shared state, so a test that runs several cases clears what an
 * earlier case left.
 */
#include "tests/cardlogs/cardlogs_support.h"

namespace plog::test
{
namespace
{

// Bytes from one record to the next, entry header included. With data starting at 20 the records
// begin at 20, 76 and 132, and their payloads 20 bytes later, at 40, 96 and 152.
constexpr uint32_t kStride = 56;

const std::string kHeading = "Memory information \n"
                             "--------------------------------------------\n"
                             "S.  Vendor       Serial            Memory\n"
                             "No  Name         Number            Size(GB)\n"
                             "--------------------------------------------\n";

std::string eheader(int check)
{
    return "ERROR: " + std::to_string(check) +
           " plog_memory_show_file_type:Eheader verify failed \n";
}

// The bytes end after the last record rather than at the capacity: two records give a 132-byte
// file (20 + 2 * 56) although the default capacity is 0x80000.
Ring memory_ring(size_t records, uint32_t capacity = 0x80000)
{
    Ring r(capacity);
    for (size_t i = 0; i < records; ++i)
        r.append(record_entry(brik_mem_rec_make("VENDOR", ("SN" + std::to_string(i)).c_str(),
                                                static_cast<uint32_t>(8 * (i + 1)))));
    return r;
}

/* {record number, payload offset} of every memory call. */
std::vector<std::pair<uint32_t, long>> memory_calls(const FileCtx &f,
                                                    const std::vector<brik_rec_call_t> &calls)
{
    std::vector<std::pair<uint32_t, long>> out;
    for (const auto &c : calls) {
        EXPECT_EQ(c.form, BRIK_REC_MEMORY);
        // An offset is compared instead of a pointer because the address of the file may change
        // from run to run; f must be the context the calls were recorded with.
        out.emplace_back(c.rec_no, f.off(c.a));
    }
    return out;
}

using Calls = std::vector<std::pair<uint32_t, long>>;

class MemoryShow : public RecordingTest
{
  protected:
    int show(FileCtx &f, std::string &out)
    {
        int rc = 0;
        out = capture_stdout(
            [&] { rc = plog_memory_show_file_type(f.ctx(), PLOG_FT_MEMORY, nullptr); });
        return rc;
    }
    TempStore store_;
};

TEST_F(MemoryShow, HandsEveryRecordOldestFirstUnderTheHeading)
{
    struct Case {
        size_t records;
        Calls calls;
    };
    for (const Case &c : {Case{1, {{1, 40}}}, Case{3, {{1, 40}, {2, 96}, {3, 152}}}}) {
        SCOPED_TRACE(c.records);
        Recorder::get().clear();
        const Ring ring = memory_ring(c.records);
        ASSERT_EQ(ring.state().write_off, ring.state().oldest_off + c.records * kStride);
        FileCtx f(store_, PLOG_FT_MEMORY, ring.bytes());
        std::string out;
        EXPECT_EQ(show(f, out), 0);
        EXPECT_EQ(out, kHeading);
        EXPECT_EQ(memory_calls(f, calls()), c.calls);
        EXPECT_TRUE(hist_texts().empty());
    }
}

TEST_F(MemoryShow, DamagedEntryHeaderIsStillShownAndOnlyTheDebugHistoryIsTold)
{
    /* The open refuses a ring with a damaged entry, so the display gets the
       file directly, as an exported caller may hand it. */
    struct Case {
        size_t damaged;
        int check;
    };
    // The expected number is 973 for damage in the first record and 997 for the second and third.
    // A failed entry check does not stop the walk: all three records are still handed over and one
    // line is logged.
    for (const Case &c : {Case{0, 973}, Case{1, 997}, Case{2, 997}}) {
        SCOPED_TRACE(c.damaged);
        Recorder::get().clear();
        plog_host_hist_clear();
        const Ring ring = memory_ring(3);
        Bytes file = ring.bytes();
        flip_byte(file, entry_field(ring, c.damaged));
        FileCtx f(file);
        std::string out;
        EXPECT_EQ(show(f, out), 0);
        EXPECT_EQ(out, kHeading);
        EXPECT_EQ(memory_calls(f, calls()), (Calls{{1, 40}, {2, 96}, {3, 152}}));
        EXPECT_EQ(hist_texts(), std::vector<std::string>{eheader(c.check)});
    }
}

TEST_F(MemoryShow, DamagedGlobalHeaderIsSilentOnStandardOutput)
{
    Bytes file = memory_ring(2).bytes();
    flip_byte(file, 9); /* inside wrap_off: the seal fails */
    FileCtx f(file);
    std::string out;
    EXPECT_EQ(show(f, out), -1);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(hist_texts(), std::vector<std::string>{
                                "ERROR: plog_memory_show_file_type:Gheader verify failed \n"});
}

TEST_F(MemoryShow, EmptyRingShowsTheHeadingOnly)
{
    FileCtx f(store_, PLOG_FT_MEMORY, memory_ring(0).bytes());
    std::string out;
    EXPECT_EQ(show(f, out), 0);
    EXPECT_EQ(out, kHeading);
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(hist_texts().empty());
}

TEST_F(MemoryShow, WriteOffsetNeverMetEndsAtTheEndOfTheFile)
{
    /* A wrapped ring: the walk from the oldest record runs to the end of the
       file without meeting write_off; so does a write_off off the record grid. */
    const Ring wrapped = memory_ring(4, 20 + 3 * kStride + 30);
    // Capacity 218 holds three records, ending at 188, and the 30 bytes left are too few for a
    // fourth. That one goes to 20 and ends at 76 (0x4c), which becomes write_off, and the oldest
    // record left is the one at 132. The walk therefore shows a single record before it reaches
    // byte 188.
    ASSERT_LT(wrapped.state().write_off, wrapped.state().oldest_off);
    {
        FileCtx f(store_, PLOG_FT_MEMORY, wrapped.bytes());
        std::string out;
        EXPECT_EQ(show(f, out), 0);
        EXPECT_EQ(out, kHeading);
        EXPECT_EQ(memory_calls(f, calls()), (Calls{{1, 152}}));
        EXPECT_EQ(hist_texts(), std::vector<std::string>{
                                    "ERROR: plog_memory_show_file_type:write offset 0x4c not met "
                                    "before the end of the file (188 bytes) \n"});
    }
    Recorder::get().clear();
    plog_host_hist_clear();
    Bytes off_grid = memory_ring(2).bytes();
    // The walk steps 20, 76, 132 and so passes over 50, then stops at the end of the 132-byte file
    // with both records shown.
    set_gheader(off_grid, 0x80000, 20, 20 + 30);
    FileCtx f(off_grid);
    std::string out;
    EXPECT_EQ(show(f, out), 0);
    EXPECT_EQ(memory_calls(f, calls()), (Calls{{1, 40}, {2, 96}}));
    EXPECT_EQ(hist_texts().size(), 1u);
}

TEST_F(MemoryShow, StartBeyondTheFileIsRefused)
{
    Bytes file = memory_ring(2).bytes();
    set_gheader(file, 0x80000, 132, 20); /* 132 + 56 lies past the 132-byte file */
    FileCtx f(file);
    std::string out;
    EXPECT_EQ(show(f, out), -1);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(hist_texts(), std::vector<std::string>{
                                "ERROR: plog_memory_show_file_type: start 0x84 beyond the end of "
                                "the file (132 bytes) \n"});
}

} // namespace
} // namespace plog::test
