#pragma once
// The code-minus-carrier multipath combination, its time series per selected signal, and
// the signal label under which estimates and statistics are grouped.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "analysis/multipath/selection.hpp"
#include "rinex/types/obs_store.hpp"

namespace kestrune::multipath {

// MP = P - (1 + k) lambda1 L1 + k lambda2 L2 with k = 2 / (alpha - 1): geometry, clocks,
// troposphere and first-order ionosphere cancel, leaving multipath, noise and a constant
// per phase arc. P in m, L1 and L2 in cycles. Absent when not finite or beyond 1e7 m.
[[nodiscard]] std::optional<double> multipath_value(double p, double l1, double l2, double lambda1,
                                                    double lambda2, double alpha) noexcept;

// "GPSM1C": the constellation's short name, 'M', band digit and attribute of the pseudorange.
[[nodiscard]] std::string signal_label(GnssSystem system, const ObservationCode& code);
[[nodiscard]] std::string signal_label(const SignalPair& pair);

struct MultipathSample {
    std::uint32_t record = 0;   // index among the analysed records
    std::int64_t time_ms = 0;   // unix_millis of the record's epoch
    double value = 0.0;         // m
    std::optional<double> snr;  // dB-Hz
};

struct MultipathSeries {
    std::size_t pair_index = 0;
    std::vector<MultipathSample> samples;  // in store order
};

// One series per pair, index-aligned: a sample wherever the satellite has the pseudorange
// and both phases and the combination is acceptable.
[[nodiscard]] std::vector<MultipathSeries> build_series(const rinex::ObsStore& store, std::size_t step,
                                                        std::span<const SignalPair> pairs);

namespace detail {

class CodeIds;
class BlockColumns;
struct RecordTimes;

// Appends one block of a satellite's appearances to the series of its pairs (series[i]
// belongs to pairs[i]).
void append_series(std::span<const SignalPair> pairs, std::span<MultipathSeries> series,
                   const BlockColumns& columns, const CodeIds& ids, const RecordTimes& times);

}  // namespace detail

}  // namespace kestrune::multipath
