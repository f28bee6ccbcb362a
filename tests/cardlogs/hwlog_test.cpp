/*
 * Builds hardware log images for transceivers, shows them through the library and compares the
 * printed text, the return code and the calls that the recording plug-in received. An image built
 * with Hwlog becomes a display context through FileCtx, single() or all() runs one of the two
 * displays over it, and xcvr_calls() turns the recorded addresses into file offsets. The recorder
 * is shared by the whole process, so a test clears it between displays whose calls it counts
 * separately. The closing tests cover the expansion request, which goes to a daemon thread instead
 * of showing records.
 */
#include <optional>
#include <thread>
#include <tuple>

#include "platform/plog_platform.h"
#include "tests/cardlogs/cardlogs_support.h"

namespace plog::test
{
namespace
{

constexpr uint16_t kRecSize = BRIK_XCVR_REC_SIZE;
// Slots start at byte 60 of a block and are 64 bytes long, so they lie at 60, 124, 188 and 252,
// and the wrap value is 60 + 4 * 64 = 316, the first byte after the last slot.
constexpr uint16_t kWrap4 = 60 + 4 * kRecSize; /* rec_wrap of a block of four slots */

// The parentheses matter: braces would pick the initializer list and make a string of two
// characters. It must also stay above kHeader, which is built from it during the same start-up
// initialisation.
const std::string kRule92(92, '-');
const std::string kHeader =
    kRule92 + "\n" +
    "S.  Port(s)              Vendor           PID             Serial      Action     Timestamp\n"
    "No                                                        Number\n" +
    kRule92 + "\n";

std::string single_heading(int k)
{
    return " Transceiver Insert/Remove Records for Instance " + std::to_string(k) + "\n" + kHeader;
}
// Differs from the single-instance heading by a leading line holding one space and by its wording,
// so a comparison also tells which of the two displays ran.
std::string all_heading(int k)
{
    return " \n Transceiver Records For Instance " + std::to_string(k) + "\n" + kHeader;
}

// Records made here differ by port alone. The tests tell them apart by time and file offset, so
// the payload text is not what they compare.
Bytes xcvr(uint16_t port)
{
    return bytes_of(brik_xcvr_data_make(1, port, port, BRIK_XCVR_INSERT, "VENDOR", "PID", "SN"));
}

/* {record number, sec, offset of the data handed} */
using Rec = std::tuple<uint32_t, uint32_t, long>;
using Recs = std::vector<Rec>;

// f must be the context the display ran over, since addresses become offsets from its base. An
// address is never read here, so a padded copy outside the file simply gives an offset that
// matches no slot.
Recs xcvr_calls(const FileCtx &f, const std::vector<brik_rec_call_t> &calls)
{
    Recs out;
    for (const auto &c : calls) {
        EXPECT_EQ(c.form, BRIK_REC_XCVR);
        out.emplace_back(c.rec_no, c.sec, f.off(c.a));
    }
    return out;
}

/* Data offset of the record at r of block k. */
long data_at(const Hwlog &h, uint32_t k, uint32_t r)
{
    // The data follows the first 8 bytes of a slot: for r = 124 it begins at byte 132 of the
    // block.
    return static_cast<long>(h.block_off(k) + r + 8);
}

// The defaults ask for no expansion. A nonzero select asks for the one instance given, while
// select 0 leaves the choice at all instances.
plog_card_info_t card(int32_t instance, int32_t select, int32_t value = 0, int32_t expand = 0)
{
    plog_card_info_t c{};
    c.instance = instance;
    c.inst_select = select;
    c.exp_value = value;
    c.expand = expand;
    return c;
}

class Transceiver : public RecordingTest
{
  protected:
    void SetUp() override
    {
        RecordingTest::SetUp();
        // Bounds the wait for an answer, so that a lost reply fails a test instead of hanging it.
        // The expansion failure test lowers it for a daemon that stays silent.
        setenv("RTQ_RECV_TIMEOUT_MS", "5000", 1);
    }
    void TearDown() override { unsetenv("RTQ_RECV_TIMEOUT_MS"); }

    int single(FileCtx &f, const plog_card_info_t &c, std::string &out, int mode = 0,
               int32_t end = 0)
    {
        int rc = 0;
        out = capture_stdout([&] {
            // The library takes the end before the mode, the reverse of this helper's own
            // parameters. Both are integers, so a swap would compile unnoticed.
            rc = plog_hwlog_show_file_type(f.ctx(), PLOG_FT_TRANSCEIVER, 0, end, mode, &c);
        });
        return rc;
    }
    int all(FileCtx &f, std::string &out, int mode = 0, int32_t end = 0)
    {
        int rc = 0;
        out = capture_stdout([&] {
            rc = plog_hwlog_show_file_type_all(f.ctx(), PLOG_FT_TRANSCEIVER, 0, end, mode);
        });
        return rc;
    }
    // The fixture outlives the contexts, which are locals of the test bodies, so each file is
    // closed before its store goes away.
    TempStore store_;
};

TEST(TransceiverHeader, FourLines)
{
    // Starts negative so that the check below fails if the call never sets it.
    int rc = -1;
    EXPECT_EQ(capture_stdout([&] { rc = print_transceiver_header(); }), kHeader);
    EXPECT_GE(rc, 0);
}

TEST_F(Transceiver, NoInstancesShowNothing)
{
    Bytes file = Hwlog(0, 4, kRecSize).bytes();
    file.resize(102); /* the smallest file the open takes */
    FileCtx f(store_, PLOG_FT_TRANSCEIVER, file);
    std::string out;
    EXPECT_EQ(all(f, out), 0);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(calls().empty());
}

TEST_F(Transceiver, EmptyBlocks)
{
    Hwlog h(2, 4, kRecSize);
    h.fill(1, {{100, xcvr(1)}, {200, xcvr(2)}});
    FileCtx f(store_, PLOG_FT_TRANSCEIVER, h.bytes());
    std::string out;
    // Block 0 has no records and the all-instances display passes over it without even a heading.
    // The single display, asked for that same block below, prints a message in place of the
    // heading.
    EXPECT_EQ(all(f, out), 0);
    EXPECT_EQ(out, all_heading(1));
    EXPECT_EQ(xcvr_calls(f, calls()),
              (Recs{{0, 100, data_at(h, 1, 60)}, {1, 200, data_at(h, 1, 124)}}));
    Recorder::get().clear();
    EXPECT_EQ(single(f, card(0, 1), out), 0);
    EXPECT_EQ(out, "No records present in the instance block\n");
    EXPECT_TRUE(calls().empty());
}

TEST_F(Transceiver, RecordOrderWithinABlock)
{
    struct Case {
        const char *name;
        int16_t first, last;
        // Takes the image because the expected offsets depend on where it places block 1. The
        // lambdas capture nothing and so convert to this plain function pointer.
        Recs (*expect)(const Hwlog &);
    };
    const Case cases[] = {
        {"first equal to last", 124, 124,
         [](const Hwlog &h) {
             return Recs{{0, 2, data_at(h, 1, 124)}};
         }},
        {"from first to last", 60, 188,
         [](const Hwlog &h) {
             return Recs{
                 {0, 1, data_at(h, 1, 60)}, {1, 2, data_at(h, 1, 124)}, {2, 3, data_at(h, 1, 188)}};
         }},
        {"wrap back to 60", 188, 124,
         [](const Hwlog &h) {
             // The walk goes 188, 252, then reaches 316, which equals the wrap value, and
             // continues at 60 until it has shown the last record at 124. Record numbers count in
             // the order shown, not by slot.
             return Recs{{0, 3, data_at(h, 1, 188)},
                         {1, 4, data_at(h, 1, 252)},
                         {2, 1, data_at(h, 1, 60)},
                         {3, 2, data_at(h, 1, 124)}};
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Hwlog h(2, 4, kRecSize);
        h.fill(1, {{1, xcvr(1)}, {2, xcvr(2)}, {3, xcvr(3)}, {4, xcvr(4)}});
        h.set_instance(1, c.first, c.last, kWrap4);
        FileCtx f(store_, PLOG_FT_TRANSCEIVER, h.bytes());
        for (const bool one : {true, false}) {
            Recorder::get().clear();
            std::string out;
            EXPECT_EQ(one ? single(f, card(1, 1), out) : all(f, out), 0);
            EXPECT_EQ(out, one ? single_heading(1) : all_heading(1));
            EXPECT_EQ(xcvr_calls(f, calls()), c.expect(h));
        }
    }
}

TEST_F(Transceiver, EndBoundStopsAtTheFirstSealedLaterRecord)
{
    /* Records 100, 200, 300, 400; the single-instance display seals from
       record byte 8, the all-instances display from byte 0. Record 200 is
       sealed for the other display only, so it never stops the walk. */
    struct Case {
        bool one;
        RecordSeal other, own;
    };
    for (const Case &c : {Case{true, RecordSeal::from0, RecordSeal::from8},
                          Case{false, RecordSeal::from8, RecordSeal::from0}}) {
        SCOPED_TRACE(c.one);
        Hwlog h(1, 4, kRecSize);
        h.put_record(0, 60, 100, xcvr(1), c.own);
        h.put_record(0, 124, 200, xcvr(2), c.other);
        h.put_record(0, 188, 300, xcvr(3), c.own);
        h.put_record(0, 252, 400, xcvr(4), c.own);
        h.set_instance(0, 60, 252, kWrap4);
        FileCtx f(store_, PLOG_FT_TRANSCEIVER, h.bytes());
        struct Bound {
            int mode;
            int32_t end;
            size_t shown;
        };
        // Modes 0 and 1 ignore the end, so all four records appear. In modes 2 and 3 with end 250,
        // record 100 is in range, 200 is shown because it is unsealed for this display, and 300 is
        // sealed and later, so the walk stops after two. With end 99 the first record already
        // stops it.
        for (const Bound &b :
             {Bound{0, 250, 4}, Bound{1, 250, 4}, Bound{2, 250, 2}, Bound{3, 250, 2},
              Bound{2, 300, 3}, Bound{2, 400, 4}, Bound{2, 99, 0}}) {
            /* a sealed record whose time equals the end is shown */
            SCOPED_TRACE(::testing::Message() << "mode " << b.mode << " end " << b.end);
            Recorder::get().clear();
            std::string out;
            EXPECT_EQ(
                c.one ? single(f, card(0, 1), out, b.mode, b.end) : all(f, out, b.mode, b.end), 0);
            EXPECT_EQ(calls().size(), b.shown);
        }
    }
}

TEST_F(Transceiver, RecordsBelowFourBytesAreNeverSealed)
{
    Hwlog h(1, 8, 2);
    // With 2-byte slots, offsets 60 to 66 are four records, and the wrap value is 60 + 8 * 2 = 76.
    h.set_instance(0, 60, 66, 76);
    Bytes file = h.bytes();
    const size_t slots = h.block_off(0) + 60;
    // Filling all 16 slot bytes makes each time read as 0x7F7F7F7F, even where a record's first
    // bytes run on into the following slots. That is far later than the end of 0 used below, so a
    // record taken as sealed would cut the walk short of four.
    std::fill(file.begin() + static_cast<long>(slots), file.begin() + static_cast<long>(slots + 16),
              0x7F);
    FileCtx f(store_, PLOG_FT_TRANSCEIVER, file);
    for (const bool one : {true, false}) {
        Recorder::get().clear();
        std::string out;
        EXPECT_EQ(one ? single(f, card(0, 1), out, 2, 0) : all(f, out, 2, 0), 0);
        const Recs recs = xcvr_calls(f, calls());
        ASSERT_EQ(recs.size(), 4u);
        EXPECT_EQ(std::get<1>(recs[3]), 0x7F7F7F7Fu);
    }
}

TEST_F(Transceiver, SealWordsPastTheEndOfTheFileLeaveTheRecordUnsealed)
{
    /* 12-byte slots: the three seal words from byte 8 of the last slot
       would reach two bytes past the end of the file. */
    Hwlog h(1, 2, 12);
    h.put_record(0, 60, 50, {1, 2, 3, 4}, RecordSeal::none);
    h.put_record(0, 72, 60, {5, 6, 7, 8}, RecordSeal::none);
    h.set_instance(0, 60, 72, 84);
    FileCtx f(h.bytes());
    std::string out;
    // Mode 2 with end 0 makes both times, 50 and 60, later than the end. Getting two calls
    // therefore shows that neither record was taken as sealed.
    EXPECT_EQ(single(f, card(0, 1), out, 2, 0), 0);
    /* Both records' display data would reach past the end of the file, so
       the display gets padded copies, not addresses in the file. */
    const Recs recs = xcvr_calls(f, calls());
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(std::get<1>(recs[0]), 50u);
    EXPECT_EQ(std::get<1>(recs[1]), 60u);
    for (const Rec &r : recs)
        EXPECT_FALSE(std::get<2>(r) >= 0 && std::get<2>(r) < static_cast<long>(h.bytes().size()));
}

TEST_F(Transceiver, DisplayDataPastTheEndOfTheFileIsHandedAsAPaddedCopy)
{
    /* The display reads a whole 56-byte record data. With 40-byte slots,
       the first record's data lies inside the file (the second slot follows
       it) and is handed in place; the last record's would run 24 bytes past
       the end, so the display gets a copy. */
    Hwlog h(1, 2, 40);
    // The slots lie at 60 and 100 and the block ends at 140. The first record's data covers 68 to
    // 124 and fits, while the second's covers 108 to 164 and does not.
    h.fill(0, {{50, xcvr(1)}, {60, xcvr(2)}}, RecordSeal::none);
    FileCtx f(h.bytes());
    std::string out;
    EXPECT_EQ(single(f, card(0, 1), out, 2, 0), 0);
    const Recs recs = xcvr_calls(f, calls());
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0], (Rec{0, 50, data_at(h, 0, 60)}));
    EXPECT_EQ(std::get<1>(recs[1]), 60u);
    EXPECT_NE(std::get<2>(recs[1]), data_at(h, 0, 100));
}

TEST_F(Transceiver, CardBlockChoosesTheDisplay)
{
    Hwlog h(2, 4, kRecSize);
    h.fill(0, {{10, xcvr(1)}});
    h.fill(1, {{20, xcvr(2)}});
    FileCtx f(store_, PLOG_FT_TRANSCEIVER, h.bytes());
    const std::string both = all_heading(0) + all_heading(1);
    struct Case {
        const char *name;
        std::optional<plog_card_info_t> c;
        std::string out;
        size_t calls;
    };
    // Select 0 wins over the expansion flag, and so does instance -1: both give the full display
    // and no request. No daemon is bound here, so a request could not be answered.
    const Case cases[] = {
        {"no card block", std::nullopt, both, 2},
        {"all instances asked", card(1, 0, 0, 1), both, 2},
        {"instance -1 with expansion asked: no request", card(-1, 1, 0, 1), both, 2},
        {"one instance", card(1, 1), single_heading(1), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Recorder::get().clear();
        int rc = 0;
        const std::string out = capture_stdout([&] {
            rc = plog_hwlog_show_file_type(f.ctx(), PLOG_FT_TRANSCEIVER, 0, 0, 0,
                                           c.c ? &*c.c : nullptr);
        });
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(calls().size(), c.calls);
    }
}

TEST_F(Transceiver, InstanceNotInTheFileIsRefused)
{
    Hwlog h(2, 4, kRecSize);
    h.fill(1, {{20, xcvr(2)}});
    FileCtx f(store_, PLOG_FT_TRANSCEIVER, h.bytes());
    // Instances count from 0, so 2 is the first number past a file of two. The refusal comes
    // before any heading is printed.
    for (const int32_t k : {2, 1000}) {
        std::string out;
        EXPECT_EQ(single(f, card(k, 1), out), -1);
        EXPECT_EQ(out, "Instance " + std::to_string(k) +
                           " not present in the transceiver log (2 instances)\n");
        EXPECT_TRUE(calls().empty());
    }
}

TEST_F(Transceiver, DamagedOffsetsStopTheBlockWalk)
{
    struct Case {
        const char *name;
        int16_t first, last;
        uint16_t wrap;
        size_t shown;
        std::string message;
    };
    // Offset 61 is not 60 plus a multiple of 64, and 316 is one past the last slot. With wrap
    // 0x7FFF the walk shows 188 and 252, then steps to 316 without meeting the wrap, hence two
    // records. With last 61 it shows all four slots and gives up after as many records as the
    // block has slots.
    const Case cases[] = {
        {"first below the slots", 30, 30, kWrap4, 0,
         "Instance 0: record offset 30 lies outside the record slots; no further records shown\n"},
        {"first off the slot grid", 61, 61, kWrap4, 0,
         "Instance 0: record offset 61 lies outside the record slots; no further records shown\n"},
        {"first past the slots", 316, 316, kWrap4, 0,
         "Instance 0: record offset 316 lies outside the record slots; no further records shown\n"},
        {"ring end past the slots", 188, 400, 0x7FFF, 2,
         "Instance 0: record offset 316 lies outside the record slots; no further records shown\n"},
        {"last never met", 60, 61, kWrap4, 4,
         "Instance 0: last record offset 61 not met within 4 records\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Hwlog h(2, 4, kRecSize);
        h.fill(0, {{1, xcvr(1)}, {2, xcvr(2)}, {3, xcvr(3)}, {4, xcvr(4)}});
        h.fill(1, {{5, xcvr(5)}});
        h.set_instance(0, c.first, c.last, c.wrap);
        FileCtx f(store_, PLOG_FT_TRANSCEIVER, h.bytes());
        Recorder::get().clear();
        std::string out;
        // Damaged offsets end the walk of the block but are not an error: the result stays 0 and
        // the records already shown stand.
        EXPECT_EQ(single(f, card(0, 1), out), 0);
        EXPECT_EQ(out, single_heading(0) + c.message);
        EXPECT_EQ(calls().size(), c.shown);
        /* the all-instances display goes on with the next block */
        Recorder::get().clear();
        EXPECT_EQ(all(f, out), 0);
        EXPECT_EQ(out, all_heading(0) + c.message + all_heading(1));
        EXPECT_EQ(calls().size(), c.shown + 1);
    }
}

TEST_F(Transceiver, ZeroSizedSlotsHoldNoRecord)
{
    // First equal to last normally means one record, but slots of size 0 contain none, so even
    // offset 60 is refused.
    Hwlog h(1, 4, 0);
    h.set_instance(0, 60, 60, 60);
    FileCtx f(store_, PLOG_FT_TRANSCEIVER, h.bytes());
    std::string out;
    EXPECT_EQ(all(f, out, 2, 0), 0);
    EXPECT_EQ(out, all_heading(0) +
                       "Instance 0: record offset 60 lies outside the record slots; no further "
                       "records shown\n");
    EXPECT_TRUE(calls().empty());
}

TEST_F(Transceiver, InstanceTablePastTheFileIsRefused)
{
    Hwlog h(2, 4, kRecSize);
    h.fill(1, {{5, xcvr(5)}});
    Bytes file = h.bytes();
    // One missing byte puts the end of the last block past the file. The context is made over a
    // copy, and both displays must refuse it before printing a heading or handing over a record.
    file.resize(file.size() - 1);
    FileCtx f(file);
    std::string out;
    EXPECT_EQ(all(f, out), -1);
    EXPECT_EQ(out, "Persistent log file instance table exceeds the file size.\n");
    EXPECT_EQ(single(f, card(1, 1), out), -1);
    EXPECT_EQ(out, "Persistent log file instance table exceeds the file size.\n");
    EXPECT_TRUE(calls().empty());
}

/* A stand-in for the persistent log daemon: takes one request and answers it
   with `answer` (no answer at all when nullopt). */
class ExpansionDaemon
{
  public:
    // nullopt means no reply at all, while an empty answer is a reply without payload. The address
    // is bound before the thread starts, so a request sent right after construction finds it.
    explicit ExpansionDaemon(std::optional<Bytes> answer)
    {
        static const uint32_t params[6] = {1, 0, 1024, 0, 0, 15};
        handle_ = rtq_bind(2, PLOG_DAEMON_SAP, params, "test daemon");
        EXPECT_GE(handle_, 0);
        // The answer is captured by value because the thread outlives the constructor's parameter.
        // Starting it in the body, not in the initialiser list, means opcode_ and request_ are
        // already constructed when the thread writes them.
        thread_ = std::thread([this, answer] {
            static const uint32_t plain[10] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
            rtq_desc_t m{};
            if (rtq_recv(handle_, &m, plain) != 0)
                return;
            opcode_ = rtq_opc_get(&m);
            const auto *p = static_cast<const uint8_t *>(rtq_payload_get(&m));
            if (p != nullptr)
                request_.assign(p, p + rtq_payload_len_get(&m));
            if (answer)
                rtq_reply(handle_, &m, PLOG_OPC_EXPANSION,
                          answer->empty() ? nullptr : answer->data(),
                          static_cast<uint32_t>(answer->size()));
            rtq_drop(handle_, &m);
        });
    }
    ~ExpansionDaemon()
    {
        // A test may have joined already, and joining twice throws. The thread has to end before
        // the handle it receives on is unbound.
        if (thread_.joinable())
            thread_.join();
        rtq_unbind(handle_, 0);
    }
    /* Waits for the request to have been handled. */
    void join() { thread_.join(); }
    // The daemon thread writes this and the request without a lock, so read them after join() has
    // returned.
    uint32_t opcode() const { return opcode_; }
    const Bytes &request() const { return request_; }

  private:
    int handle_ = -1;
    std::thread thread_;
    uint32_t opcode_ = 0;
    Bytes request_;
};

TEST_F(Transceiver, ExpansionRequestAndAnswers)
{
    Hwlog h(1, 4, kRecSize);
    FileCtx f(store_, PLOG_FT_TRANSCEIVER, h.bytes());
    struct Case {
        const char *name;
        plog_card_info_t c;
        Bytes answer;
        Bytes request;
        int rc;
        const char *out;
    };
    // The last two words of the request are the select and the expansion value, high byte first:
    // 0x01020304 goes as 1, 2, 3, 4, and -5 goes as 0. An answer of 1 in four bytes is success; 0,
    // no payload or two bytes are failures. The card's instance is not checked against the file,
    // which has one instance while a case here asks for instance 2.
    const Case cases[] = {
        {"done",
         card(1, 3, 9, 1),
         {0, 0, 0, 1},
         {0, 4, 0, 85, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 9},
         0,
         "EXPANSION completed sucessfully\n"},
        {"negative words go as 0",
         card(1, -5, -7, 1),
         {0, 0, 0, 0},
         {0, 4, 0, 85, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         -1,
         "EXPANSION could not be done\n"},
        {"no payload",
         card(0, 0x01020304, 0x7FFFFFFF, 1),
         {},
         {0, 4, 0, 85, 0, 0, 0, 0, 1, 2, 3, 4, 0x7F, 0xFF, 0xFF, 0xFF},
         -1,
         "EXPANSION could not be done\n"},
        {"too short",
         card(2, 1, 0, 1),
         {0, 1},
         {0, 4, 0, 85, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0},
         -1,
         "EXPANSION could not be done\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ExpansionDaemon daemon(c.answer);
        int rc = 0;
        const std::string out = capture_stdout(
            [&] { rc = plog_hwlog_show_file_type(f.ctx(), PLOG_FT_TRANSCEIVER, 0, 0, 0, &c.c); });
        // Joining first makes the opcode and request complete before they are compared.
        daemon.join();
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(daemon.opcode(), static_cast<uint32_t>(PLOG_OPC_EXPANSION));
        EXPECT_EQ(daemon.request(), c.request);
        // An expansion request replaces the display, so no record is handed over whether it
        // succeeds or fails.
        EXPECT_TRUE(calls().empty());
    }
}

TEST_F(Transceiver, ExpansionFailures)
{
    const plog_card_info_t c = card(1, 3, 9, 1);
    int rc = 0;
    /* nobody bound at the daemon's address */
    std::string out =
        capture_stdout([&] { rc = plog_hwlog_do_expansion(PLOG_FT_TRANSCEIVER, &c); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(out, "plog_hwlog_do_expansion : Unable to send RTQ for expansion \n");
    /* the daemon never answers: the receive's own result, nothing printed */
    setenv("RTQ_RECV_TIMEOUT_MS", "200", 1);
    {
        // The inner block ends the daemon's life before the next call: its destructor joins the
        // thread and unbinds the address.
        ExpansionDaemon silent(std::nullopt);
        out = capture_stdout([&] { rc = plog_hwlog_do_expansion(PLOG_FT_TRANSCEIVER, &c); });
    }
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(out, "");
    // A missing card block is reported by its own message, before anything is sent.
    out = capture_stdout([&] { rc = plog_hwlog_do_expansion(PLOG_FT_TRANSCEIVER, nullptr); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(out, "plog_hwlog_do_expansion : No card information for expansion \n");
}

} // namespace
} // namespace plog::test
