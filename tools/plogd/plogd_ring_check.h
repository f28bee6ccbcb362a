/*
 * Whether a ring file may be appended to, and what can be saved from one that
 * may not.
 */
#ifndef PLOGD_RING_CHECK_H
#define PLOGD_RING_CHECK_H

#include <optional>
#include <string>
#include <vector>

#include "tools/common/plog_image.h"

namespace plogd
{

struct Verdict {
    std::optional<plog::image::RingState> ring; /* set when the file is sound */
    std::string why;                            /* the damage, otherwise */
};

/*
 * A ring file is sound when the readers accept it and the writer can go on
 * from it: at least 40 bytes and at most `capacity`; magic and global header
 * seal; write_off within the file; and, unless the ring is empty, offsets
 * past the global header and a chain of sealed entry headers, each with its
 * payload inside the file, from oldest_off to write_off. An empty ring comes
 * back as a fresh one, whatever its offsets held.
 */
Verdict check_ring(const plog::image::Bytes &file, uint32_t capacity);

/*
 * After a power cut: pages reach the disk in any order, so a global header
 * that names new entries can land before them, and where they belong the
 * walk meets the entries they were to replace, which the header had let go
 * (with entries of one size they even chain up to write_off). In a wrapped
 * ring those are older than the entry at oldest_off. So the newest entries
 * of a sound wrapped ring are taken as let go when they all are no later
 * than its oldest entry and the first of them steps back in time: "" when
 * there are none, else what was found. A sender's clock set back by less
 * than the ring's span never looks like that.
 */
std::string let_go_check(const plog::image::Bytes &file, const plog::image::RingState &ring);

/*
 * The entries that survive in a damaged ring file, oldest first: one ordered
 * run, never an entry that the global header had let go. With a sound
 * global header: the chain from oldest_off up to the first entry that is
 * damaged (or write_off), less the newest entries let_go_check finds. With a damaged global header,
 * nothing says where the ring starts: the entries laid back to back from offset 20, up to the first
 * that is damaged or older than the one before it (there the newest lap ends; what is left of the
 * older lap is given up, since nothing tells which of it was still live). Either walk ends within
 * size / 20 steps.
 */
std::vector<plog::image::Entry> salvage_entries(const plog::image::Bytes &file);

} // namespace plogd

#endif
