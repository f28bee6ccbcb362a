/*
 * The journal of taken messages, for a daemon on a socket that outlives it
 * (from the service manager). Each wake-up's messages are written here
 * before they are taken from the socket, and the journal is emptied once
 * they are handled: the socket drains while the daemon writes its files,
 * and a daemon killed at any point leaves each message either still queued,
 * or here, or both (killed between the write and the take, or during the
 * take), which its successor tells apart (Journal::load, still_queued).
 *
 * The file (plogd.journal in the store folder) is a run of groups, one per
 * wake-up, each:
 *   u32 magic "PJG1", u32 record count, u32 bytes of the records
 * then per message, in the order received:
 *   u32 opcode, u32 payload length, u64 hash of the payload,
 *   u8 1 when an entry follows (else 0), and for an entry:
 *   u32 file type, u16 uuid, u16 data type, u8 tag, u32 sec, u32 usec,
 *   u32 entry payload length, the entry payload.
 * All fields big-endian. An entry is kept as it was parsed, stamp and all,
 * so that it is stored the same way whoever stores it. A group cut short
 * (killed while writing it) is ignored: its messages were not taken yet.
 */
#ifndef PLOGD_JOURNAL_H
#define PLOGD_JOURNAL_H

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "tools/plogd/plogd_file_io.h"
#include "tools/plogd/plogd_handlers.h"

namespace plogd
{

/* One message of a group read back. */
struct Journaled {
    uint32_t opcode = 0;
    uint32_t len = 0;
    uint64_t hash = 0;
    bool entry = false;
    uint32_t file_type = 0;
    Entry e;
};

class Journal
{
  public:
    explicit Journal(const std::string &store_dir);

    /* Opens (or creates) the file; false with err set. */
    bool open(std::string &err);

    /* The groups a killed predecessor left, oldest first (none after a
       clean stop). */
    std::vector<std::vector<Journaled>> load();

    /* Writes one wake-up's parsed messages as a group, in one write. False
       (logged) when it could not be written whole. */
    bool append(const Parsed *items, size_t n);

    /* Empties the journal once what it holds is handled (a journal that
       cannot be emptied is removed and kept no more). */
    void clear();

    bool ok() const { return fd_.ok(); }
    bool empty() const { return end_ == 0; }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
    Fd fd_;
    off_t end_ = 0;
    std::vector<uint8_t> buf_;
};

/* How many of the group's last messages are still the first ones queued
   (opcode, length and payload hash, in order): a group written but not
   taken, or taken only in part by a take cut short, is found again at the
   head of the socket. */
size_t still_queued(const std::vector<Journaled> &group, const Parsed *msgs, size_t n);

} // namespace plogd

#endif
