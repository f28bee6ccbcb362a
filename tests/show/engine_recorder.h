/*
 * What the show engine's tests observe besides standard output: the calls
 * that recording plug-ins report (one line each, in order), the process's
 * open descriptors and its loaded libraries.
 */
#ifndef PLOG_TESTS_SHOW_ENGINE_RECORDER_H
#define PLOG_TESTS_SHOW_ENGINE_RECORDER_H

#include <string>
#include <vector>

/* Exported by the test program; recording plug-ins look it up. */
extern "C" __attribute__((visibility("default"))) void plog_test_record(const char *line);

namespace plog::test
{

/* The lines recorded since the last take, which clears them. */
std::vector<std::string> take_records();

/* Entries in /proc/self/fd. */
int open_descriptors();

/* True while a library whose file name is `file` (e.g. "libcompstats.so")
   is loaded in the process. */
bool library_loaded(const std::string &file);

} // namespace plog::test

#endif
