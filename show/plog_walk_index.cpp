/*
 * Groups a ring's entries by uuid and data type in one oldest-first pass, then answers lookups
 * from the result by binary search. build() drives begin(), add() and end() with its own cursor,
 * and another scan may feed the same three in that order. The first failure sticks until the next
 * begin(). Keys appear only in end(), so an unfinished build finds nothing. A ring of one group
 * leaves one key and the newest position to walk back from; otherwise each key holds a half-open
 * range of positions_.
 */
#include "show/plog_walk_index.h"

#include <algorithm>

#include "store/plog_layout.h"
#include "store/plog_ring_cursor.h"

namespace plog
{

bool WalkIndex::build(const plog_file_ctx_t &ctx)
{
    begin(ctx.base, ctx.size);
    if (ctx.base == nullptr || ctx.count == 0 || !ring_header_sound(ctx.base))
        return false;
    RingCursor walk(ctx.base, ctx.size, RingRules{false, true, true, true});
    RingEntry e;
    while (walk.next(e)) {
        if (!add(e))
            return false;
    }
    return walk.stop() == RingStop::end && end(ctx);
}

void WalkIndex::begin(const uint8_t *base, uint64_t size) noexcept
{
    keys_.clear();
    positions_.clear();
    chain_ = false;
    base_ = base;
    // The size test comes first because the header is read straight from the image.
    failed_ = base == nullptr || size < kRingMinSize;
    if (!failed_) {
        const RingHeader g = load_ring_header(base);
        wrap_off_ = g.wrap_off;
        oldest_off_ = g.oldest_off;
    }
    // An entry takes at least its header's bytes, so a walk that yields more than this must be
    // going round in a loop.
    bound_ = size / kEntryHeaderSize + 1;
    n_ = 0;
    first_pos_ = prev_pos_ = prev_len_ = 0;
    uuid_ = data_type_ = 0;
    one_group_ = true;
}

bool WalkIndex::add(const RingEntry &e)
{
    /* The literal walk shows only entries whose payload lies in the file. */
    if (failed_ || e.payload == nullptr || n_ >= bound_)
        return fail();
    if (n_ == 0) {
        uuid_ = e.hdr.uuid;
        data_type_ = e.hdr.data_type;
        first_pos_ = e.pos;
    } else {
        /* The literal walk goes back from each entry by the predecessor
           rule (and takes positions below the data area for damage): it
           must lead to the entry before. */
        const auto back = ring_predecessor(e.pos, prev_len_, wrap_off_);
        // prev_len_ is the older entry's payload length, the same value Group::next() later takes
        // from the lengths index.
        if (!back || *back < PLOG_DATA_OFF || *back != prev_pos_)
            return fail();
        if (one_group_ && (e.hdr.uuid != uuid_ || e.hdr.data_type != data_type_)) {
            /* Positions are listed only once a second group shows up; those
               passed until then follow again from the oldest by the
               successor rule. */
            one_group_ = false;
            positions_.reserve(size_t{n_} * 2);
            // n_ does not yet count the current entry. With groups A, A, A, B the fourth call
            // replays three positions here, and the push below adds the fourth.
            for (uint32_t i = 0, p = first_pos_; i < n_; ++i) {
                positions_.push_back(p);
                p = ring_successor(p, load_entry_header(base_ + p).length, wrap_off_);
            }
        }
    }
    ++n_;
    if (!one_group_)
        positions_.push_back(e.pos);
    prev_pos_ = e.pos;
    prev_len_ = e.hdr.length;
    return true;
}

bool WalkIndex::end(const plog_file_ctx_t &ctx)
{
    // Positions are offsets into one image, so the context must hold that image and agree on the
    // count and on both ends of the chain.
    if (failed_ || n_ == 0 || ctx.base != base_ || n_ != ctx.count || prev_pos_ != ctx.newest_off ||
        first_pos_ != oldest_off_)
        return fail();
    if (one_group_) {
        /* Most rings hold one uuid and data type: then the order wanted is
           the walk's, reversed, which the chain gives without a list. */
        keys_.push_back(Key{uuid_, data_type_, 0, n_});
        chain_ = true;
        count_ = n_;
        newest_ = prev_pos_;
        return true;
    }
    /* The groups are read back from the headers. */
    struct Item {
        uint16_t uuid;
        uint16_t data_type;
        // Age has to be carried along: a wrapped ring puts newer entries at lower offsets, and
        // std::sort does not keep equal items in order.
        uint32_t seq;
        uint32_t pos;
    };
    std::vector<Item> items;
    items.reserve(n_);
    for (uint32_t seq = 0; seq < n_; ++seq) {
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
        // Sorted items (1,5), (1,5), (2,3) give the ranges [0,2) and [2,3).
        if (keys_.empty() || keys_.back().uuid != it.uuid || keys_.back().data_type != it.data_type)
            keys_.push_back(Key{it.uuid, it.data_type, static_cast<uint32_t>(positions_.size()),
                                static_cast<uint32_t>(positions_.size())});
        positions_.push_back(it.pos);
        keys_.back().end = static_cast<uint32_t>(positions_.size());
    }
    return true;
}

// Drops partial results, and makes later add() and end() calls fail too.
bool WalkIndex::fail() noexcept
{
    failed_ = true;
    keys_.clear();
    positions_.clear();
    chain_ = false;
    return false;
}

// Gives the first key not below the pair, which may belong to another group or uuid, so callers
// compare it themselves.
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
    // A single entry needs no lengths, since next() reads one only while older entries remain.
    // With three entries it reads lengths[1], then lengths[0].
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
    // Adding 1 would wrap to 0 and start again at the uuid's first type.
    if (data_type == 0xFFFF)
        return 0;
    const Key *k = find(uuid, static_cast<uint16_t>(data_type + 1));
    return k != nullptr && k->uuid == uuid ? k->data_type : 0;
}

} // namespace plog
