/*
 * The entry walker: shows the entries of one uuid and data type of an opened
 * ring file, newest first, through the entry's display plug-in, a built-in
 * table or the text printer, and notes the uuid's next larger data type.
 *
 * The backward walk finds each predecessor from the lengths index that the
 * forward scan built (oldest first); it trusts neither the index nor the
 * headers:
 *  1. A header at offset p is read only when p + 20 lies strictly inside the
 *     mapping, and it must pass its seal.
 *  2. Every header read, except at the oldest position, uses up one element
 *     of the index and must carry the length that the index expected of it.
 *  3. A predecessor that wraps to below the data area, or an index position
 *     outside the index, is damage: the walk stops with its message.
 *  4. An entry is shown only when its whole payload lies inside the image.
 *  5. One call reads at most count + 1 headers, whatever the context holds.
 *
 * With an entry limit the walk collects the matching entries into a cyclic
 * buffer of plog_entry_count slots and prints the survivors afterwards, so
 * that the oldest of them are the ones shown.
 *
 * Given the driver's index of the ring (show/plog_walk_index.h), a walk of
 * one uuid and data type visits that group's entries only, in the same
 * order, and shows exactly what the backward walk would.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

#include "base/plog_bytes.h"
#include "base/plog_seal.h"
#include "base/plog_time.h"
#include "plog_err_msg.h"
#include "show/plog_print.h"
#include "show/plog_show_request.h"
#include "show/plog_tables.h"
#include "show/plog_walk_index.h"
#include "show/plog_walker.h"
#include "store/plog_layout.h"
#include "store/plog_ring_cursor.h"
#include "store/plog_store.h"

extern "C" {
PLOG_API uint32_t plog_entry_count = 0;
}

namespace
{

constexpr size_t kLibNameCache = 32;
constexpr int kPrintLineWalk = 1849;
constexpr int kPrintLineCollect = 2249;

/* Entry headers visited by this thread's walks (see walk_headers_visited). */
thread_local uint64_t g_headers_visited = 0;

/* An entry kept by the collecting walk. */
struct Slot {
    const uint8_t *payload;
    uint32_t sec;
    uint32_t usec;
    uint16_t data_type;
    uint16_t uuid;
    uint16_t length;
};

/* The entry a step found to show. */
struct Match {
    uint64_t pos;
    plog::EntryHeader hdr;
};

/* The heap words of one call: the loaded display function and library
   handle, the cached library name and the slot buffer. Whatever is still
   held when the call returns is released here, the library first. */
struct Holders {
    plog_disp_func_t *fn = nullptr;
    void **handle = nullptr;
    char *lib_name = nullptr;
    const char *func_name = nullptr; /* the registry's, of the loaded function */
    Slot *slots = nullptr;

    Holders() = default;
    Holders(const Holders &) = delete;
    Holders &operator=(const Holders &) = delete;
    ~Holders()
    {
        if (handle != nullptr && *handle != nullptr)
            (void)plog_close_lib(*handle);
        free(fn);
        free(handle);
        free(lib_name);
        free(slots);
    }

    /* Takes the loaded library out of the holder, for a release that must
       happen exactly once whatever its outcome. */
    void *take_library() noexcept
    {
        void *h = *handle;
        *handle = nullptr;
        return h;
    }
};

/* The cache names the library (names of 32 or more characters never match:
   the cache holds only 32 of them). */
bool cache_names(const char *cache, const char *lib_name) noexcept
{
    return strnlen(lib_name, kLibNameCache) < kLibNameCache &&
           strncmp(cache, lib_name, kLibNameCache) == 0;
}

void cache_store(char *cache, const char *lib_name) noexcept
{
    const size_t n = strnlen(lib_name, kLibNameCache);
    memcpy(cache, lib_name, n);
    if (n < kLibNameCache)
        cache[n] = '\0';
}

/* The predecessor of the entry at p by the ring's wrap rule; nothing when
   it would fall below the data area (a damaged global header). */
std::optional<uint64_t> predecessor(uint64_t p, uint32_t length, uint32_t wrap_off) noexcept
{
    const auto prev = plog::ring_predecessor(static_cast<uint32_t>(p), length, wrap_off);
    if (!prev || *prev < PLOG_DATA_OFF)
        return std::nullopt;
    return *prev;
}

class Walker
{
  public:
    Walker(const plog::ShowRequest &req, uint16_t uuid, uint16_t &data_type, plog_file_ctx_t *ctx,
           const plog::WalkIndex *index) noexcept
        : index_(index), t_start_(req.t_start), t_end_(req.t_end), mode_(req.mode),
          file_type_(req.file_type), card_info_(req.card_info), fd_(req.fd), uuid_(uuid),
          data_type_(data_type), tag_(req.tag), limited_(req.entry_limit != 0), ctx_(ctx),
          block_(index != nullptr ? req.text_block : nullptr),
          header_budget_(uint64_t{ctx->count} + 1)
    {
    }

    /* The whole call: 0 when the walk ended, -1 on a failure. */
    int run() noexcept
    {
        if (set_up() != 0 || walk() != 0)
            return -1;
        return finish();
    }

  private:
    enum class Found { entry, stop };
    enum class Shown { next, stop, fail };

    int set_up() noexcept;
    int walk() noexcept;
    int walk_indexed() noexcept;
    Found find_next(Match &m) noexcept;
    Found scan_back(uint64_t p, const plog::RingHeader &g, Match &m) noexcept;
    Found oldest_case(uint64_t p, Match &m) noexcept;
    bool spend_header() noexcept;
    void note_next_type(uint16_t d) noexcept;
    bool in_window(uint32_t sec) const noexcept;
    Shown show(const Match &m) noexcept;
    int use_plugin(const plog_file_info_t *row) noexcept;
    int call_plugin(const plog_file_info_t *row, uint16_t d, uint16_t u, const uint32_t *tp,
                    const uint8_t *payload, uint16_t len, bool collecting) noexcept;
    int close_library() noexcept;
    int finish() noexcept;
    const plog_file_info_t *display_row(uint16_t uuid) noexcept;
    bool plain_text_walk() noexcept;
    /* This walk's text entries go to the text printer (not to a table of
       the file's, nor nowhere). */
    bool plain_text_file() const noexcept
    {
        return !(want_uuid_ == PLOG_UUID_FCIP_MAC && file_type_ != PLOG_FT_MISC) &&
               file_type_ != PLOG_FT_SLOWPORT && file_type_ != PLOG_FT_TXWAIT;
    }
    void flush_block() noexcept
    {
        if (block_ != nullptr)
            block_->flush();
    }

    const uint8_t *base() const noexcept { return ctx_->base; }
    uint64_t size() const noexcept { return ctx_->size; }

    const plog::WalkIndex *const index_; /* null: the literal walk */
    const uint32_t t_start_, t_end_;
    const int32_t mode_;
    const uint16_t file_type_;
    const plog_card_info_t *const card_info_;
    const int32_t fd_;
    const uint16_t uuid_;
    uint16_t &data_type_;
    const uint8_t tag_;
    const bool limited_;
    plog_file_ctx_t *const ctx_;
    /* Where the indexed walk gathers text entries; flushed before anything
       else prints and when the walk ends. Null: printed at once. */
    plog::TextBlock *const block_;

    Holders h_;
    /* The display row of the last uuid shown: looked up once per walk of a
       uuid, not per entry. */
    const plog_file_info_t *row_ = nullptr;
    uint16_t row_uuid_ = 0;
    bool row_known_ = false;
    bool row_plugin_ = false; /* row_ names a display plug-in */
    uint32_t n_slots_ = 0;
    uint32_t slot_index_ = 0;
    uint64_t collected_ = 0;
    uint32_t entry_no_ = 0;
    uint64_t header_budget_;
    bool damage_ahead_ = false; /* the shown entry's predecessor is damaged */
    /* Per step: the wanted uuid, data type and tag. */
    uint16_t want_uuid_ = 0;
    uint16_t want_type_ = 0;
    uint8_t want_tag_ = 0;
};

int Walker::set_up() noexcept
{
    n_slots_ = plog_entry_count;
    /* No slots, nothing to collect: a limit of 0 allocates nothing. */
    if (limited_ && n_slots_ != 0) {
        h_.slots = static_cast<Slot *>(calloc(n_slots_, sizeof(Slot)));
        if (h_.slots == nullptr) {
            puts(" Malloc error for entry ");
            return -1;
        }
    }
    h_.fn = static_cast<plog_disp_func_t *>(malloc(sizeof(plog_disp_func_t)));
    if (h_.fn == nullptr) {
        puts("plog_show_data_type: malloc() failed for fptr.");
        return -1;
    }
    *h_.fn = nullptr;
    h_.handle = static_cast<void **>(malloc(sizeof(void *)));
    if (h_.handle == nullptr) {
        puts("plog_show_data_type: malloc() failed for handle.");
        return -1;
    }
    *h_.handle = nullptr;
    if (file_type_ == PLOG_FT_SLOWPORT)
        plog::slowport_heading();
    else if (file_type_ == PLOG_FT_TXWAIT)
        plog::txwait_heading();
    return 0;
}

int Walker::walk() noexcept
{
    if (index_ != nullptr && uuid_ != 0 && data_type_ != 0)
        return walk_indexed();
    for (;;) {
        Match m{};
        if (find_next(m) == Found::stop)
            return 0;
        switch (show(m)) {
        case Shown::next:
            break;
        case Shown::stop:
            return 0;
        case Shown::fail:
            return -1;
        }
    }
}

/* The walk over the index: the entries of the wanted uuid and data type,
   newest first, then the uuid's next data type as a whole literal walk
   would have met it. */
int Walker::walk_indexed() noexcept
{
    want_uuid_ = uuid_;
    want_type_ = data_type_;
    want_tag_ = tag_;
    plog::WalkIndex::Group group = index_->group(want_uuid_, want_type_, *ctx_);
    uint64_t visited = 0;
    Shown shown = Shown::next;
    /* When every entry of the group is a text entry printed as such, it
       goes straight into the block: what show() does for each, without its
       other cases. */
    const bool plain = !group.empty() && plain_text_walk();
    for (uint32_t pos = 0; group.next(pos);) {
        ++visited;
        const uint8_t *hdr = base() + pos;
        const plog::EntryHeader e = plog::load_entry_header(hdr);
        if (want_tag_ != 0 && want_tag_ != e.tag)
            continue;
        ctx_->current = hdr;
        const uint8_t *payload =
            plain ? plog::range_at(base(), size(), uint64_t{pos} + plog::kEntryHeaderSize, e.length)
                  : nullptr;
        if (payload == nullptr) {
            shown = show(Match{pos, e}); /* in a plain walk: its message, the end */
            if (plain || shown != Shown::next)
                break;
            continue;
        }
        if (mode_ != 0 && !in_window(e.sec))
            continue;
        const uint32_t tp[2] = {e.sec, e.usec};
        (void)block_->add_text_entry(e.data_type, tp, reinterpret_cast<const char *>(payload),
                                     e.length);
    }
    g_headers_visited += visited;
    flush_block();
    if (shown == Shown::fail)
        return -1;
    const uint16_t next = index_->next_type(want_uuid_, want_type_);
    if (next != 0)
        note_next_type(next);
    ctx_->cursor = base(); /* as after a walk that reached the oldest entry */
    return 0;
}

/* Whether every entry this indexed walk shows goes to the text printer
   through the block: text entries of a uuid whose display row has no
   plug-in, outside the files with tables of their own, no entry limit. */
bool Walker::plain_text_walk() noexcept
{
    if (block_ == nullptr || limited_ || want_type_ != PLOG_DT_TEXT)
        return false;
    const plog_file_info_t *row = display_row(want_uuid_);
    return row != nullptr && !row_plugin_ && plain_text_file();
}

/* One step: from the cursor back to the next matching entry. */
Walker::Found Walker::find_next(Match &m) noexcept
{
    if (damage_ahead_) {
        puts("Invalid/corrupt entry in persistent log. ptr ");
        return Found::stop;
    }
    if (base() == nullptr || size() < plog::kGheaderSize || ctx_->lengths == nullptr)
        return Found::stop;
    const plog::RingHeader g = plog::load_ring_header(base());
    if (g.write_off > size())
        return Found::stop;
    /* The cursor must lie inside the image, above its start (the start
       marks an empty ring or a walk that showed the oldest entry). */
    const auto cur = reinterpret_cast<uintptr_t>(ctx_->cursor);
    const auto start = reinterpret_cast<uintptr_t>(base());
    if (cur <= start || cur - start >= size())
        return Found::stop;
    want_uuid_ = uuid_;
    want_type_ = data_type_;
    want_tag_ = tag_;
    const uint64_t p = cur - start;
    if (p == g.oldest_off)
        return oldest_case(p, m);
    return scan_back(p, g, m);
}

/* One more header read, unless this call has read count + 1 already: a
   damaged index cannot keep the walk going. */
bool Walker::spend_header() noexcept
{
    if (header_budget_ == 0) {
        puts("Parsing Error going past index. ");
        return false;
    }
    --header_budget_;
    ++g_headers_visited;
    return true;
}

void Walker::note_next_type(uint16_t d) noexcept
{
    if (d > want_type_ && (ctx_->next_type == 0 || ctx_->next_type > d))
        ctx_->next_type = d;
}

Walker::Found Walker::scan_back(uint64_t p, const plog::RingHeader &g, Match &m) noexcept
{
    bool first = true;
    uint16_t expected = 0;
    for (;;) {
        plog::EntryHeader e{};
        const plog::RingStop why = plog::RingCursor::entry_header_at(base(), size(), p, e);
        if (why == plog::RingStop::outside || !spend_header())
            return Found::stop;
        if (why != plog::RingStop::none) {
            puts("Invalid/corrupt entry in persistent log. ptr ");
            return Found::stop;
        }
        const uint8_t *hdr = base() + p;
        if (!first && e.length != expected) {
            puts("Cannot parse entry size mismatch error.");
            return Found::stop;
        }
        if (ctx_->index_pos < 0 || static_cast<uint64_t>(ctx_->index_pos) >= ctx_->count) {
            puts("Parsing Error going past index. ");
            return Found::stop;
        }
        expected = ctx_->lengths[ctx_->index_pos];
        --ctx_->index_pos;
        const auto prev = predecessor(p, expected, g.wrap_off);
        if (want_uuid_ == 0 || want_uuid_ == e.uuid) {
            note_next_type(e.data_type);
            if ((want_type_ == 0 || want_type_ == e.data_type) &&
                (want_tag_ == 0 || want_tag_ == e.tag)) {
                m = Match{p, e};
                ctx_->current = hdr;
                /* The next step starts at the predecessor; one outside the
                   mapping ends the walk there, a damaged one after this
                   entry is shown. */
                ctx_->cursor = base();
                if (!prev)
                    damage_ahead_ = true;
                else if (*prev < size())
                    ctx_->cursor = base() + *prev;
                return Found::entry;
            }
        }
        if (!prev) {
            puts("Invalid/corrupt entry in persistent log. ptr ");
            return Found::stop;
        }
        p = *prev;
        if (p == g.oldest_off)
            return oldest_case(p, m);
        first = false;
    }
}

Walker::Found Walker::oldest_case(uint64_t p, Match &m) noexcept
{
    plog::EntryHeader e{};
    const plog::RingStop why = plog::RingCursor::entry_header_at(base(), size(), p, e);
    if (why == plog::RingStop::outside || !spend_header())
        return Found::stop;
    if (why != plog::RingStop::none) {
        puts("Invalid/corrupt entry in persistent log.");
        return Found::stop;
    }
    const uint8_t *hdr = base() + p;
    if (want_uuid_ != 0 && want_uuid_ != e.uuid)
        return Found::stop;
    note_next_type(e.data_type);
    if ((want_type_ != 0 && want_type_ != e.data_type) || (want_tag_ != 0 && want_tag_ != e.tag))
        return Found::stop;
    m = Match{p, e};
    ctx_->current = hdr;
    ctx_->cursor = base(); /* the oldest entry is the last */
    return Found::entry;
}

/* Both bounds inclusive; an unknown mode shows nothing. */
bool Walker::in_window(uint32_t sec) const noexcept
{
    return plog::time_in_window(static_cast<time_t>(sec), static_cast<time_t>(t_start_),
                                static_cast<time_t>(t_end_), mode_);
}

Walker::Shown Walker::show(const Match &m) noexcept
{
    const plog::EntryHeader &e = m.hdr;
    const uint64_t payload_off = m.pos + plog::kEntryHeaderSize;
    const uint8_t *payload = plog::range_at(base(), size(), payload_off, e.length);
    if (payload == nullptr) {
        /* The payload would run past the end of the file. */
        flush_block();
        puts("Invalid/corrupt entry in persistent log.");
        return Shown::stop;
    }
    if (mode_ != 0 && !in_window(e.sec))
        return Shown::next;
    if (limited_) {
        if (n_slots_ != 0) {
            h_.slots[slot_index_] = Slot{payload, e.sec, e.usec, e.data_type, e.uuid, e.length};
            slot_index_ = (slot_index_ + 1) % n_slots_;
            ++collected_;
        }
        return Shown::next;
    }
    const plog_file_info_t *row = display_row(e.uuid);
    if (row == nullptr)
        return Shown::next;
    const uint32_t tp[2] = {e.sec, e.usec};
    const auto *text = reinterpret_cast<const char *>(payload);
    if (!row_plugin_ && plain_text_file() && block_ != nullptr &&
        block_->add_text_entry(e.data_type, tp, text, e.length) == 0)
        return Shown::next;
    flush_block();
    if (row_plugin_) {
        if (use_plugin(row) != 0)
            return Shown::fail;
        ++entry_no_;
        if (call_plugin(row, e.data_type, e.uuid, tp, payload, e.length, false) != 0)
            return Shown::fail;
        return Shown::next;
    }
    if (want_uuid_ == PLOG_UUID_FCIP_MAC && file_type_ == PLOG_FT_FCIP_STATS) {
        /* Only a caller that asked for every instance sees these rows. */
        if (card_info_ != nullptr && card_info_->instance == -1)
            plog::fcip_mac_row(e.sec, text, e.length);
    } else if (file_type_ == PLOG_FT_SLOWPORT) {
        plog::slowport_row(text, e.length);
    } else if (file_type_ == PLOG_FT_TXWAIT) {
        plog::txwait_row(e.sec, text, e.length);
    } else if (want_uuid_ == PLOG_UUID_FCIP_MAC && file_type_ != PLOG_FT_MISC) {
        /* FCIP MAC entries of other files have no display. */
    } else if (plog::print_text_entry(e.data_type, tp, text, e.length) == -1) {
        printf("Failed to print the string for data type%d\n fd %d line %d", e.data_type, fd_,
               kPrintLineWalk);
        return Shown::fail;
    }
    return Shown::next;
}

const plog_file_info_t *Walker::display_row(uint16_t uuid) noexcept
{
    if (!row_known_ || row_uuid_ != uuid) {
        row_ = plog_find_display_row(uuid, file_type_);
        row_plugin_ = row_ != nullptr && plog_row_has_plugin(row_);
        row_uuid_ = uuid;
        row_known_ = true;
    }
    return row_;
}

/* Makes the row's display function the loaded one: reused while the cache
   names its library, else the cached library is closed and the row's
   loaded. 0, or -1 after the message (the caller then frees everything). */
int Walker::use_plugin(const plog_file_info_t *row) noexcept
{
    if (h_.lib_name == nullptr) {
        h_.lib_name = static_cast<char *>(calloc(1, kLibNameCache));
        if (h_.lib_name == nullptr) {
            puts("plog_show_data_type: malloc() failed for prev_lib_name.");
            return -1;
        }
    } else if (*h_.handle != nullptr && cache_names(h_.lib_name, row->lib_name) &&
               strcmp(h_.func_name, row->func_name) == 0) {
        /* Rows of one library may name different functions (a walk over
           every uuid): only the same function is reused. */
        return 0;
    } else if (*h_.handle != nullptr && plog_close_lib(h_.take_library()) != 0) {
        printf("plog_show_data_type: Fatal Error closing library %.32s.\n", h_.lib_name);
        return -1;
    }
    if (plog_open_lib(row->lib_name, row->func_name, h_.fn, h_.handle) != 0) {
        *h_.handle = nullptr; /* the loader released what it had loaded */
        printf("plog_show_data_type: Error opening library %s, func_name %s\n", row->lib_name,
               row->func_name);
        return -1;
    }
    cache_store(h_.lib_name, row->lib_name);
    h_.func_name = row->func_name;
    return 0;
}

int Walker::call_plugin(const plog_file_info_t *row, uint16_t d, uint16_t u, const uint32_t *tp,
                        const uint8_t *payload, uint16_t len, bool collecting) noexcept
{
    /* This library's own display reads a whole system service record: a
       shorter payload goes to it zero-padded, never as a read past the
       entry (and perhaps the mapping). */
    uint8_t padded[plog::kSysSrvcRecordSize];
    if (row == &plog_file_info_table[0] && len < sizeof padded) {
        memset(padded, 0, sizeof padded);
        memcpy(padded, payload, len);
        payload = padded;
    }
    int32_t result = 0;
    const int rc =
        plog_call_disp_func_revised(*h_.fn, *h_.handle, &d, tp, payload, &result,
                                    reinterpret_cast<uintptr_t>(card_info_), entry_no_, len);
    if (rc != 0) {
        *h_.handle = nullptr; /* released by the failing call */
        if (collecting)
            printf("plog_call_disp_function returned                        non-zero value %d \n",
                   rc);
        else
            printf("plog_call_disp_function returned                            non-zero value "
                   "%d \n",
                   rc);
        return -1;
    }
    if (result == -1) {
        if (collecting)
            printf("Display function failed for uuid %d file_type %d Data type %d\n", u, file_type_,
                   d);
        else
            printf("Display function failed for uuid %dfile_type %d Data type %d\n", u, file_type_,
                   d);
        return -1;
    }
    return 0;
}

/* Closes the library still loaded, if any; -1 after the message when the
   release fails (it is not tried again). */
int Walker::close_library() noexcept
{
    if (*h_.handle == nullptr)
        return 0;
    void *handle = h_.take_library();
    if (plog_close_lib(handle) != 0) {
        printf("plog_show_data_type: Error, could not close library with handle %p at end of "
               "loop\n",
               handle);
        return -1;
    }
    return 0;
}

int Walker::finish() noexcept
{
    if (close_library() != 0)
        return -1;
    free(h_.lib_name);
    h_.lib_name = nullptr;
    if (!limited_) {
        data_type_ = ctx_->next_type;
        return 0;
    }
    puts("plog_show_data_type: *count thing...should not have entered this part");
    if (collected_ != 0) {
        /* The survivors in walk order: from slot 0 while the buffer had room,
           else from the slot index, which holds the earliest survivor. */
        const uint32_t k = static_cast<uint32_t>(std::min<uint64_t>(n_slots_, collected_));
        const uint32_t first = collected_ <= n_slots_ ? 0 : slot_index_;
        plog_entry_count = plog_entry_count > k ? plog_entry_count - k : 0;
        for (uint32_t i = 0; i < k; ++i) {
            const Slot &s = h_.slots[(uint64_t{first} + i) % n_slots_];
            const plog_file_info_t *row = display_row(s.uuid);
            if (row == nullptr)
                continue;
            const uint32_t tp[2] = {s.sec, s.usec};
            if (plog_row_has_plugin(row)) {
                if (use_plugin(row) != 0)
                    return -1;
                ++entry_no_;
                if (call_plugin(row, s.data_type, s.uuid, tp, s.payload, s.length, true) != 0)
                    return -1;
                continue;
            }
            ++entry_no_;
            if (plog::print_text_entry(s.data_type, tp, reinterpret_cast<const char *>(s.payload),
                                       s.length) == -1) {
                printf("Failed to print the string for data type%d\n fd %d line %d", s.data_type,
                       fd_, kPrintLineCollect);
                return -1;
            }
        }
        if (close_library() != 0)
            return -1;
    }
    data_type_ = ctx_->next_type;
    return 0;
}

} // namespace

namespace plog
{

int walk_entries(const ShowRequest &req, WalkKey &key, plog_file_ctx_t &ctx,
                 const WalkIndex *index) noexcept
{
    Walker w(req, key.uuid, key.data_type, &ctx, index);
    return w.run();
}

uint64_t walk_headers_visited() noexcept
{
    return g_headers_visited;
}

} // namespace plog

extern "C" PLOG_API int plog_show_data_type(uint32_t t_start, uint32_t t_end, int32_t mode,
                                            const uint16_t *file_type,
                                            const plog_card_info_t *card_info, int32_t fd,
                                            const uint16_t *uuid, uint16_t *data_type,
                                            const uint8_t *tag, const uint32_t *entry_limit,
                                            plog_file_ctx_t *ctx) noexcept
{
    if (file_type == nullptr || uuid == nullptr || data_type == nullptr || tag == nullptr ||
        entry_limit == nullptr || ctx == nullptr)
        return -1;
    plog::ShowRequest req;
    req.file_type = *file_type;
    req.card_info = card_info;
    req.fd = fd;
    req.uuid = *uuid;
    req.data_type = *data_type;
    req.tag = *tag;
    req.entry_limit = *entry_limit;
    req.t_start = t_start;
    req.t_end = t_end;
    req.mode = mode;
    const plog::ShowZone zone(plog::ShowZone::follow);
    plog::WalkKey key{*uuid, *data_type};
    const int rc = plog::walk_entries(req, key, *ctx);
    *data_type = key.data_type;
    return rc;
}
