/*
 * The writer core: builds persistent log files the way the persistent log
 * daemon writes them, with every seal computed. The reference daemon places
 * entries through ring_place(); the test fixture builder and the sample-store
 * writer build whole images through Ring, KlogRing and Hwlog.
 *
 * Not part of the library: readers never write files.
 */
#ifndef PLOG_TOOLS_IMAGE_H
#define PLOG_TOOLS_IMAGE_H

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/plog_seal.h"
#include "plog_err_msg.h"

namespace plog::image
{

using Bytes = std::vector<uint8_t>;

/* One ring entry as the daemon stores it. */
struct Entry {
    uint16_t uuid = 0;
    uint16_t data_type = PLOG_DT_TEXT;
    uint8_t tag = 0;
    uint32_t sec = 0;
    uint32_t usec = 0;
    Bytes payload;
};

/* An entry of any data type with the payload as given. */
Entry entry_of(uint16_t uuid, uint16_t data_type, Bytes payload, uint32_t sec = 0,
               uint32_t usec = 0, uint8_t tag = 0);

/* A text entry: the text and its terminating NUL. */
Entry text_entry(uint16_t uuid, std::string_view text, uint32_t sec, uint32_t usec = 0,
                 uint16_t data_type = PLOG_DT_TEXT, uint8_t tag = 0);

/* Sealed 20-byte global header (the seal goes into the reserved word at 4). */
void encode_gheader(uint8_t *out, uint32_t wrap_off, uint32_t oldest_off, uint32_t write_off);

/* Sealed 20-byte entry header (the seal goes into the reserved word at 6),
   followed by the payload: 20 + payload bytes at out. */
void encode_entry(uint8_t *out, const Entry &e);

/* The sealed 20-byte entry header alone (the payload written elsewhere). */
void encode_entry_header(uint8_t *out, const Entry &e);

/* One live entry of a ring: where it lies and its payload length. */
struct Slot {
    uint32_t pos;
    uint32_t length;
};

/*
 * The writer's view of a ring file. The writer wraps when an entry would not
 * fit below `capacity` (the file's largest size): wrap_off becomes the end of
 * the last entry placed before the wrap, so that a backward walk finds it.
 * Entries that the new one overwrites, and any entry at write_off (which
 * would make a full ring read as empty), leave the ring, oldest first.
 */
struct RingState {
    uint32_t capacity = 0;
    uint32_t wrap_off = 0;
    uint32_t oldest_off = PLOG_DATA_OFF;
    uint32_t write_off = PLOG_DATA_OFF;
    std::deque<Slot> live; /* oldest first */
};

/* A fresh, empty ring of the given capacity. */
RingState ring_new(uint32_t capacity);

/* Largest payload that a ring of this capacity takes in one entry. */
uint32_t ring_max_payload(uint32_t capacity);

/* Places an entry of `length` payload bytes: updates the state and returns
   the entry's position, or nothing when it can never fit. */
std::optional<uint32_t> ring_place(RingState &s, uint32_t length);

/* The state of an existing ring file, rebuilt by a forward walk; nothing when
   the file is not a sound ring (magic, seals, offsets). */
std::optional<RingState> ring_load(const uint8_t *file, size_t size, uint32_t capacity);

/* A whole ring file in memory. */
class Ring
{
  public:
    explicit Ring(uint32_t capacity);

    /* Appends by the writer's rules; false when the entry can never fit. */
    bool append(const Entry &e);

    const RingState &state() const { return state_; }

    /* Offset of the i-th live entry, oldest first. */
    uint32_t entry_pos(size_t i) const { return state_.live.at(i).pos; }

    /* The file: the sealed global header and every byte written so far. */
    Bytes bytes() const;

  private:
    RingState state_;
    Bytes data_;
};

/* A kernel log ring: entries lie back to back and continue across the ring
   end at offset 20; the file is exactly ring_end bytes. */
class KlogRing
{
  public:
    explicit KlogRing(uint32_t ring_end);

    /* Appends one entry (32-bit length header); false when it can never fit. */
    bool append(const Entry &e);

    uint32_t oldest_off() const { return oldest_; }
    uint32_t write_off() const { return write_; }
    uint32_t ring_end() const { return static_cast<uint32_t>(data_.size()); }
    /* Moves the write position before the first entry (to place a split entry
       where a test wants it); only on an empty ring. */
    void start_at(uint32_t off);
    size_t live_count() const { return live_.size(); }
    uint32_t entry_pos(size_t i) const { return live_.at(i).pos; }

    Bytes bytes() const;

  private:
    void put(uint32_t off, const uint8_t *src, uint32_t n);
    Bytes data_;
    uint32_t oldest_ = PLOG_DATA_OFF;
    uint32_t write_ = PLOG_DATA_OFF;
    std::deque<Slot> live_; /* pos, total bytes */
};

/* Sealed kernel log entry header into 20 bytes (seal in the word at 0). */
void encode_klog_header(uint8_t *out, uint16_t data_type, uint32_t length, uint32_t sec,
                        uint32_t usec);

/* Which words of a transceiver record the seal covers. */
enum class RecordSeal { none, from0, from8, both };

/* A hardware log (transceiver log) file. */
class Hwlog
{
  public:
    Hwlog(uint16_t inst_count, uint16_t rec_count, uint16_t rec_size);

    /* Raw instance header fields of block k. */
    void set_instance(uint32_t k, int16_t first_rec, int16_t last_rec, uint16_t rec_wrap);

    /* Writes the record at offset `off` within block k: sec, 4 spare bytes,
       then data (cut or zero-padded to rec_size - 8), sealed as asked. */
    void put_record(uint32_t k, uint32_t off, uint32_t sec, const Bytes &data,
                    RecordSeal seal = RecordSeal::both);

    /* Fills block k with records in slot order from offset 60 and sets its
       header: first 60, last the final record, rec_wrap the end of the slots;
       an empty list leaves first_rec at -1. */
    void fill(uint32_t k, const std::vector<std::pair<uint32_t, Bytes>> &records,
              RecordSeal seal = RecordSeal::both);

    uint64_t block_off(uint32_t k) const;
    uint16_t rec_size() const { return rec_size_; }

    /* The file with every header sealed. */
    Bytes bytes() const;

  private:
    uint16_t inst_count_, rec_count_, rec_size_;
    Bytes data_;
};

/* The seal of the base layer, for the fixtures that damage and re-seal. */
using plog::seal_words;

/* Damage: flips every bit of the byte at `off`. */
void flip_byte(Bytes &file, size_t off);

/* Writes bytes to a file (created or replaced, mode 0644) through a
   temporary file and a rename; a symbolic link at path is refused. False on
   failure, with the reason (naming the path) in *err when given. */
bool write_file(const std::string &path, const Bytes &bytes, std::string *err = nullptr);

} // namespace plog::image

#endif
