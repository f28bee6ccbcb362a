/*
 * Deep verification of a store: every registered file is read whole and
 * every header and offset is checked, entry by entry, to say whether the
 * file is sound, how many entries it holds and where the first damage lies.
 * The library's open-time checks stay cheap; this is the tool's thorough one.
 */
#ifndef PLOG_TOOLS_VERIFY_H
#define PLOG_TOOLS_VERIFY_H

#include <cstdint>
#include <string>
#include <vector>

#include "plog_err_msg.h"

namespace plog::verify
{

enum class Status { absent, unreadable, sound, damaged };

struct Report {
    std::string file_name;
    uint32_t file_type = 0; /* the first file type that names the file */
    Status status = Status::absent;
    uint32_t entries = 0; /* valid entries (records for the transceiver log) */
    std::string damage;   /* where and what, when damaged; the system's error
                             when unreadable */
};

/* Verifies the bytes of one file of a file type. */
Report verify_bytes(const std::vector<uint8_t> &file, const plog_file_info_t &row);

/* Verifies every registered file of the store directory, in file type order. */
std::vector<Report> verify_store(const std::string &dir);

/* One line per report: name, state, entries or the damage. */
std::string format_report(const Report &r);

} // namespace plog::verify

#endif
