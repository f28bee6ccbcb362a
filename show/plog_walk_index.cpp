#include "show/plog_walk_index.h"

#include <algorithm>

#include "store/plog_layout.h"
#include "store/plog_ring_cursor.h"

namespace plog
{

bool WalkIndex::build(const plog_file_ctx_t &ctx)
{
    keys_.clear();
    positions_.clear();
    if (ctx.base == nullptr || ctx.count == 0 || !ring_header_sound(ctx.base))
        return false;
    RingCursor walk(ctx.base, ctx.size, RingRules{false, true, true, true});
    const uint32_t wrap_off = walk.header().wrap_off;
    struct Item {
        uint16_t uuid;
        uint16_t data_type;
        uint32_t seq;
        uint32_t pos;
    };
    std::vector<Item> items;
    items.reserve(ctx.count);
    RingEntry e;
    uint32_t prev_pos = 0;
    uint32_t prev_len = 0;
    while (walk.next(e)) {
        /* The literal walk goes back from each entry by the predecessor rule
           (and takes positions below the data area for damage): it must
           lead to the entry before. */
        if (!items.empty()) {
            const auto back = ring_predecessor(e.pos, prev_len, wrap_off);
            if (!back || *back < PLOG_DATA_OFF || *back != prev_pos)
                return false;
        }
        items.push_back(
            Item{e.hdr.uuid, e.hdr.data_type, static_cast<uint32_t>(items.size()), e.pos});
        prev_pos = e.pos;
        prev_len = e.hdr.length;
    }
    if (walk.stop() != RingStop::end || items.size() != ctx.count || prev_pos != ctx.newest_off ||
        items.front().pos != walk.header().oldest_off)
        return false;
    /* Most rings hold one uuid and data type: then the order wanted is
       the walk's, reversed. */
    const bool one_group = std::all_of(items.begin(), items.end(), [&](const Item &it) {
        return it.uuid == items.front().uuid && it.data_type == items.front().data_type;
    });
    if (one_group)
        std::reverse(items.begin(), items.end());
    else
        std::sort(items.begin(), items.end(), [](const Item &a, const Item &b) {
            if (a.uuid != b.uuid)
                return a.uuid < b.uuid;
            if (a.data_type != b.data_type)
                return a.data_type < b.data_type;
            return a.seq > b.seq; /* newest first */
        });
    positions_.reserve(items.size());
    for (const Item &it : items) {
        if (keys_.empty() || keys_.back().uuid != it.uuid || keys_.back().data_type != it.data_type)
            keys_.push_back(Key{it.uuid, it.data_type, static_cast<uint32_t>(positions_.size()),
                                static_cast<uint32_t>(positions_.size())});
        positions_.push_back(it.pos);
        keys_.back().end = static_cast<uint32_t>(positions_.size());
    }
    return true;
}

const WalkIndex::Key *WalkIndex::find(uint16_t uuid, uint16_t data_type) const noexcept
{
    const auto it = std::lower_bound(keys_.begin(), keys_.end(), std::pair{uuid, data_type},
                                     [](const Key &k, const std::pair<uint16_t, uint16_t> &v) {
                                         return k.uuid < v.first ||
                                                (k.uuid == v.first && k.data_type < v.second);
                                     });
    return it == keys_.end() ? nullptr : &*it;
}

std::span<const uint32_t> WalkIndex::group(uint16_t uuid, uint16_t data_type) const noexcept
{
    const Key *k = find(uuid, data_type);
    if (k == nullptr || k->uuid != uuid || k->data_type != data_type)
        return {};
    return std::span<const uint32_t>(positions_.data() + k->begin, k->end - k->begin);
}

uint16_t WalkIndex::next_type(uint16_t uuid, uint16_t data_type) const noexcept
{
    if (data_type == 0xFFFF)
        return 0;
    const Key *k = find(uuid, static_cast<uint16_t>(data_type + 1));
    return k != nullptr && k->uuid == uuid ? k->data_type : 0;
}

} // namespace plog
