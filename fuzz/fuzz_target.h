/*
 * Shared set-up of the fuzz targets: every target writes its input as log
 * files of a temporary store (rewritten in place, on a memory file system
 * where there is one) and shows them through the library's exported entry
 * points, with standard output thrown away. A target must never crash, hang,
 * read outside the file or keep a descriptor, image or library handle after
 * a call, whatever the bytes.
 *
 * A target defines one_input(); the shared LLVMFuzzerTestOneInput runs it and
 * checks what it left behind.
 */
#ifndef PLOG_FUZZ_TARGET_H
#define PLOG_FUZZ_TARGET_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "plog_err_msg.h"

namespace plog::fuzz
{

using Bytes = std::vector<uint8_t>;

/* Creates the temporary store and socket directory once, points the library
   and the transport at them, and sends standard output to /dev/null. */
void setup_once();

/* The temporary store (after setup_once). */
const std::string &store_dir();

/* Writes `data` as the store's file `name`, in place: the same file is
   rewritten and cut to size, so that a call costs no create or rename. */
void put_file(const std::string &name, const uint8_t *data, size_t size);

/* The target's call on one input. */
void one_input(const uint8_t *data, size_t size);

/*
 * The control header in front of a log file in the inputs of the display
 * targets: what the show is asked for (a file type picked from the target's
 * list, the filters, the card block and the time bounds), so that a mutation
 * of the file leaves the request alone and the other way round.
 */
struct Control {
    uint8_t flags = 0; /* which of the fields below are passed */
    uint8_t pick = 0;  /* index into the target's file types */
    uint16_t uuid = 0; /* filters */
    uint16_t data_type = 0;
    uint8_t tag = 0;
    uint16_t limit = 0;
    int8_t instance = 0; /* card block */
    uint8_t inst_select = 0;
    uint8_t module = 0;
    uint8_t is_sup = 0;
    std::string start; /* time bounds, "mm/dd/yy-HH:MM:SS" when sound */
    std::string end;
};
inline constexpr size_t kTimeField = 18;
inline constexpr size_t kControlSize = 14 + 2 * kTimeField;
enum : uint8_t {
    kUseUuid = 1,
    kUseDataType = 2,
    kUseTag = 4,
    kUseLimit = 8,
    kUseStart = 16,
    kUseEnd = 32,
    kUseCard = 64,
    kNullFilters = 128, /* null pointers for the filters */
};

/* Reads the control header off the front of an input (zeros past its end). */
Control read_control(Input &in);
/* The control header's bytes. */
Bytes control_bytes(const Control &c);

/* The card block the control header asks for. */
plog_card_info_t card_block(const Control &c);

/* Shows file type ft through plog_show_file_type with the control's
   filters, bounds and card block. */
void show(uint16_t ft, const Control &c);

/* The layouts the mutator knows how to re-seal after a mutation. */
enum class Shape {
    none,     /* no seals: a call's fields */
    ring,     /* control header, then a ring file */
    raw_ring, /* a ring file alone */
    klog,     /* control header, then a kernel log */
    hwlog,    /* control header, then a transceiver log */
    chunks,   /* the daemon's datagrams, maybe a ring file first */
};
Shape shape_of(const std::string &target);

/* Re-seals what the writer seals (global header, entry and instance headers,
   records) in the file of an input of shape `s`, where the mutation left
   their offsets readable. */
void reseal(Shape s, uint8_t *data, size_t size);

/* Seeds for a target: sound files of every shape of its kind built by the
   writer core, with control headers, and the calls' inputs. */
std::vector<Bytes> seeds_for(const std::string &target);

/* A libFuzzer dictionary for a target: magic, seal words, offsets, uuids,
   data types, opcodes and time strings from the library's own constants. */
std::string dictionary_for(const std::string &target);

/* The largest input a target takes: its largest file and its control. */
size_t max_len_for(const std::string &target);

/* The file types the ring display target picks from (every ring file type
   of the registry). */
const std::vector<uint16_t> &ring_file_types();

/* A copy of bytes that ends at a page boundary with an inaccessible page
   after it, for readers handed an image in memory. */
class Guarded
{
  public:
    Guarded(const uint8_t *data, size_t size);
    ~Guarded();
    Guarded(const Guarded &) = delete;
    Guarded &operator=(const Guarded &) = delete;
    const uint8_t *data() const { return data_; }
    size_t size() const { return size_; }

  private:
    uint8_t *map_ = nullptr;
    size_t map_size_ = 0;
    const uint8_t *data_ = nullptr;
    size_t size_ = 0;
};

} // namespace plog::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

#endif
