/*
 * Reading the shell's parsed-parameter block: from byte offset 856 an array of
 * token addresses ending in a null address; a token holds its 32-bit id at
 * offset 0 and the address of its value at offset 16. Every handler reads the
 * block through these functions.
 */
#ifndef PLOG_PLATFORM_PARAMS_H
#define PLOG_PLATFORM_PARAMS_H

#include <cstdint>
#include <cstring>

#include "base/plog_bytes.h"
#include "plog_err_msg.h"

namespace plog
{

struct Token {
    uint32_t id;
    const uint8_t *value; /* may be null: the token then reads as 0 / empty */
};

/* Prints the handlers' message for a missing block and returns true when
   `block` is null. */
bool params_missing(const void *block) noexcept;

/* Calls fn(const Token &) for every token, first to last. */
template <typename Fn> void for_each_token(const void *block, Fn &&fn)
{
    const auto *list = static_cast<const uint8_t *>(block) + PLOG_PARAMS_TOKENS_OFF;
    for (size_t i = 0;; ++i) {
        const uint8_t *tok = nullptr;
        std::memcpy(&tok, list + i * sizeof tok, sizeof tok);
        if (tok == nullptr)
            return;
        const uint8_t *value = nullptr;
        std::memcpy(&value, tok + PLOG_TOKEN_VALUE_OFF, sizeof value);
        uint32_t id = 0;
        std::memcpy(&id, tok, sizeof id);
        fn(Token{id, value});
    }
}

/* An integer value: one 32-bit word in host order. */
inline uint32_t token_int(const Token &t) noexcept
{
    uint32_t v = 0;
    if (t.value != nullptr)
        std::memcpy(&v, t.value, sizeof v);
    return v;
}

/* A string value: NUL-terminated text ("" when absent). */
inline const char *token_text(const Token &t) noexcept
{
    return t.value != nullptr ? reinterpret_cast<const char *>(t.value) : "";
}

/* A range list: a 32-bit count at offset 4, then that many (low, high) pairs
   of 32-bit words from offset 8, both ends included. Calls fn(low, high). */
template <typename Fn> void for_each_range(const Token &t, Fn &&fn)
{
    if (t.value == nullptr)
        return;
    uint32_t count = 0;
    std::memcpy(&count, t.value + 4, sizeof count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t pair[2];
        std::memcpy(pair, t.value + 8 + uint64_t{i} * sizeof pair, sizeof pair);
        fn(pair[0], pair[1]);
    }
}

} // namespace plog

#endif
