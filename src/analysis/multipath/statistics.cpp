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
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    for (const MultipathEstimate& e : est) {
        sum += e.mp_value;
        sum_sq += e.mp_value * e.mp_value;
        if (e.mp_value < lo) lo = e.mp_value;  // NaN never compares: ignored
        if (e.mp_value > hi) hi = e.mp_value;
    }
    st.mean = sum / n;
    st.rms = std::sqrt(sum_sq / n);
    double dev = 0.0;
    for (const MultipathEstimate& e : est) dev += (e.mp_value - st.mean) * (e.mp_value - st.mean);
    st.std_dev = std::sqrt(dev / n);
    st.min = lo;
    st.max = hi;
    st.weighted_rms = st.rms;
    if (elevation_weighting) {
        double w_sum = 0.0;
        double s_sum = 0.0;
        for (const MultipathEstimate& e : est) {
            const double w = elevation_weight(e.elevation);
            w_sum += w;
            s_sum += w * (e.mp_value * e.mp_value);
        }
        if (w_sum > 0.0) st.weighted_rms = std::sqrt(s_sum / w_sum);
    }
    if (!est.empty()) {
        st.system = letter(est.front().satellite.system);
        st.code = est.front().code;
    }
    st.cycle_slips = slip_breaks;
    return st;
}

}  // namespace kestrune
