#pragma once
// The process-wide work-stealing pool, behind a facade so that the numerics never deal with
// the scheduler. The pool is created on first use and lives until the process ends; it takes
// every core the process may run on, or KESTRUNE_THREADS of them when that is set. Calls nest:
// a task may run its own parallel loop, whose pieces join the same pool.
//
// Determinism: every index is computed by one call of the body and writes only its own
// slot, so results do not depend on how the range is split or on the thread count.

#include <oneapi/tbb/enumerable_thread_specific.h>

#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace kestrune::parallel {

// A non-owning reference to a range body, so the scheduler stays out of this header.
class RangeBody {
public:
    template <class F>
    explicit RangeBody(F& f) noexcept
        : object_(static_cast<void*>(&f)),
          call_([](void* o, std::size_t begin, std::size_t end) { (*static_cast<F*>(o))(begin, end); }) {}

    void operator()(std::size_t begin, std::size_t end) const { call_(object_, begin, end); }

private:
    void* object_;
    void (*call_)(void*, std::size_t, std::size_t);
};

// Calls body(begin, end) on disjoint sub-ranges that together cover [0, n) exactly once,
// spread over the pool; returns when all are done. A sub-range never holds more than
// max_chunk indices (0: no limit), so a body that allocates scratch per call can bound it.
void for_ranges(std::size_t n, std::size_t max_chunk, RangeBody body);

// The number of threads the pool may use for the calling context (1 when limited).
[[nodiscard]] std::size_t concurrency();

// Calls f(i) for every i in [0, n), in parallel.
template <class F>
void parallel_for(std::size_t n, F&& f) {
    auto body = [&f](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) f(i);
    };
    for_ranges(n, 0, RangeBody(body));
}

// Calls f(i, scratch) for every i in [0, n), in parallel, where scratch is an object made by
// make() once per worker thread taking part and reused for every index that worker runs, so
// large buffers are allocated a handful of times rather than once per index. f must not
// itself wait for other pool work while it holds the scratch.
template <class Make, class F>
void parallel_for_with_scratch(std::size_t n, Make&& make, F&& f) {
    using Scratch = std::invoke_result_t<Make&>;
    oneapi::tbb::enumerable_thread_specific<Scratch> local([&make] { return make(); });
    auto body = [&](std::size_t begin, std::size_t end) {
        Scratch& scratch = local.local();
        for (std::size_t i = begin; i < end; ++i) f(i, scratch);
    };
    for_ranges(n, 0, RangeBody(body));
}

// Order-preserving map: result[i] = f(i).
template <class F>
[[nodiscard]] auto parallel_map(std::size_t n, F&& f) -> std::vector<std::invoke_result_t<F&, std::size_t>> {
    using T = std::invoke_result_t<F&, std::size_t>;
    std::vector<std::optional<T>> slots(n);
    parallel_for(n, [&](std::size_t i) { slots[i].emplace(f(i)); });
    std::vector<T> out;
    out.reserve(n);
    for (auto& s : slots) out.push_back(std::move(*s));
    return out;
}

}  // namespace kestrune::parallel
