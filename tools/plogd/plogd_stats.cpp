#include "tools/plogd/plogd_stats.h"

#include "base/plog_bytes.h"
#include "store/plog_layout.h"

namespace plogd
{

void Stats::add(uint32_t uuid, uint32_t payload_len) noexcept
{
    if (uuid >= slots_.size())
        return;
    slots_[uuid].logs += 1;
    slots_[uuid].bytes += plog::kEntryHeaderSize + payload_len;
}

void Stats::remove(uint32_t uuid, uint32_t payload_len) noexcept
{
    if (uuid >= slots_.size())
        return;
    /* Every removal matches an earlier add of the same entry; the guards
       only keep a bookkeeping slip from wrapping round to huge counts. */
    UuidUsage &u = slots_[uuid];
    const uint32_t bytes = plog::kEntryHeaderSize + payload_len;
    u.logs = u.logs > 0 ? u.logs - 1 : 0;
    u.bytes = u.bytes >= bytes ? u.bytes - bytes : 0;
}

UuidUsage Stats::at(uint32_t uuid) const noexcept
{
    return uuid < slots_.size() ? slots_[uuid] : UuidUsage{};
}

void Stats::encode(uint8_t (&out)[kStatsAnswerSize]) const noexcept
{
    for (size_t i = 0; i < slots_.size(); ++i) {
        plog::store_be32(out + i * 8, slots_[i].logs);
        plog::store_be32(out + i * 8 + 4, slots_[i].bytes);
    }
}

} // namespace plogd
