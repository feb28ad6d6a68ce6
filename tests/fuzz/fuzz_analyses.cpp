// The analyses fed from a fuzzed store: RINEX text read from memory, then the multipath
// analysis (default settings, thinned, without slip detection), the time-ordered copy, the
// SNR wavelet pipeline over every satellite and the quality check (no orbits: with and without
// a receiver position).
#include <string_view>

#include "analysis/multipath/analyzer.hpp"
#include "analysis/quality/check.hpp"
#include "analysis/spectral/snr_wavelets.hpp"
#include "io/byte_source.hpp"
#include "io/line_source.hpp"
#include "rinex/obs_reader/obs_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    kestrune::io::MemorySource src(text);
    kestrune::io::LineSource lines(src);
    const auto store = kestrune::rinex::read_obs_stream(lines);
    if (!store) return 0;
    const kestrune::rinex::ObsStore& s = **store;

    kestrune::multipath::MultipathConfig config;
    config.elevation_cutoff = -90.0;  // no orbits: every estimate passes
    (void)kestrune::multipath::analyze(s, config);
    config.max_epochs = 7;
    config.detect_cycle_slips = false;
    config.bias_window_seconds.reset();
    (void)kestrune::multipath::analyze(s, config);

    if (!kestrune::rinex::runs_forward(s)) (void)kestrune::rinex::time_ordered(s);
    const auto sats = s.satellites();
    const double interval = kestrune::rinex::epoch_interval(s).value_or(30.0);
    (void)kestrune::spectral::analyze_snr_wavelets(s, sats, interval, kestrune::spectral::SnrWaveletConfig{});

    kestrune::quality::QualityConfig quality;
    (void)kestrune::quality::check_quality(s, nullptr, quality);
    quality.receiver = kestrune::geometry::Ecef{4331297.3, 567555.6, 4633133.7};
    quality.elevation_cutoff = 0.0;
    (void)kestrune::quality::check_quality(s, nullptr, quality);
    return 0;
}
