// The pool facade the transforms run on: every index exactly once, results in index order,
// nested loops on the same pool, scratch made per worker rather than per index.
#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <atomic>
#include <cstddef>
#include <vector>

#include "utils/parallel/pool.hpp"

namespace {

namespace par = kestrune::parallel;

TEST(Pool, MapKeepsIndexOrderAndNestedLoopsCoverEveryIndex) {
    for (int threads : {1, 2}) {
        oneapi::tbb::global_control limit(oneapi::tbb::global_control::max_allowed_parallelism, threads);
        EXPECT_EQ(par::concurrency(), static_cast<std::size_t>(threads));
        const auto squares = par::parallel_map(1000, [](std::size_t i) { return i * i; });
        ASSERT_EQ(squares.size(), 1000u);
        for (std::size_t i = 0; i < squares.size(); ++i) ASSERT_EQ(squares[i], i * i);

        // An outer loop whose bodies run inner loops, as satellites run their scales.
        std::vector<std::vector<int>> hits(40, std::vector<int>(300, 0));
        par::parallel_for(hits.size(), [&](std::size_t i) {
            par::parallel_for(hits[i].size(), [&](std::size_t j) { hits[i][j] += 1; });
        });
        for (const auto& row : hits)
            for (int h : row) ASSERT_EQ(h, 1);
        EXPECT_TRUE(par::parallel_map(0, [](std::size_t i) { return i; }).empty());
    }
}

TEST(Pool, ScratchIsMadeOncePerWorker) {
    oneapi::tbb::global_control limit(oneapi::tbb::global_control::max_allowed_parallelism, 2);
    std::atomic<int> made{0};
    std::vector<std::size_t> out(5000, 0);
    par::parallel_for_with_scratch(
        out.size(),
        [&] {
            ++made;
            return std::vector<std::size_t>(16, 7);
        },
        [&](std::size_t i, std::vector<std::size_t>& scratch) { out[i] = i + scratch[i % 16]; });
    for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], i + 7);
    EXPECT_GE(made.load(), 1);
    EXPECT_LE(made.load(), 2);
}

}  // namespace
