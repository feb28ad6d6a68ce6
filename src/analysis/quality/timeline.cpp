#include "analysis/quality/timeline.hpp"

#include <cmath>

namespace kestrune::quality::detail {

Span span_of(const rinex::ObsStore& store, const Timeline& tl) {
    Span span;
    span.records = store.records().size();
    span.epochs = tl.size();
    if (tl.size() == 0) return span;
    const auto epoch_at = [&](std::size_t d) { return store.records()[tl.record[d]].epoch; };
    span.first = epoch_at(0);
    span.last = epoch_at(tl.size() - 1);
    std::vector<std::int64_t> steps;
    steps.reserve(tl.size());
    for (std::size_t d = 1; d < tl.size(); ++d) steps.push_back(tl.ms[d] - tl.ms[d - 1]);
    if (!steps.empty()) {
        std::vector<std::int64_t> sorted = steps;
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2),
                         sorted.end());
        span.interval = static_cast<double>(sorted[sorted.size() / 2]) / 1000.0;
    } else if (const auto h = store.header().interval; h && *h > 0.0) {
        span.interval = *h;
    }
    if (!span.interval) {
        span.expected = span.epochs;
    } else {
        const double iv = *span.interval;
        const double length = static_cast<double>(tl.ms.back() - tl.ms.front()) / 1000.0;
        span.expected = static_cast<std::uint64_t>(std::llround(length / iv)) + 1;
        for (std::size_t d = 1; d < tl.size(); ++d) {
            const double s = static_cast<double>(steps[d - 1]) / 1000.0;
            if (s <= kGapFactor * iv) continue;
            const auto missing = std::llround(s / iv) - 1;
            span.gaps.push_back(
                Gap{epoch_at(d - 1), epoch_at(d), s, static_cast<std::uint64_t>(std::max(missing, 1LL))});
        }
    }
    span.completeness = 100.0 * static_cast<double>(span.epochs) / static_cast<double>(span.expected);
    return span;
}

}  // namespace kestrune::quality::detail
