/* Small helpers for checking printed text. */
#ifndef PLOG_TESTS_TEXT_H
#define PLOG_TESTS_TEXT_H

#include <cstddef>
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

} // namespace plog::test

#endif
