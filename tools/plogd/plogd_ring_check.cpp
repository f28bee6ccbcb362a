#include "tools/plogd/plogd_ring_check.h"

#include "base/plog_bytes.h"
#include "base/plog_seal.h"
#include "store/plog_layout.h"

namespace plogd
{

using plog::image::Bytes;
using plog::image::Entry;

namespace
{

/* The entry at p, when its header lies inside the file, seals, and its
   payload lies inside the file too. */
std::optional<Entry> entry_at(const Bytes &file, uint64_t p)
{
    if (p < PLOG_DATA_OFF || !plog::entry_header_in_file(p, file.size()))
        return std::nullopt;
    const uint8_t *h = file.data() + p;
    if (plog::seal_sum(h, plog::kEntryHeaderWords) != 0xFFFF)
        return std::nullopt;
    const plog::EntryHeader eh = plog::load_entry_header(h);
    const uint8_t *payload =
        plog::range_at(file.data(), file.size(), p + plog::kEntryHeaderSize, eh.length);
    if (payload == nullptr)
        return std::nullopt;
    Entry e;
    e.uuid = eh.uuid;
    e.data_type = eh.data_type;
    e.tag = eh.tag;
    e.sec = eh.sec;
    e.usec = eh.usec;
    e.payload.assign(payload, payload + eh.length);
    return e;
}

/* Entries are stored in the order they arrive, so a step back in time
   marks where the newest lap meets what is left of the lap before. */
bool earlier(const Entry &a, const Entry &b)
{
    return a.sec < b.sec || (a.sec == b.sec && a.usec < b.usec);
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

std::vector<Entry> salvage_entries(const Bytes &file)
{
    std::vector<Entry> kept;
    const size_t bound = file.size() / plog::kEntryHeaderSize;
    const bool header_sound =
        file.size() >= plog::kGheaderSize && plog::ring_header_sound(file.data());
    if (header_sound) {
        const plog::RingHeader g = plog::load_ring_header(file.data());
        uint32_t p = g.oldest_off;
        while (p != g.write_off && kept.size() < bound) {
            auto e = entry_at(file, p);
            if (!e)
                break;
            const uint32_t length = static_cast<uint32_t>(e->payload.size());
            kept.push_back(std::move(*e));
            p = plog::ring_successor(p, length, g.wrap_off);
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
