/*
 * Where the decoded model's entries come from: every file of a store (the
 * ring files, the card and memory files, the kernel logs with entries
 * joined across their ring end, the transceiver log's records), or one
 * copied file. Each file is read once into an image the source keeps; the
 * entries are listed as small references (time and place, no payload), so
 * that a merge sorts references and a printer reads and decodes one entry
 * at a time into the same buffers.
 */
#ifndef PLOG_RECORDS_RECORD_SOURCE_H
#define PLOG_RECORDS_RECORD_SOURCE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "records/plog_record.h"
#include "store/plog_ring_cursor.h"

namespace plog::rec
{

/* What one file held, as a whole. */
struct FileStatus {
    uint32_t file_type = 0;
    std::string file_name; /* base name */
    std::string path;
    Layout layout = Layout::ring;
    bool present = false;    /* the file exists */
    bool unreadable = false; /* present but could not be read */
    bool damaged = false;    /* the walk stopped at damage before the newest entry */
    std::string error;       /* why not read to its end ("" when it was) */
    uint64_t size = 0;
    uint32_t count = 0; /* entries listed (those before any damage) */
};

/* One entry's time and place: 20 bytes, no payload. */
struct EntryRef {
    uint32_t sec = 0;
    uint32_t usec = 0;
    uint32_t pos = 0;  /* file offset of the entry header (the record) */
    uint32_t file = 0; /* index into files() */
    uint32_t aux = 0;  /* transceiver: instance << 16 | record number */

    uint64_t time_usec() const noexcept { return uint64_t{sec} * 1000000u + usec; }
};

/* How a file type's file is laid out. */
Layout layout_of(uint32_t file_type) noexcept;

/* True for a registered file type whose file is a ring of entries (every
   one but the kernel logs and the transceiver log). */
bool is_ring_file_type(uint32_t file_type) noexcept;

/* A store's files, each once: for every file name the registry gives, its
   lowest file type, in file type order. */
std::vector<uint32_t> store_file_types();

/* The file type of a file name (a path's base name) through the registry,
   if it names one. */
std::optional<uint32_t> file_type_of_name(const std::string &file_name);

/* The file type of a ring file whose name does not tell, from the
   components of its entries: the one registered type whose rows name the
   most of them. Nothing when the file is no ring, holds no entry, or two
   types fit as well. */
std::optional<uint32_t> file_type_of_entries(const std::string &path);

/* Where a follower of a ring file stands between two reads of it. */
struct FollowPlace {
    std::optional<RingMark> last; /* the newest entry listed so far */
    /* Set by a read: the entry `last` marked has left the ring, so the
       entries between it and the oldest one left were missed (the file
       keeps no sequence numbers: how many is not known). */
    bool reclaimed = false;
};

class RecordSource
{
  public:
    RecordSource();
    ~RecordSource();
    RecordSource(const RecordSource &) = delete;
    RecordSource &operator=(const RecordSource &) = delete;

    /* Reads one file as the given file type and lists its entries (oldest
       first; the transceiver log instance by instance). An absent file
       gives present = false. */
    const FileStatus &add_file(const std::string &path, uint32_t file_type);

    /* add_file for a follower of a ring file: lists only the entries after
       place.last (every one when it holds none) and moves place.last to the
       newest one listed. A ring refused for now (being created, cleared, or
       caught mid-write) lists nothing and leaves the place as it was. */
    const FileStatus &add_file(const std::string &path, uint32_t file_type, FollowPlace &place);

    /* Whether one file can be opened and, for a ring of entries, whether
       its size and global header would be taken, without walking its
       entries: present, unreadable, damaged and error (count stays 0). */
    static FileStatus probe(const std::string &path, uint32_t file_type);

    /* Every file of the store in dir, one per registered file name, in file
       type order; absent ones are kept only when asked. */
    void add_store(const std::string &dir, bool include_absent = false);

    const std::vector<FileStatus> &files() const noexcept { return files_; }
    /* Every entry listed, file by file in the order added. */
    const std::vector<EntryRef> &entries() const noexcept { return refs_; }

    /* The stored bytes of an entry; valid until the next read() (a kernel
       entry split at the ring end is joined in the source's own buffer)
       and as long as the source. */
    void read(const EntryRef &ref, RawEntry &out);

    /* read() and decode() in one. */
    void decode_into(const EntryRef &ref, Entry &out)
    {
        RawEntry raw;
        read(ref, raw);
        decode(raw, out);
    }

  private:
    struct Image;
    const FileStatus &add(const std::string &path, uint32_t file_type, FollowPlace *place);
    std::vector<FileStatus> files_;
    std::vector<std::unique_ptr<Image>> images_;
    std::vector<EntryRef> refs_;
    std::vector<uint8_t> joined_;
};

/* dir and a file name in it, with one separator between them. */
std::string join_path(const std::string &dir, const std::string &name);

} // namespace plog::rec

#endif
