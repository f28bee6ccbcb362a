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
 * Entries that arrive together and lie back to back (no wrap between them)
 * go out as one run: step 1 once for the whole run, one pwritev of every
 * entry in step 2, step 3 once. A crash then leaves the old ring less what
 * the run overwrites, or the ring after the run.
 *
 * Each global header write is one pwrite of 20 bytes at offset 0: it lies in
 * one page, and the kernel copies it whole before a signal can stop the
 * process, so a reader or a restarted daemon sees the old header or the new
 * one. A crash after step 1 loses the entries that were going to be
 * overwritten anyway; a crash in step 2 or before step 3 loses only the new
 * entry. The order protects against the daemon's own death; against the
 * machine losing power (when pages reach the disk in any order) the daemon
 * syncs a file right after a severe entry and otherwise at most every sync
 * interval, so a power cut loses at most that interval's entries.
 *
 * A full disk can take part of step 2 only: the entries that reached the
 * file whole are kept (step 3 names just them), the file is cut back to
 * what a header names, and only the entries that did not fit are lost.
 *
 * Whole files are never rewritten in place (a reader holding a mapping of a
 * truncated file would fault): a new file (created or rebuilt) is written
 * under a temporary name and renamed over the old one.
 *
 * Files stay open across messages. Before each run the daemon compares an
 * lstat of the name with what it saw after its own last write (device,
 * inode, size, modification time): any change behind its back (truncated,
 * extended, replaced, removed) makes it read the file again. A file it
 * cannot append to safely (too small, larger than its maximum, offsets
 * outside it, a failed seal) is damage: a copy is kept, as after a
 * corrupt-file notice, and the ring is rebuilt from the entries that
 * survive. Nothing is ever opened through a symbolic link.
 */
#include "tools/plogd/plogd_store.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include "records/plog_record.h"
#include "store/plog_layout.h"
#include "store/plog_store.h"
#include "tools/plogd/plogd_hash.h"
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

bool header_write(int fd, const uint8_t (&header)[plog::kGheaderSize], std::string &err)
{
    if (kKillAtWrite > 0 && ++g_append_writes == kKillAtWrite)
        std::raise(SIGKILL);
    return pwrite_all(fd, header, sizeof header, 0, err);
}

bool entries_write(int fd, std::vector<struct iovec> &run, size_t total, off_t off,
                   std::string &err, size_t &written)
{
    if (kKillAtWrite > 0 && ++g_append_writes == kKillAtWrite) {
        (void)pwritev_all(fd, run, off, err, written, total / 2);
        std::raise(SIGKILL);
    }
    return pwritev_all(fd, run, off, err, written);
}

/* How long a file refused after a failed write waits before it is tried
   again: bounds what a full disk costs per entry. */
constexpr std::chrono::seconds kRetryEvery{1};

} // namespace

uint8_t entry_priority(uint32_t file_type, const Entry &e) noexcept
{
    /* As the decoded entry model gives it: an exception by its severity,
       every other kind the daemon stores at notice or below. */
    plog::rec::RawEntry raw;
    raw.layout = plog::rec::Layout::ring;
    raw.file_type = file_type;
    raw.uuid = e.uuid;
    raw.data_type = e.data_type;
    raw.tag = e.tag;
    raw.sec = e.sec;
    raw.usec = e.usec;
    raw.payload = std::span<const uint8_t>(e.payload.data(), e.payload.size());
    plog::rec::Entry decoded;
    plog::rec::decode(raw, decoded);
    return decoded.priority;
}

bool takes_entries(uint32_t file_type) noexcept
{
    return file_type >= 1 && file_type <= PLOG_FILE_TYPE_MAX &&
           plog_get_filename(file_type) != nullptr && !written_by_other_means(file_type);
}

Store::Store(std::string dir, Stats &stats, plog::PlogdCounters &counters)
    : dir_(std::move(dir)), stats_(stats), counters_(counters)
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

void Store::close_all()
{
    for (RingFile &f : files_) {
        if (f.dirty && f.fd.ok())
            sync_file(f); /* what is stored reaches the disk before the daemon goes */
        f.dirty = false;
        f.fd = Fd();
        if (f.status == Status::sound)
            f.status = Status::unknown;
    }
}

void Store::forget(RingFile &f)
{
    if (f.by_message)
        for (const Tracked &t : f.tracked)
            stats_.remove(t.uuid, t.length);
    f.tracked.clear();
    f.ring = plog::image::ring_new(f.capacity);
}

void Store::refuse(RingFile &f, const std::string &why, const Identity &id, bool retry)
{
    forget(f);
    f.fd = Fd();
    f.status = Status::refused;
    f.why = why;
    f.id = id;
    f.retry = retry;
    f.next_retry = std::chrono::steady_clock::now() + kRetryEvery;
    log_event(kErr, f.path.c_str(), "%s: %s; its entries are dropped (and counted) until %s",
              f.path.c_str(), why.c_str(),
              retry ? "it can be rebuilt, tried again on the next entry" : "it changes");
}

void Store::dropped(RingFile *f, const Entry &e, const char *why)
{
    ++counters_.entries_dropped;
    if (f != nullptr)
        ++f->drops;
    log_event(kErr, f != nullptr ? f->path.c_str() : nullptr,
              "%s: dropped an entry (uuid %u): %s; %llu dropped in all",
              f != nullptr ? f->path.c_str() : "store", e.uuid, why,
              static_cast<unsigned long long>(counters_.entries_dropped));
}

void Store::rebuild(RingFile &f, const Bytes &bytes, const std::string &why)
{
    const Identity seen = f.id;
    forget(f);
    f.fd = Fd();
    f.status = Status::unknown;
    log_event(kWarning, f.path.c_str(), "%s: %s; it cannot be appended to safely: rebuilding it",
              f.path.c_str(), why.c_str());
    plog::image::Ring rebuilt(f.capacity);
    if (!bytes.empty())
        for (const Entry &e : salvage_entries(bytes))
            rebuilt.append(e); /* one that can never fit is left out */
    const size_t kept = rebuilt.state().live.size();
    std::string copy = "none (it was empty)", err;
    /* A retry after a failed rebuild keeps the copy it made before. */
    if (!bytes.empty() && !f.kept_copy.empty() && seen == f.kept_for)
        copy = f.kept_copy;
    else if (!bytes.empty() && !keep_copy(f.path, bytes, ::time(nullptr), copy, err)) {
        refuse(f, why + ", and no copy of it can be kept (" + err + ")", seen, true);
        return;
    }
    f.kept_copy = bytes.empty() ? "" : copy;
    f.kept_for = seen;
    if (!replace_file(f.path, rebuilt.bytes(), err)) {
        refuse(f, why + ", and the rebuilt file cannot be written (" + err + ")", seen, true);
        return;
    }
    f.kept_copy.clear();
    f.retry = false;
    ++counters_.files_rebuilt;
    log_event(kNotice, f.path.c_str(),
              "%s: rebuilt with the %zu entries that survived; damaged copy: %s (%llu files "
              "rebuilt)",
              f.path.c_str(), kept, copy.c_str(),
              static_cast<unsigned long long>(counters_.files_rebuilt));
    f.fd = Fd(open_ring_file(f.path));
    if (!f.fd.ok()) {
        log_event(kErr, f.path.c_str(), "%s: cannot open it: %s", f.path.c_str(),
                  error_text(errno).c_str());
        return;
    }
    reload(f, false);
}

void Store::reload(RingFile &f, bool may_rebuild)
{
    forget(f);
    struct stat st;
    if (::fstat(f.fd.get(), &st) != 0) {
        log_event(kErr, f.path.c_str(), "%s: cannot read its status: %s", f.path.c_str(),
                  error_text(errno).c_str());
        f.fd = Fd();
        f.status = Status::unknown;
        return;
    }
    f.id = identity_of(st);
    if (!S_ISREG(st.st_mode)) {
        refuse(f, "not a regular file", f.id);
        return;
    }
    /* Nothing past the largest size can belong to a ring that the daemon
       may keep, so no more than that is read. */
    const bool too_large = st.st_size > static_cast<off_t>(f.capacity);
    const size_t size = too_large ? f.capacity : static_cast<size_t>(st.st_size);
    Bytes bytes;
    std::string err;
    if (!read_all(f.fd.get(), size, bytes, err)) {
        log_event(kErr, f.path.c_str(), "%s: cannot read it: %s", f.path.c_str(), err.c_str());
        f.fd = Fd();
        f.status = Status::unknown;
        return;
    }
    Verdict v = check_ring(bytes, f.capacity);
    /* Only a file found at start can hold what a power cut left. */
    if (!too_large && v.ring && starting_)
        if (std::string let_go = let_go_check(bytes, *v.ring); !let_go.empty()) {
            v.ring.reset();
            v.why = std::move(let_go);
        }
    if (too_large || !v.ring) {
        const std::string why =
            too_large         ? "larger than its maximum size of " + std::to_string(f.capacity)
            : st.st_size == 0 ? std::string("empty")
                              : v.why;
        if (may_rebuild)
            rebuild(f, bytes, why);
        else
            refuse(f, why, f.id);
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
    f.newest.clear();
    const size_t depth = std::min(kBatchMax, f.ring.live.size());
    for (size_t i = f.ring.live.size() - depth; i < f.ring.live.size(); ++i) {
        const auto &slot = f.ring.live[i];
        f.newest.push_back(
            content_hash(bytes.data() + slot.pos, plog::kEntryHeaderSize + slot.length));
    }
    if (f.status == Status::refused && f.drops > 0)
        log_event(kNotice, f.path.c_str(), "%s: sound again, after %llu entries were dropped",
                  f.path.c_str(), static_cast<unsigned long long>(f.drops));
    f.status = Status::sound;
    f.why.clear();
    f.drops = 0;
    f.retry = false;
}

void Store::load()
{
    starting_ = true;
    size_t present = 0, entries = 0;
    for (RingFile &f : files_) {
        ::unlink(temp_name(f.path).c_str()); /* from a daemon killed mid-replace */
        struct stat st;
        if (::lstat(f.path.c_str(), &st) != 0 && errno == ENOENT) {
            f.status = Status::absent;
            continue;
        }
        ++present;
        (void)sync(f, false);
        entries += f.tracked.size();
    }
    starting_ = false;
    log("store %s: %zu ring files present, %zu entries", dir_.c_str(), present, entries);
}

bool Store::create_empty(RingFile &f)
{
    std::string err;
    if (!replace_file(f.path, plog::image::Ring(f.capacity).bytes(), err)) {
        log_event(kErr, f.path.c_str(), "%s: cannot create it: %s", f.path.c_str(), err.c_str());
        return false;
    }
    return true;
}

bool Store::sync(RingFile &f, bool create)
{
    struct stat st;
    if (::lstat(f.path.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            log_event(kErr, f.path.c_str(), "%s: cannot read its status: %s", f.path.c_str(),
                      error_text(errno).c_str());
            f.fd = Fd();
            f.status = Status::unknown;
            return false;
        }
        if (f.status == Status::sound || f.status == Status::refused)
            log_event(kWarning, f.path.c_str(),
                      "%s: removed behind the daemon's back; starting it anew", f.path.c_str());
        forget(f);
        f.fd = Fd();
        f.status = Status::absent;
        if (!create || !create_empty(f))
            return false;
        if (::lstat(f.path.c_str(), &st) != 0) {
            log_event(kErr, f.path.c_str(), "%s: gone as soon as created: %s", f.path.c_str(),
                      error_text(errno).c_str());
            return false;
        }
    }
    const Identity now = identity_of(st);
    if (now == f.id) {
        if (f.status == Status::sound && f.fd.ok())
            return true;
        /* A rebuild that failed for want of room is tried again once in a
           while: the room may have come back. */
        if (f.status == Status::refused &&
            (!f.retry || std::chrono::steady_clock::now() < f.next_retry))
            return false;
    }
    if (S_ISLNK(st.st_mode)) {
        refuse(f, "a symbolic link, which the daemon never follows", now);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        refuse(f, "not a regular file", now);
        return false;
    }
    if (f.status == Status::sound)
        log_event(kWarning, f.path.c_str(),
                  "%s: changed behind the daemon's back; reading it again", f.path.c_str());
    f.fd = Fd(open_ring_file(f.path));
    if (!f.fd.ok()) {
        const int err = errno;
        if (err == ELOOP) {
            refuse(f, "a symbolic link, which the daemon never follows", now);
        } else {
            log_event(kErr, f.path.c_str(), "%s: cannot open it: %s", f.path.c_str(),
                      error_text(err).c_str());
            forget(f);
            f.status = Status::unknown;
        }
        return false;
    }
    reload(f, true);
    return f.status == Status::sound && f.fd.ok();
}

size_t Store::write_run(RingFile &f, uint32_t file_type, const Entry *entries, size_t n)
{
    const plog::image::RingState before = f.ring;
    const uint32_t old_wrap = f.ring.wrap_off;
    const uint32_t old_write = f.ring.write_off;
    const size_t old_count = f.ring.live.size();
    std::vector<uint32_t> pos(n);
    for (size_t i = 0; i < n; ++i)
        pos[i] = *plog::image::ring_place(f.ring, static_cast<uint32_t>(entries[i].payload.size()));
    /* The old entries still live are a tail of the old chain; anything else
       is a fault of the daemon's own view, so it reads the file again. */
    const size_t kept = f.ring.live.size() - n;
    const size_t dropped = old_count - kept;
    if (f.ring.live.size() < n || kept > old_count || f.tracked.size() != old_count ||
        (kept > 0 && f.tracked[dropped].pos != f.ring.live.front().pos) ||
        f.ring.live[kept].pos != pos[0]) {
        log_event(kErr, f.path.c_str(), "%s: ring bookkeeping out of step; reading the file again",
                  f.path.c_str());
        f.status = Status::unknown;
        f.fd = Fd();
        return 0;
    }
    auto fail = [&](const char *what, const std::string &err) {
        log_event(kErr, f.path.c_str(), "%s: cannot write %s: %s", f.path.c_str(), what,
                  err.c_str());
        f.status = Status::unknown;
        f.fd = Fd();
        return size_t{0};
    };

    std::string err;
    uint8_t header[plog::kGheaderSize];
    /* Step 1 of the order described at the top of this file. */
    if (dropped > 0) {
        const uint32_t first_kept = kept > 0 ? f.ring.live.front().pos : old_write;
        plog::image::encode_gheader(header, old_wrap, first_kept, old_write);
        if (!header_write(f.fd.get(), header, err))
            return fail("its global header", err);
        std::memcpy(f.header, header, sizeof header);
    }
    /* Step 2: every entry of the run in one pwritev, each sealed header
       followed by its payload where it lies. */
    std::vector<uint8_t> headers(n * plog::kEntryHeaderSize);
    std::vector<struct iovec> run;
    run.reserve(2 * n);
    size_t total = 0;
    for (size_t i = 0; i < n; ++i) {
        uint8_t *h = headers.data() + i * plog::kEntryHeaderSize;
        plog::image::encode_entry_header(h, entries[i]);
        run.push_back({h, plog::kEntryHeaderSize});
        if (!entries[i].payload.empty())
            run.push_back(
                {const_cast<uint8_t *>(entries[i].payload.data()), entries[i].payload.size()});
        total += plog::kEntryHeaderSize + entries[i].payload.size();
    }
    size_t written = 0;
    size_t stored = n;
    if (!entries_write(f.fd.get(), run, total, static_cast<off_t>(pos[0]), err, written)) {
        /* The disk took only part of the run (or none): the entries that
           reached the file whole stay, named by the header of step 3 with
           the old entries that step 1 kept; nothing after them is named. */
        stored = 0;
        for (size_t end = 0; stored < n; ++stored) {
            end += plog::kEntryHeaderSize + entries[stored].payload.size();
            if (end > written)
                break;
        }
        f.ring = before;
        for (size_t i = 0; i < stored; ++i)
            (void)plog::image::ring_place(f.ring, static_cast<uint32_t>(entries[i].payload.size()));
        while (f.ring.live.size() > stored + kept)
            f.ring.live.pop_front();
        f.ring.oldest_off = f.ring.live.empty() ? f.ring.write_off : f.ring.live.front().pos;
        /* Bytes that reached the file past its old end and past the last
           entry kept belong to no entry: cut them off, giving the room back. */
        struct stat st;
        const uint64_t keep_to =
            std::max<uint64_t>(static_cast<uint64_t>(std::max<off_t>(f.id.size, 0)),
                               stored > 0 ? uint64_t{pos[stored - 1]} + plog::kEntryHeaderSize +
                                                entries[stored - 1].payload.size()
                                          : 0);
        if (::fstat(f.fd.get(), &st) == 0 && static_cast<uint64_t>(st.st_size) > keep_to &&
            ::ftruncate(f.fd.get(), static_cast<off_t>(keep_to)) != 0)
            log_event(kWarning, f.path.c_str(), "%s: cannot cut off a torn entry: %s",
                      f.path.c_str(), error_text(errno).c_str());
        log_event(kErr, f.path.c_str(),
                  "%s: the disk took %zu of %zu entries (%s); the rest are dropped", f.path.c_str(),
                  stored, n, err.c_str());
    }
    /* Step 3, unless nothing was written (the header on disk then says
       what step 1 left). */
    if (stored > 0) {
        plog::image::encode_gheader(header, f.ring.wrap_off, f.ring.oldest_off, f.ring.write_off);
        if (!header_write(f.fd.get(), header, err))
            return fail("its global header", err);
        std::memcpy(f.header, header, sizeof header);
    }

    for (size_t i = 0; i < dropped; ++i) {
        stats_.remove(f.tracked.front().uuid, f.tracked.front().length);
        f.tracked.pop_front();
    }
    for (size_t i = 0; i < stored; ++i) {
        const auto length = static_cast<uint16_t>(entries[i].payload.size());
        f.tracked.push_back(Tracked{pos[i], entries[i].uuid, length});
        stats_.add(entries[i].uuid, length);
    }
    counters_.entries_stored += stored;
    struct stat st;
    if (::fstat(f.fd.get(), &st) == 0) {
        f.id = identity_of(st);
    } else {
        f.status = Status::unknown;
        f.fd = Fd();
    }
    if (stored > 0 && f.fd.ok())
        after_write(f, file_type, entries, stored);
    return stored;
}

void Store::sync_file(RingFile &f)
{
    f.dirty = false;
    if (::fdatasync(f.fd.get()) != 0)
        log_event(kErr, f.path.c_str(), "%s: cannot sync it: %s", f.path.c_str(),
                  error_text(errno).c_str());
}

void Store::after_write(RingFile &f, uint32_t file_type, const Entry *entries, size_t k)
{
    const auto now = std::chrono::steady_clock::now();
    bool severe = sync_interval_.count() == 0;
    for (size_t i = 0; i < k && !severe; ++i)
        severe = entry_priority(file_type, entries[i]) <= kSyncPriority;
    if (!f.dirty) {
        f.dirty = true;
        f.dirty_since = now;
    }
    if (severe || now - f.dirty_since >= sync_interval_)
        sync_file(f);
}

uint32_t Store::sync_due()
{
    const auto now = std::chrono::steady_clock::now();
    auto next = std::chrono::steady_clock::duration::max();
    for (RingFile &f : files_) {
        if (!f.dirty)
            continue;
        if (!f.fd.ok() || f.status != Status::sound) {
            f.dirty = false; /* closed: its pages go with the file */
            continue;
        }
        const auto at = f.dirty_since + sync_interval_;
        if (at <= now)
            sync_file(f);
        else
            next = std::min(next, at - now);
    }
    if (next == std::chrono::steady_clock::duration::max())
        return 0;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(next).count();
    return static_cast<uint32_t>(std::clamp<long long>(us, 1, 1000000));
}

size_t Store::append(uint32_t file_type, const Entry *entries, size_t n)
{
    RingFile *f = takes_entries(file_type) ? ring_file(file_type) : nullptr;
    if (f == nullptr) {
        for (size_t i = 0; i < n; ++i)
            dropped(nullptr, entries[i], "not a file the daemon appends to");
        return 0;
    }
    size_t stored = 0;
    for (size_t i = 0; i < n;) {
        if (!sync(*f, true)) {
            dropped(f, entries[i],
                    f->status == Status::refused ? f->why.c_str() : "the file cannot be written");
            ++i;
            continue;
        }
        const uint32_t most = plog::image::ring_max_payload(f->capacity);
        if (entries[i].payload.size() > most) {
            dropped(f, entries[i],
                    ("it can never fit (at most " + std::to_string(most) + " bytes)").c_str());
            ++i;
            continue;
        }
        /* The run: entries that follow one another without a wrap. */
        plog::image::RingState probe = f->ring;
        size_t j = i;
        uint32_t next = 0;
        while (j < n && entries[j].payload.size() <= most) {
            const auto at =
                plog::image::ring_place(probe, static_cast<uint32_t>(entries[j].payload.size()));
            if (j > i && *at != next)
                break;
            next = *at + static_cast<uint32_t>(plog::kEntryHeaderSize + entries[j].payload.size());
            ++j;
        }
        const size_t done = write_run(*f, file_type, entries + i, j - i);
        stored += done;
        for (size_t k = i + done; k < j; ++k)
            dropped(f, entries[k], "the file cannot be written");
        i = j;
    }
    return stored;
}

size_t Store::replayed(uint32_t file_type, const std::vector<const Entry *> &entries) const
{
    if (file_type > PLOG_FILE_TYPE_MAX || index_[file_type] < 0)
        return 0;
    const RingFile &f = files_[static_cast<size_t>(index_[file_type])];
    std::vector<uint64_t> got;
    Bytes buf;
    for (size_t i = 0; i < entries.size() && i < f.newest.size(); ++i) {
        buf.resize(plog::kEntryHeaderSize + entries[i]->payload.size());
        plog::image::encode_entry(buf.data(), *entries[i]);
        got.push_back(content_hash(buf.data(), buf.size()));
    }
    /* The longest k such that the first k entries are the file's newest k. */
    for (size_t k = got.size(); k > 0; --k)
        if (std::equal(got.begin(), got.begin() + static_cast<long>(k),
                       f.newest.end() - static_cast<long>(k)))
            return k;
    return 0;
}

void Store::forget_replay()
{
    for (RingFile &f : files_)
        f.newest = {};
}

void Store::check(uint32_t file_type, uint32_t hint)
{
    RingFile *f = ring_file(file_type);
    if (f == nullptr) {
        const char *what = is_kernel_log(file_type)           ? "a kernel log, not checked here"
                           : file_type == PLOG_FT_TRANSCEIVER ? "the hardware log, not checked here"
                                                              : "not a registered file type";
        log_event(kWarning, what, "corrupt-file notice for file type %u (%u valid entries): %s",
                  file_type, hint, what);
        return;
    }
    log_event(kNotice, f->path.c_str(),
              "corrupt-file notice for file type %u (%s), %u valid entries reported", file_type,
              f->name.c_str(), hint);
    struct stat st;
    if (::lstat(f->path.c_str(), &st) != 0) {
        log_event(kWarning, f->path.c_str(), "%s: cannot open it: %s; nothing to repair",
                  f->path.c_str(), error_text(errno).c_str());
        return;
    }
    /* Whatever the daemon's view, the file is read again. */
    const uint64_t rebuilt = counters_.files_rebuilt;
    f->fd = Fd();
    if (f->status == Status::sound)
        f->status = Status::unknown;
    f->id = Identity{};
    if (sync(*f, false) && counters_.files_rebuilt == rebuilt)
        log_event(kNotice, f->path.c_str(), "%s: sound; left as it is", f->path.c_str());
}

} // namespace plogd
