#include "store/plog_ring_cursor.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include <sys/stat.h>

#include "store/plog_store.h"

namespace plog
{

namespace
{

/* p lies in the cyclic range [from, to) of a ring's data area. */
bool in_cyclic_range(uint32_t p, uint32_t from, uint32_t to) noexcept
{
    if (from <= to)
        return p >= from && p < to;
    return p >= from || (p >= PLOG_DATA_OFF && p < to);
}

/* Where the range kept of the image starts: [oldest, write_off of g0) in
   ring order, compared with the file's live bytes from its newest end back
   towards its oldest. A writer reclaims from the oldest end, so bytes that
   differ there are let go when the live header, read after the compare,
   starts the ring past them: those after its oldest entry were equal when
   compared and cannot have been written since, the writer moving the
   oldest entry past bytes before it overwrites them. false when the range
   cannot be kept; else `from` is its start. */
bool live_kept_start(const FileImage &file, const RingHeader &g0, uint32_t oldest,
                     uint32_t &from) noexcept
{
    constexpr uint64_t kChunk = uint64_t{16} * 1024;
    const bool wraps = oldest > g0.write_off;
    const uint64_t end1 = wraps ? file.size() : g0.write_off;
    if (end1 > file.size() || oldest > end1 || (wraps && g0.write_off < PLOG_DATA_OFF))
        return false; /* the image is shorter than its header says */
    const uint64_t len1 = end1 - oldest;
    const uint64_t total = len1 + (wraps ? g0.write_off - PLOG_DATA_OFF : 0);
    const auto at = [&](uint64_t d) { return d < len1 ? oldest + d : PLOG_DATA_OFF + (d - len1); };
    auto *buf = static_cast<uint8_t *>(malloc(kChunk));
    if (buf == nullptr)
        return false;
    uint64_t differs_to = 0; /* the end of the differing chunk, 0 for none */
    for (uint64_t d_end = total; d_end > 0;) {
        uint64_t d_begin = d_end > kChunk ? d_end - kChunk : 0;
        if (d_begin < len1 && d_end > len1)
            d_begin = len1; /* a chunk never runs over the end of the file */
        const uint64_t p = at(d_begin);
        const auto n = static_cast<size_t>(d_end - d_begin);
        if (!file.read_live(p, buf, n)) {
            differs_to = d_end;
            break;
        }
        if (std::memcmp(buf, file.data() + p, n) != 0) {
            size_t last = n;
            while (buf[last - 1] == file.data()[p + last - 1])
                --last;
            differs_to = d_begin + last; /* just past the newest byte that differs */
            break;
        }
        d_end = d_begin;
    }
    free(buf);
    from = oldest;
    if (differs_to == 0)
        return true;
    uint8_t live[kGheaderSize];
    if (!file.read_live(0, live, sizeof live) || !ring_header_sound(live))
        return false;
    const RingHeader g3 = load_ring_header(live);
    if (!in_cyclic_range(g3.oldest_off, oldest, g0.write_off) ||
        (g3.oldest_off > g0.write_off && g3.wrap_off != g0.wrap_off))
        return false;
    const uint64_t d3 =
        g3.oldest_off >= oldest ? g3.oldest_off - oldest : len1 + (g3.oldest_off - PLOG_DATA_OFF);
    if (d3 < differs_to)
        return false;
    from = g3.oldest_off;
    return true;
}

} // namespace

/* The image's ring as far as a writer cannot have touched it since the
   image was read: when the live global header moved, cut off the entries
   it reclaimed. false when the image cannot be made consistent (the
   writer lapped it, or the live bytes disagree).

   Offsets alone cannot tell a writer that reclaimed a few entries from one
   that went round the ring once or more while the read was descheduled: the
   image would then hold newer bytes under the older header. So the range
   kept, [live oldest, image write), must still be live in the file, and its
   bytes are read once more from the file after the live header: equal bytes
   read before and after that header are the bytes it describes (a writer
   would have to put back the very same bytes), and the kept range must then
   walk, by the layout's own rules, from the live oldest entry to the
   image's write offset. */
bool trim_image(FileImage &file, const RingLayout &layout) noexcept
{
    if (file.data() == nullptr || file.size() < kGheaderSize)
        return false;
    uint8_t live[kGheaderSize];
    if (!file.read_live(0, live, sizeof live))
        return false;
    /* The same header after a lap is possible too (entries of one size
       bring the offsets back), so it is trusted only when nothing was
       written since the read began. */
    if (std::memcmp(live, file.data(), sizeof live) == 0 && !file.written_since_load())
        return true;
    if (!ring_header_sound(live))
        return false;
    const RingHeader g0 = load_ring_header(file.data());
    const RingHeader g2 = load_ring_header(live);
    if (g0.oldest_off == g0.write_off)
        return true; /* nothing of the image's ring was reclaimed */
    if (!in_cyclic_range(g2.oldest_off, g0.oldest_off, g0.write_off) ||
        !layout.entry_start_ok(g2.oldest_off, g0, file.size()))
        return false;
    /* The kept range lies in the live ring, and where it runs across the
       end of the ring both headers wrap at the same place. */
    const bool kept_wraps = g2.oldest_off > g0.write_off;
    if (g0.write_off != g2.write_off &&
        (g2.oldest_off == g2.write_off ||
         !in_cyclic_range(g0.write_off, g2.oldest_off, g2.write_off)))
        return false;
    if (kept_wraps && g0.wrap_off != g2.wrap_off)
        return false;
    uint32_t from = 0;
    if (!live_kept_start(file, g0, g2.oldest_off, from) ||
        !layout.entry_start_ok(from, g0, file.size()))
        return false;
    if (from != g0.oldest_off) {
        uint8_t header[kGheaderSize];
        std::memcpy(header, file.data(), sizeof header);
        using G = plog_gheader_t;
        store_be32(header + offsetof(G, oldest_off), from);
        seal_words(header, kGheaderWords, offsetof(G, reserved));
        if (!file.patch(0, header, sizeof header))
            return false;
    }
    return layout.walks_to_end(file.data(), file.size());
}

namespace
{

bool ring_entry_start_ok(uint32_t p, const RingHeader & /*g*/, uint64_t size) noexcept
{
    return entry_header_in_file(p, size);
}

bool ring_walks_to_end(const uint8_t *base, uint64_t size) noexcept
{
    RingCursor kept(base, size);
    RingEntry e;
    while (kept.next(e)) {
    }
    return kept.stop() == RingStop::end;
}

constexpr RingLayout kRingLayout{ring_entry_start_ok, ring_walks_to_end};

} // namespace

bool trim_ring_image(FileImage &file) noexcept
{
    return trim_image(file, kRingLayout);
}

bool live_ring_header_sound(int fd) noexcept
{
    /* A writer that cuts the file short and writes it back leaves it
       shorter than a header, or its header half written, for a moment:
       either is read again after a short pause. As in the settle step, only
       looks that found the file as the one before count towards giving up,
       so a writer seen moving the file is waited for, within a bound. */
    uint8_t seen[kGheaderSize] = {};
    off_t seen_size = -1;
    unsigned still = 0;
    for (unsigned attempt = 0; still < kSettleAttempts && attempt < kSettleAttemptsMoving;
         ++attempt) {
        if (attempt != 0)
            settle_pause(still - 1);
        struct stat st {
        };
        if (fd <= 0 || fstat(fd, &st) != 0)
            return false;
        uint8_t live[kGheaderSize] = {};
        const bool whole = read_exact(fd, 0, live, sizeof live);
        if (whole && ring_header_sound(live))
            return true;
        if (attempt == 0 || (st.st_size == seen_size && std::memcmp(seen, live, sizeof live) == 0))
            ++still;
        seen_size = st.st_size;
        std::memcpy(seen, live, sizeof live);
    }
    return false; /* shorter than a header, or unsound, through every look */
}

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

FileImage::Fail settle_ring_image(FileImage &file, uint64_t max_bytes,
                                  bool (*trim)(FileImage &) noexcept) noexcept
{
    FileImage::Fail f = FileImage::Fail::none;
    uint8_t seen[kGheaderSize] = {};
    unsigned still = 0; /* attempts that found the file as the one before */
    for (unsigned attempt = 0; still < kSettleAttempts && attempt < kSettleAttemptsMoving;
         ++attempt) {
        if (attempt != 0)
            settle_pause(still - 1);
        f = file.load(max_bytes);
        if (f != FileImage::Fail::none || file.data() == nullptr || file.size() < kGheaderSize)
            return f; /* nothing to settle: the caller's checks decide */
        if (ring_header_sound(file.data()) && trim(file))
            return f;
        /* A writer seen moving is not damage: only attempts that found the
           same global header as the one before count towards giving up. */
        if (attempt == 0 || std::memcmp(seen, file.data(), sizeof seen) == 0)
            ++still;
        std::memcpy(seen, file.data(), sizeof seen);
    }
    return f; /* damage that stayed through every attempt */
}

RingCursor::RingCursor(const uint8_t *base, size_t size, RingRules rules) noexcept
    : base_(base), size_(base != nullptr ? size : 0), rules_(rules)
{
    check_header();
}

RingCursor::RingCursor(FileImage &&file, RingRules rules) noexcept
    : file_(std::move(file)), base_(file_.data()),
      size_(file_.data() != nullptr ? file_.size() : 0), rules_(rules)
{
    check_header();
}

RingCursor::RingCursor(RingCursor &&o) noexcept
    : file_(std::move(o.file_)), base_(o.base_), size_(o.size_), rules_(o.rules_), g_(o.g_),
      header_ok_(o.header_ok_), p_(o.p_), passed_(o.passed_), bound_(o.bound_), stop_(o.stop_),
      stop_off_(o.stop_off_), back_ready_(o.back_ready_), back_(std::move(o.back_)),
      back_at_(o.back_at_), back_stop_(o.back_stop_), back_off_(o.back_off_)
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
    FileImage file;
    fail = OpenFail::none;
    switch (file.open(path)) {
    case FileImage::Fail::none:
        break;
    case FileImage::Fail::absent:
        fail = OpenFail::absent;
        return RingCursor(nullptr, 0, rules);
    default:
        fail = OpenFail::open;
        return RingCursor(nullptr, 0, rules);
    }
    if (settle_ring_image(file, max_size) != FileImage::Fail::none)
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

namespace
{

/* The entry at p by the rules; inlined into the walk, which visits every
   header of a file this way. */
[[gnu::always_inline]] inline RingStop entry_at(const uint8_t *base, uint64_t size, uint32_t p,
                                                RingEntry &out, RingRules rules) noexcept
{
    if (rules.past_global_header && p < PLOG_DATA_OFF)
        return RingStop::outside;
    if (const RingStop why = RingCursor::entry_header_at(base, size, p, out.hdr);
        why != RingStop::none)
        return why;
    const uint8_t *h = base + p;
    out.pos = p;
    out.header = h;
    out.payload = range_at(base, size, uint64_t{p} + kEntryHeaderSize, out.hdr.length);
    if (out.payload == nullptr && rules.payload_in_file)
        return RingStop::truncated;
    return RingStop::none;
}

} // namespace

RingStop RingCursor::read_entry(const uint8_t *base, uint64_t size, uint32_t p, RingEntry &out,
                                RingRules rules) noexcept
{
    return entry_at(base, size, p, out, rules);
}

/* The entry at p by the rules, or false after setting the stop. */
bool RingCursor::read_at(uint32_t p, RingEntry &out) noexcept
{
    const RingStop why = entry_at(base_, size_, p, out, rules_);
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
