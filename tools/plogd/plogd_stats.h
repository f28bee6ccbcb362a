/*
 * Usage statistics per component, as the statistics request reads them: for
 * every uuid 0..2613 the number of entries the daemon's ring files hold and
 * the bytes they take, each entry counting its 20-byte header plus its
 * payload. Entries of uuids above 2613 have no slot and are not counted.
 */
#ifndef PLOGD_STATS_H
#define PLOGD_STATS_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "plog_err_msg.h"

namespace plogd
{

/* The answer: two big-endian words (logs, bytes) per uuid slot. */
inline constexpr size_t kStatsWordsPerUuid = 2;
inline constexpr size_t kStatsAnswerSize = PLOG_UUID_SLOTS * kStatsWordsPerUuid * 4;

struct UuidUsage {
    uint32_t logs = 0;
    uint32_t bytes = 0;
};

class Stats
{
  public:
    /* One entry of `payload_len` bytes came into / left a ring file. */
    void add(uint32_t uuid, uint32_t payload_len) noexcept;
    void remove(uint32_t uuid, uint32_t payload_len) noexcept;

    UuidUsage at(uint32_t uuid) const noexcept;

    /* The answer's bytes. */
    void encode(uint8_t (&out)[kStatsAnswerSize]) const noexcept;

  private:
    std::array<UuidUsage, PLOG_UUID_SLOTS> slots_{};
};

} // namespace plogd

#endif
