/*
 * Builds a parameter block in memory: an array of token addresses, where a token carries an id and
 * the address of its value bytes. The add methods collect tokens and values, and data() then
 * writes the address array, so it has to be called again after further adds. Tokens and values are
 * separate heap objects, which keeps their addresses fixed while the vectors that own them grow.
 */
#include "tools/common/plog_param_block.h"

#include <cstring>

#include "plog_err_msg.h"

namespace plog::shell
{

// Token reaches offset 16 through its id and three spare words; this check ties that layout to the
// library's constant.
static_assert(PLOG_TOKEN_VALUE_OFF == 16, "token value address at offset 16");

ParamBlock &ParamBlock::add(uint32_t id, std::vector<uint8_t> value, bool has_value)
{
    auto tok = std::make_unique<Token>();
    tok->id = id;
    tok->value = nullptr;
    if (has_value) {
        values_.push_back(std::make_unique<std::vector<uint8_t>>(std::move(value)));
        tok->value = values_.back()->data();
    }
    tokens_.push_back(std::move(tok));
    return *this;
}

ParamBlock &ParamBlock::add_int(uint32_t id, uint32_t value)
{
    std::vector<uint8_t> v(sizeof value);
    std::memcpy(v.data(), &value, sizeof value);
    return add(id, std::move(v), true);
}

ParamBlock &ParamBlock::add_text(uint32_t id, const std::string &text)
{
    std::vector<uint8_t> v(text.begin(), text.end());
    v.push_back(0);
    return add(id, std::move(v), true);
}

ParamBlock &ParamBlock::add_ranges(uint32_t id,
                                   const std::vector<std::pair<uint32_t, uint32_t>> &ranges)
{
    // Two ranges take 8 + 2 * 8 = 24 bytes; the first four stay zero.
    std::vector<uint8_t> v(8 + ranges.size() * 8, 0);
    const uint32_t count = static_cast<uint32_t>(ranges.size());
    std::memcpy(v.data() + 4, &count, 4);
    for (size_t i = 0; i < ranges.size(); ++i) {
        std::memcpy(v.data() + 8 + i * 8, &ranges[i].first, 4);
        std::memcpy(v.data() + 12 + i * 8, &ranges[i].second, 4);
    }
    return add(id, std::move(v), true);
}

ParamBlock &ParamBlock::add_flag(uint32_t id)
{
    return add(id, {}, false);
}

const void *ParamBlock::data()
{
    // The extra slot stays zero and is the null address that ends the array, so three tokens take
    // four slots.
    block_.assign(PLOG_PARAMS_TOKENS_OFF + (tokens_.size() + 1) * sizeof(void *), 0);
    for (size_t i = 0; i < tokens_.size(); ++i) {
        const Token *t = tokens_[i].get();
        std::memcpy(block_.data() + PLOG_PARAMS_TOKENS_OFF + i * sizeof t, &t, sizeof t);
    }
    return block_.data();
}

} // namespace plog::shell
