/*
 * Ring files of the daemon: finding them, checking them, appending to them
 * and repairing them.
 *
 * Appending without ever leaving a file that a reader refuses. A reader
 * trusts the global header: it walks from oldest_off to write_off, and every
 * entry header on that walk must seal. Killing the daemon at any moment must
 * leave such a walk intact, so an append writes in this order:
 *
 *   1. If the new entry overwrites (or cuts off) the oldest entries: the
 *      global header with oldest_off advanced past them, wrap_off and
 *      write_off unchanged. The entries still named are a tail of the old
 *      chain, which still ends at the old write_off, so this header describes
 *      a sound ring that simply holds fewer entries.
 *   2. The entry, header and payload, at its place. No entry that the
 *      header on disk names lies there, so a torn entry is never walked.
 *   3. The global header with the new wrap_off, oldest_off and write_off.
 *
 * Each global header write is one pwrite of 20 bytes at offset 0: it lies in
 * one page, and the kernel copies it whole before a signal can stop the
 * process, so a reader or a restarted daemon sees the old header or the new
 * one. A crash after step 1 loses the entries that were going to be
 * overwritten anyway; a crash in step 2 or before step 3 loses only the new
 * entry. The daemon does not sync each append: the order protects against
 * the daemon's own death, not against the machine losing power.
 *
 * Whole files are never rewritten in place (a reader holding a mapping of a
 * truncated file would fault): a new file (created or repaired) is written
 * under a temporary name and renamed over the old one.
 */
#include "tools/plogd/plogd_store.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "store/plog_layout.h"
#include "store/plog_store.h"
#include "tools/plogd/plogd_log.h"
#include "tools/plogd/plogd_ring_check.h"

namespace plogd
{

namespace
{

/* Layouts other than the plain ring, and files that entry messages do not
   feed. */
bool is_kernel_log(uint32_t ft)
{
    return ft == PLOG_FT_KERNEL || ft == PLOG_FT_KERNEL_BIG;
}

bool written_by_other_means(uint32_t ft)
{
    return ft == PLOG_FT_TRANSCEIVER || ft == PLOG_FT_FIRST_POWER_ON ||
           ft == PLOG_FT_BOOT_HISTORY || ft == PLOG_FT_MEMORY || is_kernel_log(ft);
}

/* For the tests of the write order: PLOGD_TEST_KILL_AT_WRITE=N makes the
   daemon kill itself at the N-th write of an append, an entry write being
   cut off halfway first, so that a test can stop it at every point of the
   order above. Unset (as in use), every write is whole. */
const long kKillAtWrite = [] {
    const char *v = std::getenv("PLOGD_TEST_KILL_AT_WRITE");
    return v != nullptr ? std::strtol(v, nullptr, 10) : 0L;
}();
long g_append_writes = 0;

bool append_write(int fd, const void *data, size_t n, off_t off, std::string &err)
{
    if (kKillAtWrite > 0 && ++g_append_writes == kKillAtWrite) {
        if (n > plog::kGheaderSize)
            (void)pwrite_all(fd, data, n / 2, off, err);
        std::raise(SIGKILL);
    }
    return pwrite_all(fd, data, n, off, err);
}

} // namespace

bool takes_entries(uint32_t file_type) noexcept
{
    return file_type >= 1 && file_type <= PLOG_FILE_TYPE_MAX &&
           plog_get_filename(file_type) != nullptr && !written_by_other_means(file_type);
}

Store::Store(std::string dir, Stats &stats) : dir_(std::move(dir)), stats_(stats)
{
    while (dir_.size() > 1 && dir_.back() == '/')
        dir_.pop_back();
    index_.fill(-1);
    for (uint32_t ft = 1; ft <= PLOG_FILE_TYPE_MAX; ++ft) {
        const plog_file_info_t *row = plog_get_filename(ft);
        if (row == nullptr || ft == PLOG_FT_TRANSCEIVER || is_kernel_log(ft))
            continue;
        /* File types that share a file share one ring; the file must satisfy
           the smallest of their size limits. */
        size_t i = 0;
        while (i < files_.size() && files_[i].name != row->file_name)
            ++i;
        if (i == files_.size()) {
            RingFile f;
            f.name = row->file_name;
            f.path = dir_ + "/" + f.name;
            f.capacity = row->max_size;
            files_.push_back(std::move(f));
        }
        RingFile &f = files_[i];
        f.capacity = std::min(f.capacity, row->max_size);
        f.by_message = f.by_message || takes_entries(ft);
        index_[ft] = static_cast<int>(i);
    }
    for (RingFile &f : files_)
        f.ring = plog::image::ring_new(f.capacity);
}

Store::RingFile *Store::ring_file(uint32_t file_type)
{
    if (file_type > PLOG_FILE_TYPE_MAX || index_[file_type] < 0)
        return nullptr;
    return &files_[static_cast<size_t>(index_[file_type])];
}

const char *Store::file_name(uint32_t file_type) const
{
    if (file_type > PLOG_FILE_TYPE_MAX || index_[file_type] < 0)
        return nullptr;
    return files_[static_cast<size_t>(index_[file_type])].name.c_str();
}

void Store::forget(RingFile &f)
{
    if (f.by_message)
        for (const Tracked &t : f.tracked)
            stats_.remove(t.uuid, t.length);
    f.tracked.clear();
    f.ring = plog::image::ring_new(f.capacity);
}

void Store::refuse(RingFile &f, const std::string &why)
{
    f.status = Status::refused;
    f.why = why;
    log("%s: %s; refusing to append until it is repaired (a corrupt-file notice repairs it)",
        f.path.c_str(), why.c_str());
}

void Store::reload(RingFile &f, int fd)
{
    forget(f);
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        f.status = Status::unknown;
        log("%s: cannot read its status: %s", f.path.c_str(), error_text(errno).c_str());
        return;
    }
    f.id = identity_of(st);
    if (st.st_size > static_cast<off_t>(f.capacity)) {
        refuse(f, "larger than its maximum size of " + std::to_string(f.capacity));
        return;
    }
    Bytes bytes;
    std::string err;
    if (!read_all(fd, static_cast<size_t>(st.st_size), bytes, err)) {
        f.status = Status::unknown;
        log("%s: cannot read it: %s", f.path.c_str(), err.c_str());
        return;
    }
    Verdict v = check_ring(bytes, f.capacity);
    if (!v.ring) {
        refuse(f, v.why);
        return;
    }
    f.ring = std::move(*v.ring);
    for (const auto &slot : f.ring.live) {
        const plog::EntryHeader eh = plog::load_entry_header(bytes.data() + slot.pos);
        f.tracked.push_back(Tracked{slot.pos, eh.uuid, eh.length});
        if (f.by_message)
            stats_.add(eh.uuid, eh.length);
    }
    std::memcpy(f.header, bytes.data(), sizeof f.header);
    f.status = Status::sound;
    f.why.clear();
}

void Store::load()
{
    size_t present = 0, entries = 0;
    for (RingFile &f : files_) {
        ::unlink(temp_name(f.path).c_str()); /* from a daemon killed mid-replace */
        Fd fd(::open(f.path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd.ok()) {
            f.status = errno == ENOENT ? Status::absent : Status::unknown;
            if (errno != ENOENT)
                log("%s: cannot open it: %s", f.path.c_str(), error_text(errno).c_str());
            continue;
        }
        ++present;
        reload(f, fd.get());
        entries += f.tracked.size();
    }
    log("store %s: %zu ring files present, %zu entries", dir_.c_str(), present, entries);
}

bool Store::create_empty(RingFile &f)
{
    std::string err;
    if (!replace_file(f.path, plog::image::Ring(f.capacity).bytes(), err)) {
        log("%s: cannot create it: %s", f.path.c_str(), err.c_str());
        return false;
    }
    return true;
}

bool Store::sync(RingFile &f, Fd &fd, bool create)
{
    fd = Fd(::open(f.path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd.ok() && errno == ENOENT) {
        if (f.status != Status::absent && f.status != Status::unknown)
            log("%s: removed behind the daemon's back; starting it anew", f.path.c_str());
        forget(f);
        f.status = Status::absent;
        if (!create || !create_empty(f))
            return false;
        fd = Fd(::open(f.path.c_str(), O_RDWR | O_CLOEXEC));
        f.status = Status::unknown;
    }
    if (!fd.ok()) {
        log("%s: cannot open it: %s", f.path.c_str(), error_text(errno).c_str());
        return false;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) {
        log("%s: cannot read its status: %s", f.path.c_str(), error_text(errno).c_str());
        return false;
    }
    /* Unchanged since the daemon last read or wrote it: same file, size and
       modification time, and the same global header (which is cheap to
       read, and catches a writer that kept the time). */
    if ((f.status == Status::sound || f.status == Status::refused) && identity_of(st) == f.id) {
        if (f.status == Status::refused)
            return true;
        uint8_t header[sizeof f.header];
        if (::pread(fd.get(), header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
            std::memcmp(header, f.header, sizeof header) == 0)
            return true;
    }
    reload(f, fd.get());
    return f.status == Status::sound || f.status == Status::refused;
}

bool Store::write_entry(RingFile &f, int fd, const Entry &e)
{
    const uint32_t length = static_cast<uint32_t>(e.payload.size());
    const uint32_t old_wrap = f.ring.wrap_off;
    const uint32_t old_write = f.ring.write_off;
    const size_t old_count = f.ring.live.size();
    const auto pos = plog::image::ring_place(f.ring, length);
    if (!pos) {
        log("%s: dropped an entry of %u bytes (uuid %u): it can never fit (at most %u)",
            f.path.c_str(), length, e.uuid, plog::image::ring_max_payload(f.capacity));
        return false;
    }
    /* The old entries still live are a tail of the old chain; anything else
       is a fault of the daemon's own view, so it reads the file again. */
    const size_t kept = f.ring.live.size() - 1;
    const size_t dropped = old_count - kept;
    if (kept > old_count || f.tracked.size() != old_count ||
        (kept > 0 && f.tracked[dropped].pos != f.ring.live.front().pos) ||
        f.ring.live.back().pos != *pos) {
        log("%s: ring bookkeeping out of step; reading the file again", f.path.c_str());
        f.status = Status::unknown;
        return false;
    }

    std::string err;
    uint8_t header[plog::kGheaderSize];
    /* Step 1 of the order described at the top of this file. */
    if (dropped > 0) {
        const uint32_t first_kept = kept > 0 ? f.ring.live.front().pos : old_write;
        plog::image::encode_gheader(header, old_wrap, first_kept, old_write);
        if (!append_write(fd, header, sizeof header, 0, err)) {
            log("%s: cannot write its global header: %s", f.path.c_str(), err.c_str());
            f.status = Status::unknown;
            return false;
        }
    }
    /* Step 2. */
    Bytes entry(plog::kEntryHeaderSize + length);
    plog::image::encode_entry(entry.data(), e);
    if (!append_write(fd, entry.data(), entry.size(), static_cast<off_t>(*pos), err)) {
        log("%s: cannot write an entry: %s", f.path.c_str(), err.c_str());
        f.status = Status::unknown;
        return false;
    }
    /* Step 3. */
    plog::image::encode_gheader(header, f.ring.wrap_off, f.ring.oldest_off, f.ring.write_off);
    if (!append_write(fd, header, sizeof header, 0, err)) {
        log("%s: cannot write its global header: %s", f.path.c_str(), err.c_str());
        f.status = Status::unknown;
        return false;
    }

    for (size_t i = 0; i < dropped; ++i) {
        stats_.remove(f.tracked.front().uuid, f.tracked.front().length);
        f.tracked.pop_front();
    }
    f.tracked.push_back(Tracked{*pos, e.uuid, static_cast<uint16_t>(length)});
    stats_.add(e.uuid, length);
    std::memcpy(f.header, header, sizeof header);
    struct stat st;
    if (::fstat(fd, &st) == 0)
        f.id = identity_of(st);
    else
        f.status = Status::unknown;
    return true;
}

bool Store::append(uint32_t file_type, const Entry &e)
{
    RingFile *f = takes_entries(file_type) ? ring_file(file_type) : nullptr;
    if (f == nullptr) {
        log("dropped an entry for file type %u: not a file the daemon appends to", file_type);
        return false;
    }
    Fd fd;
    if (!sync(*f, fd, true))
        return false;
    if (f->status == Status::refused) {
        log("%s: dropped an entry (uuid %u): file refused (%s)", f->path.c_str(), e.uuid,
            f->why.c_str());
        return false;
    }
    return write_entry(*f, fd.get(), e);
}

void Store::check(uint32_t file_type, uint32_t hint)
{
    RingFile *f = ring_file(file_type);
    if (f == nullptr) {
        const char *what = is_kernel_log(file_type)           ? "a kernel log, not checked here"
                           : file_type == PLOG_FT_TRANSCEIVER ? "the hardware log, not checked here"
                                                              : "not a registered file type";
        log("corrupt-file notice for file type %u (%u valid entries): %s", file_type, hint, what);
        return;
    }
    log("corrupt-file notice for file type %u (%s), %u valid entries reported", file_type,
        f->name.c_str(), hint);
    Fd fd(::open(f->path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) {
        log("%s: cannot open it: %s; nothing to repair", f->path.c_str(),
            error_text(errno).c_str());
        return;
    }
    struct stat st;
    Bytes bytes;
    std::string err;
    if (::fstat(fd.get(), &st) != 0 ||
        !read_all(fd.get(), static_cast<size_t>(st.st_size), bytes, err)) {
        log("%s: cannot read it: %s", f->path.c_str(),
            err.empty() ? error_text(errno).c_str() : err.c_str());
        return;
    }
    const Verdict v = check_ring(bytes, f->capacity);
    if (v.ring) {
        log("%s: sound; left as it is", f->path.c_str());
        /* It may have been replaced since the daemon last looked. */
        if (f->status != Status::sound || !(identity_of(st) == f->id))
            reload(*f, fd.get());
        return;
    }

    log("%s: %s; repairing", f->path.c_str(), v.why.c_str());
    const std::vector<Entry> salvaged = salvage_entries(bytes);
    plog::image::Ring rebuilt(f->capacity);
    for (const Entry &e : salvaged)
        rebuilt.append(e); /* one that can never fit is left out */
    const size_t kept = rebuilt.state().live.size();
    std::string copy;
    if (!keep_copy(f->path, bytes, ::time(nullptr), copy, err)) {
        log("%s: cannot keep a copy of the damaged file (%s); not repaired", f->path.c_str(),
            err.c_str());
        return;
    }
    if (!replace_file(f->path, rebuilt.bytes(), err)) {
        log("%s: cannot write the repaired file (%s); damaged copy kept as %s", f->path.c_str(),
            err.c_str(), copy.c_str());
        return;
    }
    log("%s: repaired, %zu entries kept; damaged copy kept as %s", f->path.c_str(), kept,
        copy.c_str());
    fd = Fd(::open(f->path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.ok())
        reload(*f, fd.get());
    else
        f->status = Status::unknown;
}

} // namespace plogd
