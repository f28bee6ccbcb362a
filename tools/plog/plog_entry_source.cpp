#include "tools/plog/plog_entry_source.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "plog_err_msg.h"
#include "base/plog_bytes.h"
#include "store/plog_layout.h"
#include "store/plog_store.h"

namespace plog::cli {

namespace {

std::string join_path(const std::string &dir, const std::string &name)
{
    return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

/* The whole file copied into memory: a store copied off a switch is small,
   and a copy cannot change under the walk. */
struct FileBytes {
    bool present = false;
    int error = 0;
    std::vector<uint8_t> bytes;
};

FileBytes load_file(const std::string &path)
{
    FileBytes f;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        f.present = errno != ENOENT;
        f.error = errno;
        return f;
    }
    f.present = true;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        f.error = S_ISDIR(st.st_mode) ? EISDIR : errno != 0 ? errno : EINVAL;
        ::close(fd);
        return f;
    }
    f.bytes.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < f.bytes.size()) {
        const ssize_t n = ::read(fd, f.bytes.data() + done, f.bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            f.error = errno;
            break;
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    f.bytes.resize(done);
    ::close(fd);
    return f;
}

/* Walks the ring in bytes, oldest first; calls fn for each sound entry.
   Empty string when the walk reached the newest entry, else the damage. */
std::string walk_ring(const std::vector<uint8_t> &f, uint32_t max_size,
                      const std::function<void(uint32_t, const EntryHeader &, const uint8_t *)> &fn)
{
    if (f.size() < kRingMinSize)
        return "file of " + std::to_string(f.size()) + " bytes is too small";
    if (max_size != 0 && f.size() > max_size)
        return "file of " + std::to_string(f.size()) + " bytes exceeds its maximum of " +
               std::to_string(max_size);
    if (!ring_header_sound(f.data()))
        return "global header fails its magic or seal";
    const RingHeader g = load_ring_header(f.data());
    if (g.write_off > f.size())
        return "write offset lies beyond the file";
    const size_t bound = f.size() / kEntryHeaderSize;
    size_t n = 0;
    for (uint32_t p = g.oldest_off; p != g.write_off;) {
        const std::string at = "entry at offset " + std::to_string(p);
        if (p < PLOG_DATA_OFF || !entry_header_in_file(p, f.size()))
            return at + " lies outside the entry area";
        if (seal_sum(f.data() + p, kEntryHeaderWords) != 0xFFFF)
            return at + " fails its seal";
        const EntryHeader e = load_entry_header(f.data() + p);
        if (!range_ok(f.size(), uint64_t{p} + kEntryHeaderSize, e.length))
            return at + " runs past the end of the file";
        if (++n > bound)
            return "the ring never reaches its write offset";
        fn(p, e, f.data() + p + kEntryHeaderSize);
        p = ring_successor(p, e.length, g.wrap_off);
    }
    return {};
}

EntryRecord make_record(uint32_t file_type, const std::string &name, uint32_t p,
                        const EntryHeader &e, const uint8_t *payload)
{
    EntryRecord r;
    r.file_type = file_type;
    r.file_name = name;
    r.offset = p;
    r.uuid = e.uuid;
    r.data_type = e.data_type;
    r.tag = e.tag;
    r.sec = e.sec;
    r.usec = e.usec;
    r.payload.assign(payload, payload + e.length);
    return r;
}

std::string base_name(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

FileEntries read_file(const std::string &path, uint32_t file_type, bool keep)
{
    FileEntries out;
    FileSummary &s = out.summary;
    s.file_type = file_type;
    s.path = path;
    const plog_file_info_t *row = plog_get_filename(file_type);
    s.file_name = base_name(path);
    s.max_size = row != nullptr ? row->max_size : 0;
    const FileBytes f = load_file(path);
    s.present = f.present;
    if (!f.present)
        return out;
    if (f.error != 0) {
        s.unreadable = true;
        s.error = std::string("unreadable: ") + strerror(f.error);
        return out;
    }
    s.size = f.bytes.size();
    s.error = walk_ring(f.bytes, s.max_size,
                        [&](uint32_t p, const EntryHeader &e, const uint8_t *payload) {
                            if (s.count == 0) {
                                s.first_sec = e.sec;
                                s.first_usec = e.usec;
                            }
                            s.last_sec = e.sec;
                            s.last_usec = e.usec;
                            ++s.count;
                            s.payload_bytes += e.length;
                            if (keep)
                                out.entries.push_back(
                                    make_record(file_type, s.file_name, p, e, payload));
                        });
    s.damaged = !s.error.empty();
    return out;
}

std::vector<FileEntries> read_all(const std::string &dir, bool include_absent, bool keep)
{
    std::vector<FileEntries> out;
    std::set<std::string> seen;
    for (uint32_t ft = 1; ft <= PLOG_FILE_TYPE_MAX; ++ft) {
        const plog_file_info_t *row = plog_get_filename(ft);
        if (row == nullptr || !is_entry_file_type(ft) || !seen.insert(row->file_name).second)
            continue;
        FileEntries fe = read_file(join_path(dir, row->file_name), ft, keep);
        if (fe.summary.present || include_absent)
            out.push_back(std::move(fe));
    }
    return out;
}

} // namespace

std::optional<std::string> store_problem(const std::string &dir)
{
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0)
        return dir + ": " + strerror(errno);
    if (!S_ISDIR(st.st_mode))
        return dir + ": " + strerror(ENOTDIR);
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

FileEntries read_entry_file(const std::string &path, uint32_t file_type)
{
    return read_file(path, file_type, true);
}

std::vector<FileEntries> read_store(const std::string &dir, bool include_absent)
{
    return read_all(dir, include_absent, true);
}

std::vector<FileSummary> summarize_store(const std::string &dir, bool include_absent)
{
    std::vector<FileSummary> out;
    for (auto &fe : read_all(dir, include_absent, false))
        out.push_back(std::move(fe.summary));
    return out;
}

struct EntryFollower::State {
    std::string path;
    uint32_t file_type = 0;
    bool started = false;
    /* The last entry delivered: where it lay and its sealed header. */
    uint32_t last_off = 0;
    uint8_t last_header[kEntryHeaderSize] = {};
    uint32_t last_sec = 0, last_usec = 0;
};

EntryFollower::EntryFollower(std::string path, uint32_t file_type) : state_(new State)
{
    state_->path = std::move(path);
    state_->file_type = file_type;
}

EntryFollower::~EntryFollower() { delete state_; }

bool EntryFollower::poll(std::vector<EntryRecord> &out, uint64_t &missed, std::string *error)
{
    State &st = *state_;
    missed = 0;
    const FileBytes f = load_file(st.path);
    if (!f.present)
        return true;
    if (f.error != 0) {
        if (error != nullptr)
            *error = std::string("unreadable: ") + strerror(f.error);
        return false;
    }
    const plog_file_info_t *row = plog_get_filename(st.file_type);
    std::vector<std::pair<uint32_t, EntryHeader>> seen;
    std::vector<EntryRecord> all;
    std::ptrdiff_t last_index = -1;
    const std::string name = base_name(st.path);
    const std::string damage =
        walk_ring(f.bytes, row != nullptr ? row->max_size : 0,
                  [&](uint32_t p, const EntryHeader &e, const uint8_t *payload) {
                      if (st.started && p == st.last_off &&
                          std::memcmp(f.bytes.data() + p, st.last_header, kEntryHeaderSize) == 0)
                          last_index = static_cast<std::ptrdiff_t>(all.size());
                      all.push_back(make_record(st.file_type, name, p, e, payload));
                  });
    /* A header caught in the middle of a write: try again at the next poll. */
    if (!damage.empty() && all.empty() && st.started)
        return true;
    size_t from = 0;
    if (st.started) {
        if (last_index >= 0) {
            from = static_cast<size_t>(last_index) + 1;
        } else {
            /* The last entry delivered has been overwritten: everything newer
               than it that is still there follows, and at least one entry was
               lost between them. */
            while (from < all.size() &&
                   (all[from].sec < st.last_sec ||
                    (all[from].sec == st.last_sec && all[from].usec <= st.last_usec)))
                ++from;
            missed = 1;
        }
    }
    for (size_t i = from; i < all.size(); ++i)
        out.push_back(std::move(all[i]));
    if (!out.empty()) {
        const EntryRecord &last = out.back();
        st.started = true;
        st.last_off = last.offset;
        std::memcpy(st.last_header, f.bytes.data() + last.offset, kEntryHeaderSize);
        st.last_sec = last.sec;
        st.last_usec = last.usec;
    } else if (!st.started && damage.empty()) {
        st.started = false;
    }
    return true;
}

} // namespace plog::cli
