#include <cmath>
#include <limits>

#include "analysis/multipath/results.hpp"

namespace kestrune {

double elevation_weight(double e) noexcept {
    if (e >= 30.0) return 1.0;
    if (e > 0.0) {
        const double s = std::sin(e * 0.017453292519943295);
        return 1.0 / (4.0 * s * s);
    }
    return 0.0;  // at or below the horizon, or NaN
}

SignalStatistics signal_statistics(std::string label, std::span<const MultipathEstimate> est,
                                   std::uint64_t slip_breaks, bool elevation_weighting) {
    SignalStatistics st;
    st.signal = std::move(label);
    st.count = est.size();
    const auto n = static_cast<double>(est.size());
    double sum = 0.0;
    double sum_sq = 0.0;
    double w_sum = 0.0;
    double s_sum = 0.0;
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    for (const MultipathEstimate& e : est) {
        const double v = e.mp_value;
        sum += v;
        sum_sq += v * v;
        if (v < lo) lo = v;  // NaN never compares: ignored
        if (v > hi) hi = v;
        const double w = elevation_weight(e.elevation);
        w_sum += w;
        s_sum += w * (v * v);
    }
    st.mean = sum / n;
    st.rms = std::sqrt(sum_sq / n);
    double dev = 0.0;
    for (const MultipathEstimate& e : est) dev += (e.mp_value - st.mean) * (e.mp_value - st.mean);
    st.std_dev = std::sqrt(dev / n);
    st.min = lo;
    st.max = hi;
    st.weighted_rms = elevation_weighting && w_sum > 0.0 ? std::sqrt(s_sum / w_sum) : st.rms;
    if (!est.empty()) {
        st.system = letter(est.front().satellite.system);
        st.code = est.front().code;
    }
    st.cycle_slips = slip_breaks;
    return st;
}

}  // namespace kestrune
