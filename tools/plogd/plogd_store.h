/*
 * The daemon's ring files: one per registered file name, for every file type
 * in the ring layout except the kernel logs. Entries come in by message only
 * for the file types that take them (takes_entries); the card history, first
 * power-on and memory files are written by other means, but the daemon still
 * checks and repairs them on a corrupt-file notice.
 */
#ifndef PLOGD_STORE_H
#define PLOGD_STORE_H

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "plog_err_msg.h"
#include "tools/common/plog_image.h"
#include "tools/common/plogd_counters.h"
#include "tools/plogd/plogd_file_io.h"
#include "tools/plogd/plogd_stats.h"

namespace plogd
{

using plog::image::Entry;

/* The most messages the daemon takes in one wake-up: also the most that a
   daemon killed after storing them can leave in its socket. */
inline constexpr size_t kBatchMax = 64;

/* Seconds between the syncs of a file that took entries, unless a severe
   one makes it sync at once (plogd --sync-interval). */
inline constexpr unsigned kDefaultSyncInterval = 5;

/* The priority (0 emergency .. 7 debug) of an entry of a file type, as the
   decoded entry model gives it: entries of priority kSyncPriority or worse
   reach the disk at once. */
uint8_t entry_priority(uint32_t file_type, const Entry &e) noexcept;
inline constexpr uint8_t kSyncPriority = 2; /* critical */

/* File types whose files the daemon appends to when an entry message names
   them: registered, in the ring layout, and not written by other means. */
bool takes_entries(uint32_t file_type) noexcept;

class Store
{
  public:
    Store(std::string dir, Stats &stats, plog::PlogdCounters &counters);

    /* Reads every ring file present and counts its entries; a file that
       cannot be appended to safely is rebuilt (see rebuild). */
    void load();

    /* Appends entries, in order, to the file of a file type that takes
       entries: consecutive entries that lie back to back go out in one
       write between the two global header writes. When the disk takes only
       part of that write, the entries written whole are kept and only the
       rest is lost. An entry not stored is logged and counted in
       entries_dropped; the count stored is returned. */
    size_t append(uint32_t file_type, const Entry *entries, size_t n);

    /* Durability: a file that took an entry of priority kSyncPriority or
       worse is synced (fdatasync) before append returns; any other is
       synced at most `seconds` after it took its first unsynced entry (0:
       after every append). */
    void set_sync_interval(unsigned seconds) { sync_interval_ = std::chrono::seconds(seconds); }
    /* Syncs every file whose time has come; the microseconds until the next
       one is due, 0 when none waits. Called between receives. */
    uint32_t sync_due();

    /* Corrupt-file notice: checks the file of the file type and rebuilds it
       only when it is damaged. `hint` is the number of valid entries the
       notice reported. */
    void check(uint32_t file_type, uint32_t hint);

    /* Replays after a kill. On a socket from the service manager the daemon
       lets go of a message (from the socket, or from its journal) only once
       it is stored, so a daemon killed in between leaves it there and its
       successor finds it again at the head of its first batch. `replayed`
       tells, for the entries of the first batch after start that go to one
       file (in order), how
       many at their start are exactly the newest entries of that file, i.e.
       already stored; after the first batch, forget_replay() drops what it
       kept for this (a hash of each file's newest entries). */
    size_t replayed(uint32_t file_type, const std::vector<const Entry *> &entries) const;
    void forget_replay();

    /* Closes every file kept open (before a file is changed under a test's
       hands, or on the way out). */
    void close_all();

    /* The file name a file type's entries go to, or nullptr. */
    const char *file_name(uint32_t file_type) const;

  private:
    struct Tracked {
        uint32_t pos;
        uint16_t uuid;
        uint16_t length;
    };
    enum class Status {
        unknown, /* not looked at yet, or our view may be out of date */
        absent,
        sound,
        refused, /* a link, not a regular file, or damage that could not be
                    rebuilt; looked at again once its identity changes */
    };
    struct RingFile {
        std::string name;
        std::string path;
        uint32_t capacity = 0;   /* the smallest maximum size of its file types */
        bool by_message = false; /* appended to by entry messages; counted */
        Status status = Status::unknown;
        std::string why;    /* the damage found, when refused */
        Identity id;        /* of the file as last read or written */
        Fd fd;              /* kept open while sound, O_RDWR */
        uint64_t drops = 0; /* entries dropped since it was last sound */
        /* A rebuild that failed for want of room (or any write failure) is
           tried again on the next entry, at most once every kRetryEvery;
           `kept_copy` is the copy already kept of the damaged file. */
        bool retry = false;
        std::chrono::steady_clock::time_point next_retry{};
        std::string kept_copy;
        Identity kept_for;  /* of the damaged file that kept_copy copies */
        bool dirty = false; /* entries written since its last sync */
        std::chrono::steady_clock::time_point dirty_since{};
        std::vector<uint64_t> newest; /* hashes of the newest entries at start */
        uint8_t header[20] = {};      /* its global header as last read or written */
        plog::image::RingState ring;
        std::deque<Tracked> tracked; /* the live entries, oldest first */
    };

    RingFile *ring_file(uint32_t file_type);

    /* Makes the view of f match the file, one lstat when nothing changed,
       else reading it again (and rebuilding it when it is unsafe); true when
       f.fd is open on a sound file. A missing file is created as an empty
       ring when create is set. */
    bool sync(RingFile &f, bool create);
    /* Reads and checks the file open at f.fd from scratch; rebuilds it when
       it cannot be appended to safely and may_rebuild is set. */
    void reload(RingFile &f, bool may_rebuild);
    /* Keeps a copy of a damaged file, writes a ring of the entries that
       survive in its place, logs and counts it. */
    void rebuild(RingFile &f, const Bytes &bytes, const std::string &why);
    /* Drops f's entries from the statistics and forgets them. */
    void forget(RingFile &f);
    void refuse(RingFile &f, const std::string &why, const Identity &id, bool retry = false);
    void dropped(RingFile *f, const Entry &e, const char *why);
    bool create_empty(RingFile &f);
    /* Writes entries[0..n) that ring_place puts back to back; the count
       stored, those at the start that reached the file whole (the view is
       marked unknown when a write fails otherwise than by running out of
       room). */
    size_t write_run(RingFile &f, uint32_t file_type, const Entry *entries, size_t n);
    /* After a run of k entries: syncs f when one is severe or it is due. */
    void after_write(RingFile &f, uint32_t file_type, const Entry *entries, size_t k);
    void sync_file(RingFile &f);

    std::string dir_;
    Stats &stats_;
    plog::PlogdCounters &counters_;
    std::vector<RingFile> files_;
    bool starting_ = false; /* within load() */
    std::chrono::steady_clock::duration sync_interval_ = std::chrono::seconds(kDefaultSyncInterval);
    std::array<int, PLOG_FILE_TYPE_MAX + 1> index_{}; /* file type -> files_, or -1 */
};

} // namespace plogd

#endif
