/*
 * Turns ring files into plain entry records and file summaries, and follows a growing ring by
 * polling it. Every walk over entries starts in open_ring, which maps the file, settles its image
 * and hands back a cursor or the reason why it cannot be walked. Callers look at the read error
 * first, then at the damage, and only then walk the cursor from the oldest entry to the newest,
 * copying each one out. No mapping outlives a call, so between polls the follower keeps just a
 * mark of the last entry it delivered.
 */
#include "tools/plog/plog_entry_source.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "base/plog_bytes.h"
#include "plog_err_msg.h"
#include "store/plog_layout.h"
#include "store/plog_mapped_file.h"
#include "store/plog_ring_cursor.h"
#include "store/plog_store.h"

namespace plog::cli
{

namespace
{

/* A ring file opened through the store core: the cursor over its settled
   image, or why there is none. */
struct OpenedRing {
    bool present = false;
    std::string error;  /* unreadable: the system's error */
    std::string damage; /* refused as a ring before any entry */
    uint64_t size = 0;
    // Also set when the header was refused, so test damage before walking it.
    std::optional<RingCursor> cursor;
};

// A max_size of 0 means that no maximum is known. The limit is then UINT32_MAX, which still keeps
// every entry position within the 32 bits of EntryRecord::offset. An absent file comes back with
// all fields at their defaults: present = false with no error is how callers tell it from a
// failure.
OpenedRing open_ring(const std::string &path, uint32_t max_size)
{
    OpenedRing o;
    MappedFile file;
    switch (file.open(path.c_str())) {
    case MappedFile::Fail::none:
        break;
    case MappedFile::Fail::absent:
        return o;
    default:
        o.present = true;
        o.error = std::string("unreadable: ") + strerror(file.errno_value());
        return o;
    }
    o.present = true;
    const uint64_t limit = max_size != 0 ? max_size : UINT32_MAX;
    // Settling comes before the size is taken, so both size checks below judge the same image the
    // cursor will walk.
    if (settle_ring_image(file, limit) != MappedFile::Fail::none) {
        o.error = std::string("unreadable: ") + file.problem_text();
        return o;
    }
    o.size = file.size();
    if (file.size() > limit) {
        o.damage = "file of " + std::to_string(file.size()) + " bytes exceeds its maximum of " +
                   std::to_string(limit);
        return o;
    }
    if (file.size() < kRingMinSize) {
        o.damage = "file of " + std::to_string(file.size()) + " bytes is too small";
        return o;
    }
    // The cursor takes the mapping over here, so file must not be used after this line.
    o.cursor.emplace(std::move(file));
    if (!o.cursor->header_ok())
        o.damage = "global header fails its magic or seal, or its write offset lies beyond the "
                   "file";
    return o;
}

/* Why a forward walk ended before the newest entry, or "" when it did not. */
std::string stop_damage(const RingCursor &c)
{
    if (c.stop() == RingStop::end)
        return {};
    return std::string(ring_stop_text(c.stop())) + " (offset " + std::to_string(c.stop_offset()) +
           ")";
}

EntryRecord make_record(uint32_t file_type, const std::string &name, const RingEntry &e)
{
    EntryRecord r;
    r.file_type = file_type;
    r.file_name = name;
    r.offset = e.pos;
    r.uuid = e.hdr.uuid;
    r.data_type = e.hdr.data_type;
    r.tag = e.hdr.tag;
    r.sec = e.hdr.sec;
    r.usec = e.hdr.usec;
    // The record needs its own bytes, because the mapping goes away with the cursor when the read
    // or the poll returns.
    r.payload = e.payload_copy();
    return r;
}

std::string base_name(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Damage found while opening gives no entries, but damage met during the walk keeps those read
// before it: if the walk stops after the third entry, count is 3, three records are returned and
// damaged is true.
FileEntries read_file(const std::string &path, uint32_t file_type)
{
    FileEntries out;
    FileSummary &s = out.summary;
    s.file_type = file_type;
    s.path = path;
    const plog_file_info_t *row = plog_get_filename(file_type);
    s.file_name = base_name(path);
    s.max_size = row != nullptr ? row->max_size : 0;
    OpenedRing o = open_ring(path, s.max_size);
    s.present = o.present;
    s.size = o.size;
    if (!o.error.empty()) {
        s.unreadable = true;
        s.error = o.error;
        return out;
    }
    if (!o.damage.empty()) {
        s.damaged = true;
        s.error = o.damage;
        return out;
    }
    // Reached without a cursor only for an absent file, which is not an error: present stays
    // false.
    if (!o.cursor)
        return out;
    RingEntry e;
    while (o.cursor->next(e)) {
        ++s.count;
        out.entries.push_back(make_record(file_type, s.file_name, e));
    }
    // next() returns false both at the end and at damage, so the cursor's stop reason has to tell
    // the two apart.
    s.error = stop_damage(*o.cursor);
    s.damaged = !s.error.empty();
    return out;
}

std::vector<FileEntries> read_all(const std::string &dir, bool include_absent)
{
    std::vector<FileEntries> out;
    std::set<std::string> seen;
    for (uint32_t ft = 1; ft <= PLOG_FILE_TYPE_MAX; ++ft) {
        const plog_file_info_t *row = plog_get_filename(ft);
        // The insert stands last so that a skipped type does not claim a file name. When two types
        // name one file, the lower type is the one its entries are reported under.
        if (row == nullptr || !is_entry_file_type(ft) || !seen.insert(row->file_name).second)
            continue;
        FileEntries fe = read_file(join_path(dir, row->file_name), ft);
        if (fe.summary.present || include_absent)
            out.push_back(std::move(fe));
    }
    return out;
}

} // namespace

// An empty dir gives the bare name, which is relative to the working directory. "logs" and "logs/"
// both give "logs/a.log" for "a.log".
std::string join_path(const std::string &dir, const std::string &name)
{
    return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::optional<std::string> store_problem(const std::string &dir)
{
    struct stat st {
    };
    if (::stat(dir.c_str(), &st) != 0)
        return dir + ": " + strerror(errno);
    if (!S_ISDIR(st.st_mode))
        return dir + ": " + strerror(ENOTDIR);
    // Opening the folder proves that it can be listed. The access call further down also asks for
    // search permission, without which names could be read but no file in the folder opened.
    DIR *d = ::opendir(dir.c_str());
    if (d == nullptr)
        return dir + ": " + strerror(errno);
    ::closedir(d);
    if (::access(dir.c_str(), R_OK | X_OK) != 0)
        return dir + ": " + strerror(errno);
    return std::nullopt;
}

bool is_entry_file_type(uint32_t file_type)
{
    return file_type != PLOG_FT_TRANSCEIVER && file_type != PLOG_FT_KERNEL &&
           file_type != PLOG_FT_KERNEL_BIG && plog_get_filename(file_type) != nullptr;
}

// Only the last path component is compared, and the lowest matching type wins: for the file that 5
// and 88 share, the answer is 5.
std::optional<uint32_t> file_type_of_name(const std::string &file_name)
{
    const std::string name = base_name(file_name);
    for (uint32_t ft = 1; ft <= PLOG_FILE_TYPE_MAX; ++ft) {
        const plog_file_info_t *row = plog_get_filename(ft);
        if (row != nullptr && name == row->file_name)
            return ft;
    }
    return std::nullopt;
}

FileSummary probe_file(const std::string &path, uint32_t file_type)
{
    FileSummary s;
    s.file_type = file_type;
    s.path = path;
    s.file_name = base_name(path);
    const plog_file_info_t *row = plog_get_filename(file_type);
    s.max_size = row != nullptr ? row->max_size : 0;
    // A file that is no ring of entries is only opened. Its content is not judged, so damaged
    // stays false and size stays 0.
    if (!is_entry_file_type(file_type)) {
        MappedFile file;
        const MappedFile::Fail f = file.open(path.c_str());
        s.present = f != MappedFile::Fail::absent;
        if (s.present && f != MappedFile::Fail::none) {
            s.unreadable = true;
            s.error = std::string("unreadable: ") + strerror(file.errno_value());
        }
        return s;
    }
    const OpenedRing o = open_ring(path, s.max_size);
    s.present = o.present;
    s.size = o.size;
    if (!o.error.empty()) {
        s.unreadable = true;
        s.error = o.error;
    } else if (!o.damage.empty()) {
        s.damaged = true;
        s.error = o.damage;
    }
    return s;
}

std::optional<uint32_t> file_type_of_entries(const std::string &path)
{
    const FileEntries fe = read_file(path, 0);
    // A set, so that a component counts once however many entries it wrote.
    std::set<uint16_t> uuids;
    for (const auto &e : fe.entries)
        uuids.insert(e.uuid);
    std::optional<uint32_t> best;
    size_t best_hits = 0;
    bool tie = false;
    for (uint32_t ft = 1; ft <= PLOG_FILE_TYPE_MAX; ++ft) {
        if (!is_entry_file_type(ft))
            continue;
        size_t hits = 0;
        for (const uint16_t u : uuids)
            if (plog_find_display_row(u, ft) != nullptr)
                ++hits;
        if (hits == 0)
            continue;
        // Hits of 2, 3 and 3 for three different files end in a tie and give nothing; a later type
        // with 4 hits would clear the tie and win.
        if (hits > best_hits) {
            best = ft;
            best_hits = hits;
            tie = false;
        } else if (hits == best_hits && std::string(plog_get_filename(ft)->file_name) !=
                                            plog_get_filename(*best)->file_name) {
            tie = true; /* 5 and 88 name one file: that is no tie */
        }
    }
    if (tie)
        return std::nullopt;
    return best;
}

FileEntries read_entry_file(const std::string &path, uint32_t file_type)
{
    return read_file(path, file_type);
}

std::vector<FileEntries> read_store(const std::string &dir, bool include_absent)
{
    return read_all(dir, include_absent);
}

struct EntryFollower::State {
    std::string path;
    uint32_t file_type = 0;
    std::optional<RingMark> last; /* the last entry delivered */
};

EntryFollower::EntryFollower(std::string path, uint32_t file_type)
    : state_(std::make_unique<State>())
{
    state_->path = std::move(path);
    state_->file_type = file_type;
}

// Defined here because unique_ptr can only delete State where the type is complete.
EntryFollower::~EntryFollower() = default;

// Records are appended to out, which is not cleared, while missed is set anew on each call. True
// with nothing appended covers an absent file, one refused for now and one without new entries.
bool EntryFollower::poll(std::vector<EntryRecord> &out, uint64_t &missed, std::string *error)
{
    State &st = *state_;
    missed = 0;
    const plog_file_info_t *row = plog_get_filename(st.file_type);
    OpenedRing o = open_ring(st.path, row != nullptr ? row->max_size : 0);
    if (!o.error.empty()) {
        if (error != nullptr)
            *error = o.error;
        return false;
    }
    /* Absent, or refused for now (a file being created or cleared): nothing
       yet. */
    if (!o.cursor || !o.damage.empty())
        return true;
    RingCursor &c = *o.cursor;
    // Without a mark nothing has been delivered yet, and the walk starts at the oldest entry in
    // the ring.
    if (st.last) {
        const RingResume r = c.resume_after(*st.last);
        if (r.at_end)
            return true;
        /* The last entry delivered has left the ring: everything in it now
           came after that entry, and what came between is lost. The file
           keeps no sequence numbers, so only "at least one" is known. */
        if (r.reclaimed)
            missed = 1;
    }
    const std::string name = base_name(st.path);
    RingEntry e;
    while (c.next(e)) {
        out.push_back(make_record(st.file_type, name, e));
        // The mark moves only after the record was appended, so it never names an entry the caller
        // did not get.
        st.last = RingCursor::mark(e);
    }
    /* A walk that stops early (a header caught mid-write) goes on from its
       last good entry at the next poll. */
    return true;
}

} // namespace plog::cli
