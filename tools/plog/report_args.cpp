/*
 * Parses numbers and range lists strictly, the whole text or nothing, and captures what a function
 * prints. Capturing swaps descriptor 1 for a temporary file, so it also catches output that
 * bypasses stdio; has_line_starting can then search the kept text for a message.
 */
#include "tools/plog/report_args.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace plog::cli
{

std::optional<uint32_t> parse_number(const std::string &text, uint32_t max)
{
    // A bare "0x" is too short to count as hex and then fails as decimal at the 'x'.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty())
        return std::nullopt;
    // Checked beforehand because strtoull itself would accept leading blanks and a sign.
    for (const char c : digits) {
        const bool ok = hex ? isxdigit(static_cast<unsigned char>(c)) != 0 : (c >= '0' && c <= '9');
        if (!ok)
            return std::nullopt;
    }
    errno = 0;
    const unsigned long long v = strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
    if (errno != 0 || v > max)
        return std::nullopt;
    return static_cast<uint32_t>(v);
}

std::optional<RangeList> parse_range_list(const std::string &text, uint32_t min, uint32_t max)
{
    RangeList out;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        // Without a further comma the length is huge and substr stops at the end of the text.
        // "1-4,8" gives (1,4) and (8,8); an empty item, as in "1,,2", refuses the whole list.
        const std::string item = text.substr(start, comma - start);
        const size_t dash = item.find('-');
        const auto low = parse_number(item.substr(0, dash), max);
        const auto high =
            dash == std::string::npos ? low : parse_number(item.substr(dash + 1), max);
        if (!low || !high || *low < min || *low > *high)
            return std::nullopt;
        out.emplace_back(*low, *high);
        if (comma == std::string::npos)
            return out;
        start = comma + 1;
    }
}

std::optional<std::string> capture_output(const std::function<void()> &fn)
{
    fflush(stdout);
    FILE *held = tmpfile();
    const int saved = held != nullptr ? dup(STDOUT_FILENO) : -1;
    if (saved < 0 || dup2(fileno(held), STDOUT_FILENO) < 0) {
        /* Nothing to hold the output in: let it through as it comes. */
        if (saved >= 0)
            close(saved);
        if (held != nullptr)
            fclose(held);
        fn();
        return std::nullopt;
    }
    fn();
    // Must come before descriptor 1 is put back, or text still in the stdio buffer would miss the
    // file.
    fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);

    std::string text;
    rewind(held);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, held)) > 0)
        text.append(buf, n);
    fclose(held);
    return text;
}

std::string run_and_keep_output(const std::function<void()> &fn)
{
    const auto text = capture_output(fn);
    // Here fn has already printed straight through, so there is nothing to print again and the
    // result is empty.
    if (!text)
        return {};
    fwrite(text->data(), 1, text->size(), stdout);
    fflush(stdout);
    return *text;
}

bool has_line_starting(const std::string &text, const char *prefix)
{
    const size_t n = strlen(prefix);
    for (size_t pos = 0; pos < text.size();) {
        if (text.compare(pos, n, prefix) == 0)
            return true;
        const size_t nl = text.find('\n', pos);
        if (nl == std::string::npos)
            break;
        pos = nl + 1;
    }
    return false;
}

} // namespace plog::cli
