/*
 * The ring cursor: the one walk of a ring file and every validity rule of
 * it, for the library's scans, `plog verify`, plogd's check and repair, the
 * writer core and the front end's output forms.
 *
 * Forward order starts at oldest_off; the successor of the entry at p is
 * p + 20 + length, or 20 when that lies at or past wrap_off; the entry whose
 * successor equals write_off is the newest. On the way:
 *  - an entry header at p is read only when p + 20 lies strictly inside the
 *    file (else the walk stops: `outside`), and with the strict rules only
 *    when p is past the global header (`outside` too);
 *  - every header visited passes its seal (else `damaged`);
 *  - with the strict rules the payload lies inside the file (else
 *    `truncated`);
 *  - at most size / 20 + 1 entries are visited (else `endless`: offsets
 *    that cycle without meeting write_off).
 * The library's show keeps the lenient rules (no check of p against the
 * global header, a payload past the end found only when it is shown) so
 * that what it prints for a damaged file does not change.
 *
 * A file that changes underneath. A cursor opened on a path walks an image
 * of the file read into private memory (store/plog_file_image.h), never
 * the file's own pages:
 *  - truncation in place cannot fault: nothing of the file is mapped, and
 *    reading a shorter file only returns fewer bytes, so the image is
 *    simply of the smaller size (and is checked as such);
 *  - a file renamed over keeps being read through the descriptor opened;
 *  - a writer appending meanwhile (global header with oldest_off advanced,
 *    then the entry, then the global header with write_off) is settled
 *    after the read: the global header is read again from the file; if it
 *    moved (or stayed the same while the file was written meanwhile), the
 *    entries the writer reclaimed during the read (from the image's
 *    oldest_off up to the live one) are cut off the image by advancing its
 *    oldest_off. Offsets cannot tell a writer that went round the ring
 *    while the read was descheduled, so the range kept is read once more
 *    from the file and must equal the image and walk to its write_off. An
 *    image whose global header was caught mid-write, or that the writer
 *    lapped, is read again after a short pause; only damage that persists
 *    through a few attempts that find the file unchanged stays (a writer
 *    seen moving gets more attempts, still bounded). So no entry of the
 *    image is torn, and the library installs no signal handler.
 */
#ifndef PLOG_STORE_RING_CURSOR_H
#define PLOG_STORE_RING_CURSOR_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "store/plog_file_image.h"
#include "store/plog_layout.h"

namespace plog
{

/* Which rules a walk applies beyond the ring's own (see above). */
struct RingRules {
    bool past_global_header = true; /* an entry position below 20 stops the walk */
    bool payload_in_file = true;    /* a payload running past the end stops it */
    bool header_sealed = true;      /* at least 40 bytes, magic and seal checked here
                                       (else only 20 bytes and write_off) */
    bool write_off_in_file = true;  /* write_off beyond the file refuses the ring (a
                                       salvage walks it up to the damage anyway) */
};
/* The rules of the library's show, whose open checks the global header. */
inline constexpr RingRules kShowRules{false, false, false, true};
/* The rules of a salvage of what a damaged ring still holds. */
inline constexpr RingRules kSalvageRules{true, true, true, false};

/* Why a walk stopped. */
enum class RingStop : uint8_t {
    none,       /* still walking */
    end,        /* met write_off going forward, the oldest entry going back */
    bad_header, /* global header: size, magic, seal, or write_off beyond the file */
    outside,    /* the header at stop_offset() lies outside the file or the data area */
    damaged,    /* the header at stop_offset() fails its seal */
    truncated,  /* the payload of the entry at stop_offset() runs past the end */
    endless,    /* more entries than the file can hold: the offsets never meet */
};

/* Text of a stop reason, for messages. */
const char *ring_stop_text(RingStop s) noexcept;

/* One entry: where it lies, its header, and its payload inside the image
   (null with the lenient rules when the payload runs past the end). */
struct RingEntry {
    uint32_t pos = 0;
    EntryHeader hdr{};
    const uint8_t *header = nullptr; /* the 20 header bytes */
    const uint8_t *payload = nullptr;

    std::span<const uint8_t> payload_view() const noexcept
    {
        return payload != nullptr ? std::span<const uint8_t>(payload, hdr.length)
                                  : std::span<const uint8_t>();
    }
    /* A copy of the payload, for a reader that keeps it past the cursor. */
    std::vector<uint8_t> payload_copy() const
    {
        const auto v = payload_view();
        return std::vector<uint8_t>(v.begin(), v.end());
    }
};

/* The identity of an entry, for resuming a later walk after it: its
   position and its whole sealed header. */
struct RingMark {
    uint32_t pos = 0;
    uint8_t header[kEntryHeaderSize] = {};
};

/* What resume_after() found. */
struct RingResume {
    bool reclaimed = false; /* the marked entry has left the ring: the walk
                               restarts at the oldest entry, and entries in
                               between were missed (how many is not known) */
    bool at_end = false;    /* the marked entry is the newest: nothing new */
};

class RingCursor
{
  public:
    /* Why open() failed. */
    enum class OpenFail { none, absent, open, map, too_small, too_large };

    /* A walk over bytes the caller holds (a copied file, a buffer). */
    RingCursor(const uint8_t *base, size_t size, RingRules rules = {}) noexcept;
    RingCursor(std::span<const uint8_t> bytes, RingRules rules = {}) noexcept
        : RingCursor(bytes.data(), bytes.size(), rules)
    {
    }
    /* A walk over an image that the cursor owns from now on. */
    explicit RingCursor(FileImage &&file, RingRules rules = {}) noexcept;

    RingCursor(RingCursor &&other) noexcept;
    RingCursor &operator=(RingCursor &&) = delete;
    RingCursor(const RingCursor &) = delete;
    RingCursor &operator=(const RingCursor &) = delete;

    /* Opens a ring file by path (the live store or a copy) and settles its
       image; `fail` tells why an empty cursor came back. A file larger
       than max_size is refused unread. */
    static RingCursor open(const char *path, OpenFail &fail, uint64_t max_size = 0x80000000u,
                           RingRules rules = {}) noexcept;

    /* The global header checks passed; otherwise every walk stops at once
       with bad_header. */
    bool header_ok() const noexcept { return header_ok_; }
    const RingHeader &header() const noexcept { return g_; }
    const uint8_t *data() const noexcept { return base_; }
    uint64_t size() const noexcept { return size_; }
    bool empty() const noexcept { return header_ok_ && g_.oldest_off == g_.write_off; }

    /* Forward, oldest to newest: the next entry, or false once stopped. */
    bool next(RingEntry &out) noexcept;
    /* Backward, newest to oldest (positions gathered by one forward pass
       the first time): the next older entry, or false once stopped. The
       entries are the ones a forward walk yields before it stops; stop()
       is then that walk's reason. */
    bool prev(RingEntry &out);
    /* Back to the start: the oldest entry forward, the newest backward. */
    void rewind() noexcept;

    RingStop stop() const noexcept { return stop_; }
    /* The offset where the walk stopped (the header, or for `truncated` the
       entry whose payload runs past the end). */
    uint32_t stop_offset() const noexcept { return stop_off_; }
    /* Entries yielded so far by next(). */
    uint32_t passed() const noexcept { return passed_; }

    /* The entry header at p: `none` with it loaded into out, `outside` when
       p + 20 does not lie strictly inside the file, `damaged` when it fails
       its seal. The one read of an entry header, for the cursor's walks and
       the show's backward walk. */
    static RingStop entry_header_at(const uint8_t *base, uint64_t size, uint64_t p,
                                    EntryHeader &out) noexcept
    {
        if (base == nullptr || !entry_header_in_file(p, size))
            return RingStop::outside;
        if (!plog_seal_ok(base + p, kEntryHeaderWords))
            return RingStop::damaged;
        out = load_entry_header(base + p);
        return RingStop::none;
    }

    /* The entry at p by the rules alone, without a walk (a salvage that
       looks for entries where no global header says): none, or why not. */
    static RingStop read_entry(const uint8_t *base, uint64_t size, uint32_t p, RingEntry &out,
                               RingRules rules = {}) noexcept;

    /* The mark of an entry this cursor yielded. */
    static RingMark mark(const RingEntry &e) noexcept;
    /* Positions the forward walk just after the marked entry (taken from an
       earlier image of the same file): next() then yields the entries
       appended since. */
    RingResume resume_after(const RingMark &m) noexcept;
    /* Whether position p lies in the ring's live range [oldest, write). */
    bool live(uint32_t p) const noexcept;

  private:
    void check_header() noexcept;
    bool fail(RingStop s, uint32_t at) noexcept;
    bool read_at(uint32_t p, RingEntry &out) noexcept;

    FileImage file_;
    const uint8_t *base_;
    uint64_t size_;
    RingRules rules_;
    RingHeader g_{};
    bool header_ok_ = false;
    uint32_t p_ = 0;
    uint32_t passed_ = 0;
    uint64_t bound_ = 0;
    RingStop stop_ = RingStop::none;
    uint32_t stop_off_ = 0;
    bool back_ready_ = false;
    std::vector<uint32_t> back_;
    size_t back_at_ = 0;
    RingStop back_stop_ = RingStop::none;
    uint32_t back_off_ = 0;
};

/* Whether the global header of the ring file open at fd, read from the
   file itself, has the magic and passes the seal: the check a show makes
   between two walks of its image, since the file may have changed since.
   A header that fails, or a file shorter than one, is read again after a
   short pause, as a writer caught in the middle of cutting the file short
   and writing it back would leave it. */
bool live_ring_header_sound(int fd) noexcept;

/* What the settle step needs to know of a ring layout (ring files, kernel
   logs): whether an entry may start at p of an image with header g, and
   whether the image's ring walks from oldest_off to write_off. */
struct RingLayout {
    bool (*entry_start_ok)(uint32_t p, const RingHeader &g, uint64_t size) noexcept;
    bool (*walks_to_end)(const uint8_t *base, uint64_t size) noexcept;
};

/* The settle step on an image already read: compares its global header with
   the file's own and cuts off what the writer reclaimed since, keeping what
   still walks by the layout's rules. false when the image cannot be made
   consistent and must be read again. */
bool trim_image(FileImage &file, const RingLayout &layout) noexcept;
/* trim_image with the ring file's rules. */
bool trim_ring_image(FileImage &file) noexcept;

/* Reads the ring file open in `file` into its image and settles it against
   a writer (see above) with `trim`, the settle step of its layout; a file
   larger than max_bytes keeps no image. The result of the last load. */
FileImage::Fail settle_ring_image(FileImage &file, uint64_t max_bytes,
                                  bool (*trim)(FileImage &) noexcept = trim_ring_image) noexcept;

} // namespace plog

#endif
