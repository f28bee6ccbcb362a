#include "store/plog_ring_cursor.h"

#include <cstring>
#include <utility>

#include "store/plog_store.h"

namespace plog {

namespace {

/* p lies in the cyclic range [from, to) of a ring's data area. */
bool in_cyclic_range(uint32_t p, uint32_t from, uint32_t to) noexcept
{
    if (from <= to)
        return p >= from && p < to;
    return p >= from || (p >= PLOG_DATA_OFF && p < to);
}

/* The image's ring as far as a writer cannot have touched it since the
   image was read: when the live global header moved, cut off the entries
   it reclaimed. false when the image cannot be made consistent (the
   writer lapped it, or the live bytes disagree). */
bool trim_to_live(MappedFile &file) noexcept
{
    if (file.data() == nullptr || file.size() < kGheaderSize)
        return false;
    uint8_t live[kGheaderSize];
    if (!file.read_live(0, live, sizeof live))
        return false;
    if (std::memcmp(live, file.data(), sizeof live) == 0)
        return true;
    if (!ring_header_sound(live))
        return false;
    const RingHeader g0 = load_ring_header(file.data());
    const RingHeader g2 = load_ring_header(live);
    if (g2.oldest_off == g0.oldest_off || g0.oldest_off == g0.write_off)
        return true; /* nothing of the image's ring was reclaimed */
    if (!in_cyclic_range(g2.oldest_off, g0.oldest_off, g0.write_off) ||
        !entry_header_in_file(g2.oldest_off, file.size()))
        return false;
    uint8_t oldest[kEntryHeaderSize];
    if (!file.read_live(g2.oldest_off, oldest, sizeof oldest) ||
        std::memcmp(oldest, file.data() + g2.oldest_off, sizeof oldest) != 0)
        return false;
    uint8_t header[kGheaderSize];
    std::memcpy(header, file.data(), sizeof header);
    using G = plog_gheader_t;
    store_be32(header + offsetof(G, oldest_off), g2.oldest_off);
    store_be16(header + offsetof(G, reserved), 0);
    store_be16(header + offsetof(G, reserved), seal_complement(header, kGheaderWords));
    return file.patch(0, header, sizeof header);
}

} // namespace

const char *ring_stop_text(RingStop s) noexcept
{
    switch (s) {
    case RingStop::none:
        return "still walking";
    case RingStop::end:
        return "end of the ring";
    case RingStop::bad_header:
        return "global header damaged";
    case RingStop::outside:
        return "entry outside the file";
    case RingStop::damaged:
        return "entry header fails its seal";
    case RingStop::truncated:
        return "entry runs past the end of the file";
    case RingStop::endless:
        return "the ring never reaches its write offset";
    }
    return "?";
}

bool trim_ring_image(MappedFile &file) noexcept
{
    return trim_to_live(file);
}

MappedFile::Fail settle_ring_image(MappedFile &file, uint64_t max_bytes) noexcept
{
    MappedFile::Fail f = MappedFile::Fail::none;
    for (unsigned attempt = 0; attempt < kSettleAttempts; ++attempt) {
        if (attempt != 0)
            settle_pause(attempt - 1);
        f = file.load(max_bytes);
        if (f != MappedFile::Fail::none || file.data() == nullptr || file.size() < kGheaderSize)
            return f; /* nothing to settle: the caller's checks decide */
        if (ring_header_sound(file.data()) && trim_to_live(file))
            return f;
    }
    return f; /* damage that stayed through every attempt */
}

RingCursor::RingCursor(const uint8_t *base, size_t size, RingRules rules) noexcept
    : base_(base), size_(base != nullptr ? size : 0), rules_(rules)
{
    check_header();
}

RingCursor::RingCursor(MappedFile &&file, RingRules rules) noexcept
    : file_(std::move(file)), base_(file_.data()), size_(file_.data() != nullptr ? file_.size() : 0),
      rules_(rules)
{
    check_header();
}

RingCursor::RingCursor(RingCursor &&o) noexcept
    : file_(std::move(o.file_)), base_(o.base_), size_(o.size_), rules_(o.rules_), g_(o.g_),
      header_ok_(o.header_ok_), p_(o.p_), passed_(o.passed_), bound_(o.bound_),
      headers_read_(o.headers_read_), stop_(o.stop_), stop_off_(o.stop_off_),
      back_ready_(o.back_ready_), back_(std::move(o.back_)), back_at_(o.back_at_),
      back_stop_(o.back_stop_), back_off_(o.back_off_)
{
    o.base_ = nullptr;
    o.size_ = 0;
    o.header_ok_ = false;
}

void RingCursor::check_header() noexcept
{
    header_ok_ = false;
    const uint64_t least = rules_.header_sealed ? kRingMinSize : kGheaderSize;
    if (base_ == nullptr || size_ < least)
        return;
    if (rules_.header_sealed && !ring_header_sound(base_))
        return;
    g_ = load_ring_header(base_);
    if (g_.write_off > size_ && rules_.write_off_in_file)
        return;
    header_ok_ = true;
    bound_ = size_ / kEntryHeaderSize;
    p_ = g_.oldest_off;
}

RingCursor RingCursor::open(const char *path, OpenFail &fail, uint64_t max_size,
                            RingRules rules) noexcept
{
    MappedFile file;
    fail = OpenFail::none;
    switch (file.open(path)) {
    case MappedFile::Fail::none:
        break;
    case MappedFile::Fail::absent:
        fail = OpenFail::absent;
        return RingCursor(nullptr, 0, rules);
    default:
        fail = OpenFail::open;
        return RingCursor(nullptr, 0, rules);
    }
    if (settle_ring_image(file, max_size) != MappedFile::Fail::none)
        fail = OpenFail::map;
    else if (file.size() > max_size)
        fail = OpenFail::too_large;
    else if (file.size() < kRingMinSize)
        fail = OpenFail::too_small;
    if (fail != OpenFail::none)
        return RingCursor(nullptr, 0, rules);
    return RingCursor(std::move(file), rules);
}

bool RingCursor::fail(RingStop s, uint32_t at) noexcept
{
    stop_ = s;
    stop_off_ = at;
    return false;
}

RingStop RingCursor::read_entry(const uint8_t *base, uint64_t size, uint32_t p, RingEntry &out,
                               RingRules rules) noexcept
{
    if (base == nullptr || !entry_header_in_file(p, size) ||
        (rules.past_global_header && p < PLOG_DATA_OFF))
        return RingStop::outside;
    const uint8_t *h = base + p;
    if (seal_sum(h, kEntryHeaderWords) != 0xFFFF)
        return RingStop::damaged;
    out.pos = p;
    out.hdr = load_entry_header(h);
    out.header = h;
    out.payload = range_at(base, size, uint64_t{p} + kEntryHeaderSize, out.hdr.length);
    if (out.payload == nullptr && rules.payload_in_file)
        return RingStop::truncated;
    return RingStop::none;
}

/* The entry at p by the rules, or false after setting the stop. */
bool RingCursor::read_at(uint32_t p, RingEntry &out) noexcept
{
    if (entry_header_in_file(p, size_))
        ++headers_read_;
    const RingStop why = read_entry(base_, size_, p, out, rules_);
    return why == RingStop::none || fail(why, p);
}

bool RingCursor::next(RingEntry &out) noexcept
{
    if (stop_ != RingStop::none)
        return false;
    if (!header_ok_)
        return fail(RingStop::bad_header, 0);
    if (p_ == g_.write_off)
        return fail(RingStop::end, p_);
    if (passed_ > bound_)
        return fail(RingStop::endless, p_);
    if (!read_at(p_, out))
        return false;
    ++passed_;
    p_ = ring_successor(p_, out.hdr.length, g_.wrap_off);
    return true;
}

bool RingCursor::prev(RingEntry &out)
{
    if (!back_ready_) {
        rewind();
        back_.clear();
        RingEntry e;
        while (next(e))
            back_.push_back(e.pos);
        back_stop_ = stop_;
        back_off_ = stop_off_;
        back_at_ = back_.size();
        back_ready_ = true;
    }
    if (back_at_ == 0) {
        stop_ = back_stop_;
        stop_off_ = back_off_;
        return false;
    }
    stop_ = RingStop::none;
    return read_at(back_[--back_at_], out);
}

void RingCursor::rewind() noexcept
{
    p_ = g_.oldest_off;
    passed_ = 0;
    stop_ = RingStop::none;
    stop_off_ = 0;
    back_at_ = back_.size();
}

RingMark RingCursor::mark(const RingEntry &e) noexcept
{
    RingMark m;
    m.pos = e.pos;
    if (e.header != nullptr)
        std::memcpy(m.header, e.header, kEntryHeaderSize);
    return m;
}

bool RingCursor::live(uint32_t p) const noexcept
{
    return header_ok_ && g_.oldest_off != g_.write_off &&
           in_cyclic_range(p, g_.oldest_off, g_.write_off);
}

RingResume RingCursor::resume_after(const RingMark &m) noexcept
{
    rewind();
    RingResume r;
    const bool same = live(m.pos) && entry_header_in_file(m.pos, size_) &&
                      std::memcmp(base_ + m.pos, m.header, kEntryHeaderSize) == 0;
    if (!same) {
        r.reclaimed = true;
        return r;
    }
    const EntryHeader h = load_entry_header(m.header);
    p_ = ring_successor(m.pos, h.length, g_.wrap_off);
    r.at_end = p_ == g_.write_off;
    return r;
}

} // namespace plog
