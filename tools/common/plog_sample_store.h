/*
 * A small persistent log store with a file of every kind the library reads:
 * text, system service, exception and table entries, a kernel log with an
 * entry split at its ring end, the card history files, the memory file and
 * the transceiver log. Every time stamp is fixed, so that what a show prints
 * of it is the same on every run (in the same time zone).
 */
#ifndef PLOG_TOOLS_SAMPLE_STORE_H
#define PLOG_TOOLS_SAMPLE_STORE_H

#include <cstdint>
#include <string>

namespace plog::sample
{

/* The time stamp around which the sample's entries lie (seconds since the
   epoch, 14 Nov 2023 22:13:20 UTC). */
inline constexpr uint32_t kSampleTime = 1700000000;

/* The mode of the folders that write_sample_store creates. */
inline constexpr unsigned kSampleDirMode = 0755;

/* Writes the sample files into dir (its missing folders created with
   kSampleDirMode, whatever the umask), replacing files
   of the same names. false, with the reason in *error when given, when a
   file cannot be written. */
bool write_sample_store(const std::string &dir, std::string *error);

} // namespace plog::sample

#endif
