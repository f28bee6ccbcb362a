#include "tools/plogd/plogd_ring_check.h"

#include "base/plog_bytes.h"
#include "base/plog_seal.h"
#include "store/plog_layout.h"
#include "store/plog_ring_cursor.h"

namespace plogd
{

using plog::image::Bytes;
using plog::image::Entry;

namespace
{

/* The writer's entry of one the cursor found. */
Entry entry_of(const plog::RingEntry &re)
{
    Entry e;
    e.uuid = re.hdr.uuid;
    e.data_type = re.hdr.data_type;
    e.tag = re.hdr.tag;
    e.sec = re.hdr.sec;
    e.usec = re.hdr.usec;
    e.payload = re.payload_copy();
    return e;
}

/* The entry at p, when its header lies inside the file, seals, and its
   payload lies inside the file too. */
std::optional<Entry> entry_at(const Bytes &file, uint64_t p)
{
    plog::RingEntry re;
    if (p > UINT32_MAX ||
        plog::RingCursor::read_entry(file.data(), file.size(), static_cast<uint32_t>(p), re) !=
            plog::RingStop::none)
        return std::nullopt;
    return entry_of(re);
}

/* Entries are stored in the order they arrive, so a step back in time
   marks where the newest lap meets what is left of the lap before. */
bool earlier(const Entry &a, const Entry &b)
{
    return a.sec < b.sec || (a.sec == b.sec && a.usec < b.usec);
}

/* The first of the newest entries (times in ring order, oldest first) that
   the global header had let go, or times.size(). See let_go_check. */
template <typename Time> size_t first_let_go(const std::vector<Time> &t)
{
    auto before = [](const Time &a, const Time &b) {
        return a.first < b.first || (a.first == b.first && a.second < b.second);
    };
    size_t from = t.size();
    /* From the newest back: the longest tail of entries no later than the
       oldest one, which must start with a step back in time. */
    for (size_t i = t.size(); i > 1 && !before(t.front(), t[i - 1]); --i)
        from = i - 1;
    while (from < t.size() && !before(t[from], t[from - 1]))
        ++from;
    return from;
}

} // namespace

Verdict check_ring(const Bytes &file, uint32_t capacity)
{
    if (file.size() < plog::kRingMinSize)
        return {std::nullopt, "shorter than a global header and one entry header"};
    if (file.size() > capacity)
        return {std::nullopt, "larger than its maximum size of " + std::to_string(capacity)};
    if (!plog::ring_header_sound(file.data()))
        return {std::nullopt, "global header damaged (magic or seal)"};
    const plog::RingHeader g = plog::load_ring_header(file.data());
    if (g.write_off > file.size())
        return {std::nullopt, "write offset beyond the end of the file"};
    if (g.oldest_off == g.write_off)
        return {plog::image::ring_new(capacity), ""};
    if (g.oldest_off < PLOG_DATA_OFF || g.write_off < PLOG_DATA_OFF)
        return {std::nullopt, "ring offsets inside the global header"};
    auto ring = plog::image::ring_load(file.data(), file.size(), capacity);
    if (!ring)
        return {std::nullopt, "entry chain damaged"};
    /* The writer places entries on the assumption it keeps itself: the one
       entry whose successor wraps ends exactly at wrap_off (the backward walk
       needs that too), and the older lap lies wholly past write_off. */
    bool wrapped = false;
    for (const auto &slot : ring->live) {
        const uint64_t end = uint64_t{slot.pos} + plog::kEntryHeaderSize + slot.length;
        if (end < g.wrap_off)
            continue;
        if (end != g.wrap_off || wrapped)
            return {std::nullopt, "entry crossing the wrap offset"};
        wrapped = true;
    }
    if (wrapped ? g.oldest_off < g.write_off : g.oldest_off > g.write_off)
        return {std::nullopt, "ring laps overlap"};
    return {std::move(ring), ""};
}

std::string let_go_check(const Bytes &file, const plog::image::RingState &ring)
{
    if (ring.oldest_off <= ring.write_off)
        return {};
    std::vector<std::pair<uint32_t, uint32_t>> t;
    for (const auto &slot : ring.live) {
        const plog::EntryHeader eh = plog::load_entry_header(file.data() + slot.pos);
        t.emplace_back(eh.sec, eh.usec);
    }
    const size_t from = first_let_go(t);
    if (from == t.size())
        return {};
    return std::to_string(t.size() - from) +
           " newest entries older than the oldest one, from offset " +
           std::to_string(ring.live[from].pos) +
           ": entries the global header had let go, where newer ones did not reach the disk";
}

std::vector<Entry> salvage_entries(const Bytes &file)
{
    std::vector<Entry> kept;
    const size_t bound = file.size() / plog::kEntryHeaderSize;
    const bool header_sound =
        file.size() >= plog::kGheaderSize && plog::ring_header_sound(file.data());
    if (header_sound) {
        plog::RingCursor walk(file.data(), file.size(), plog::kSalvageRules);
        plog::RingEntry re;
        while (kept.size() < bound && walk.next(re))
            kept.push_back(entry_of(re));
        const plog::RingHeader g = plog::load_ring_header(file.data());
        if (g.oldest_off > g.write_off) {
            std::vector<std::pair<uint32_t, uint32_t>> t;
            for (const Entry &e : kept)
                t.emplace_back(e.sec, e.usec);
            kept.resize(first_let_go(t));
        }
        return kept;
    }
    uint64_t p = PLOG_DATA_OFF;
    while (kept.size() < bound) {
        auto e = entry_at(file, p);
        if (!e || (!kept.empty() && earlier(*e, kept.back())))
            break;
        p += plog::kEntryHeaderSize + e->payload.size();
        kept.push_back(std::move(*e));
    }
    return kept;
}

} // namespace plogd
