/*
 * Checks log files for damage without changing them and reports a status, an entry count and the
 * first fault found. verify_store() goes through the file types, reads each distinct file under
 * its size limit and passes the bytes to verify_bytes(), which picks the check for a plain ring, a
 * kernel ring or an instance table. Each check tests sizes and seals before it trusts the offsets
 * they cover, because the walks index straight into the buffer. format_report() turns one result
 * into a line of text.
 */
#include "tools/common/plog_verify.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "base/plog_bytes.h"
#include "base/plog_seal.h"
#include "store/plog_layout.h"
#include "store/plog_ring_cursor.h"
#include "store/plog_store.h"
#include "tools/common/plog_log_file.h"

namespace plog::verify
{

namespace
{

// Pads to eight digits, so offset 20 prints as 0x00000014; larger values simply grow longer.
std::string hex(uint64_t v)
{
    char b[32];
    snprintf(b, sizeof b, "0x%08" PRIX64, v);
    return b;
}

// r is a copy of the caller's report, so the entries counted before the fault stay in the result.
Report damaged(Report r, const std::string &what)
{
    r.status = Status::damaged;
    r.damage = what;
    return r;
}

Report check_header(Report r, const std::vector<uint8_t> &f, uint32_t min_size)
{
    // The size test has to come first, because the header is read from the buffer without a
    // length.
    if (f.size() < min_size)
        return damaged(r, "file of " + std::to_string(f.size()) + " bytes is too small");
    if (!ring_header_sound(f.data()))
        return damaged(r, "global header fails its magic or seal");
    // Sound is provisional here: the callers go on to check the entries and replace it when one
    // fails.
    r.status = Status::sound;
    return r;
}

Report verify_ring(Report r, const std::vector<uint8_t> &f, uint32_t max_size)
{
    if (f.size() > max_size)
        return damaged(r, "file of " + std::to_string(f.size()) + " bytes exceeds its maximum of " +
                              std::to_string(max_size));
    // Tells by the status whether to go on, since the header fields mean nothing until magic and
    // seal have passed.
    r = check_header(r, f, kRingMinSize);
    if (r.status != Status::sound)
        return r;
    const RingHeader g = load_ring_header(f.data());
    if (g.write_off > f.size())
        return damaged(r, "write offset " + hex(g.write_off) + " lies beyond the file");
    RingCursor walk(f.data(), f.size());
    RingEntry e;
    while (walk.next(e))
        ++r.entries;
    // After the loop the cursor stands where it stopped, so this offset names the entry that
    // failed. A stop for none of the reasons listed below leaves the report sound.
    const std::string at = "entry at offset " + hex(walk.stop_offset()) + " (" +
                           std::to_string(r.entries) + " valid entries before it)";
    switch (walk.stop()) {
    case RingStop::outside:
        return damaged(r, at + " lies outside the entry area");
    case RingStop::damaged:
        return damaged(r, at + " fails its seal");
    case RingStop::truncated:
        return damaged(r, at + " runs past the end of the file");
    case RingStop::endless:
        return damaged(r, "the ring never reaches its write offset " + hex(g.write_off));
    default:
        return r;
    }
}

/* Kernel logs: entries continue across the ring end at offset 20. */
Report verify_klog(Report r, const std::vector<uint8_t> &f)
{
    r = check_header(r, f, kRingMinSize);
    if (r.status != Status::sound)
        return r;
    const RingHeader g = load_ring_header(f.data());
    // These limits keep every offset used below inside the buffer. They also make the ring area
    // larger than one entry header, so the modulo below cannot divide by zero.
    if (g.wrap_off > f.size() || g.wrap_off <= PLOG_DATA_OFF + kEntryHeaderSize ||
        g.oldest_off < PLOG_DATA_OFF || g.oldest_off > g.wrap_off || g.write_off < PLOG_DATA_OFF ||
        g.write_off > g.wrap_off)
        return damaged(r, "ring offsets lie outside the file");
    const uint64_t area = g.wrap_off - PLOG_DATA_OFF;
    // Folds an offset past the ring end back to the start of the data. With data from 20 and a
    // wrap offset of 300 the area is 280, so 305 becomes 20 + 285 % 280 = 25, and 300 itself
    // becomes 20.
    auto at = [&](uint64_t off) { return PLOG_DATA_OFF + (off - PLOG_DATA_OFF) % area; };
    uint64_t p = g.oldest_off, walked = 0;
    // The ring end and the data start fold to the same place, so a full ring could look empty.
    // Oldest 20 with write offset 300 must be walked, and the second half of the test lets the
    // first step happen; oldest and write offset both 20 means no entries.
    while (at(p) != at(g.write_off) || (walked == 0 && p != g.write_off)) {
        uint8_t hdr[kEntryHeaderSize];
        // Copied byte by byte because the header itself may run over the ring end.
        for (uint32_t i = 0; i < kEntryHeaderSize; ++i)
            hdr[i] = f[at(p + i)];
        const std::string where = "entry at offset " + hex(at(p)) + " (" +
                                  std::to_string(r.entries) + " valid entries before it)";
        if (seal_sum(hdr, kEntryHeaderWords) != 0xFFFF)
            return damaged(r, where + " fails its seal");
        const uint32_t len = load_be32(hdr + 4);
        if (len > area)
            return damaged(r, where + " is longer than the ring");
        // Every step adds at least a header, so a chain that misses the write offset soon exceeds
        // the area and ends here instead of circling forever.
        walked += kEntryHeaderSize + uint64_t{len};
        if (walked > area)
            return damaged(r, "the ring never reaches its write offset " + hex(g.write_off));
        p = at(p + kEntryHeaderSize + len);
        ++r.entries;
    }
    return r;
}

Report verify_hwlog(Report r, const std::vector<uint8_t> &f)
{
    if (f.size() < kHwlogMinSize)
        return damaged(r, "file of " + std::to_string(f.size()) + " bytes is too small");
    if (seal_sum(f.data(), kHwlogGheaderWords) != 0xFFFF)
        return damaged(r, "global header fails its seal");
    const HwlogHeader h = load_hwlog_header(f.data());
    // The offset of the block after the last instance is the end of the table, so this one test
    // covers all blocks read in the loop.
    if (hwlog_block_off(h, h.inst_count) > f.size())
        return damaged(r, "the instance table reaches past the end of the file");
    for (uint32_t k = 0; k < h.inst_count; ++k) {
        const uint8_t *b = f.data() + hwlog_block_off(h, k);
        const std::string inst = "instance " + std::to_string(k);
        if (seal_sum(b, kInstHeaderWords) != 0xFFFF)
            return damaged(r, inst + " header fails its seal");
        const InstHeader ih = load_inst_header(b);
        // A first record of -1 marks an instance without records; it adds nothing to the count.
        if (ih.first_rec == -1)
            continue;
        const uint64_t end = kInstHeaderSize + uint64_t{h.rec_count} * h.rec_size;
        // A slot is valid when it starts a whole number of records after the instance header and
        // ends within the block. With 32-byte records that is the header size plus 0, 32, 64 and
        // so on. The test for a zero record size comes first because the modulo divides by it.
        auto slot_ok = [&](int64_t off) {
            return h.rec_size > 0 && off >= kInstHeaderSize && off + h.rec_size <= int64_t(end) &&
                   (off - kInstHeaderSize) % h.rec_size == 0;
        };
        if (!slot_ok(ih.first_rec) || !slot_ok(ih.last_rec) || ih.rec_wrap > end)
            return damaged(r, inst + " header points outside its record slots");
        // Follows the slots from oldest to newest, going back to the first slot at rec_wrap. The
        // record bytes are not examined, just counted. More steps than there are slots means that
        // the newest record is never met.
        uint32_t off = static_cast<uint16_t>(ih.first_rec);
        for (uint32_t n = 0;; ++n) {
            if (n >= h.rec_count)
                return damaged(r, inst + " never reaches its newest record");
            ++r.entries;
            if (off == static_cast<uint16_t>(ih.last_rec))
                break;
            off = static_cast<uint16_t>(off + h.rec_size);
            if (off >= ih.rec_wrap)
                off = kInstHeaderSize;
        }
    }
    r.status = Status::sound;
    return r;
}

} // namespace

Report verify_bytes(const std::vector<uint8_t> &file, const plog_file_info_t &row)
{
    Report r;
    r.file_name = row.file_name;
    r.file_type = row.file_type;
    if (row.file_type == PLOG_FT_TRANSCEIVER)
        return verify_hwlog(r, file);
    if (row.file_type == PLOG_FT_KERNEL || row.file_type == PLOG_FT_KERNEL_BIG)
        return verify_klog(r, file);
    // The size limit is tested for plain rings alone; the other two checks do not look at
    // max_size.
    return verify_ring(r, file, row.max_size);
}

std::vector<Report> verify_store(const std::string &dir)
{
    std::vector<Report> out;
    std::set<std::string> seen;
    const std::string base = dir.empty() || dir.back() == '/' ? dir : dir + "/";
    for (uint32_t ft = 1; ft <= PLOG_FILE_TYPE_MAX; ++ft) {
        const plog_file_info_t *row = plog_get_filename(ft);
        // Numbers without a row are skipped, and a file name shared by several types is checked
        // once, under the lowest of them.
        if (row == nullptr || !seen.insert(row->file_name).second)
            continue;
        /* Never more than the file type's largest size is read: a larger
           file is damaged by its size alone. */
        const tools::LogFile file = tools::read_log_file(base + row->file_name, row->max_size);
        Report r;
        r.file_name = row->file_name;
        r.file_type = ft;
        switch (file.status) {
        case tools::LogFile::Status::ok:
            out.push_back(verify_bytes(file.bytes, *row));
            // Goes on with the next file type, past the push_back below, since this report is
            // already stored.
            continue;
        case tools::LogFile::Status::absent:
            // Keeps the status that a new Report starts with.
            break;
        case tools::LogFile::Status::unreadable:
            /* A file that is there but cannot be read is not "absent". */
            r.status = Status::unreadable;
            r.damage = file.why;
            break;
        case tools::LogFile::Status::too_large:
            r.status = Status::damaged;
            r.damage = file.why;
            break;
        }
        out.push_back(r);
    }
    return out;
}

std::string format_report(const Report &r)
{
    // A long reason is cut to fit the buffer. A status added later needs its own case, since line
    // holds nothing until one of them fills it.
    char line[512];
    switch (r.status) {
    case Status::absent:
        snprintf(line, sizeof line, "%-26s (type %3u)  absent", r.file_name.c_str(), r.file_type);
        break;
    case Status::unreadable:
        snprintf(line, sizeof line, "%-26s (type %3u)  unreadable: %s", r.file_name.c_str(),
                 r.file_type, r.damage.c_str());
        break;
    case Status::sound:
        snprintf(line, sizeof line, "%-26s (type %3u)  sound, %u %s", r.file_name.c_str(),
                 r.file_type, r.entries, r.entries == 1 ? "entry" : "entries");
        break;
    case Status::damaged:
        snprintf(line, sizeof line, "%-26s (type %3u)  DAMAGED: %s", r.file_name.c_str(),
                 r.file_type, r.damage.c_str());
        break;
    }
    return line;
}

} // namespace plog::verify
