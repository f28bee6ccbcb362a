/*
 * Builds log images in memory, with their seals computed, and puts finished images on disk. Ring
 * splits the work in two: ring_place() handles offsets alone, deciding where an entry goes and
 * which older ones it displaces, and the encoders then write the bytes there. KlogRing keeps its
 * own offsets because its entries may be split across the ring end, while Hwlog fills fixed slots
 * in one block per instance. Global headers go only into the copy that bytes() returns, so an
 * image can be taken between appends.
 */
#include "tools/common/plog_image.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "base/plog_bytes.h"
#include "base/plog_seal.h"
#include "store/plog_layout.h"
#include "store/plog_ring_cursor.h"

namespace plog::image
{

namespace
{

constexpr uint32_t kHdr = kEntryHeaderSize;

/* The entry at `front` shares a byte with [pos, pos + n). */
bool overlaps(const Slot &front, uint64_t pos, uint64_t n)
{
    // Both ranges are half-open: an entry at 20 with 60 payload bytes ends at 100 and survives a
    // write that starts at 100.
    const uint64_t end = uint64_t{front.pos} + kHdr + front.length;
    return front.pos < pos + n && end > pos;
}

} // namespace

Entry entry_of(uint16_t uuid, uint16_t data_type, Bytes payload, uint32_t sec, uint32_t usec,
               uint8_t tag)
{
    Entry e;
    e.uuid = uuid;
    e.data_type = data_type;
    e.tag = tag;
    e.sec = sec;
    e.usec = usec;
    e.payload = std::move(payload);
    return e;
}

Entry text_entry(uint16_t uuid, std::string_view text, uint32_t sec, uint32_t usec,
                 uint16_t data_type, uint8_t tag)
{
    Bytes payload(text.begin(), text.end());
    payload.push_back(0);
    return entry_of(uuid, data_type, std::move(payload), sec, usec, tag);
}

void encode_gheader(uint8_t *out, uint32_t wrap_off, uint32_t oldest_off, uint32_t write_off)
{
    using G = plog_gheader_t;
    std::memset(out, 0, kGheaderSize);
    store_be32(out + offsetof(G, magic), PLOG_MAGIC);
    store_be32(out + offsetof(G, wrap_off), wrap_off);
    store_be32(out + offsetof(G, oldest_off), oldest_off);
    store_be32(out + offsetof(G, write_off), write_off);
    seal_words(out, kGheaderWords, offsetof(G, reserved));
}

void encode_entry(uint8_t *out, const Entry &e)
{
    encode_entry_header(out, e);
    if (!e.payload.empty())
        std::memcpy(out + kHdr, e.payload.data(), e.payload.size());
}

void encode_entry_header(uint8_t *out, const Entry &e)
{
    using H = plog_entry_header_t;
    std::memset(out, 0, kHdr);
    store_be16(out + offsetof(H, uuid), e.uuid);
    store_be16(out + offsetof(H, data_type), e.data_type);
    // The field has 16 bits and would cut a longer payload; for entries stored through Ring,
    // ring_place() keeps the length within 0xFFFF.
    store_be16(out + offsetof(H, length), static_cast<uint16_t>(e.payload.size()));
    out[offsetof(H, tag)] = e.tag;
    store_be32(out + offsetof(H, sec), e.sec);
    store_be32(out + offsetof(H, usec), e.usec);
    seal_words(out, kEntryHeaderWords, offsetof(H, reserved));
}

RingState ring_new(uint32_t capacity)
{
    RingState s;
    s.capacity = capacity;
    s.wrap_off = capacity; /* no wrap yet: every position lies below it */
    return s;
}

// Capacity 200 leaves an entry area of 180 bytes; half is 90, less the 20-byte header gives 70.
// Capacities up to 60 give 0, which keeps the unsigned subtraction from wrapping.
uint32_t ring_max_payload(uint32_t capacity)
{
    /* Half the entry area, so that a wrap always leaves the ring non-empty;
       never more than a 16-bit length field holds. */
    const uint32_t half =
        capacity > 2 * kHdr + PLOG_DATA_OFF ? (capacity - PLOG_DATA_OFF) / 2 - kHdr : 0;
    return std::min<uint32_t>(half, 0xFFFF);
}

// A refusal leaves the state untouched. Otherwise the entry counts as live on return, so the
// caller must write its bytes at the returned position.
std::optional<uint32_t> ring_place(RingState &s, uint32_t length)
{
    if (length > ring_max_payload(s.capacity))
        return std::nullopt;
    const uint64_t n = uint64_t{kHdr} + length;
    uint64_t pos = s.write_off;
    // With capacity 200 and write_off 180, a 40-byte payload would end at 240: wrap_off becomes
    // 180 and the entry goes to 20. With wrap_off 150 and write_off 120, a 30-byte payload ends at
    // 170, so wrap_off returns to 200.
    if (pos + n > s.capacity) {
        /* Wrap: the last entry before the wrap ends here, and everything of
           the previous lap beyond it leaves the ring. */
        s.wrap_off = static_cast<uint32_t>(pos);
        std::erase_if(s.live, [&](const Slot &sl) { return sl.pos >= s.wrap_off; });
        pos = PLOG_DATA_OFF;
    } else if (pos + n > s.wrap_off) {
        /* Running past the previous lap's wrap point: the ring grows to its
           capacity again; what lay beyond the write position is overwritten. */
        s.wrap_off = s.capacity;
    }
    // Testing the front is enough: the oldest entries lie nearest ahead of the write position, so
    // the first one clear of the new range ends the search.
    while (!s.live.empty() && overlaps(s.live.front(), pos, n))
        s.live.pop_front();
    s.live.push_back(Slot{static_cast<uint32_t>(pos), length});
    s.write_off = ring_successor(static_cast<uint32_t>(pos), length, s.wrap_off);
    /* An oldest entry at write_off would make the ring read as empty; it is
       the next to be overwritten anyway. */
    while (s.live.size() > 1 && s.live.front().pos == s.write_off)
        s.live.pop_front();
    s.oldest_off = s.live.front().pos;
    return static_cast<uint32_t>(pos);
}

std::optional<RingState> ring_load(const uint8_t *file, size_t size, uint32_t capacity)
{
    RingCursor walk(file, size);
    if (!walk.header_ok())
        return std::nullopt;
    const RingHeader &g = walk.header();
    // A file larger than the given capacity may have its wrap point beyond that capacity, but not
    // beyond its own size.
    if (g.wrap_off > std::max<uint64_t>(capacity, size))
        return std::nullopt;
    RingState s;
    s.capacity = capacity;
    s.wrap_off = g.wrap_off;
    s.oldest_off = g.oldest_off;
    s.write_off = g.write_off;
    RingEntry e;
    while (walk.next(e))
        s.live.push_back(Slot{e.pos, e.hdr.length});
    // A walk that stops for any other reason discards the slots collected so far.
    if (walk.stop() != RingStop::end)
        return std::nullopt;
    return s;
}

Ring::Ring(uint32_t capacity) : state_(ring_new(capacity)), data_(kRingMinSize, 0) {}

bool Ring::append(const Entry &e)
{
    const auto pos = ring_place(state_, static_cast<uint32_t>(e.payload.size()));
    if (!pos)
        return false;
    /* A header is read only when it ends strictly inside the file, so the
       file reaches at least one byte past every header. */
    const size_t end = size_t{*pos} + kHdr + std::max<size_t>(e.payload.size(), 1);
    // The buffer only grows, so after a wrap the former lap's bytes stay until overwritten. An
    // empty payload at 20 still needs 41 bytes.
    if (data_.size() < end)
        data_.resize(end, 0);
    encode_entry(data_.data() + *pos, e);
    return true;
}

Bytes Ring::bytes() const
{
    Bytes out = data_;
    encode_gheader(out.data(), state_.wrap_off, state_.oldest_off, state_.write_off);
    return out;
}

void encode_klog_header(uint8_t *out, uint16_t data_type, uint32_t length, uint32_t sec,
                        uint32_t usec)
{
    using K = klog_entry_header_t;
    std::memset(out, 0, kHdr);
    store_be16(out + offsetof(K, data_type), data_type);
    store_be32(out + offsetof(K, length), length);
    store_be32(out + offsetof(K, sec), sec);
    store_be32(out + offsetof(K, usec), usec);
    seal_words(out, kEntryHeaderWords, offsetof(K, reserved));
}

KlogRing::KlogRing(uint32_t ring_end) : data_(std::max<uint32_t>(ring_end, kRingMinSize), 0) {}

void KlogRing::start_at(uint32_t off)
{
    if (live_.empty() && off >= PLOG_DATA_OFF && off <= data_.size())
        oldest_ = write_ = off;
}

void KlogRing::put(uint32_t off, const uint8_t *src, uint32_t n)
{
    /* Bytes continue at offset 20 once they reach the ring end. */
    for (uint32_t i = 0; i < n; ++i) {
        // Checked before each byte, so a run ending exactly at the ring end leaves write_ equal to
        // the file size; append() and the next put() turn that into 20.
        if (off >= data_.size())
            off = PLOG_DATA_OFF;
        data_[off++] = src[i];
    }
    write_ = off;
}

bool KlogRing::append(const Entry &e)
{
    const uint32_t area = static_cast<uint32_t>(data_.size()) - PLOG_DATA_OFF;
    const uint64_t n = uint64_t{kHdr} + e.payload.size();
    // An entry filling the whole area would bring write_ back to its own start, and the ring would
    // read as empty.
    if (n >= area)
        return false;
    const uint32_t pos = write_ >= data_.size() ? PLOG_DATA_OFF : write_;
    /* Distance from the write position forward to an older entry. */
    auto ahead = [&](uint32_t p) { return (p + area - pos) % area; };
    // An entry exactly n ahead goes too, as write_ would land on it. With ring end 100, pos 60 and
    // n 40, one at 20 is (20 + 80 - 60) % 80 = 40 ahead and is dropped.
    while (!live_.empty() && ahead(live_.front().pos) <= n)
        live_.pop_front();
    uint8_t hdr[kHdr];
    encode_klog_header(hdr, e.data_type, static_cast<uint32_t>(e.payload.size()), e.sec, e.usec);
    put(pos, hdr, kHdr);
    // The payload starts where put() left write_, not at pos + 20: a header placed at 92 in a ring
    // of 100 ends at 32.
    put(write_, e.payload.data(), static_cast<uint32_t>(e.payload.size()));
    live_.push_back(Slot{pos, static_cast<uint32_t>(n)});
    oldest_ = live_.front().pos;
    return true;
}

Bytes KlogRing::bytes() const
{
    Bytes out = data_;
    encode_gheader(out.data(), static_cast<uint32_t>(data_.size()), oldest_, write_);
    return out;
}

Hwlog::Hwlog(uint16_t inst_count, uint16_t rec_count, uint16_t rec_size)
    : inst_count_(inst_count), rec_count_(rec_count), rec_size_(rec_size),
      data_(kHwlogGheaderSize +
                size_t{inst_count} * (kInstHeaderSize + size_t{rec_count} * rec_size),
            0)
{
    for (uint32_t k = 0; k < inst_count_; ++k)
        set_instance(k, -1, -1, static_cast<uint16_t>(kInstHeaderSize + rec_count_ * rec_size_));
}

uint64_t Hwlog::block_off(uint32_t k) const
{
    return kHwlogGheaderSize + uint64_t{k} * (kInstHeaderSize + uint64_t{rec_count_} * rec_size_);
}

// k must be below the instance count. The header stays unsealed here, because bytes() seals it in
// the copy.
void Hwlog::set_instance(uint32_t k, int16_t first_rec, int16_t last_rec, uint16_t rec_wrap)
{
    using I = plog_inst_header_t;
    uint8_t *b = data_.data() + block_off(k);
    store_be16(b + offsetof(I, first_rec), static_cast<uint16_t>(first_rec));
    store_be16(b + offsetof(I, last_rec), static_cast<uint16_t>(last_rec));
    store_be16(b + offsetof(I, rec_wrap), rec_wrap);
}

void Hwlog::put_record(uint32_t k, uint32_t off, uint32_t sec, const Bytes &data, RecordSeal seal)
{
    // A record that would run past its block, or has no room for the 8 bytes before the data, is
    // dropped without notice.
    if (off + uint64_t{rec_size_} > kInstHeaderSize + uint64_t{rec_count_} * rec_size_ ||
        rec_size_ < 8)
        return;
    uint8_t *r = data_.data() + block_off(k) + off;
    std::memset(r, 0, rec_size_);
    store_be32(r, sec);
    if (!data.empty())
        std::memcpy(r + 8, data.data(), std::min<size_t>(data.size(), rec_size_ - 8u));
    // Words are 16 bits, so each seal covers about half the record. With 64-byte records, from8
    // covers bytes 8 to 39 and puts its seal at 38, over any data there; from0 covers 0 to 31 with
    // its seal at 4.
    const size_t words = rec_size_ / 4;
    /* From byte 8 the seal word is the last one the seal covers; from byte 0
       it is the spare word at 4. The two ranges are independent. */
    if ((seal == RecordSeal::from8 || seal == RecordSeal::both) && 8 + 2 * words <= rec_size_)
        seal_words(r + 8, words, 2 * words - 2);
    if ((seal == RecordSeal::from0 || seal == RecordSeal::both) && words >= 3)
        seal_words(r, words, 4);
}

void Hwlog::fill(uint32_t k, const std::vector<std::pair<uint32_t, Bytes>> &records,
                 RecordSeal seal)
{
    const uint16_t wrap = static_cast<uint16_t>(kInstHeaderSize + rec_count_ * rec_size_);
    if (records.empty()) {
        set_instance(k, -1, -1, wrap);
        return;
    }
    uint32_t off = kInstHeaderSize;
    // Three 64-byte records go to 60, 124 and 188, and off ends at 252, so last_rec is 188. The
    // list must not exceed rec_count.
    for (const auto &[sec, data] : records) {
        put_record(k, off, sec, data, seal);
        off += rec_size_;
    }
    set_instance(k, static_cast<int16_t>(kInstHeaderSize), static_cast<int16_t>(off - rec_size_),
                 wrap);
}

Bytes Hwlog::bytes() const
{
    Bytes out = data_;
    using H = plog_hwlog_gheader_t;
    store_be16(out.data() + offsetof(H, inst_count), inst_count_);
    store_be16(out.data() + offsetof(H, rec_count), rec_count_);
    store_be16(out.data() + offsetof(H, rec_size), rec_size_);
    // Seals are computed afresh on each call, so a fixture that wants a broken one must damage the
    // returned bytes.
    seal_words(out.data(), kHwlogGheaderWords, 0);
    for (uint32_t k = 0; k < inst_count_; ++k)
        seal_words(out.data() + block_off(k), kInstHeaderWords, 0);
    return out;
}

void flip_byte(Bytes &file, size_t off)
{
    if (off < file.size())
        file[off] = static_cast<uint8_t>(~file[off]);
}

bool write_file(const std::string &path, const Bytes &bytes, std::string *err)
{
    auto fail = [&](const std::string &why) {
        if (err != nullptr)
            *err = path + ": " + why;
        return false;
    };
    /* A link planted where the file goes is refused, not written through
       nor replaced. */
    struct stat st;
    // lstat() examines the link itself, where stat() would follow it. A path that does not exist
    // yet passes.
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return fail("a symbolic link; not written through");
    /* Built under a fresh name (mkostemp opens it O_EXCL: never through a
       link), then renamed over the file, so that nobody meets it half
       written. */
    std::string tmp = path + ".tmp-XXXXXX";
    const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(std::strerror(errno));
    // mkostemp() creates the file with mode 0600; fchmod() ignores the umask, so the mode is
    // exactly 0644.
    bool ok = ::fchmod(fd, 0644) == 0;
    for (size_t done = 0; ok && done < bytes.size();) {
        // write() may take fewer bytes than asked, so the loop resumes after those written; a call
        // that writes nothing counts as failure.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    // Kept because close() may overwrite the errno of a failed write.
    const int saved = errno;
    if (::close(fd) != 0 || !ok) {
        ::unlink(tmp.c_str());
        return fail(std::strerror(ok ? errno : saved));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        ::unlink(tmp.c_str());
        return fail(std::strerror(e));
    }
    return true;
}

} // namespace plog::image
