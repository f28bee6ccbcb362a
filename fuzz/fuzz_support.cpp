/*
 * Shared machinery behind the fuzz targets. Control enters at LLVMFuzzerTestOneInput, which makes
 * the temporary store on the first run, hands the input to the target's one_input and then
 * compares what the process holds with the state after the previous run. A second group builds
 * inputs: per-target seeds, dictionaries, size limits and the repair of seals after a mutation,
 * with shape_of deciding how an input is laid out. The rest serves the targets themselves, turning
 * control headers into show calls, rewriting store files in place and placing images against a
 * guard page. The store path, the kept descriptors and the last held state are process-wide
 * statics without locks, so runs must not overlap.
 */
#include "fuzz/fuzz_target.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <link.h>
#include <map>
#include <set>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/plog_bytes.h"
#include "base/plog_seal.h"
#include "platform/host/rtq_frame.h"
#include "store/plog_layout.h"
#include "store/plog_store.h"
#include "tools/common/plog_image.h"
#include "tools/common/plogd_counters.h"

namespace plog::fuzz
{

namespace
{

// Empty until setup_once has made the store; that function also takes a non-empty value to mean
// that the set-up is done.
std::string g_store;
// The parent of the store and the socket directory. It is set before remove_root is registered,
// which deletes the whole tree under it.
std::string g_root;

/* The temporary store and sockets go with the process. */
void remove_root()
{
    // The error_code overload reports a failed removal through ec instead of throwing, and an
    // exception leaving an exit handler would terminate the process.
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
}

void put_u32(Bytes &b, uint32_t v)
{
    // Grows first and then writes into the last four bytes; the pointer must be taken after the
    // resize, since growing may move the buffer.
    b.resize(b.size() + 4);
    plog::store_be32(b.data() + b.size() - 4, v);
}

void put_text(Bytes &b, const std::string &t)
{
    // The zero pushed after the characters is what ends the text, so t must hold no zero of its
    // own.
    b.insert(b.end(), t.begin(), t.end());
    b.push_back(0);
}

/* Inputs of the reporting calls (fuzz_report.cpp) and the shell handlers
   (fuzz_shell.cpp), in the order those targets read their fields. */
std::vector<Bytes> call_seeds(const std::string &target)
{
    std::vector<Bytes> out;
    if (target == "report") {
        for (uint8_t pick : {0, 4}) {
            Bytes log = {pick};
            put_text(log, "fan 3 of tray 1 stopped");
            put_u32(log, 17);
            put_u32(log, 5);
            out.push_back(log);
        }
        // Eleven fixed bytes come first, then 96 zero bytes: a 64-byte port map from index 11 and
        // the 32-byte instance map from index 75. Bit 0 is port 1 in the first map but instance 0
        // in the second.
        Bytes brik = {1, 0x01, 0x2A, 0, 85, 2, 0, 0, 0, 1, 0x03};
        brik.resize(brik.size() + 96, 0);
        brik[11] = 0x0F;      // ports 1-4
        brik[11 + 64] = 0x05; // instances 0 and 2
        put_text(brik, "link down");
        out.push_back(brik);
        for (uint8_t pick : {2, 3}) {
            Bytes rec = {pick};
            // One selector byte and a 232-byte record, so index i here is byte i - 1 of the
            // record: the letters at 40 to 99 fill its bytes 39 to 98.
            rec.resize(1 + 232, 0);
            rec[4] = PLOG_EXC_DEST_PLOG | PLOG_EXC_DEST_SUP | PLOG_EXC_DEST_FWD;
            for (size_t i = 40; i < 100; ++i)
                rec[i] = static_cast<uint8_t>('a' + i % 26);
            out.push_back(rec);
        }
    } else {
        // A token: selector (id index | value kind << 4), then its value.
        for (uint8_t pick : {0, 1, 2, 0x23, 0x62}) {
            Bytes b = {pick};
            // Kind 1 is followed by four big-endian bytes, kind 2 by text with its closing zero,
            // kind 3 by a pair count and two words per pair, and kind 0 by nothing. So 0x13 is id
            // index 3 with an integer.
            b.push_back(0x10 | 0); // exception id, an integer
            put_u32(b, 0x01020304);
            b.push_back(0x10 | 3); // severity
            put_u32(b, 3);
            b.push_back(0x30 | 8); // ports: a range list of two pairs
            b.push_back(2);
            // Four words for the count of 2 pushed above. The count and the words must agree, or
            // the reader takes the next token's bytes as part of the list.
            for (uint32_t v : {1u, 4u, 510u, 600u})
                put_u32(b, v);
            b.push_back(0x30 | 9); // instances
            b.push_back(1);
            for (uint32_t v : {0u, 3u})
                put_u32(b, v);
            b.push_back(0x20 | 10); // text
            put_text(b, "card reset");
            b.push_back(0x00 | 11); // destinations
            b.push_back(0x00 | 12);
            b.push_back(0x00 | 13);
            b.push_back(0x10 | 14); // statistics uuid
            put_u32(b, pick == 2 ? 1130 : 5);
            out.push_back(b);
        }
    }
    return out;
}

/* A ring of `capacity` bytes holding entries of `uuid` and data type `dt`
   whose payloads cycle through `sizes`, `count` of them appended (a count
   past the capacity wraps the ring). */
Bytes ring_of(uint32_t capacity, uint16_t uuid, uint16_t dt, const std::vector<uint32_t> &sizes,
              uint32_t count)
{
    image::Ring r(capacity);
    for (uint32_t i = 0; i < count; ++i) {
        image::Entry e;
        e.uuid = uuid;
        e.data_type = dt;
        e.tag = static_cast<uint8_t>(i % 3);
        // Stamps rise by seven seconds per entry, so entry 2 is at second 1014, which is 00:16:54
        // on the first day of 1970 in the UTC zone set by setup_once.
        e.sec = 1000 + 7 * i;
        e.usec = i;
        // The modulo needs at least one size in the list; an empty list would divide by zero.
        const uint32_t n = sizes[i % sizes.size()];
        e.payload.resize(n);
        // Bytes 6, 13, 20 and so on are zero, so a payload holds several short strings. The
        // letters shift with i, which keeps neighbouring entries distinguishable.
        for (uint32_t k = 0; k < n; ++k)
            e.payload[k] = static_cast<uint8_t>(k % 7 == 6 ? 0 : 'a' + (i + k) % 26);
        // A text payload ends in zero whatever the pattern put there. The test on n keeps an empty
        // payload from being indexed at -1.
        if (dt == PLOG_DT_TEXT && n > 0)
            e.payload[n - 1] = 0;
        if (!r.append(e))
            break;
    }
    return r.bytes();
}

/* A ring as the writer leaves it after `count` entries that fill it up
   exactly to the point where the next one wraps. */
Bytes full_ring(uint32_t capacity, uint16_t uuid, uint16_t dt, uint32_t size)
{
    image::Ring r(capacity);
    image::Entry e;
    e.uuid = uuid;
    e.data_type = dt;
    e.payload.assign(size, 'f');
    // Needs size to be at least 1, because back() on an empty vector is undefined.
    e.payload.back() = 0;
    // Stops as soon as the ring has wrapped, an append fails, or twice PLOG_DATA_OFF + size no
    // longer fits before the end. The doubled size ends the filling short of the capacity, leaving
    // the wrap to a later append.
    while (r.state().wrap_off == capacity &&
           r.state().write_off + 2 * (PLOG_DATA_OFF + size) <= capacity && r.append(e))
        ++e.sec;
    return r.bytes();
}

// The control header has the fixed length kControlSize, so the file starts at that offset; reseal
// relies on this to find the ring or the transceiver log.
Bytes with_control(const Control &c, const Bytes &file)
{
    Bytes b = control_bytes(c);
    b.insert(b.end(), file.begin(), file.end());
    return b;
}

// A type that is not in the list gives the list's size, which is no valid index. ring_seeds tests
// for that before it uses the result for a registry row.
size_t index_of(uint16_t ft)
{
    const auto &fts = ring_file_types();
    return static_cast<size_t>(std::find(fts.begin(), fts.end(), ft) - fts.begin());
}

std::vector<Bytes> ring_seeds()
{
    std::vector<Bytes> out;
    /* One small ring, one wrapped, for every row that names a display; the
       payload sizes around the records the displays know. */
    std::set<std::pair<uint16_t, uint16_t>> seen;
    for (const plog_file_info_t &row : plog_file_info_table) {
        const size_t at = index_of(row.file_type);
        // The insert stands last so that a pair of uuid and file type is recorded only once the
        // row has passed the other two tests; a repeated pair then fails the insert and is
        // skipped.
        if (at >= ring_file_types().size() || !plog_row_has_plugin(&row) ||
            !seen.insert({row.uuid, row.file_type}).second)
            continue;
        Control c;
        c.pick = static_cast<uint8_t>(at);
        // The data type follows the file type, so that the first seed of a row carries entries of
        // the kind its display expects rather than plain text throughout.
        const uint16_t dt = row.file_type == PLOG_FT_EXCEPTION ? PLOG_DT_EXCEPTION
                            : row.file_type == PLOG_FT_MISC    ? PLOG_DT_SYS_SRVC
                                                               : PLOG_DT_TEXT;
        // Six entries cycle through the four sizes, 48, 156, 232, 24, 48 and 156, which is 664
        // payload bytes in a ring of 2048. The flags are still 0 here, so this seed asks for no
        // filter.
        out.push_back(with_control(
            c, ring_of(0x800, static_cast<uint16_t>(row.uuid), dt, {48, 156, 232, 24}, 6)));
        c.flags = kUseUuid | kUseLimit;
        c.uuid = static_cast<uint16_t>(row.uuid);
        c.limit = 3;
        // Forty entries of 40 and 90 bytes in turn make 2600 payload bytes, well past the 1024 of
        // the ring, so this one has wrapped.
        out.push_back(with_control(
            c, ring_of(0x400, static_cast<uint16_t>(row.uuid), PLOG_DT_TEXT, {40, 90}, 40)));
    }
    /* The misc log: text, empty, filtered by time, full, and at its largest. */
    Control c;
    c.pick = static_cast<uint8_t>(index_of(PLOG_FT_MISC));
    out.push_back(with_control(c, image::Ring(0x400).bytes()));
    c.flags = kUseStart | kUseEnd | kUseDataType | kUseTag;
    c.start = "01/01/70-00:16:50";
    c.end = "01/01/70-00:17:30";
    c.data_type = PLOG_DT_TEXT;
    c.tag = 1;
    out.push_back(with_control(c, ring_of(0x1000, 249, PLOG_DT_TEXT, {30, 70, 120}, 60)));
    // c keeps the bounds, data type and tag set above, and they stay in the header's bytes. The
    // flags alone decide what show passes on, and a mutation of that one byte can bring them back.
    c.flags = kNullFilters;
    out.push_back(with_control(c, full_ring(0x2000, 249, PLOG_DT_TEXT, 100)));
    c.flags = 0;
    // The 1400 payloads add up to 543,524 bytes, more than the 524,288 of the ring, so even the
    // largest seed wraps.
    out.push_back(with_control(c, ring_of(0x80000, 258, PLOG_DT_TEXT, {200, 900, 64}, 1400)));
    return out;
}

std::vector<Bytes> klog_seeds()
{
    using image::KlogRing;
    std::vector<Bytes> out;
    // end is the size of the ring, start the offset where the first entry goes, and size the
    // number of filler letters after the text. A start close to end makes the first entry run over
    // the ring end and continue at the data area.
    auto klog = [](uint32_t end, uint32_t start, uint32_t count, uint32_t size) {
        KlogRing k(end);
        k.start_at(start);
        for (uint32_t i = 0; i < count; ++i)
            k.append(image::text_entry(0,
                                       "kernel line " + std::to_string(i) + std::string(size, 'k'),
                                       100 + i, i, static_cast<uint16_t>(i % 3 ? 1024 : 7)));
        return k.bytes();
    };
    Control c;
    // 0x1F0 lies 16 bytes before the end at 0x200, too few for an entry header.
    out.push_back(with_control(c, klog(0x200, 0x1F0, 12, 0))); /* a header split at the end */
    // 0x1C0 leaves 64 bytes, enough for the header but not for the 53 letters of text behind it.
    out.push_back(with_control(c, klog(0x200, 0x1C0, 3, 40))); /* a payload split */
    out.push_back(with_control(c, klog(0x400, PLOG_DATA_OFF, 0, 0))); /* empty */
    c.flags = kUseStart | kUseEnd;
    c.start = "01/01/70-00:01:42";
    c.end = "01/01/70-00:01:50";
    out.push_back(with_control(c, klog(0x1000, PLOG_DATA_OFF, 200, 20))); /* wrapped many times */
    c.flags = 0;
    c.pick = 1; /* the big kernel log */
    out.push_back(with_control(c, klog(0x80000, PLOG_DATA_OFF, 3000, 150)));
    return out;
}

std::vector<Bytes> hwlog_seeds()
{
    using image::Hwlog;
    std::vector<Bytes> out;
    auto data = [](uint8_t fill, size_t n) { return Bytes(n, fill); };
    Control c;
    {
        // The arguments are the number of instances, the slots in each and the record size. A
        // record's data is 8 bytes shorter than the record here and below: 24 for 32, 56 for 64
        // and 32 for 40.
        Hwlog h(2, 4, 32);
        h.fill(0, {{10, data('a', 24)}, {20, data('b', 24)}});
        h.fill(1, {{30, data('c', 24)}});
        out.push_back(with_control(c, h.bytes()));
    }
    {
        /* Several instances, one empty, one wrapped (first after last). */
        Hwlog h(4, 6, 64);
        // Only instances 0 to 2 are filled; the fourth stays empty.
        for (uint32_t k = 0; k < 3; ++k)
            h.fill(k,
                   {{100 + k, data('d', 56)}, {200 + k, data('e', 56)}, {300 + k, data('f', 56)}});
        // Slots are 64 bytes apart counted from offset 60. The first record is put at slot 2,
        // offset 188, and the last at slot 1, offset 124, so reading must run to the end of the
        // sixth slot, 444, and go on from the front.
        h.set_instance(2, 60 + 2 * 64, 60 + 64, static_cast<uint16_t>(60 + 6 * 64));
        c.flags = kUseCard | kUseEnd;
        c.instance = 2;
        c.inst_select = 2;
        c.end = "01/01/70-00:03:20";
        out.push_back(with_control(c, h.bytes()));
        c.instance = -1;
        c.inst_select = 0;
        c.flags = kUseCard | kUseStart;
        c.start = "01/01/70-00:01:50";
        out.push_back(with_control(c, h.bytes()));
    }
    {
        /* Records sealed only one way, and a record size without seals.
           Slots smaller than the display's record data, at the end of the
           file: the display once read past the file's end there. */
        Hwlog h(2, 3, 40);
        h.fill(0, {{5, data('g', 32)}, {6, data('h', 32)}}, image::RecordSeal::from8);
        h.fill(1, {{7, data('i', 32)}}, image::RecordSeal::from0);
        c.flags = kUseCard;
        c.instance = 1;
        c.inst_select = 1;
        out.push_back(with_control(c, h.bytes()));
        // A record of 3 bytes is below the 8 that reseal_hwlog asks for, so it leaves such records
        // alone and only the headers get seals.
        Hwlog s(1, 2, 3);
        s.fill(0, {{1, {}}});
        out.push_back(with_control(c, s.bytes()));
    }
    return out;
}

std::vector<Bytes> cardlog_seeds()
{
    std::vector<Bytes> out;
    Control c;
    // The three picks differ in more than the index: pick 1 also passes the card block, and pick 2
    // has 36-byte records in a smaller ring.
    for (uint8_t pick = 0; pick < 3; ++pick) {
        const uint32_t rec = pick == 2 ? 36 : PLOG_CARD_PAYLOAD_SIZE;
        c.pick = pick;
        c.flags = pick == 1 ? kUseCard : 0;
        c.module = 3;
        image::Ring boot(pick == 2 ? 0x800 : 0x1000);
        for (uint32_t i = 0; i < 8; ++i) {
            image::Entry e;
            e.uuid = 298;
            e.sec = 5000 + i * 60;
            e.payload.assign(rec, static_cast<uint8_t>(i));
            // Gives the record a time of its own at payload offset 4, a thousand seconds before
            // the stamp of the entry around it: 4000 against 5000 for the first. Pick 2 keeps its
            // plain fill.
            if (pick != 2)
                plog::store_be32(e.payload.data() + 4, 4000 + i * 60);
            boot.append(e);
        }
        out.push_back(with_control(c, boot.bytes()));
        out.push_back(with_control(c, ring_of(0x600, 298, PLOG_DT_TEXT, {rec}, 20))); /* wrapped */
        out.push_back(with_control(c, image::Ring(0x400).bytes()));
    }
    return out;
}

/* Chunks: kind (even: framed, opcode kind/2; odd: raw), length, bytes. */
void chunk(Bytes &b, uint8_t kind, const Bytes &p)
{
    b.push_back(kind);
    // High byte first, the order in which reseal reads it back: 0x2000 bytes give 0x20, 0x00. The
    // field has 16 bits, so p must be shorter than 65,536 bytes.
    b.push_back(static_cast<uint8_t>(p.size() >> 8));
    b.push_back(static_cast<uint8_t>(p.size()));
    b.insert(b.end(), p.begin(), p.end());
}

/* A message of the reporting calls: its header, then the payload. */
Bytes message(uint16_t uuid, uint16_t ft, uint16_t dt, const Bytes &payload, uint32_t sec)
{
    Bytes m(sizeof(plog_msg_hdr_t), 0);
    plog::store_be16(m.data(), uuid);
    plog::store_be16(m.data() + 2, dt);
    // Counts the payload without the header. reseal rewrites this same field at offset 4 when a
    // mutation has changed the chunk's length.
    plog::store_be16(m.data() + 4, static_cast<uint16_t>(payload.size()));
    plog::store_be32(m.data() + 8, sec);
    plog::store_be16(m.data() + 16, ft);
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
}

std::vector<Bytes> plogd_seeds()
{
    using image::text_entry;
    std::vector<Bytes> out;
    Bytes a;
    for (uint32_t i = 0; i < 20; ++i) {
        // Steps of seven rows spread twenty messages over the registry; the modulo keeps the index
        // inside the table.
        const plog_file_info_t &row = plog_file_info_table[(i * 7) % PLOG_REGISTRY_ROWS];
        // The text grows by 40 letters a message, from none up to 760, so one seed covers short
        // and long entries.
        const image::Entry e =
            text_entry(0, "line " + std::to_string(i) + std::string(i * 40, 'x'), i);
        chunk(a, 0,
              message(static_cast<uint16_t>(row.uuid), static_cast<uint16_t>(row.file_type),
                      PLOG_DT_TEXT, e.payload, i));
    }
    chunk(a, 4, {});                                                /* statistics */
    chunk(a, 8, {0, 0, 0, 25, 0, 0, 0, 3});                         /* corrupt file notice */
    chunk(a, 10, {});                                               /* counters */
    chunk(a, 6, {0, 4, 0, 85, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2}); /* expansion */
    chunk(a, 1, {'R', 'T', 'Q', 1});                                /* raw junk */
    out.push_back(a);
    /* Every request kind alone, and an exception record. */
    for (uint8_t kind = 0; kind < 16; kind += 2) {
        Bytes b;
        Bytes p(kind == 2 || kind == 12 ? sizeof(plog_exception_t) : 16, 0);
        // Kind 2 swaps its zero bytes for a message with a header, so kind 12 alone sends a bare
        // zero-filled plog_exception_t.
        if (kind == 2)
            p = message(80, 1, PLOG_DT_EXCEPTION, Bytes(200, 'e'), 9);
        chunk(b, kind, p);
        // A plain text message follows each request, so the daemon has to handle one more entry
        // after whatever the request did to its state.
        chunk(b, 0, message(551, 25, PLOG_DT_TEXT, text_entry(0, "after", 1).payload, 1));
        out.push_back(b);
    }
    /* A transport frame sent raw. */
    {
        const Bytes body = message(551, 25, PLOG_DT_TEXT, text_entry(0, "raw", 2).payload, 2);
        // The chunk kind is odd, so nothing frames these bytes on the way: the seed must carry the
        // encoded header itself, with payload_len equal to the body behind it.
        Bytes f(rtq::kFrameHeader + body.size(), 0);
        rtq::Frame fr{};
        fr.opcode = PLOG_OPC_TEXT_ENTRY;
        fr.payload_len = static_cast<uint32_t>(body.size());
        rtq::frame_encode(f.data(), fr);
        std::copy(body.begin(), body.end(), f.begin() + rtq::kFrameHeader);
        Bytes b;
        chunk(b, 1, f);
        out.push_back(b);
    }
    /* A damaged temperature log for the start-up check and rebuild. */
    image::Ring ring(0x2000);
    for (uint32_t i = 0; i < 6; ++i)
        ring.append(text_entry(101, "kept " + std::to_string(i), i));
    Bytes damaged = ring.bytes();
    // Entries 0 to 3 stay whole, entry 4 gets one inverted header byte, and the file ends 30 bytes
    // after the start of entry 5. The check therefore meets both a broken header and a truncated
    // file.
    damaged[ring.entry_pos(4) + 2] ^= 0xFF;
    damaged.resize(ring.entry_pos(5) + 30);
    Bytes b;
    // The top bit of the kind marks a ring file instead of a datagram. reseal honours it on the
    // first chunk only, so the file has to come before the messages.
    chunk(b, 0x80, damaged);
    chunk(b, 0, message(101, 7, PLOG_DT_TEXT, text_entry(0, "after the rebuild", 99).payload, 99));
    out.push_back(b);
    Bytes sound;
    chunk(sound, 0x80, full_ring(0x2000, 101, PLOG_DT_TEXT, 60));
    chunk(sound, 0, message(101, 7, PLOG_DT_TEXT, text_entry(0, "wraps", 99).payload, 99));
    out.push_back(sound);
    return out;
}

/* Re-seals the ring at p (n bytes): the global header, then every entry
   header a forward walk from oldest_off reaches, and those laid back to back
   from the data area (the older ones of a wrapped ring). */
void reseal_ring(uint8_t *p, size_t n, bool klog)
{
    // Too short for a global header, so there is nothing to seal and the offsets below could not
    // be read.
    if (n < kRingMinSize)
        return;
    seal_words(p, kGheaderWords, offsetof(plog_gheader_t, reserved));
    // These offsets come from mutated bytes and may hold any value. Both walks below therefore
    // check each position against the file or the ring end before they touch it.
    const RingHeader g = load_ring_header(p);
    if (klog) {
        /* Headers and payloads continue at the data area past the ring end. */
        const uint64_t end = std::min<uint64_t>(g.wrap_off, n);
        // Ensures that area is larger than one entry header. The modulo then never divides by
        // zero, and the bytes of one header fall on distinct positions.
        if (end <= PLOG_DATA_OFF + kEntryHeaderSize)
            return;
        const uint64_t area = end - PLOG_DATA_OFF;
        uint64_t at = g.oldest_off;
        uint64_t walked = 0;
        // Two limits end the walk even if the lengths are nonsense: walked stops it after one turn
        // of the ring, and k after as many headers as the file could hold.
        for (size_t k = 0; k < n / kEntryHeaderSize && walked < area; ++k) {
            // Reaching write_off means that the newest entry has been passed. An empty ring, where
            // oldest_off equals write_off, stops here at once.
            if (at < PLOG_DATA_OFF || at >= end || at == g.write_off)
                return;
            // The header may lie on both sides of the ring end, so it is gathered into one piece,
            // sealed there and scattered back by the same index rule. With the end at 0x200 and a
            // header at 0x1F0, its first 16 bytes sit at the end and the others at PLOG_DATA_OFF.
            uint8_t h[kEntryHeaderSize];
            for (uint32_t i = 0; i < kEntryHeaderSize; ++i)
                h[i] = p[PLOG_DATA_OFF + (at - PLOG_DATA_OFF + i) % area];
            seal_words(h, kEntryHeaderWords, offsetof(klog_entry_header_t, reserved));
            for (uint32_t i = 0; i < kEntryHeaderSize; ++i)
                p[PLOG_DATA_OFF + (at - PLOG_DATA_OFF + i) % area] = h[i];
            // A 32-bit length here, against 16 bits in the other rings. The sums are done in 64
            // bits so that a length near the maximum cannot overflow and step backwards.
            const uint64_t len = load_be32(h + offsetof(klog_entry_header_t, length));
            const uint64_t step = kEntryHeaderSize + len;
            walked += step;
            at = PLOG_DATA_OFF + (at - PLOG_DATA_OFF + step) % area;
        }
        return;
    }
    // A wrap offset of zero or past the file is replaced by the file size, so the successor is
    // computed from a bound inside the data.
    const uint32_t wrap =
        g.wrap_off != 0 && g.wrap_off <= n ? g.wrap_off : static_cast<uint32_t>(n);
    // Seals the entry header at the given offset and returns its payload length, or -1 when the
    // header does not lie within the file; both loops below stop on that.
    auto entry = [&](uint64_t at) -> int64_t {
        if (!entry_header_in_file(at, n))
            return -1;
        seal_words(p + at, kEntryHeaderWords, offsetof(plog_entry_header_t, reserved));
        return load_be16(p + at + offsetof(plog_entry_header_t, length));
    };
    uint32_t at = g.oldest_off;
    // The count bounds the walk, because damaged lengths can lead round the ring without ever
    // landing on write_off.
    for (size_t k = 0; k < n / kEntryHeaderSize && at != g.write_off; ++k) {
        const int64_t len = entry(at);
        if (len < 0)
            break;
        at = ring_successor(at, static_cast<uint32_t>(len), wrap);
    }
    // A step is at least one header long, so the loop ends even when the lengths read zero.
    for (uint64_t back = PLOG_DATA_OFF; back < std::min<uint64_t>(g.oldest_off, wrap);) {
        const int64_t len = entry(back);
        if (len < 0)
            break;
        back += kEntryHeaderSize + static_cast<uint64_t>(len);
    }
}

void reseal_hwlog(uint8_t *p, size_t n)
{
    if (n < kHwlogGheaderSize)
        return;
    seal_words(p, kHwlogGheaderWords, 0);
    const HwlogHeader h = load_hwlog_header(p);
    const size_t words = h.rec_size / 4;
    // Instances and record sizes come from the input too, so record sealing is charged against the
    // input size instead of trusting the counts.
    size_t budget = n; /* bytes resealed at most: linear in the input */
    for (uint32_t k = 0; k < h.inst_count; ++k) {
        const uint64_t off = hwlog_block_off(h, k);
        // The first instance header that does not fit ends the whole walk, which also cuts short
        // an inst_count far beyond what the file holds.
        if (off + kInstHeaderSize > n)
            return;
        seal_words(p + off, kInstHeaderWords, 0);
        // A rec_size below 8 stops the loop before its first turn; with zero, r would never
        // advance. The other tests keep the record inside both the file and its own block.
        for (uint64_t r = off + kInstHeaderSize;
             h.rec_size >= 8 && r + h.rec_size <= n && r < off + hwlog_block_size(h) &&
             budget >= h.rec_size;
             r += h.rec_size) {
            budget -= h.rec_size;
            // The seal goes into the last two bytes of the covered part. For rec_size 32, words is
            // 8: the part starts at byte 8, the seal sits 14 bytes into it, and the test is 8 + 16
            // <= 32. A record of 8 bytes fails it, since 8 + 4 is 12.
            if (8 + 2 * words <= h.rec_size)
                seal_words(p + r + 8, words, 2 * words - 2);
            // This seal sits at byte 4, so at least three words are needed for the covered part to
            // reach it. It lies in front of the part sealed above, and so does not upset that
            // seal.
            if (words >= 3)
                seal_words(p + r, words, 4);
        }
    }
}

/* What a call still holds: descriptors, loaded objects and images. */
struct Held {
    // The number of the lowest free descriptor, not a count of the open ones.
    size_t fds = 0;
    size_t objects = 0;
    size_t images = 0;
};

/* The lowest free descriptor: a descriptor left open takes it, so it moves
   up (two calls, against a scan of /proc/self/fd). */
size_t lowest_free_fd()
{
    // dup returns the lowest free number, which is closed again at once. If it fails, the result
    // is 0, which the caller cannot mistake for growth.
    const int fd = dup(STDIN_FILENO);
    if (fd >= 0)
        close(fd);
    return fd < 0 ? 0 : static_cast<size_t>(fd);
}

/* The library's count of the images it holds (fuzz builds only), in a
   shared page of a memory file whose descriptor it finds in the
   environment. */
const std::atomic<int64_t> *g_images = nullptr;

void share_image_counter()
{
    // The descriptor stays open for the life of the process, because its number is what the
    // environment variable passes on. A fresh memory file reads as zeros, so the count starts at
    // 0.
    const int fd = memfd_create("plog-fuzz-images", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, sysconf(_SC_PAGESIZE)) != 0)
        abort();
    // Mapped for reading only: this side watches the counter and can never change it.
    void *p =
        mmap(nullptr, static_cast<size_t>(sysconf(_SC_PAGESIZE)), PROT_READ, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED)
        abort();
    g_images = static_cast<const std::atomic<int64_t> *>(p);
    setenv("PLOG_FUZZ_IMAGE_COUNTER", std::to_string(fd).c_str(), 1);
}

Held held()
{
    Held h;
    h.fds = lowest_free_fd();
    // The callback runs once per loaded object; returning 0 keeps the iteration going to the last
    // one.
    dl_iterate_phdr(
        [](dl_phdr_info *, size_t, void *n) {
            ++*static_cast<size_t *>(n);
            return 0;
        },
        &h.objects);
    h.images = g_images != nullptr ? static_cast<size_t>(g_images->load()) : 0;
    return h;
}

[[noreturn]] void leaked(const char *what, const Held &before, const Held &after)
{
    // Written to standard error because setup_once has sent standard output to /dev/null. The
    // abort below makes the fuzzer keep the input as a crash.
    std::fprintf(stderr,
                 "==fuzz== the call leaked %s: lowest free descriptor %zu -> %zu, loaded objects "
                 "%zu -> %zu, "
                 "images %zu -> %zu\n",
                 what, before.fds, after.fds, before.objects, after.objects, before.images,
                 after.images);
    abort();
}

} // namespace

void setup_once()
{
    if (!g_store.empty())
        return;
    /* A memory file system keeps the per-call rewrite of the input cheap. */
    char shm[] = "/dev/shm/plog-fuzz-XXXXXX";
    char tmp[] = "/tmp/plog-fuzz-XXXXXX";
    // mkdtemp writes the chosen name into its argument, hence the writable arrays instead of
    // string literals.
    const char *made = mkdtemp(shm);
    if (made == nullptr)
        made = mkdtemp(tmp);
    if (made == nullptr)
        abort();
    const std::string root = made;
    g_root = root;
    // Registered while g_root is already constructed, so the handler runs before that string is
    // destroyed at exit.
    std::atexit(remove_root);
    g_store = root + "/store";
    std::filesystem::create_directory(g_store);
    std::filesystem::create_directory(root + "/rtq");
    setenv("RTQ_SOCKET_DIR", (root + "/rtq").c_str(), 1);
    setenv("TZ", "UTC", 1);
    if (plog_store_dir_set(g_store.c_str()) != 0)
        abort();
    share_image_counter();
    // Text still buffered must leave before the descriptor is replaced, or it would end up in
    // /dev/null with the rest.
    fflush(stdout);
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
        // dup2 puts /dev/null on the number of standard output; the original descriptor is then
        // surplus. If the open failed, output simply stays where it was.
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
    /* Descriptors kept per name; a file removed meanwhile (the daemon's
       target clears the store) is made again. */
    static std::map<std::string, int> open_files;
    // A new name starts at 0, which stands for not open. The descriptor opened below is kept
    // between calls, so it raises the lowest free number once; the replay in
    // LLVMFuzzerTestOneInput does not count that as a leak.
    int &fd = open_files[name];
    struct stat st {
    };
    // A link count of 0 means that the file was deleted while this descriptor kept it alive.
    // Writing on would fill a file that nobody can open by name.
    if (fd > 0 && (fstat(fd, &st) != 0 || st.st_nlink == 0)) {
        close(fd);
        fd = 0;
    }
    if (fd <= 0)
        fd = open((g_store + "/" + name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        abort();
    size_t done = 0;
    while (done < size) {
        // pwrite may take fewer bytes than asked, so the loop goes on from done. The explicit
        // offset makes the descriptor's own position irrelevant.
        const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0)
            abort();
        done += static_cast<size_t>(n);
    }
    // Cuts off what a longer earlier input left behind: 300 bytes written over 500 must leave a
    // file of 300.
    if (ftruncate(fd, static_cast<off_t>(size)) != 0)
        abort();
}

Control read_control(Input &in)
{
    Control c;
    c.flags = in.u8();
    c.pick = in.u8();
    c.uuid = in.u16();
    c.data_type = in.u16();
    c.tag = in.u8();
    c.limit = in.u16();
    // The byte is taken as signed, so 0xFF becomes -1.
    c.instance = static_cast<int8_t>(in.u8());
    c.inst_select = in.u8();
    c.module = in.u8();
    c.is_sup = in.u8();
    // One byte longer than the field and zeroed, so the text is terminated even when all 18 bytes
    // are in use. A zero inside the field ends the string earlier.
    char t[kTimeField + 1] = {};
    in.bytes(t, kTimeField);
    c.start = t;
    in.bytes(t, kTimeField);
    c.end = t;
    return c;
}

Bytes control_bytes(const Control &c)
{
    Bytes b = {c.flags, c.pick};
    b.resize(kControlSize, 0);
    store_be16(b.data() + 2, c.uuid);
    store_be16(b.data() + 4, c.data_type);
    b[6] = c.tag;
    store_be16(b.data() + 7, c.limit);
    b[9] = static_cast<uint8_t>(c.instance);
    b[10] = c.inst_select;
    b[11] = c.module;
    b[12] = c.is_sup;
    // A longer text is cut to the field and a shorter one leaves the zeros from the resize behind
    // it; a time of 17 characters leaves one.
    std::memcpy(b.data() + 14, c.start.data(), std::min(c.start.size(), kTimeField));
    std::memcpy(b.data() + 14 + kTimeField, c.end.data(), std::min(c.end.size(), kTimeField));
    return b;
}

plog_card_info_t card_block(const Control &c)
{
    plog_card_info_t card{};
    card.instance = c.instance;
    card.inst_select = c.inst_select;
    card.module = c.module;
    // Only the lowest bit counts, so a mutated 6 gives 0 and a 7 gives 1.
    card.is_sup = c.is_sup & 1;
    return card;
}

void show(uint16_t ft, const Control &c)
{
    // kNullFilters wins over the filter flags: all four pointers become null, even where a filter
    // is also flagged. Without it, an unflagged filter is passed as a pointer to 0.
    const bool null_filters = (c.flags & kNullFilters) != 0;
    const uint16_t uuid = (c.flags & kUseUuid) != 0 ? c.uuid : 0;
    const uint16_t dt = (c.flags & kUseDataType) != 0 ? c.data_type : 0;
    const uint8_t tag = (c.flags & kUseTag) != 0 ? c.tag : 0;
    const uint32_t limit = (c.flags & kUseLimit) != 0 ? c.limit : 0;
    const plog_card_info_t card = card_block(c);
    // The library's global is set on each call, to 0 when there is no limit, so the limit of an
    // earlier input cannot linger.
    plog_entry_count = limit;
    plog_show_file_type((c.flags & kUseStart) != 0 ? c.start.c_str() : nullptr,
                        (c.flags & kUseEnd) != 0 ? c.end.c_str() : nullptr, &ft,
                        (c.flags & kUseCard) != 0 ? &card : nullptr, 0,
                        null_filters ? nullptr : &uuid, null_filters ? nullptr : &dt,
                        null_filters ? nullptr : &tag, null_filters ? nullptr : &limit);
}

const std::vector<uint16_t> &ring_file_types()
{
    // Built on the first call and constant afterwards, in the order in which the types first
    // appear in the registry. Control::pick indexes this list, so reordering the registry changes
    // what a stored input asks for.
    static const std::vector<uint16_t> fts = [] {
        std::vector<uint16_t> v;
        for (const plog_file_info_t &row : plog_file_info_table) {
            const auto ft = static_cast<uint16_t>(row.file_type);
            if (ft == PLOG_FT_KERNEL || ft == PLOG_FT_KERNEL_BIG || ft == PLOG_FT_TRANSCEIVER ||
                ft == PLOG_FT_FIRST_POWER_ON || ft == PLOG_FT_BOOT_HISTORY || ft == PLOG_FT_MEMORY)
                continue;
            if (std::find(v.begin(), v.end(), ft) == v.end())
                v.push_back(ft);
        }
        return v;
    }();
    return fts;
}

Shape shape_of(const std::string &target)
{
    if (target == "ring" || target == "cardlog" || target == "records")
        return Shape::ring;
    if (target == "cursor")
        return Shape::raw_ring;
    if (target == "klog")
        return Shape::klog;
    if (target == "hwlog")
        return Shape::hwlog;
    if (target == "plogd")
        return Shape::chunks;
    // A name not listed above counts as having no seals: reseal leaves its inputs alone,
    // dictionary_for drops the file words and max_len_for falls back to 4096.
    return Shape::none;
}

void reseal(Shape s, uint8_t *data, size_t size)
{
    switch (s) {
    case Shape::none:
        return;
    case Shape::ring:
    case Shape::klog:
        if (size > kControlSize)
            reseal_ring(data + kControlSize, size - kControlSize, s == Shape::klog);
        return;
    case Shape::raw_ring:
        reseal_ring(data, size, false);
        return;
    case Shape::hwlog:
        if (size > kControlSize)
            reseal_hwlog(data + kControlSize, size - kControlSize);
        return;
    case Shape::chunks:
        /* The ring file of the first chunk, and the length field of every
           framed message's header. */
        for (size_t at = 0, k = 0; at + 3 <= size; ++k) {
            const uint8_t kind = data[at];
            // The stated length may run past the input, so it is cut to the bytes that are left.
            // Each turn moves on by at least 3, so the loop ends for zero lengths too.
            const size_t n = std::min<size_t>(load_be16(data + at + 1), size - at - 3);
            uint8_t *p = data + at + 3;
            if (k == 0 && (data[0] & 0x80) != 0)
                reseal_ring(p, n, false);
            else if ((kind & 1) == 0 && (kind >> 1) % 8 <= 1 && n >= sizeof(plog_msg_hdr_t))
                store_be16(p + 4, static_cast<uint16_t>(n - sizeof(plog_msg_hdr_t)));
            at += 3 + n;
        }
        return;
    }
}

std::vector<Bytes> seeds_for(const std::string &target)
{
    if (target == "ring")
        return ring_seeds();
    if (target == "cursor") {
        std::vector<Bytes> out;
        // The control header is dropped, because this target reads a bare ring, and the limit
        // keeps the 0x80000-byte seed out.
        for (const Bytes &b : ring_seeds())
            if (b.size() < 0x10000)
                out.emplace_back(b.begin() + kControlSize, b.end());
        return out;
    }
    if (target == "klog")
        return klog_seeds();
    if (target == "hwlog")
        return hwlog_seeds();
    if (target == "cardlog")
        return cardlog_seeds();
    if (target == "plogd")
        return plogd_seeds();
    if (target == "records") {
        /* Every layout's seeds, each read as a file type of its layout at
           first (the control header's byte 1 picks it: 0 a text ring, 3 a
           kernel log, 4 the transceiver log, 5 the boot history). */
        std::vector<Bytes> out;
        const std::pair<std::vector<Bytes>, uint8_t> sets[] = {
            {ring_seeds(), 0}, {klog_seeds(), 3}, {hwlog_seeds(), 4}, {cardlog_seeds(), 5}};
        // The size test guards the write to byte 1 and leaves out the seeds built from the
        // 0x80000-byte rings. The byte is changed in the copy, not in the source set.
        for (const auto &[seeds, pick] : sets)
            for (const Bytes &b : seeds)
                if (b.size() > 1 && b.size() < 0x20000) {
                    out.push_back(b);
                    out.back()[1] = pick;
                }
        return out;
    }
    return call_seeds(target);
}

std::string dictionary_for(const std::string &target)
{
    std::vector<Bytes> words;
    auto be16 = [&](uint32_t v) {
        Bytes b(2);
        store_be16(b.data(), static_cast<uint16_t>(v));
        words.push_back(b);
    };
    auto be32 = [&](uint32_t v) {
        Bytes b(4);
        store_be32(b.data(), v);
        words.push_back(b);
    };
    auto text = [&](const std::string &t) { words.emplace_back(t.begin(), t.end()); };
    const Shape s = shape_of(target);
    if (s != Shape::none) {
        be32(PLOG_MAGIC);
        for (uint32_t v : {0u, 1u, 20u, 40u, 60u, 176u, 0x400u, 0x1000u, 0x2000u, 0x10000u,
                           0x20000u, 0x40000u, 0x80000u, 0xFFFFFFFFu})
            be32(v);
        for (uint32_t v : {0xFFFFu, 0u, 20u, 36u, 56u, 60u, 156u, 232u})
            be16(v);
        for (uint32_t dt : {PLOG_DT_TEXT, PLOG_DT_SYS_SRVC, PLOG_DT_EXCEPTION})
            be16(dt);
        // Many rows may share a uuid; the set emits each one once. The daemon's target gets the
        // uuids of all rows, the others only those of rows with a display.
        std::set<uint32_t> uuids;
        for (const plog_file_info_t &row : plog_file_info_table)
            if (plog_row_has_plugin(&row) || target == "plogd")
                uuids.insert(row.uuid);
        for (uint32_t u : uuids)
            be16(u);
        text("01/01/70-00:00:20");
        text("12/31/99-23:59:59");
    }
    if (target == "plogd" || target == "report" || target == "shell") {
        const uint32_t ops[] = {PLOG_OPC_TEXT_ENTRY,    PLOG_OPC_STATS,     PLOG_OPC_EXPANSION,
                                PLOG_OPC_CORRUPT_FILE,  PLOG_OPC_EXCEPTION, PLOG_OPC_RAW_EXCEPTION,
                                PLOG_OPC_RAW_RECOVER,   PLOG_OPC_RECOVER,   PLOG_OPC_SUP_EXCEPTION,
                                plog::kPlogdOpcCounters};
        for (uint32_t op : ops) {
            be32(op);
            // The same opcode again in the host's own byte order, for code that reads the field
            // straight from memory.
            Bytes le(4);
            std::memcpy(le.data(), &op, 4);
            words.push_back(le);
        }
        for (uint32_t ft : {1u, 3u, 5u, 7u, 25u, 85u})
            be16(ft);
        text("RTQ");
    }
    if (target == "shell") {
        const uint32_t ids[] = {PLOG_TOK_EX_ID, PLOG_TOK_EX_SEVERITY, PLOG_TOK_EX_PORTS,
                                PLOG_TOK_EX_TEXT, PLOG_TOK_STAT_UUID};
        for (uint32_t id : ids) {
            Bytes le(4);
            std::memcpy(le.data(), &id, 4);
            words.push_back(le);
        }
    }
    std::string out;
    // One quoted word per line with each byte as a hex escape, which is the syntax libFuzzer
    // reads. Escaping all bytes avoids special cases for quotes and backslashes: RTQ becomes
    // "\x52\x54\x51".
    for (const Bytes &w : words) {
        out += '"';
        for (uint8_t c : w) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02X", c);
            out += esc;
        }
        out += "\"\n";
    }
    return out;
}

size_t max_len_for(const std::string &target)
{
    const Shape s = shape_of(target);
    if (s == Shape::ring || s == Shape::klog || s == Shape::hwlog)
        return kControlSize + 0x80000;
    if (s == Shape::raw_ring)
        return 0x80000;
    // One chunk of 0x4000 bytes with its 3-byte head, or several smaller ones within the same
    // total.
    if (s == Shape::chunks)
        return 0x4000 + 3;
    return 4096;
}

Guarded::Guarded(const uint8_t *data, size_t size) : size_(size)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages, and one more page follows as the guard. With pages of 4096 and a
    // size of 5000, span is 8192, the mapping 12,288 bytes, and the data starts at offset 3192.
    const size_t span = (size + page - 1) / page * page;
    map_size_ = span + page;
    void *p = mmap(nullptr, map_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        abort();
    map_ = static_cast<uint8_t *>(p);
    if (mprotect(map_ + span, page, PROT_NONE) != 0)
        abort();
    // The copy is pushed against the guard page, so reading one byte past the end faults at once.
    // The price is a start with no particular alignment. For size 0 the pointer is the guard page
    // itself.
    uint8_t *at = map_ + span - size;
    if (size != 0)
        std::memcpy(at, data, size);
    data_ = at;
}

Guarded::~Guarded()
{
    munmap(map_, map_size_);
}

} // namespace plog::fuzz

/* Runs the target, then checks that it gave back what it took. A call may
   make something once for the life of the process (a plug-in kept loaded, a
   socket): growth is a leak only when the same input grows it again. */
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace plog::fuzz;
    setup_once();
    // The state after the previous run. warm stays false until one run has finished, because the
    // first has nothing to be compared with.
    static Held last;
    static bool warm = false;
    one_input(data, size);
    Held now = held();
    // Images get no allowance for one-time growth: a single one still held after a call is a leak.
    if (now.images != 0)
        leaked("an image", last, now);
    // Growth alone proves nothing, so the same input runs again. If the lowest free descriptor
    // went from 5 to 6 and stays at 6, the new level is accepted as the baseline; if it reaches 7,
    // the call leaks.
    if (warm && (now.fds > last.fds || now.objects > last.objects)) {
        one_input(data, size);
        const Held again = held();
        if (again.fds > now.fds)
            leaked("a descriptor", now, again);
        if (again.objects > now.objects)
            leaked("a library handle", now, again);
        now = again;
    }
    last = now;
    warm = true;
    return 0;
}
