/* The decoded entry model: each kind's message, priority and fields, the
   reader of a store's files (kernel entries joined across the ring end,
   transceiver records, damage), and no allocation per entry once warm. */
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "plugins/brik_cli/brik_cli_layout.h"
#include "records/plog_record.h"
#include "records/plog_record_print.h"
#include "records/plog_record_source.h"
#include "tests/support/fixture.h"
#include "tests/support/malloc_count.h"
#include "tools/common/plog_payloads.h"

namespace
{
// Constant-initialised, so it is usable by the malloc calls that run before any dynamic
// initialiser. It sits outside plog::test because both the global malloc below and the allocation
// test at the end of the file use it. It only grows; a test takes a reading before and after its
// work and compares the two.
std::atomic<long> g_allocs{0};
} // namespace

#if PLOG_COUNT_MALLOC
/* Counts every allocation of the test program (operator new comes here
   too); the sanitizers keep their own allocator, so they count nothing. */
extern "C" void *__libc_malloc(size_t);
// Default visibility lets calls made from shared libraries bind to this definition too, not just
// those of the program itself. It forwards to glibc's own allocator, so blocks still come from
// glibc's heap and the ordinary free can release them. Nothing here may allocate, or malloc would
// call itself without end.
extern "C" __attribute__((visibility("default"))) void *malloc(size_t n) noexcept
{
    ++g_allocs;
    return __libc_malloc(n);
}
#endif

namespace plog::test
{
namespace
{

using rec::Entry;
using rec::Kind;
using rec::RawEntry;

// Builds the input of rec::decode around a payload, with a fixed time and file name. The layout is
// left at its default, so data type and file type decide how the payload is read; tests of the
// kernel and transceiver layouts set r.layout themselves afterwards.
RawEntry raw_of(const Bytes &payload, uint16_t data_type, uint32_t file_type = 25)
{
    RawEntry r;
    r.file_type = file_type;
    r.file = "platform.log";
    r.data_type = data_type;
    r.payload = payload;
    r.sec = 1700000000;
    return r;
}

std::string field_text(const Entry &e, const char *name)
{
    const rec::Field *f = e.field(name);
    if (f == nullptr)
        return "<none>";
    if (f->type == rec::FieldType::text)
        return std::string(f->text);
    if (f->type == rec::FieldType::signed_number)
        return std::to_string(f->signed_value());
    return std::to_string(f->number);
}

Bytes text_bytes(std::string_view s)
{
    Bytes b(s.begin(), s.end());
    // The NUL is part of the stored payload and counts in its size: "fan tray 2 removed" with its
    // line end is 19 characters and makes 20 bytes.
    b.push_back(0);
    return b;
}

// The port and instance lists mix single numbers with a run and include 512 and 64, so range
// joining and the high ends of both bitmaps are exercised. Fields not set here keep the defaults
// of ExceptionFields, and they show up in the exception code the tests expect.
Bytes exception_of(uint8_t severity, const char *text)
{
    image::ExceptionFields f;
    f.ex_id = 0x4707;
    f.code_a = 0x12;
    f.code_b = 0x5;
    f.severity = severity;
    f.text = text;
    f.ports = {3, 5, 6, 7, 512};
    f.instances = {1, 64};
    f.sec = 1699999990;
    f.usec = 12;
    return image::exception_payload(f);
}

struct KindCase {
    const char *what;
    Bytes payload;
    uint16_t data_type;
    uint32_t file_type;
    Kind kind;
    uint8_t priority;
    // Null when the message is not compared, as for the card records, whose text involves a
    // chassis name that is looked up.
    const char *message;
};

TEST(DecodedEntry, EachKindHasItsMessageAndPriority)
{
    // A down time of 0 stands for a card that booted and gives priority 6; any other value used
    // here makes the same record a shutdown with priority 5.
    const auto boot = [](uint32_t down) {
        return image::bytes_of(brik_boot_rec_make(27, 3, 1699990000, down, "9.2(1)"));
    };
    // The card and memory rows carry PLOG_DT_TEXT although their payloads are binary structures:
    // the file type has to win over the data type for them. A payload that fits no decoder must
    // end as Kind::raw with its size and a hex preview, so 'a', 1, 'b', 0 becomes "[4 bytes]
    // 61016200", and a long one is cut with dots.
    const KindCase cases[] = {
        {"text, its line end dropped", text_bytes("fan tray 2 removed\n"), PLOG_DT_TEXT, 25,
         Kind::text, 6, "fan tray 2 removed"},
        {"exception", exception_of(3, "link flap on port 3"), PLOG_DT_EXCEPTION, 1, Kind::exception,
         4, "link flap on port 3"},
        {"exception without text", exception_of(0, ""), PLOG_DT_EXCEPTION, 1, Kind::exception, 2,
         "exception 0xC1205321"},
        {"recovery", image::recover_payload({1, 2, 3, 9}), rec::kRecoverDataType, 1, Kind::recovery,
         5, "recovered on ports 1-3,9"},
        {"recovery of no port", image::recover_payload({}), rec::kRecoverDataType, 1,
         Kind::recovery, 5, "recovered"},
        {"system service", image::sys_srvc_payload("sysmgr", 3, 0x11, -5, {0x01, 0x02, 0x0A, 0xFF}),
         PLOG_DT_SYS_SRVC, 5, Kind::system_service, 3,
         "Component sysmgr Cmd 3 Flags 11 Error Code -5"},
        {"card boot", boot(0), PLOG_DT_TEXT, PLOG_FT_BOOT_HISTORY, Kind::card_boot, 6, nullptr},
        {"card shutdown", boot(1699995000), PLOG_DT_TEXT, PLOG_FT_BOOT_HISTORY, Kind::card_boot, 5,
         nullptr},
        {"first power-on", image::bytes_of(brik_power_on_rec_make(22, 4, 1690000000)), PLOG_DT_TEXT,
         PLOG_FT_FIRST_POWER_ON, Kind::card_power_on, 6, nullptr},
        {"memory", image::bytes_of(brik_mem_rec_make("SAMPLEMEM", "M0001", 16)), PLOG_DT_TEXT,
         PLOG_FT_MEMORY, Kind::memory, 6, "memory module SAMPLEMEM serial M0001, 16 GB"},
        {"binary under the text type", Bytes{'a', 0x01, 'b', 0}, PLOG_DT_TEXT, 25, Kind::raw, 6,
         "[4 bytes] 61016200"},
        {"exception record cut short", Bytes(100, 0x11), PLOG_DT_EXCEPTION, 1, Kind::raw, 6,
         "[100 bytes] 11111111111111111111111111111111..."},
        {"unknown data type", Bytes{}, 7, 25, Kind::raw, 6, "[0 bytes]"},
    };
    // One Entry serves all the cases, so decode must replace whatever the previous kind left
    // behind; a stale message or priority would fail the next row.
    Entry e;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        rec::decode(raw_of(c.payload, c.data_type, c.file_type), e);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.priority, c.priority);
        if (c.message != nullptr) {
            EXPECT_EQ(e.message, c.message);
        }
        // The payload keeps its full length even where the message drops the line end and the NUL.
        EXPECT_EQ(e.payload.size(), c.payload.size());
    }
}

TEST(DecodedEntry, ExceptionFieldsAndSeverityTable)
{
    const Bytes p = exception_of(3, "link flap on port 3");
    Entry e;
    rec::decode(raw_of(p, PLOG_DT_EXCEPTION, 1), e);
    EXPECT_EQ(field_text(e, "ex_id"), "18183");
    EXPECT_EQ(e.field("ex_code")->type, rec::FieldType::code);
    // The code is packed from several fields over a fixed top of 0xC0000000: code_a 0x12 shifted
    // by 20 adds 0x01200000 and code_b 0x5 shifted by 12 adds 0x5000, which gives 0xC1205000. The
    // low 0x321 comes from the helper's defaults. Severity takes no part: the case with severity 0
    // above expects the same code.
    EXPECT_EQ(e.field("ex_code")->number, 0xC1205321u);
    EXPECT_EQ(field_text(e, "ports"), "3,5-7,512");
    EXPECT_EQ(field_text(e, "instances"), "1,64");
    EXPECT_EQ(field_text(e, "raised_sec"), "1699999990");
    EXPECT_EQ(field_text(e, "raised_usec"), "12");
    EXPECT_EQ(field_text(e, "text"), "link flap on port 3");
    EXPECT_EQ(field_text(e, "dest_flags"), "1");

    // Neighbouring severities can share a priority: 1 and 2 both give 3, 3 and 4 both give 4.
    // Values beyond 7 are held at 7, as 255 shows.
    const uint8_t want[] = {2, 3, 3, 4, 4, 5, 6, 7, 7};
    const uint8_t severities[] = {0, 1, 2, 3, 4, 5, 6, 7, 255};
    // sizeof equals the number of elements only because these are one-byte integers; a wider
    // element type would run the loop past both arrays.
    for (size_t i = 0; i < sizeof want; ++i)
        EXPECT_EQ(rec::exception_priority(severities[i]), want[i]) << int{severities[i]};
}

TEST(DecodedEntry, RecordFields)
{
    Entry e;
    // The command is negative to show that it is read as signed, while flags 0xAB comes back as
    // the unsigned 171. The data length of 65 must leave the field in place but empty, since the
    // check below dereferences it.
    const Bytes svc = image::sys_srvc_payload("cfgmgr", -9, 0xAB, 12, Bytes(65, 1));
    rec::decode(raw_of(svc, PLOG_DT_SYS_SRVC, 5), e);
    EXPECT_EQ(field_text(e, "cmd"), "-9");
    EXPECT_EQ(field_text(e, "flags"), "171");
    EXPECT_TRUE(e.field("data")->bytes.empty()) << "a data length of 65 means no data";

    // The slot is stored counting from zero and shown counting from one: 3 here becomes slot 4 in
    // both the message and the field.
    const Bytes boot = image::bytes_of(brik_boot_rec_make(27, 3, 1699990000, 1699995000, "9.2(1)"));
    rec::decode(raw_of(boot, PLOG_DT_TEXT, PLOG_FT_BOOT_HISTORY), e);
    EXPECT_EQ(e.message, std::string("card in slot 4 (") + plog_get_chassis_id_string(27) +
                             ") down, software 9.2(1)");
    EXPECT_EQ(field_text(e, "slot"), "4");
    EXPECT_EQ(field_text(e, "down_sec"), "1699995000");

    const Bytes xcvr = image::bytes_of(
        brik_xcvr_data_make(1, 9, 12, BRIK_XCVR_INSERT, "SAMPLEOPTICS", "SFP-8G-SW", "XS0002"));
    // The data type is 0, so the layout alone selects the transceiver decoder. Instance and record
    // number describe the place in the file and reach the fields from the RawEntry.
    RawEntry r = raw_of(xcvr, 0, PLOG_FT_TRANSCEIVER);
    r.layout = rec::Layout::transceiver;
    r.instance = 1;
    r.record = 2;
    rec::decode(r, e);
    EXPECT_EQ(e.kind, Kind::transceiver);
    EXPECT_EQ(e.message, "transceiver inserted, module 1 ports 9-12: SAMPLEOPTICS SFP-8G-SW serial "
                         "XS0002");
    EXPECT_EQ(field_text(e, "instance"), "1");
    EXPECT_EQ(field_text(e, "record"), "2");

    /* A kernel text's syslog prefix is its priority. */
    const Bytes k = text_bytes("<3>oops in module x");
    // The kernel layout is what makes "<3>" a priority: the prefix must be taken off the message
    // as well as read.
    RawEntry kr = raw_of(k, PLOG_DT_TEXT, PLOG_FT_KERNEL);
    kr.layout = rec::Layout::kernel;
    rec::decode(kr, e);
    EXPECT_EQ(e.priority, 3);
    EXPECT_EQ(e.message, "oops in module x");
}

TEST(DecodedEntry, ExportOfAnEntryWithoutATime)
{
    /* The journal's writer refuses a time of 0 (and stops taking the
       stream): such an entry is kept at 1 us after the epoch. */
    const Bytes p = text_bytes("no clock yet");
    RawEntry r = raw_of(p, PLOG_DT_TEXT);
    r.sec = 0;
    Entry e;
    rec::decode(r, e);
    std::string out;
    rec::Printer(rec::Form::export_, true).print(e, out);
    // Searching with rfind from position 0 can match only at the start, so this checks that the
    // output begins with these lines, whatever follows them.
    EXPECT_EQ(out.rfind("__REALTIME_TIMESTAMP=1\nMESSAGE=no clock yet\n", 0), 0u) << out;
}

/* A store with a ring file, a kernel log whose newest entry lies split
   across its ring end, and a transceiver log of two instances. */
struct SmallStore {
    TempStore store;
    std::string split_text = std::string(60, 'k') + " split";

    SmallStore()
    {
        store.write("platform.log",
                    ring_of(0x1000, {text_entry(551, "first", 100), text_entry(551, "second", 300)})
                        .bytes());
        KlogRing k(200);
        // Starting at 150 of 200 leaves 50 bytes before the ring end. The 66 characters of
        // split_text are more than that on their own, so the entry has to continue at the front of
        // the ring.
        k.start_at(150);
        k.append(text_entry(0, split_text, 200, 5));
        store.write("kernel.log", k.bytes());
        Hwlog hw(2, 4, BRIK_XCVR_REC_SIZE);
        const auto x = [](const char *serial) {
            return image::bytes_of(
                brik_xcvr_data_make(1, 3, 3, BRIK_XCVR_REMOVE, "V", "P", serial));
        };
        hw.fill(0, {{400, x("A")}, {500, x("B")}});
        // Older than both records of instance 0, so a reader that sorted by time would list it in
        // a different place from one that goes instance by instance.
        hw.fill(1, {{250, x("C")}});
        store.write("transceiver.log", hw.bytes());
    }
};

// The expected escapes differ by reader. Cat output guards a terminal line, so it escapes controls
// but leaves quotes alone. JSON replaces the invalid byte 0xFF with U+FFFD, and inside a script
// "<" is escaped as well so that a text cannot close the script element.
TEST(DecodedEntry, EveryByteThatMustBeEscapedIsFoundAtAnyPlaceOfALongText)
{
    /* The scans skip eight plain bytes at a time: each byte that needs a
       look, at every place of a text longer than two words. */
    struct Case {
        std::string byte;
        std::string in_line;   /* cat form */
        std::string in_json;   /* outside a script */
        std::string in_script; /* inside one */
    };
    const Case cases[] = {
        {"\n", "\\x0a", "\\n", "\\n"},
        {"\x01", "\\x01", "\\u0001", "\\u0001"},
        {"\x7f", "\\x7f", "\x7f", "\\u007f"},
        {"\"", "\"", "\\\"", "\\\""},
        {"\\", "\\", "\\\\", "\\\\"},
        {"<", "<", "<", "\\u003c"},
        {"\xc2\x85", "\\xc2\\x85", "\xc2\x85", "\\u0085"},
        {"\xff", "\xff", "\xef\xbf\xbd", "\xef\xbf\xbd"},
    };
    rec::Printer cat(rec::Form::cat, true);
    auto e = std::make_unique<Entry>();
    for (const Case &c : cases) {
        // With 20 plain bytes around it, the special byte visits each position of the first two
        // words and of the tail after them. The two-byte sequence is also split between words, at
        // 7 and again at 15.
        for (size_t at = 0; at <= 20; ++at) {
            SCOPED_TRACE(testing::PrintToString(c.byte) + " at " + std::to_string(at));
            const std::string a(at, 'a'), b(20 - at, 'b');
            const std::string text = a + c.byte + b;
            e->message = text;
            std::string out;
            cat.print(*e, out);
            EXPECT_EQ(out, a + c.in_line + b + "\n");
            out.clear();
            rec::put_json_string(out, text, false);
            EXPECT_EQ(out, "\"" + a + c.in_json + b + "\"");
            out.clear();
            rec::put_json_string(out, text, true);
            EXPECT_EQ(out, "\"" + a + c.in_script + b + "\"");
            /* A text entry holds tab and line ends, no other control. */
            std::string_view got;
            const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
            // The cast matters where char is signed: 0xFF would be negative there and be taken for
            // a control below 0x20. As unsigned, bytes of 0x80 and above count as text.
            const auto first = static_cast<unsigned char>(c.byte[0]);
            EXPECT_EQ(rec::payload_text({bytes, text.size()}, got),
                      first == '\n' || (first >= 0x20 && first != 0x7F));
        }
    }
}

// Entries are expected file by file and, within the transceiver log, instance by instance. Time
// does not order them: the record of 250 comes after that of 500. The kernel entry must come back
// as one message although it is stored in two pieces.
TEST(RecordSource, ReadsEveryLayoutOfAStore)
{
    SmallStore s;
    rec::RecordSource src;
    src.add_store(s.store.dir());
    ASSERT_EQ(src.files().size(), 3u);
    for (const auto &f : src.files())
        EXPECT_FALSE(f.damaged || f.unreadable) << f.path << ": " << f.error;

    std::vector<std::string> got;
    Entry e;
    for (const auto &ref : src.entries()) {
        src.decode_into(ref, e);
        got.push_back(std::string(e.file) + " " + std::to_string(e.sec) + " " +
                      std::string(e.message));
    }
    const std::vector<std::string> want = {
        "kernel.log 200 " + s.split_text,
        "platform.log 100 first",
        "platform.log 300 second",
        "transceiver.log 400 transceiver removed, module 1 port 3: V P serial A",
        "transceiver.log 500 transceiver removed, module 1 port 3: V P serial B",
        "transceiver.log 250 transceiver removed, module 1 port 3: V P serial C",
    };
    EXPECT_EQ(got, want);
}

TEST(RecordSource, DamageStopsAFileAndIsTold)
{
    TempStore store;
    Ring r = ring_of(0x1000, {text_entry(551, "kept", 100), text_entry(551, "lost", 200)});
    Bytes b = r.bytes();
    // Index 1 is the second entry, so the damage lies behind an intact first one: reading must
    // keep "kept" and stop there.
    flip_byte(b, entry_field(r, 1));
    store.write("platform.log", b);
    store.write("kernel.log", Bytes(39, 0));
    rec::RecordSource src;
    // Each returned reference is checked before the next add_file, so no check relies on an
    // earlier one staying valid while files are added.
    const auto &ring = src.add_file(store.path("platform.log"), PLOG_FT_PLATFORM);
    EXPECT_TRUE(ring.damaged);
    EXPECT_EQ(ring.count, 1u);
    const auto &klog = src.add_file(store.path("kernel.log"), PLOG_FT_KERNEL);
    EXPECT_TRUE(klog.damaged);
    EXPECT_EQ(klog.count, 0u);
    // A file that does not exist is still reported, with present false, and adding it is not an
    // error.
    const auto &absent = src.add_file(store.path("brik.log"), PLOG_FT_BRIK);
    EXPECT_FALSE(absent.present);
}

TEST(RecordSource, AFollowerListsWhatCameSinceItsLastEntry)
{
    TempStore store;
    const std::string path = store.path("platform.log");
    const image::Entry a = text_entry(551, "a", 100), b = text_entry(551, "b", 200),
                       c = text_entry(551, "c", 300);
    // Lives outside the lambda because it is the only thing carried from one look to the next;
    // each look reads it to know where to resume and leaves it updated for the following one.
    rec::FollowPlace place;
    /* Each look is a new source over the file as it is then: the messages
       listed, and whether the last one taken had left the ring. */
    const auto look = [&] {
        rec::RecordSource src;
        src.add_file(path, PLOG_FT_PLATFORM, place);
        std::string got;
        auto e = std::make_unique<Entry>();
        for (const auto &ref : src.entries()) {
            src.decode_into(ref, *e);
            got += std::string(e->message) + " ";
        }
        return got + (place.reclaimed ? "(reclaimed)" : "");
    };
    struct Step {
        const char *what;
        Bytes file;
        const char *want;
    };
    // The order matters, as each step starts from the place the one before left. After "c " is
    // taken, the unreadable file must leave the place alone, or the next step would list a, b and
    // c again. In the last step c is no longer in the ring, so there is nothing to resume after:
    // the whole file is listed and reclaimed is set. The flag must be false in all the earlier
    // steps.
    const Step steps[] = {
        {"the whole file first", ring_of(0x1000, {a, b}).bytes(), "a b "},
        {"nothing new", ring_of(0x1000, {a, b}).bytes(), ""},
        {"one appended", ring_of(0x1000, {a, b, c}).bytes(), "c "},
        {"refused for now: the place stays", Bytes(30, 0), ""},
        {"readable again", ring_of(0x1000, {a, b, c}).bytes(), ""},
        {"the last one taken is gone",
         ring_of(0x1000, {text_entry(551, "x", 400), text_entry(551, "y", 500)}).bytes(),
         "x y (reclaimed)"},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        store.write("platform.log", s.file);
        EXPECT_EQ(look(), s.want);
    }
}

TEST(RecordSource, DecodingAndPrintingAllocateNothingOnceWarm)
{
    /* Every kind of the small store, then a system service entry and an
       exception, through every line form into one reused buffer. */
    SmallStore s;
    // Written before add_store so that the source finds it with the other files. The exception
    // text holds a line end, which takes the printers through their escaping paths as well as the
    // plain ones.
    s.store.write(
        "plog.log",
        ring_of(0x1000, {image::Entry{249, PLOG_DT_SYS_SRVC, 0, 10, 0,
                                      image::sys_srvc_payload("sysmgr", 3, 1, -5, {1, 2})},
                         image::Entry{80, PLOG_DT_EXCEPTION, 0, 11, 0, exception_of(3, "x\ny")}})
            .bytes());
    rec::RecordSource src;
    src.add_store(s.store.dir());
    auto entry = std::make_unique<Entry>();
    std::vector<rec::Printer> printers;
    // The result of form_of is dereferenced unchecked, so the names listed here must all be ones
    // it knows.
    for (const char *f : {"short-iso", "short", "cat", "json", "json-pretty", "verbose", "export"})
        printers.emplace_back(*rec::form_of(f), false);
    std::string out;
    size_t printed = 0;
    auto pass = [&] {
        for (auto &p : printers) {
            for (const auto &ref : src.entries()) {
                src.decode_into(ref, *entry);
                p.print(*entry, out);
            }
            printed += out.size();
            // Clearing a string keeps its capacity in practice, so later passes write into the
            // storage the first one grew. Moving out into the lambda would allocate again in every
            // pass.
            out.clear();
        }
    };
    // The warm-up: buffers reach their full size here, before the first reading of the counter.
    // The same entries are then printed again, so no later pass needs more room.
    pass();
    const long before = g_allocs.load();
    if (PLOG_COUNT_MALLOC) {
        // Without this, a malloc that was never replaced would leave the counter at 0 and the
        // comparison below would pass without measuring anything.
        EXPECT_GT(before, 0) << "the counter sees the allocations made so far";
    }
    for (int i = 0; i < 100; ++i)
        pass();
    EXPECT_EQ(g_allocs.load() - before, 0);
    // Shows that the passes did produce output, so that an empty source cannot satisfy the
    // allocation check.
    EXPECT_GT(printed, 0u);
    if (!PLOG_COUNT_MALLOC)
        GTEST_LOG_(INFO) << "allocations are not counted under a sanitizer";
}

} // namespace
} // namespace plog::test
