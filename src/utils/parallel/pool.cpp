#include "utils/parallel/pool.hpp"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace kestrune::parallel {

namespace {

// KESTRUNE_THREADS caps the pool for processes that share a machine's cores, such as the
// worker processes of a batch: a whole number from 1 up. Anything else, or nothing, leaves
// the pool at every core the process may run on. Read once, at the pool's first use.
void apply_thread_limit() {
    static const std::unique_ptr<oneapi::tbb::global_control> limit = []() {
        std::unique_ptr<oneapi::tbb::global_control> none;
        const char* text = std::getenv("KESTRUNE_THREADS");
        if (text == nullptr) return none;
        const char* end = text + std::strlen(text);
        std::size_t threads = 0;
        const auto [ptr, ec] = std::from_chars(text, end, threads);
        if (ec != std::errc{} || ptr != end || threads == 0) return none;
        return std::make_unique<oneapi::tbb::global_control>(
            oneapi::tbb::global_control::max_allowed_parallelism, threads);
    }();
    (void)limit;
}

}  // namespace

void for_ranges(std::size_t n, std::size_t max_chunk, RangeBody body) {
    if (n == 0) return;
    apply_thread_limit();
    if (n == 1) {
        body(0, 1);
        return;
    }
    // The implicit arena of oneTBB is the one process-wide pool; nested calls from a worker
    // join it rather than creating threads of their own.
    oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<std::size_t>(0, n, 1),
                              [&](const oneapi::tbb::blocked_range<std::size_t>& r) {
                                  std::size_t b = r.begin();
                                  while (b < r.end()) {
                                      std::size_t e = r.end();
                                      if (max_chunk != 0 && e - b > max_chunk) e = b + max_chunk;
                                      body(b, e);
                                      b = e;
                                  }
                              });
}

std::size_t concurrency() {
    apply_thread_limit();
    const int arena = oneapi::tbb::this_task_arena::max_concurrency();
    const std::size_t allowed =
        oneapi::tbb::global_control::active_value(oneapi::tbb::global_control::max_allowed_parallelism);
    return std::max<std::size_t>(
        1, std::min<std::size_t>(arena > 0 ? static_cast<std::size_t>(arena) : 1, allowed));
}

}  // namespace kestrune::parallel
