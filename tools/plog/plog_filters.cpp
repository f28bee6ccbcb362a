/*
 * Turns the text of filter options into checked values and matches messages against a regular
 * expression. The parsers answer text they cannot use with an empty optional and print nothing, so
 * the caller words the error. Grep::compile returns either a complete object or none, which is why
 * matches can use the compiled pattern without a check.
 */
#include "tools/plog/plog_filters.h"

// Must stand before pcre2.h is included: it makes the plain pcre2_ names mean the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "plog_err_msg.h"
#include "records/plog_record.h"
#include "records/plog_record_source.h"
#include "store/plog_store.h"

namespace plog::cli
{

namespace
{

std::optional<uint8_t> one_priority(const std::string &text)
{
    for (uint8_t i = 0; i < 8; ++i)
        if (text == rec::priority_name(i))
            return i;
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '7')
        return static_cast<uint8_t>(text[0] - '0');
    return std::nullopt;
}

} // namespace

std::optional<PriorityMask> parse_priority(const std::string &text)
{
    const size_t dots = text.find("..");
    if (dots == std::string::npos) {
        const auto p = one_priority(text);
        if (!p)
            return std::nullopt;
        // "3" gives (1 << 4) - 1 = 0x0f, bits 0 to 3. "7" gives 255, the full mask.
        return static_cast<PriorityMask>((1u << (*p + 1)) - 1);
    }
    const auto a = one_priority(text.substr(0, dots));
    const auto b = one_priority(text.substr(dots + 2));
    if (!a || !b)
        return std::nullopt;
    // Sorting the ends makes "4..3" and "3..4" the same: lo 3, hi 4, mask 0x18.
    const uint8_t lo = std::min(*a, *b), hi = std::max(*a, *b);
    PriorityMask mask = 0;
    for (unsigned i = lo; i <= hi; ++i)
        mask = static_cast<PriorityMask>(mask | (1u << i));
    return mask;
}

// An empty argument means the option came without a value and counts as true; an empty result
// means the text was not understood. The comparison is exact, so "Yes" is refused.
std::optional<bool> parse_bool(const std::optional<std::string> &text)
{
    if (!text)
        return true;
    for (const char *t : {"1", "yes", "y", "true", "t", "on"})
        if (*text == t)
            return true;
    for (const char *f : {"0", "no", "n", "false", "f", "off"})
        if (*text == f)
            return false;
    return std::nullopt;
}

std::optional<uint32_t> parse_file_type(const std::string &text)
{
    if (text.empty())
        return std::nullopt;
    // A leading digit settles that the text is a number; it is not tried as a file name
    // afterwards.
    if (std::isdigit(static_cast<unsigned char>(text[0])) != 0) {
        errno = 0;
        char *end = nullptr;
        // Base 0 also takes hex and octal, so "0x10" is 16 and "010" is 8. errno is cleared first
        // because only ERANGE tells an overflow from a real result.
        const long long v = strtoll(text.c_str(), &end, 0);
        if (errno != 0 || *end != '\0' || v < 1 || v > PLOG_FILE_TYPE_MAX ||
            plog_get_filename(static_cast<uint32_t>(v)) == nullptr)
            return std::nullopt;
        return static_cast<uint32_t>(v);
    }
    if (text.find('/') != std::string::npos)
        return std::nullopt;
    if (const auto ft = rec::file_type_of_name(text))
        return ft;
    return rec::file_type_of_name(text + ".log");
}

bool pattern_has_upper(std::string_view pattern)
{
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '\\') {
            // Skipping the escaped character also handles "\\A", where the second backslash is
            // skipped and A counts. A backslash at the end simply ends the loop.
            ++i; /* \S, \W, \D and the like are classes, not letters */
            continue;
        }
        if (std::isupper(static_cast<unsigned char>(pattern[i])) != 0)
            return true;
    }
    return false;
}

// Either pointer may still be null when compile gives up halfway; both free functions accept that.
struct Grep::Impl {
    pcre2_code *code = nullptr;
    pcre2_match_data *data = nullptr;
    ~Impl()
    {
        pcre2_match_data_free(data);
        pcre2_code_free(code);
    }
};

std::unique_ptr<Grep> Grep::compile(const std::string &pattern, std::optional<bool> case_sensitive,
                                    std::string *error)
{
    const bool sensitive = case_sensitive.value_or(pattern_has_upper(pattern));
    /* Stored texts need not be valid UTF-8: such bytes simply do not match. */
    uint32_t flags = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
    if (!sensitive)
        flags |= PCRE2_CASELESS;
    int code = 0;
    PCRE2_SIZE at = 0;
    std::unique_ptr<Grep> g(new Grep);
    g->impl_ = std::make_unique<Impl>();
    g->impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   flags, &code, &at, nullptr);
    if (g->impl_->code == nullptr) {
        if (error != nullptr) {
            PCRE2_UCHAR msg[256];
            pcre2_get_error_message(code, msg, sizeof msg);
            *error = std::string(reinterpret_cast<const char *>(msg)) + " at offset " +
                     std::to_string(at);
        }
        return nullptr;
    }
    g->impl_->data = pcre2_match_data_create_from_pattern(g->impl_->code, nullptr);
    if (g->impl_->data == nullptr) {
        if (error != nullptr)
            *error = "out of memory";
        return nullptr;
    }
    return g;
}

Grep::~Grep() = default;

// No match and a matching error are both negative and both give false. The match data is written
// on every call despite the const, so one Grep must not be used by two threads at once.
bool Grep::matches(std::string_view subject) const
{
    return pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0,
                       0, impl_->data, nullptr) >= 0;
}

} // namespace plog::cli
