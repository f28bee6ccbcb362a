#include "tools/plogd/plogd_log.h"

#include <cstdarg>
#include <cstdio>

namespace plogd
{

namespace
{
std::FILE *g_stream = nullptr;
}

void log_to(std::FILE *stream)
{
    g_stream = stream;
}

void log(const char *fmt, ...)
{
    /* One buffer and one write per line, so that lines from a restarted
       daemon and its predecessor never interleave within a line. */
    char line[1024];
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    fprintf(g_stream != nullptr ? g_stream : stderr, "plogd: %s\n", line);
}

} // namespace plogd
