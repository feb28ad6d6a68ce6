#pragma once
// A byte source read ahead on a thread of its own: the stage below (inflating, typically)
// fills a few buffers while the reader parses the ones before them, so a compressed file
// costs about the slower of the two rather than their sum.
//
// The reader sees exactly the bytes, end and error the source below gives, in the same order:
// an error met ahead is held back until every byte before it has been read. Memory stays at
// kSlots buffers. The source below is only touched by the reading thread until this object
// is destroyed, which stops and joins it.

#include <array>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <thread>
#include <vector>

#include "error/gnss_error.hpp"
#include "io/byte_source.hpp"

namespace kestrune::io {

class PrefetchSource final : public ByteSource {
public:
    static constexpr std::size_t kSlots = 3;
    static constexpr std::size_t kSlotBytes = 256 * 1024;

    // Starts reading `below` at once; when no thread can be started, reads it in the caller's
    // thread instead.
    explicit PrefetchSource(ByteSource& below, std::size_t slot_bytes = kSlotBytes);
    ~PrefetchSource() override;
    PrefetchSource(const PrefetchSource&) = delete;
    PrefetchSource& operator=(const PrefetchSource&) = delete;

    [[nodiscard]] Result<std::size_t> read(std::span<char> out) override;

private:
    struct Slot {
        std::vector<char> bytes;
        std::size_t size = 0;
        bool end = false;                // the source below ended after these bytes
        std::optional<GnssError> error;  // ... or failed after them
    };

    void produce(std::stop_token stop);

    ByteSource& below_;
    std::array<Slot, kSlots> slots_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::size_t head_ = 0;    // the slot being read
    std::size_t filled_ = 0;  // slots ready, from head_ on
    std::size_t pos_ = 0;     // next byte of the head slot
    bool threaded_ = false;
    std::jthread thread_;  // last: started once the rest is built, joined first
};

}  // namespace kestrune::io
