/*
 * The index that lets each walk of a show visit only its own entries.
 *
 * The driver walks a ring once per uuid and data type, newest first; walked
 * literally, every walk passes every entry of the file, which is quadratic
 * on a ring of many uuids and data types. One pass over the open ring builds
 * this index instead: every entry grouped by uuid and data type, newest
 * first within a group. A walk then visits its group only, and the next
 * larger data type of the uuid, which a literal walk learns by passing all
 * of the uuid's entries, is the next group's.
 *
 * A ring of one uuid and data type, the common case, keeps no positions: its
 * walk follows the chain back from the newest entry through the lengths
 * index, by the rule the build checked for every entry.
 *
 * The index stands only for a ring on which the literal walk cannot meet
 * damage: a sound global header, a forward chain from oldest_off to
 * write_off, every payload inside the file, and for every entry the
 * backward rule leading from its successor back to it. Otherwise build()
 * returns false and every walk stays literal, with its messages.
 */
#ifndef PLOG_SHOW_WALK_INDEX_H
#define PLOG_SHOW_WALK_INDEX_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "plog_err_msg.h"
#include "store/plog_layout.h"

namespace plog
{

struct RingEntry;

class WalkIndex
{
  public:
    /* Builds the index of the ring the context holds open (its count and
       newest entry set by the open); false when the literal walk must serve. */
    bool build(const plog_file_ctx_t &ctx);

    /* The same, fed by a walk of someone else's (the open's scan, which
       yields payloads outside the file as null): begin() with the image,
       add() every entry oldest first (false once the index cannot stand),
       end() with the context opened on that image and walked to its end. */
    void begin(const uint8_t *base, uint64_t size) noexcept;
    bool add(const RingEntry &e);
    bool end(const plog_file_ctx_t &ctx);

    /* The entries of one uuid and data type, newest first. */
    class Group
    {
      public:
        /* The next entry's position, or false after the last. */
        bool next(uint32_t &pos) noexcept;
        bool empty() const noexcept { return at_ == end_ && left_ == 0; }

      private:
        friend class WalkIndex;
        /* Listed positions, */
        const uint32_t *at_ = nullptr;
        const uint32_t *end_ = nullptr;
        /* or the whole ring's chain: left_ entries from pos_ back, each
           predecessor found by the lengths index as the build checked it. */
        uint32_t left_ = 0;
        uint32_t pos_ = 0;
        uint32_t wrap_off_ = 0;
        const uint16_t *lengths_ = nullptr;
    };

    /* The entries of uuid and data type (none when there are none), of the
       ring the index was built of, whose lengths index ctx holds. */
    Group group(uint16_t uuid, uint16_t data_type, const plog_file_ctx_t &ctx) const noexcept;

    /* The uuid's smallest data type above data_type, or 0. */
    uint16_t next_type(uint16_t uuid, uint16_t data_type) const noexcept;

  private:
    struct Key {
        uint16_t uuid;
        uint16_t data_type;
        uint32_t begin; /* into positions_ */
        uint32_t end;
    };
    const Key *find(uint16_t uuid, uint16_t data_type) const noexcept;
    bool fail() noexcept;

    std::vector<Key> keys_;           /* by uuid, then data type */
    std::vector<uint32_t> positions_; /* per key, newest first; none when the
                                         ring is one group (then a walk
                                         follows its chain back) */
    bool chain_ = false;
    uint32_t count_ = 0;
    uint32_t newest_ = 0;
    uint32_t wrap_off_ = 0;

    /* The build under way. */
    const uint8_t *base_ = nullptr;
    bool failed_ = true;
    uint32_t oldest_off_ = 0;
    uint64_t bound_ = 0; /* entries a walk of the image can yield */
    uint32_t n_ = 0;
    uint32_t first_pos_ = 0;
    uint32_t prev_pos_ = 0;
    uint32_t prev_len_ = 0;
    uint16_t uuid_ = 0;
    uint16_t data_type_ = 0;
    bool one_group_ = true;
};

inline bool WalkIndex::Group::next(uint32_t &pos) noexcept
{
    if (at_ != end_) {
        pos = *at_++;
        return true;
    }
    if (left_ == 0)
        return false;
    pos = pos_;
    if (--left_ != 0) {
        const auto back = ring_predecessor(pos_, lengths_[left_ - 1], wrap_off_);
        if (back)
            pos_ = *back;
        else
            left_ = 0; /* cannot happen: the build checked every step */
    }
    return true;
}

} // namespace plog

#endif
