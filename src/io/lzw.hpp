#pragma once
// Streamed decoding of Unix compress (.Z) files over a byte source: a three-byte header (1F 9D,
// then the largest code width and the block-mode bit), then LZW codes of 9 bits growing to that
// width. As the original tool wrote them, codes come in groups of eight (n_bits bytes) and a
// width change or a table reset skips the rest of the current group. Memory is constant: the
// dictionary of 2^16 entries and one string of it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "error/gnss_error.hpp"
#include "io/byte_source.hpp"
#include "io/input_window.hpp"

namespace kestrune::io {

class LzwSource final : public ByteSource {
public:
    static constexpr unsigned kMinBits = 9;
    static constexpr unsigned kMaxBits = 16;

    explicit LzwSource(ByteSource& compressed, std::size_t input_buffer = 32768);
    ~LzwSource() override;
    LzwSource(const LzwSource&) = delete;
    LzwSource& operator=(const LzwSource&) = delete;

    [[nodiscard]] Result<std::size_t> read(std::span<char> out) override;

private:
    Result<void> read_header();
    Result<bool> next_code(unsigned& code);  // false at the end of the codes
    void set_width(unsigned bits);
    void end_group();  // skips to the end of the current group of eight codes
    Result<void> expand(unsigned code);

    struct Table;
    InputWindow in_;
    std::unique_ptr<Table> table_;

    std::uint64_t bits_ = 0;  // unread input bits, the next one lowest
    unsigned bit_count_ = 0;
    std::uint64_t skip_bits_ = 0;  // group padding still to drop
    unsigned group_codes_ = 0;     // codes read since the group boundary, modulo 8

    bool header_done_ = false;
    bool done_ = false;
    bool block_mode_ = false;
    unsigned max_bits_ = kMaxBits;
    unsigned n_bits_ = kMinBits;
    std::uint32_t max_code_ = 0;     // largest code of the current width
    std::uint32_t table_limit_ = 0;  // 2^max_bits: no entry at or above it
    std::uint32_t free_ = 0;         // next entry of the dictionary
    std::int32_t old_code_ = -1;
    unsigned char first_char_ = 0;  // first byte of the last string
    std::size_t pending_ = 0;       // start of the undelivered string in the table's stack
};

}  // namespace kestrune::io
