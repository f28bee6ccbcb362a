/*
 * Shared set-up of the fuzz targets: every target writes its input as one
 * log file of a temporary store and shows it through the library's exported
 * entry points, with standard output thrown away. A target must never crash,
 * hang or read outside the file, whatever the bytes.
 */
#ifndef PLOG_FUZZ_TARGET_H
#define PLOG_FUZZ_TARGET_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plog::fuzz
{

/* Creates the temporary store and socket directory once, points the library
   and the transport at them, and sends standard output to /dev/null. */
void setup_once();

/* The temporary store (after setup_once). */
const std::string &store_dir();

/* Writes `data` as the store's file `name`. */
void put_file(const std::string &name, const uint8_t *data, size_t size);

/* Seeds for a target: sound files of its kind built by the writer core. */
std::vector<std::vector<uint8_t>> seeds_for(const std::string &target);

} // namespace plog::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

#endif
