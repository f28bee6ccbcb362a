/* Small helpers for checking printed text. */
#ifndef PLOG_TESTS_TEXT_H
#define PLOG_TESTS_TEXT_H

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>

namespace plog::test
{

/* How often part stands in text, overlapping places counted. */
inline size_t count_of(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

/* The whole of a file's bytes; empty when it cannot be read. */
inline std::string file_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace plog::test

#endif
