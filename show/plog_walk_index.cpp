#include "show/plog_walk_index.h"

#include <algorithm>

#include "store/plog_layout.h"
#include "store/plog_ring_cursor.h"

namespace plog
{

bool WalkIndex::build(const plog_file_ctx_t &ctx, EntryHook hook, void *hook_arg)
{
    keys_.clear();
    positions_.clear();
    chain_ = false;
    if (ctx.base == nullptr || ctx.count == 0 || !ring_header_sound(ctx.base))
        return false;
    RingCursor walk(ctx.base, ctx.size, RingRules{false, true, true, true});
    const uint32_t wrap_off = walk.header().wrap_off;
    const uint32_t oldest_off = walk.header().oldest_off;
    /* Positions are listed only once a second group shows up (those passed
       until then follow again from the oldest by the successor rule); the
       groups are read back from the headers at the end. */
    RingEntry e;
    uint32_t n = 0;
    uint32_t first_pos = 0;
    uint32_t prev_pos = 0;
    uint32_t prev_len = 0;
    uint16_t uuid = 0;
    uint16_t data_type = 0;
    bool one_group = true;
    while (walk.next(e)) {
        if (n == 0) {
            uuid = e.hdr.uuid;
            data_type = e.hdr.data_type;
            first_pos = e.pos;
        } else {
            /* The literal walk goes back from each entry by the predecessor
               rule (and takes positions below the data area for damage): it
               must lead to the entry before. */
            const auto back = ring_predecessor(e.pos, prev_len, wrap_off);
            if (!back || *back < PLOG_DATA_OFF || *back != prev_pos)
                return false;
            if (one_group && (e.hdr.uuid != uuid || e.hdr.data_type != data_type)) {
                one_group = false;
                positions_.reserve(ctx.count);
                for (uint32_t i = 0, p = first_pos; i < n; ++i) {
                    positions_.push_back(p);
                    p = ring_successor(p, load_entry_header(ctx.base + p).length, wrap_off);
                }
            }
        }
        if (n >= ctx.count)
            return false;
        ++n;
        if (!one_group)
            positions_.push_back(e.pos);
        if (hook != nullptr)
            hook(hook_arg, e);
        prev_pos = e.pos;
        prev_len = e.hdr.length;
    }
    if (walk.stop() != RingStop::end || n != ctx.count || prev_pos != ctx.newest_off ||
        first_pos != oldest_off)
        return false;
    if (one_group) {
        /* Most rings hold one uuid and data type: then the order wanted is
           the walk's, reversed, which the chain gives without a list. */
        keys_.push_back(Key{uuid, data_type, 0, n});
        chain_ = true;
        count_ = n;
        newest_ = prev_pos;
        wrap_off_ = wrap_off;
        return true;
    }
    struct Item {
        uint16_t uuid;
        uint16_t data_type;
        uint32_t seq;
        uint32_t pos;
    };
    std::vector<Item> items;
    items.reserve(n);
    for (uint32_t seq = 0; seq < n; ++seq) {
        const EntryHeader h = load_entry_header(ctx.base + positions_[seq]);
        items.push_back(Item{h.uuid, h.data_type, seq, positions_[seq]});
    }
    std::sort(items.begin(), items.end(), [](const Item &a, const Item &b) {
        if (a.uuid != b.uuid)
            return a.uuid < b.uuid;
        if (a.data_type != b.data_type)
            return a.data_type < b.data_type;
        return a.seq > b.seq; /* newest first */
    });
    positions_.clear();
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

WalkIndex::Group WalkIndex::group(uint16_t uuid, uint16_t data_type,
                                  const plog_file_ctx_t &ctx) const noexcept
{
    Group g;
    const Key *k = find(uuid, data_type);
    if (k == nullptr || k->uuid != uuid || k->data_type != data_type)
        return g;
    if (!chain_) {
        g.at_ = positions_.data() + k->begin;
        g.end_ = positions_.data() + k->end;
        return g;
    }
    if (count_ > 1 && ctx.lengths == nullptr)
        return g;
    g.left_ = count_;
    g.pos_ = newest_;
    g.wrap_off_ = wrap_off_;
    g.lengths_ = ctx.lengths;
    return g;
}

uint16_t WalkIndex::next_type(uint16_t uuid, uint16_t data_type) const noexcept
{
    if (data_type == 0xFFFF)
        return 0;
    const Key *k = find(uuid, static_cast<uint16_t>(data_type + 1));
    return k != nullptr && k->uuid == uuid ? k->data_type : 0;
}

} // namespace plog
