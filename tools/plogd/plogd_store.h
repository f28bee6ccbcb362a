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
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "plog_err_msg.h"
#include "tools/common/plog_image.h"
#include "tools/plogd/plogd_file_io.h"
#include "tools/plogd/plogd_stats.h"

namespace plogd
{

using plog::image::Entry;

/* File types whose files the daemon appends to when an entry message names
   them: registered, in the ring layout, and not written by other means. */
bool takes_entries(uint32_t file_type) noexcept;

class Store
{
  public:
    Store(std::string dir, Stats &stats);

    /* Reads every ring file present and counts its entries; files that fail
       the check are refused (logged) until they are repaired. */
    void load();

    /* Appends an entry to the file of a file type that takes entries; false
       (logged) when it is not stored. */
    bool append(uint32_t file_type, const Entry &e);

    /* Corrupt-file notice: checks the file of the file type and repairs it
       only when it is damaged. `hint` is the number of valid entries the
       notice reported. */
    void check(uint32_t file_type, uint32_t hint);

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
        refused,
    };
    struct RingFile {
        std::string name;
        std::string path;
        uint32_t capacity = 0;   /* the smallest maximum size of its file types */
        bool by_message = false; /* appended to by entry messages; counted */
        Status status = Status::unknown;
        std::string why;         /* the damage found, when refused */
        Identity id;             /* of the file as last read or written */
        uint8_t header[20] = {}; /* its global header as last read or written */
        plog::image::RingState ring;
        std::deque<Tracked> tracked; /* the live entries, oldest first */
    };

    RingFile *ring_file(uint32_t file_type);

    /* Makes the view of f match the file, reading it again when it changed
       behind the daemon's back; fd receives the open file (O_RDWR), created
       as an empty ring when missing and create is set. */
    bool sync(RingFile &f, Fd &fd, bool create);
    /* Reads and checks the file at fd from scratch. */
    void reload(RingFile &f, int fd);
    /* Drops f's entries from the statistics and forgets them. */
    void forget(RingFile &f);
    void refuse(RingFile &f, const std::string &why);
    bool create_empty(RingFile &f);
    bool write_entry(RingFile &f, int fd, const Entry &e);

    std::string dir_;
    Stats &stats_;
    std::vector<RingFile> files_;
    std::array<int, PLOG_FILE_TYPE_MAX + 1> index_{}; /* file type -> files_, or -1 */
};

} // namespace plogd

#endif
