#include "analysis/multipath/arcs.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kestrune::multipath {

namespace {

// Whether a sorted list of slip times holds t. Samples come in time order in a time-ordered
// store, so a cursor that only moves forward finds them; a step back searches afresh.
class SlipCursor {
public:
    explicit SlipCursor(std::span<const SlipTimes::Key> times) : times_(times) {}

    bool holds(std::int64_t t) noexcept {
        if (times_.empty()) return false;
        if (t < last_) {
            pos_ = static_cast<std::size_t>(
                std::lower_bound(times_.begin(), times_.end(), t,
                                 [](const SlipTimes::Key& k, std::int64_t v) { return k.time_ms < v; }) -
                times_.begin());
        }
        last_ = t;
        while (pos_ < times_.size() && times_[pos_].time_ms < t) ++pos_;
        return pos_ < times_.size() && times_[pos_].time_ms == t;
    }

private:
    std::span<const SlipTimes::Key> times_;
    std::size_t pos_ = 0;
    std::int64_t last_ = INT64_MIN;
};

}  // namespace

std::size_t cut_arcs(std::span<const MultipathSample> s, const SignalPair& pair, double interval,
                     const SlipTimes& slips, const MultipathConfig& config, std::vector<Arc>& arcs) {
    arcs.clear();
    if (s.empty()) return 0;
    // fmax: a factor that is no number leaves the one-interval floor, as for the interval itself.
    const double gap = std::fmax(config.arc_gap_factor * interval, interval + 0.001);
    SlipCursor slips1(slips.of(pair.satellite, pair.phase1));
    SlipCursor slips2(slips.of(pair.satellite, pair.phase2));
    std::size_t slip_breaks = 0;
    std::size_t start = 0;
    for (std::size_t i = 1; i < s.size(); ++i) {
        const bool in_time = static_cast<double>(s[i].time_ms - s[i - 1].time_ms) / 1000.0 <= gap;
        const bool smooth = std::fabs(s[i].value - s[i - 1].value) <= config.max_mp_jump;
        // Both cursors see every time, so that they stay in step.
        const bool slip1 = slips1.holds(s[i].time_ms);
        const bool slip2 = slips2.holds(s[i].time_ms);
        const bool slipped = slip1 || slip2;
        if (in_time && smooth && !slipped) continue;
        arcs.push_back({start, i});
        slip_breaks += slipped;
        start = i;
    }
    arcs.push_back({start, s.size()});
    return slip_breaks;
}

bool remove_bias(std::span<const MultipathSample> s, Arc arc, const MultipathConfig& config,
                 std::vector<double>& out, std::vector<double>& prefix) {
    const std::size_t m = arc.end - arc.begin;
    if (m < 10) return false;
    const double duration = static_cast<double>(s[arc.end - 1].time_ms - s[arc.begin].time_ms) / 1000.0;
    if (duration < config.min_arc_seconds) return false;
    const auto a = s.subspan(arc.begin, m);
    out.resize(m);

    const auto& w = config.bias_window_seconds;
    if (w && *w > 0.0 && duration > *w) {
        prefix.resize(m + 1);
        prefix[0] = 0.0;
        for (std::size_t k = 0; k < m; ++k) prefix[k + 1] = prefix[k] + a[k].value;
        const auto h = static_cast<std::int64_t>(*w * 500.0);  // half-width, ms
        std::size_t lo = 0;
        std::size_t hi = 0;
        for (std::size_t i = 0; i < m; ++i) {
            // Both window ends only move forward: linear in the arc length.
            while (lo < m && a[lo].time_ms < a[i].time_ms - h) ++lo;
            hi = std::max(hi, i + 1);
            while (hi < m && a[hi].time_ms <= a[i].time_ms + h) ++hi;
            out[i] = a[i].value - (prefix[hi] - prefix[lo]) / static_cast<double>(hi - lo);
        }
        return true;
    }

    double sum = 0.0;
    for (const MultipathSample& x : a) sum += x.value;
    const double bias = sum / static_cast<double>(m);
    for (std::size_t i = 0; i < m; ++i) out[i] = a[i].value - bias;
    return true;
}

}  // namespace kestrune::multipath
