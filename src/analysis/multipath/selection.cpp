#include "analysis/multipath/selection.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "analysis/multipath/scan.hpp"
#include "signals/frequency.hpp"
#include "utils/time/epoch.hpp"

namespace kestrune::multipath {

namespace {

constexpr std::uint8_t kGps[] = {1, 2, 5};
constexpr std::uint8_t kGlonass[] = {1, 2, 3};
constexpr std::uint8_t kGalileo[] = {1, 5, 7, 8, 6};
constexpr std::uint8_t kBeidou[] = {2, 7, 6, 1, 5};
constexpr std::uint8_t kQzss[] = {1, 2, 5, 6};
constexpr std::uint8_t kSbas[] = {1, 5};
constexpr std::uint8_t kNavic[] = {5, 9};

unsigned char attr(const ObservationCode& c) noexcept {
    return static_cast<unsigned char>(c.attribute);
}

bool matches_filter(const std::vector<std::string>& entries, std::string_view code,
                    std::string_view qualified) {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const std::string& e) { return e == code || e == qualified; });
}

}  // namespace

std::span<const std::uint8_t> band_preference(GnssSystem system) noexcept {
    switch (system) {
        case GnssSystem::GPS:
            return kGps;
        case GnssSystem::GLONASS:
            return kGlonass;
        case GnssSystem::Galileo:
            return kGalileo;
        case GnssSystem::BeiDou:
            return kBeidou;
        case GnssSystem::QZSS:
            return kQzss;
        case GnssSystem::SBAS:
            return kSbas;
        case GnssSystem::NavIC:
            return kNavic;
        case GnssSystem::Mixed:
            break;
    }
    return {};
}

std::optional<std::int8_t> frequency_channel(const rinex::ObsHeader& header, const Satellite& sat) noexcept {
    if (sat.system != GnssSystem::GLONASS) return std::nullopt;
    if (const auto it = header.glonass_slots.find(sat.prn); it != header.glonass_slots.end())
        return it->second;
    return default_glonass_fcn(sat.prn);
}

SatelliteFrequencies satellite_frequencies(const rinex::ObsHeader& header, const Satellite& sat) noexcept {
    SatelliteFrequencies f;
    const auto channel = frequency_channel(header, sat);
    const char l = letter(sat.system);
    for (std::uint8_t b = 0; b < kBandCount; ++b)
        f.hz[b] = signal_frequency(static_cast<unsigned char>(l), b, channel);
    return f;
}

bool separable(double f1, double f2) noexcept {
    return std::fabs((f1 * f1) / (f2 * f2) - 1.0) >= 0.1;
}

std::size_t thin_step(std::size_t num_records, std::optional<std::uint64_t> max_epochs) noexcept {
    if (!max_epochs || *max_epochs == 0 || *max_epochs >= num_records) return 1;
    return static_cast<std::size_t>((num_records + *max_epochs - 1) / *max_epochs);
}

std::size_t thinned_count(std::size_t num_records, std::size_t step) noexcept {
    return num_records == 0 ? 0 : (num_records - 1) / step + 1;
}

double estimate_interval(const rinex::ObsStore& store, std::size_t step) {
    const auto records = store.records();
    const std::size_t n = std::min<std::size_t>(thinned_count(records.size(), step), 101);
    std::optional<double> raw;
    if (n >= 2) {
        std::vector<double> spacing;
        spacing.reserve(n - 1);
        for (std::size_t k = 1; k < n; ++k) {
            // Exact seconds: a Julian-date difference would make 30 s data 29.999998 s apart.
            const double d =
                std::fabs(seconds_between(records[(k - 1) * step].epoch, records[k * step].epoch));
            if (d > 1e-6) spacing.push_back(d);
        }
        if (!spacing.empty()) {
            std::sort(spacing.begin(), spacing.end());
            raw = spacing[spacing.size() / 2];
        }
    }
    if (!raw) raw = store.header().interval;
    if (!raw) return 30.0;
    return *raw >= 0.001 ? *raw : 0.001;
}

std::vector<SatelliteCensus> code_census(const rinex::ObsStore& store, std::size_t step) {
    detail::CodeIds ids;
    const auto counts = detail::census_counts(store, step, ids);
    const auto sats = store.satellites();
    std::vector<SatelliteCensus> out;
    for (std::size_t i = 0; i < sats.size(); ++i) {
        SatelliteCensus c{sats[i], {}};
        for (std::uint16_t id = 0; id < counts[i].size(); ++id) {
            if (counts[i][id] > 0) c.codes.push_back({ids.code(id), counts[i][id]});
        }
        if (c.codes.empty()) continue;
        std::sort(c.codes.begin(), c.codes.end(), [](const CodeCount& a, const CodeCount& b) {
            return code_text_key(a.code) < code_text_key(b.code);
        });
        out.push_back(std::move(c));
    }
    return out;
}

void select_satellite_signals(const Satellite& sat, std::span<const CodeCount> census,
                              const SatelliteFrequencies& freq, const MultipathConfig& config,
                              std::vector<SignalPair>& out) {
    std::vector<const CodeCount*> codes;
    for (const CodeCount& c : census) {
        if (c.code.kind == ObservationKind::Code) codes.push_back(&c);
    }
    std::sort(codes.begin(), codes.end(), [](const CodeCount* a, const CodeCount* b) {
        return code_text_key(a->code) < code_text_key(b->code);
    });
    const auto on_band = [&](ObservationKind kind, std::uint8_t band) {
        return std::any_of(census.begin(), census.end(),
                           [&](const CodeCount& c) { return c.code.kind == kind && c.code.band == band; });
    };

    for (const CodeCount* cc : codes) {
        const ObservationCode& code = cc->code;
        const std::string text = to_string(code);
        const std::string qualified = letter(sat.system) + text;
        if (matches_filter(config.exclude_codes, text, qualified)) continue;
        if (!config.include_codes.empty() && !matches_filter(config.include_codes, text, qualified)) continue;
        const auto f1 = freq[code.band];
        if (!f1) continue;

        // Phase on the code's band: same tracking mode first, then the most observed.
        const CodeCount* phase1 = nullptr;
        const auto better1 = [&](const CodeCount& a, const CodeCount& b) {
            const bool sa = a.code.attribute == code.attribute;
            const bool sb = b.code.attribute == code.attribute;
            if (sa != sb) return sa;
            if (a.count != b.count) return a.count > b.count;
            return attr(a.code) < attr(b.code);
        };
        for (const CodeCount& c : census) {
            if (c.code.kind != ObservationKind::Phase || c.code.band != code.band) continue;
            if (phase1 == nullptr || better1(c, *phase1)) phase1 = &c;
        }
        if (phase1 == nullptr) continue;

        std::optional<std::uint8_t> band2;
        double f2 = 0.0;
        for (std::uint8_t b : band_preference(sat.system)) {
            if (b == code.band) continue;
            const auto f = freq[b];
            if (!f || !separable(*f1, *f) || !on_band(ObservationKind::Phase, b)) continue;
            band2 = b;
            f2 = *f;
            break;
        }
        if (!band2) continue;

        const CodeCount* phase2 = nullptr;
        for (const CodeCount& c : census) {
            if (c.code.kind != ObservationKind::Phase || c.code.band != *band2) continue;
            if (phase2 == nullptr || c.count > phase2->count ||
                (c.count == phase2->count && attr(c.code) < attr(phase2->code))) {
                phase2 = &c;
            }
        }

        std::optional<ObservationCode> snr;
        if (config.attach_snr) {
            const ObservationCode same{ObservationKind::Snr, code.band, code.attribute};
            for (const CodeCount& c : census) {
                if (c.code.kind != ObservationKind::Snr || c.code.band != code.band) continue;
                if (c.code == same) {
                    snr = same;
                    break;
                }
                if (!snr || attr(c.code) < attr(*snr)) snr = c.code;
            }
        }

        out.push_back(SignalPair{code, phase1->code, phase2->code, snr, sat, kSpeedOfLight / *f1,
                                 kSpeedOfLight / f2, (*f1 * *f1) / (f2 * f2)});
    }
}

std::vector<SignalPair> select_signals(const rinex::ObsStore& store, std::size_t step,
                                       const MultipathConfig& config) {
    std::vector<SignalPair> pairs;
    for (const SatelliteCensus& c : code_census(store, step)) {
        if (!analyses(config, c.satellite.system)) continue;
        select_satellite_signals(c.satellite, c.codes, satellite_frequencies(store.header(), c.satellite),
                                 config, pairs);
    }
    return pairs;
}

}  // namespace kestrune::multipath
