/*
 * The shell's side of the parsed-parameter block, for the host front end and
 * the tests: a block whose token address array begins at byte offset 856 and
 * ends in a null address; each token holds its id at offset 0 and the address
 * of its value at offset 16.
 */
#ifndef PLOG_TOOLS_PARAM_BLOCK_H
#define PLOG_TOOLS_PARAM_BLOCK_H

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace plog::shell
{

class ParamBlock
{
  public:
    /* An integer value: one 32-bit word. */
    ParamBlock &add_int(uint32_t id, uint32_t value);
    /* A string value: NUL-terminated text. */
    ParamBlock &add_text(uint32_t id, const std::string &text);
    /* A range list: count at offset 4, (low, high) pairs from offset 8. */
    ParamBlock &add_ranges(uint32_t id, const std::vector<std::pair<uint32_t, uint32_t>> &ranges);
    /* A token without a value. */
    ParamBlock &add_flag(uint32_t id);

    /* The block's address; valid until the next add or the block's end. */
    const void *data();

    size_t size() const { return tokens_.size(); }

  private:
    struct Token {
        uint32_t id;
        uint32_t spare[3];
        const void *value;
    };
    ParamBlock &add(uint32_t id, std::vector<uint8_t> value, bool has_value);

    std::vector<std::unique_ptr<Token>> tokens_;
    std::vector<std::unique_ptr<std::vector<uint8_t>>> values_;
    std::vector<uint8_t> block_;
};

} // namespace plog::shell

#endif
