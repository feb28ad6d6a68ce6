#include "io/prefetch_source.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace kestrune::io {

PrefetchSource::PrefetchSource(ByteSource& below, std::size_t slot_bytes) : below_(below) {
    for (Slot& s : slots_) s.bytes.resize(slot_bytes == 0 ? 1 : slot_bytes);
    try {
        thread_ = std::jthread([this](std::stop_token stop) { produce(std::move(stop)); });
        threaded_ = true;
    } catch (const std::system_error&) {
        threaded_ = false;  // no thread to be had: read in the caller's thread
    }
}

PrefetchSource::~PrefetchSource() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

void PrefetchSource::produce(std::stop_token stop) {
    std::size_t tail = 0;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (!changed_.wait(lock, stop, [this] { return filled_ < kSlots; })) return;
        }
        // The slot at tail is ours until it is counted as filled.
        Slot& s = slots_[tail];
        s.size = 0;
        bool last = false;
        while (s.size < s.bytes.size()) {
            if (stop.stop_requested()) return;
            const auto n = below_.read(std::span<char>(s.bytes.data() + s.size, s.bytes.size() - s.size));
            if (!n) {
                s.error = n.error();
                last = true;
                break;
            }
            if (*n == 0) {
                s.end = true;
                last = true;
                break;
            }
            s.size += *n;
        }
        {
            const std::lock_guard lock(mutex_);
            ++filled_;
        }
        changed_.notify_all();
        if (last) return;
        tail = (tail + 1) % kSlots;
    }
}

Result<std::size_t> PrefetchSource::read(std::span<char> out) {
    if (!threaded_) return below_.read(out);
    if (out.empty()) return std::size_t{0};
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return filled_ > 0; });
        }
        const Slot& s = slots_[head_];
        if (pos_ < s.size) {
            const std::size_t n = std::min(out.size(), s.size - pos_);
            std::memcpy(out.data(), s.bytes.data() + pos_, n);
            pos_ += n;
            return n;
        }
        // The end and the error stay where they are, for every later read to meet again.
        if (s.error) return std::unexpected(*s.error);
        if (s.end) return std::size_t{0};
        {
            const std::lock_guard lock(mutex_);
            head_ = (head_ + 1) % kSlots;
            --filled_;
            pos_ = 0;
        }
        changed_.notify_all();
    }
}

}  // namespace kestrune::io
