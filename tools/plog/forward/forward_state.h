/*
 * The forwarder's state file: for each ring file of the store, the mark of
 * the newest entry the collector acknowledged (its position and its whole
 * sealed header, which tells whether the entry still lies there after
 * the ring wrapped). A text file:
 *
 *   plog-forward-state 1
 *   store /mnt/plog
 *   file platform.log 1234 <40 hex digits: the entry header>
 *   ...
 *   check <16 hex digits: FNV-1a 64 of every byte before this line>
 *
 * It is replaced whole (a temporary file beside it, fsync, rename, fsync of
 * the folder), so a reader finds the old state or the new one. A file that
 * fails its check, names another store or has a version this forwarder
 * does not know is refused, never trusted.
 */
#ifndef PLOG_TOOLS_PLOG_FORWARD_FORWARD_STATE_H
#define PLOG_TOOLS_PLOG_FORWARD_FORWARD_STATE_H

#include <map>
#include <optional>
#include <string>

#include "store/plog_ring_cursor.h"

namespace plog::fwd
{

inline constexpr unsigned kStateVersion = 1;

struct ForwardState {
    std::string store; /* the store folder, as an absolute path */
    std::map<std::string, RingMark> files;
};

std::string state_text(const ForwardState &s);

/* The state a text holds, or nothing with the reason in *why. */
std::optional<ForwardState> parse_state(const std::string &text, std::string *why);

enum class StateLoad { absent, loaded, refused };

/* Reads the state file at path into *out; refused with the reason in *why
   (unreadable, damaged, of a newer version, or of another store than
   `store`). */
StateLoad load_state(const std::string &path, const std::string &store, ForwardState *out,
                     std::string *why);

/* Replaces the state file atomically; false with the reason in *why. */
bool save_state(const std::string &path, const ForwardState &s, std::string *why);

/* Two marks of the same entry. */
bool same_mark(const RingMark &a, const RingMark &b);

} // namespace plog::fwd

#endif
