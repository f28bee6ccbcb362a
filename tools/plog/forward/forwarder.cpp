#include "tools/plog/forward/forwarder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <set>
#include <thread>
#include <vector>

#include "base/plog_bytes.h"
#include "plog_err_msg.h"
#include "records/plog_record_source.h"
#include "store/plog_file_image.h"
#include "store/plog_store.h"
#include "tools/plog/forward/entry_adapter.h"
#include "tools/plog/forward/forward_state.h"
#include "tools/plog/forward/syslog_message.h"

namespace plog::fwd
{

namespace
{

using Clock = std::chrono::steady_clock;

constexpr int kConnectTimeoutMs = 5000;
constexpr int kSendTimeoutMs = 10000;
constexpr int kFirstRetryMs = 200;
/* How long answered entries may wait for the state to be saved when fewer
   than half a window come. */
constexpr std::chrono::milliseconds kTrickleSave{200};
/* A collector that takes messages and answers none for this long is taken
   for gone. */
constexpr std::chrono::seconds kAnswerTimeout{30};

void say(const std::string &text)
{
    fprintf(stderr, "plog forward: %s\n", text.c_str());
    fflush(stderr);
}

/* A position in one file: the mark of an entry and its count since start. */
struct Position {
    std::optional<RingMark> mark;
    uint64_t seq = 0;
};

struct FileCursor {
    uint32_t file_type = 0;
    std::string name;
    std::string path;
    uint32_t max_size = 0;
    Position seen, sent, acked;
    /* The ring lapped the poll itself: what went between is not known. */
    bool seen_gap = false;
    /* The resume position came from the state file: whatever the ring
       overwrote before the first poll is not known either. */
    bool from_state = false;
    bool more = true; /* entries may wait beyond what was last read */
    uint8_t probe[2 * kEntryHeaderSize] = {};
    bool probed = false;
    bool absent = false;      /* the file did not exist at the last look */
    uint64_t overwritten = 0; /* told to the collector, in all */
    std::optional<RingCursor> image;
    bool kernel_log = false;
    std::unique_ptr<rec::RecordSource> kernel; /* a kernel log's entries */
    std::vector<RingMark> kernel_marks;
};

/* A message handed to the session and not yet answered, or an entry
   passed over (before --since, or filtered out) that waits its turn. */
struct Pending {
    uint32_t txnr = 0;
    bool answered = false;
    size_t file = 0;
    std::optional<RingMark> mark; /* none for a notice */
    uint64_t seq = 0;
};

class Forwarder
{
  public:
    Forwarder(const ForwardOptions &o) : o_(o) {}

    int run(const std::atomic<bool> &stop);

  private:
    void load_files();
    bool changed(FileCursor &f);
    void poll_file(size_t idx, bool can_send);
    void poll_kernel(size_t idx, bool can_send);
    void account_overwritten(size_t idx, uint64_t oldest_seq, size_t &budget);
    void send_entry(size_t idx, const RingMark &mark, const ForwardEntry &fe);
    void note_break(const std::string &why);
    void take_answers(const std::vector<RelpAnswer> &got);
    size_t room() const;
    bool save();
    ForwardState state_now() const;

    const ForwardOptions &o_;
    std::vector<FileCursor> files_;
    std::deque<Pending> pending_;
    RelpSession session_;
    std::string last_problem_; /* what was last said about the collector */
    bool said_connected_ = false;
    int backoff_ms_ = kFirstRetryMs;
    Clock::time_point next_attempt_{};
    bool sent_something_ = false;
    bool save_failed_ = false;
    /* Entries answered since the state was last saved: with those not yet
       answered they make up the window, what a kill would resend. */
    size_t unsaved_ = 0;
    Clock::time_point saved_at_{};
    Clock::time_point next_look_{};
    Clock::time_point answered_at_{}; /* the last answer, or nothing awaited */
};

size_t Forwarder::room() const
{
    const size_t used = pending_.size() + unsaved_;
    return o_.window > used ? o_.window - used : 0;
}

void Forwarder::load_files()
{
    std::set<std::string> names;
    for (uint32_t ft = 1; ft <= PLOG_FILE_TYPE_MAX; ++ft) {
        const plog_file_info_t *row = plog_get_filename(ft);
        const bool kernel = ft == PLOG_FT_KERNEL || ft == PLOG_FT_KERNEL_BIG;
        if (row == nullptr || !(rec::is_ring_file_type(ft) || kernel) ||
            !names.insert(row->file_name).second)
            continue;
        FileCursor f;
        f.file_type = ft;
        f.name = row->file_name;
        f.path = rec::join_path(o_.store, f.name);
        f.max_size = row->max_size;
        f.kernel_log = kernel;
        files_.push_back(std::move(f));
    }
    if (o_.state_path.empty() || o_.ignore_state)
        return;
    ForwardState st;
    std::string why;
    if (load_state(o_.state_path, o_.store, &st, &why) != StateLoad::loaded)
        return; /* checked by the command before the run */
    for (FileCursor &f : files_) {
        const auto it = st.files.find(f.name);
        if (it == st.files.end())
            continue;
        f.seen.mark = f.sent.mark = f.acked.mark = it->second;
        f.from_state = true;
    }
}

/* Whether a file may hold something new: its global header or the header
   of the newest entry seen differ from the last look (two small reads
   instead of reading the whole ring). */
bool Forwarder::changed(FileCursor &f)
{
    uint8_t now[2 * kEntryHeaderSize] = {};
    const int fd = ::open(f.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        /* Most files of the registry never exist: an absence seen before
           is no change. */
        const bool was_absent = f.absent;
        f.absent = errno == ENOENT;
        f.probed = false;
        return !(was_absent && f.absent);
    }
    f.absent = false;
    bool ok = ::pread(fd, now, kGheaderSize, 0) == static_cast<ssize_t>(kGheaderSize);
    if (ok && f.seen.mark)
        ok = ::pread(fd, now + kGheaderSize, kEntryHeaderSize, f.seen.mark->pos) ==
             static_cast<ssize_t>(kEntryHeaderSize);
    ::close(fd);
    if (!ok)
        return true;
    const bool same = f.probed && std::memcmp(now, f.probe, sizeof now) == 0;
    std::memcpy(f.probe, now, sizeof now);
    f.probed = true;
    return !same;
}

/* The entries between the last one sent (or the start) and the oldest one
   left, whose count is oldest_seq: counted, logged and told. */
void Forwarder::account_overwritten(size_t idx, uint64_t oldest_seq, size_t &budget)
{
    FileCursor &f = files_[idx];
    const bool known = !f.seen_gap && !(f.from_state && f.sent.mark);
    const uint64_t lost = oldest_seq - 1 > f.sent.seq ? oldest_seq - 1 - f.sent.seq : 0;
    f.sent.seq = std::max(f.sent.seq, oldest_seq - 1);
    if (lost != 0 || !known) {
        const uint64_t told = known ? lost : 0;
        f.overwritten += told;
        say(told != 0 ? std::to_string(told) + (told == 1 ? " entry" : " entries") + " of " +
                            f.name + " overwritten before they were forwarded"
                      : "entries of " + f.name +
                            " overwritten before they were forwarded (how many is not known)");
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
        Pending p;
        p.txnr = session_.queue_syslog(overwritten_message(f.name, told, o_.facility, o_.hostname,
                                                           static_cast<uint32_t>(us / 1000000),
                                                           static_cast<uint32_t>(us % 1000000)));
        p.file = idx;
        p.seq = f.sent.seq;
        pending_.push_back(p);
        sent_something_ = true;
        --budget;
    }
    f.seen_gap = false;
    f.sent.mark.reset();
}

void Forwarder::poll_file(size_t idx, bool can_send)
{
    FileCursor &f = files_[idx];
    const bool fresh = changed(f);
    if (!fresh && !(can_send && f.more))
        return;
    /* What is left to send is known again only once this look sends. */
    if (can_send)
        f.more = false;
    /* The image read last serves again while the file has not changed
       (entries still to send after a full window). */
    if (fresh || !f.image) {
        f.image.reset();
        FileImage file;
        if (file.open(f.path.c_str()) != FileImage::Fail::none)
            return; /* absent or unreadable for now: nothing yet */
        const uint64_t limit = f.max_size != 0 ? f.max_size : UINT32_MAX;
        if (settle_ring_image(file, limit) != FileImage::Fail::none || file.size() > limit ||
            file.size() < kRingMinSize) {
            f.probed = false;
            return;
        }
        f.image.emplace(std::move(file));
        if (!f.image->header_ok()) {
            f.image.reset();
            f.probed = false;
            return;
        }
    }
    RingCursor &c = *f.image;
    c.rewind();
    RingEntry e;
    /* What is new since the last look, counted. */
    if (f.seen.mark) {
        const RingResume r = c.resume_after(*f.seen.mark);
        if (r.reclaimed)
            f.seen_gap = true;
    }
    while (c.next(e)) {
        f.seen.mark = RingCursor::mark(e);
        ++f.seen.seq;
    }
    if (c.stop() != RingStop::end)
        f.probed = false; /* caught mid-write: look again next time */
    if (!can_send)
        return;
    size_t budget = room();
    if (budget == 0) {
        f.more = true;
        return;
    }
    c.rewind();
    bool resumed = false;
    if (f.sent.mark) {
        const RingResume r = c.resume_after(*f.sent.mark);
        if (r.at_end)
            return;
        resumed = !r.reclaimed;
    }
    if (!resumed) {
        /* From the oldest entry left. Those between the last one sent (or
           the start) and it were overwritten: the live entries up to the
           newest seen give the count of the oldest. */
        c.rewind();
        uint64_t live = 0;
        while (f.seen.mark && c.next(e)) {
            ++live;
            if (same_mark(RingCursor::mark(e), *f.seen.mark))
                break;
        }
        const uint64_t oldest_seq = f.seen.seq + 1 - std::min(live, f.seen.seq);
        account_overwritten(idx, oldest_seq, budget);
        c.rewind();
    }
    f.from_state = false;
    while (budget > 0 && c.next(e)) {
        send_entry(idx, RingCursor::mark(e), forward_entry(f.file_type, f.name, e));
        --budget;
    }
    if (budget == 0)
        f.more = true;
}

/* One entry handed to the session (or passed over: before --since, or
   filtered out), in its file's order. */
void Forwarder::send_entry(size_t idx, const RingMark &mark, const ForwardEntry &fe)
{
    FileCursor &f = files_[idx];
    Pending p;
    p.file = idx;
    p.mark = mark;
    p.seq = ++f.sent.seq;
    f.sent.mark = mark;
    const bool early = o_.since_usec && int64_t{fe.sec} * 1000000 + fe.usec < *o_.since_usec;
    if (early || fe.priority > 7 || (o_.priorities & (1u << fe.priority)) == 0) {
        p.answered = true;
    } else {
        p.txnr = session_.queue_syslog(syslog_message(fe, o_.facility, o_.hostname));
        sent_something_ = true;
    }
    pending_.push_back(p);
}

/* A kernel log: its entries (joined across the ring end) through the record
   source, each marked by its place and its header's fields, with the same
   bookkeeping as a ring file. */
void Forwarder::poll_kernel(size_t idx, bool can_send)
{
    FileCursor &f = files_[idx];
    const bool fresh = changed(f);
    if (!fresh && !(can_send && f.more))
        return;
    if (can_send)
        f.more = false;
    if (fresh || !f.kernel) {
        f.kernel = std::make_unique<rec::RecordSource>();
        f.kernel_marks.clear();
        const rec::FileStatus &st = f.kernel->add_file(f.path, f.file_type);
        if (!st.present || st.unreadable) {
            f.kernel.reset();
            return;
        }
        if (st.damaged)
            f.probed = false; /* caught mid-write, perhaps: look again */
        for (const rec::EntryRef &ref : f.kernel->entries()) {
            rec::RawEntry raw;
            f.kernel->read(ref, raw);
            RingMark m;
            m.pos = ref.pos;
            store_be16(m.header + 2, raw.data_type);
            store_be32(m.header + 4, static_cast<uint32_t>(raw.payload.size()));
            store_be32(m.header + 12, raw.sec);
            store_be32(m.header + 16, raw.usec);
            f.kernel_marks.push_back(m);
        }
    }
    const std::vector<RingMark> &marks = f.kernel_marks;
    const auto find = [&](const RingMark &m) -> std::optional<size_t> {
        for (size_t i = marks.size(); i-- > 0;)
            if (same_mark(marks[i], m))
                return i;
        return std::nullopt;
    };
    /* What is new since the last look, counted. */
    size_t first_new = 0;
    if (f.seen.mark) {
        const auto at = find(*f.seen.mark);
        if (at)
            first_new = *at + 1;
        else
            f.seen_gap = true;
    }
    if (first_new < marks.size()) {
        f.seen.seq += marks.size() - first_new;
        f.seen.mark = marks.back();
    }
    if (!can_send)
        return;
    size_t budget = room();
    if (budget == 0) {
        f.more = true;
        return;
    }
    size_t next = 0;
    std::optional<size_t> at;
    if (f.sent.mark && (at = find(*f.sent.mark))) {
        next = *at + 1;
    } else {
        const size_t live = f.seen.mark ? (find(*f.seen.mark).value_or(marks.size() - 1) + 1) : 0;
        const uint64_t oldest_seq = f.seen.seq + 1 - std::min<uint64_t>(live, f.seen.seq);
        account_overwritten(idx, oldest_seq, budget);
    }
    f.from_state = false;
    thread_local const std::unique_ptr<rec::Entry> d = std::make_unique<rec::Entry>();
    for (; budget > 0 && next < marks.size(); ++next, --budget) {
        rec::RawEntry raw;
        f.kernel->read(f.kernel->entries()[next], raw);
        rec::decode(raw, *d);
        send_entry(idx, marks[next], forward_entry(*d, 0));
    }
    if (budget == 0)
        f.more = true;
}

void Forwarder::note_break(const std::string &why)
{
    session_.drop();
    if (unsaved_ > 0)
        (void)save();
    pending_.clear();
    for (FileCursor &f : files_) {
        f.sent = f.acked;
        f.more = true;
    }
    const std::string text = "collector " + o_.url + " unavailable: " + why;
    if (text != last_problem_ || said_connected_) {
        char cap[32];
        snprintf(cap, sizeof cap, "%.1f", o_.retry_max_ms / 1000.0);
        say(text + "; retrying, at most every " + cap + " s");
        last_problem_ = text;
    }
    said_connected_ = false;
    next_attempt_ = Clock::now() + std::chrono::milliseconds(backoff_ms_);
    backoff_ms_ = std::min(backoff_ms_ * 2, o_.retry_max_ms);
}

/* Marks answered transactions and moves each file's acknowledged position
   over the answered front; a refusal (after that) breaks the session. */
void Forwarder::take_answers(const std::vector<RelpAnswer> &got)
{
    std::string refused;
    for (const RelpAnswer &a : got) {
        auto it = std::find_if(pending_.begin(), pending_.end(),
                               [&](const Pending &p) { return !p.answered && p.txnr == a.txnr; });
        if (it == pending_.end())
            continue;
        if (!a.ok) {
            refused = a.text;
            break;
        }
        it->answered = true;
    }
    while (!pending_.empty() && pending_.front().answered) {
        const Pending &p = pending_.front();
        FileCursor &f = files_[p.file];
        if (p.mark)
            f.acked.mark = p.mark;
        /* A notice answered: the overwritten entries count as passed. */
        f.acked.seq = p.seq;
        ++unsaved_;
        pending_.pop_front();
    }
    if (!refused.empty()) {
        (void)save();
        note_break("it refused a message: " + refused);
    }
}

ForwardState Forwarder::state_now() const
{
    ForwardState st;
    st.store = o_.store;
    for (const FileCursor &f : files_)
        if (f.acked.mark)
            st.files.emplace(f.name, *f.acked.mark);
    return st;
}

bool Forwarder::save()
{
    if (o_.state_path.empty()) {
        unsaved_ = 0;
        return true;
    }
    std::string why;
    if (save_state(o_.state_path, state_now(), &why)) {
        save_failed_ = false;
        unsaved_ = 0;
        saved_at_ = Clock::now();
        return true;
    }
    if (!save_failed_)
        say("cannot write the state file: " + why);
    save_failed_ = true;
    return false;
}

int Forwarder::run(const std::atomic<bool> &stop)
{
    set_procid(std::to_string(::getpid()));
    load_files();
    /* A state that cannot be written would stop the forwarding at the first
       window: refuse to start instead. */
    if (!o_.state_path.empty()) {
        std::string why;
        if (!save_state(o_.state_path, state_now(), &why)) {
            say("cannot write the state file: " + why);
            return 1;
        }
    }
    while (!stop.load()) {
        if (!session_.is_open() && Clock::now() >= next_attempt_) {
            std::string why;
            if (session_.open(o_.target, o_.tls, o_.tls_name, kConnectTimeoutMs, &why)) {
                say("connected to " + o_.url);
                said_connected_ = true;
                answered_at_ = Clock::now();
                last_problem_.clear();
                backoff_ms_ = kFirstRetryMs;
                for (FileCursor &f : files_) {
                    f.sent = f.acked;
                    f.more = true;
                }
            } else {
                note_break(why);
            }
        }
        const bool open = session_.is_open();
        sent_something_ = false;
        /* Sending waits for a quarter of the window to be free, so that a
           look at a file sends a run of entries rather than one or two. */
        const bool can_send = open && room() >= std::max<size_t>(1, o_.window / 4);
        /* The files are looked at when there is room to send, and else
           every poll interval (to count what the ring overwrites meanwhile),
           not at every answer. */
        const auto now = Clock::now();
        if (can_send || now >= next_look_) {
            next_look_ = now + std::chrono::milliseconds(o_.poll_ms);
            for (size_t i = 0; i < files_.size(); ++i) {
                if (files_[i].kernel_log)
                    poll_kernel(i, can_send);
                else
                    poll_file(i, can_send);
            }
        }
        if (open) {
            std::string why;
            if (!session_.flush(kSendTimeoutMs, &why)) {
                note_break(why);
                continue;
            }
            const bool waiting = std::any_of(pending_.begin(), pending_.end(),
                                             [](const Pending &p) { return !p.answered; });
            /* More to send and room for it: only take the answers that are
               there; else wait for answers or new entries. */
            const int wait_ms = sent_something_ && room() > 0 ? 0 : o_.poll_ms;
            std::vector<RelpAnswer> got;
            bool ok = session_.read_answers(wait_ms, got, &why);
            if (!got.empty() || !waiting)
                answered_at_ = Clock::now();
            else if (Clock::now() - answered_at_ > kAnswerTimeout && ok) {
                why = "no answer for " + std::to_string(kAnswerTimeout.count()) + " s";
                ok = false;
            }
            take_answers(got);
            /* Saved once half the window is answered, or a little after the
               last save when entries come slowly: an fsync per answer would
               bound the rate by the disk's latency. What is answered and not
               saved counts in the window, so a kill still resends at most
               the window. */
            if (unsaved_ > 0 && (unsaved_ >= std::max<size_t>(1, o_.window / 2) ||
                                 Clock::now() - saved_at_ >= kTrickleSave))
                (void)save();
            if (!ok)
                note_break(why);
        } else {
            const auto until =
                std::min(next_attempt_, Clock::now() + std::chrono::milliseconds(o_.poll_ms));
            std::this_thread::sleep_until(until);
        }
    }
    /* A clean stop: let the answers in flight come, save, close. */
    if (session_.is_open()) {
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        std::string why;
        (void)session_.flush(1000, &why);
        while (session_.is_open() &&
               std::any_of(pending_.begin(), pending_.end(),
                           [](const Pending &p) { return !p.answered; }) &&
               Clock::now() < deadline) {
            std::vector<RelpAnswer> got;
            const bool ok = session_.read_answers(100, got, &why);
            take_answers(got);
            if (!ok)
                break;
        }
        session_.close();
    } else {
        take_answers({});
    }
    return save() ? 0 : 1;
}

} // namespace

int run_forward(const ForwardOptions &opts, const std::atomic<bool> &stop)
{
    Forwarder f(opts);
    return f.run(stop);
}

} // namespace plog::fwd
