/*
 * Where the plog tool's own output forms (short-iso, json, merge, follow,
 * offline statistics, the HTML page) get their entries: one entry record
 * and one file summary, read from the ring files of a store or from one
 * copied file. Everything the tool reads entry by entry goes through here;
 * the show command's shell form stays the library's own output.
 */
#ifndef PLOG_TOOLS_PLOG_ENTRY_SOURCE_H
#define PLOG_TOOLS_PLOG_ENTRY_SOURCE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plog::cli
{

/* One entry of a ring file, copied out of the file. */
struct EntryRecord {
    uint32_t file_type = 0;
    std::string file_name; /* base name, as the registry names it */
    uint32_t offset = 0;   /* position of the entry header in the file */
    uint16_t uuid = 0;     /* component */
    uint16_t data_type = 0;
    uint8_t tag = 0;
    uint32_t sec = 0; /* seconds since the epoch */
    uint32_t usec = 0;
    std::vector<uint8_t> payload;
};

/* What one file of a store holds, as a whole. */
struct FileSummary {
    uint32_t file_type = 0;
    std::string file_name;
    std::string path;
    bool present = false;    /* the file exists */
    std::string error;       /* empty when the file was read to its end; else why
                                not ("unreadable: <system error>", or the damage
                                where the walk stopped) */
    bool unreadable = false; /* present but could not be read */
    bool damaged = false;    /* the walk stopped at damage before the newest entry */
    uint64_t size = 0;       /* bytes */
    uint32_t max_size = 0;   /* the registry's largest valid size */
    uint32_t count = 0;      /* entries read (those before any damage) */
};

/* A file with its entries, oldest first. */
struct FileEntries {
    FileSummary summary;
    std::vector<EntryRecord> entries;
};

/* Nothing when dir is a folder that can be listed; else the one line that
   says why not: "<dir>: <system error>" (or "<dir>: Not a directory"). */
std::optional<std::string> store_problem(const std::string &dir);

/* True for file types whose file is a ring of entries the tool reads entry by
   entry (every registered type but the transceiver log, the card files and
   the memory file, which hold records of their own). */
bool is_entry_file_type(uint32_t file_type);

/* The file type of a file name through the registry, if it names one. */
std::optional<uint32_t> file_type_of_name(const std::string &file_name);

/* Reads one file as the given file type: its summary and its entries oldest
   first (those before any damage). A missing file gives present = false. */
FileEntries read_entry_file(const std::string &path, uint32_t file_type);

/* Whether one file can be opened and, for a ring of entries, whether its
   size and global header would be taken, without walking its entries: the
   summary's present, unreadable, damaged and error (count stays 0). */
FileSummary probe_file(const std::string &path, uint32_t file_type);

/* The file type of a ring file whose name does not tell, from the
   components of its entries: the one registered type whose rows name the
   most of them. Nothing when the file is no ring, holds no entry, or two
   types fit as well. */
std::optional<uint32_t> file_type_of_entries(const std::string &path);

/* Every entry file of the store, one per registered file name, in file type
   order; absent ones are included only when asked. */
std::vector<FileEntries> read_store(const std::string &dir, bool include_absent = false);

/* Follows one ring file as a writer appends to it. */
class EntryFollower
{
  public:
    EntryFollower(std::string path, uint32_t file_type);
    ~EntryFollower();
    EntryFollower(const EntryFollower &) = delete;
    EntryFollower &operator=(const EntryFollower &) = delete;

    /* The entries after the last one delivered, oldest first; the first call
       delivers the whole file. `missed` receives how many entries the writer
       overwrote before they could be read (a lapped reader), or 0. Returns
       false with a reason in *error when the file cannot be read at all
       (absent is not an error: nothing yet). */
    bool poll(std::vector<EntryRecord> &out, uint64_t &missed, std::string *error);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

/* dir and a file name in it, with one separator between them. */
std::string join_path(const std::string &dir, const std::string &name);

} // namespace plog::cli

#endif
