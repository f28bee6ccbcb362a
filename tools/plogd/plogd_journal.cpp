/*
 * Packs a wake-up's parsed messages into one binary group at the end of a file, and reads such
 * groups back for a later run. open must succeed first: it takes end_ from the file's size, load
 * reads that many bytes, append writes at end_ and moves it on, and clear sets it back to 0.
 * still_queued matches a group read back against the head of the queue, which tells the messages
 * already taken from those still waiting.
 */
#include "tools/plogd/plogd_journal.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/plog_bytes.h"
#include "tools/plogd/plogd_hash.h"
#include "tools/plogd/plogd_log.h"

namespace plogd
{

namespace
{

constexpr uint32_t kGroupMagic = 0x504A4731; // "PJG1"
// Sizes of the fixed parts, which must change together with append and parse_records: 12 is three
// u32, 17 is 4+4+8+1, and 21 is 4+2+2+1+4+4+4.
constexpr size_t kGroupHeader = 12;
constexpr size_t kRecordHeader = 17;
constexpr size_t kEntryFields = 21;
/* A journal holds a few wake-ups' messages: far less than this. */
constexpr off_t kMaxFile = 64 * 1024 * 1024;
/* A group holds one wake-up's messages: far fewer than this. */
constexpr uint32_t kMaxRecords = 1u << 16;

// The position is kept as an offset, not a pointer, because resize may move the buffer.
void put16(std::vector<uint8_t> &b, uint16_t v)
{
    const size_t at = b.size();
    b.resize(at + 2);
    plog::store_be16(b.data() + at, v);
}

void put32(std::vector<uint8_t> &b, uint32_t v)
{
    const size_t at = b.size();
    b.resize(at + 4);
    plog::store_be32(b.data() + at, v);
}

void put64(std::vector<uint8_t> &b, uint64_t v)
{
    const size_t at = b.size();
    b.resize(at + 8);
    plog::store_be64(b.data() + at, v);
}

/* Reads a group's records from p[0..n); false when they do not parse. */
bool parse_records(const uint8_t *p, size_t n, uint32_t count, std::vector<Journaled> &out)
{
    size_t at = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // Each step of at is checked against the bytes left first, so at never passes n and the
        // unsigned n - at cannot wrap.
        if (n - at < kRecordHeader)
            return false;
        Journaled j;
        j.opcode = plog::load_be32(p + at);
        j.len = plog::load_be32(p + at + 4);
        j.hash = plog::load_be64(p + at + 8);
        const uint8_t kind = p[at + 16];
        at += kRecordHeader;
        if (kind > 1)
            return false;
        if (kind == 1) {
            if (n - at < kEntryFields)
                return false;
            j.entry = true;
            j.file_type = plog::load_be32(p + at);
            j.e.uuid = plog::load_be16(p + at + 4);
            j.e.data_type = plog::load_be16(p + at + 6);
            j.e.tag = p[at + 8];
            j.e.sec = plog::load_be32(p + at + 9);
            j.e.usec = plog::load_be32(p + at + 13);
            const uint32_t len = plog::load_be32(p + at + 17);
            at += kEntryFields;
            if (n - at < len)
                return false;
            j.e.payload.assign(p + at, p + at + len);
            at += len;
        }
        out.push_back(std::move(j));
    }
    // Bytes left over after the last record mean that count and size disagree, so the group is
    // rejected.
    return at == n;
}

} // namespace

Journal::Journal(const std::string &store_dir) : path_(store_dir + "/plogd.journal") {}

bool Journal::open(std::string &err)
{
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
    fd_ = Fd(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd_.ok()) {
        err = error_text(errno);
        return false;
    }
    struct stat st;
    const bool known = ::fstat(fd_.get(), &st) == 0;
    if (!known || !S_ISREG(st.st_mode)) {
        /* st holds nothing to judge when fstat failed. */
        err = known ? "not a regular file" : error_text(errno);
        fd_ = Fd();
        return false;
    }
    end_ = st.st_size;
    return true;
}

std::vector<std::vector<Journaled>> Journal::load()
{
    std::vector<std::vector<Journaled>> groups;
    if (!fd_.ok() || end_ == 0)
        return groups;
    if (end_ > kMaxFile) {
        log_at(kWarning, "%s: %lld bytes, more than a journal ever holds; not replayed",
               path_.c_str(), static_cast<long long>(end_));
        return groups;
    }
    Bytes bytes;
    std::string err;
    if (!read_all(fd_.get(), static_cast<size_t>(end_), bytes, err)) {
        log_at(kErr, "%s: cannot read it: %s; what it held is not replayed", path_.c_str(),
               err.c_str());
        return groups;
    }
    size_t at = 0;
    while (bytes.size() - at >= kGroupHeader) {
        const uint8_t *g = bytes.data() + at;
        const uint32_t count = plog::load_be32(g + 4);
        const uint32_t size = plog::load_be32(g + 8);
        if (plog::load_be32(g) != kGroupMagic || count > kMaxRecords ||
            size > bytes.size() - at - kGroupHeader)
            break; // cut short by a kill while it was written: not taken yet
        std::vector<Journaled> group;
        // A group that does not parse ends the scan; the groups before it are still returned.
        if (!parse_records(g + kGroupHeader, size, count, group))
            break;
        groups.push_back(std::move(group));
        at += kGroupHeader + size;
    }
    return groups;
}

// Must run before handle_parsed, which moves the entries out of its items. A refused entry has
// entry false and is kept as a bare 17-byte record.
bool Journal::append(const Parsed *items, size_t n)
{
    if (!fd_.ok())
        return false;
    buf_.clear();
    put32(buf_, kGroupMagic);
    put32(buf_, static_cast<uint32_t>(n));
    put32(buf_, 0); // the records' size, once known
    for (size_t i = 0; i < n; ++i) {
        const Parsed &it = items[i];
        put32(buf_, it.opcode);
        put32(buf_, it.len);
        // A null payload is hashed as zero bytes, as in still_queued, so the two hashes can match.
        put64(buf_, content_hash(it.payload, it.payload != nullptr ? it.len : 0));
        buf_.push_back(it.entry ? 1 : 0);
        if (!it.entry)
            continue;
        put32(buf_, it.file_type);
        put16(buf_, it.e.uuid);
        put16(buf_, it.e.data_type);
        buf_.push_back(it.e.tag);
        put32(buf_, it.e.sec);
        put32(buf_, it.e.usec);
        put32(buf_, static_cast<uint32_t>(it.e.payload.size()));
        buf_.insert(buf_.end(), it.e.payload.begin(), it.e.payload.end());
    }
    // One entry with a 5-byte payload makes 17+21+5 = 43 bytes of records in a 55-byte buffer, and
    // 55-12 gives the 43 stored here.
    plog::store_be32(buf_.data() + 8, static_cast<uint32_t>(buf_.size() - kGroupHeader));
    std::string err;
    // On failure end_ stays put, so the next group overwrites whatever part of this one was
    // written.
    if (!pwrite_all(fd_.get(), buf_.data(), buf_.size(), end_, err)) {
        log_event(kErr, path_.c_str(), "%s: cannot write it: %s", path_.c_str(), err.c_str());
        return false;
    }
    end_ += static_cast<off_t>(buf_.size());
    return true;
}

void Journal::clear()
{
    if (!fd_.ok() || end_ == 0)
        return;
    if (::ftruncate(fd_.get(), 0) != 0) {
        /* What it holds is handled: it must not be replayed, nor anything
           appended after it. */
        log_at(kErr, "%s: cannot empty it: %s; removed, and no journal kept from now on",
               path_.c_str(), error_text(errno).c_str());
        ::unlink(path_.c_str());
        fd_ = Fd();
    }
    end_ = 0;
}

size_t still_queued(const std::vector<Journaled> &group, const Parsed *msgs, size_t n)
{
    auto same = [](const Journaled &j, const Parsed &m) {
        return m.opcode == j.opcode && m.len == j.len &&
               content_hash(m.payload, m.payload != nullptr ? m.len : 0) == j.hash;
    };
    // The longest tail is tried first, since repeated messages could also match a shorter one.
    // With group A B C and queue B C D, k = 3 fails on A against B, then k = 2 matches B C: the
    // result is 2, and only A was taken.
    for (size_t k = std::min(group.size(), n); k > 0; --k) {
        const size_t from = group.size() - k;
        size_t i = 0;
        while (i < k && same(group[from + i], msgs[i]))
            ++i;
        if (i == k)
            return k;
    }
    return 0;
}

} // namespace plogd
