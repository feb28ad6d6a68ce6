#include "rinex/types/obs_store.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "utils/parallel/pool.hpp"

namespace kestrune::rinex {

namespace {

constexpr std::size_t kMaxIndex = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t kSeenPrns = 256;

std::size_t seen_slot(const Satellite& s) noexcept {
    return static_cast<std::size_t>(s.system) * kSeenPrns + s.prn;
}

}  // namespace

std::optional<std::size_t> ObsStore::satellite_index(const Satellite& s) const noexcept {
    const auto it = std::lower_bound(satellites_.begin(), satellites_.end(), s);
    if (it == satellites_.end() || *it != s) return std::nullopt;
    return static_cast<std::size_t>(it - satellites_.begin());
}

std::optional<double> epoch_interval(const ObsStore& store) noexcept {
    const auto records = store.records();
    if (records.size() >= 2) return std::fabs(seconds_between(records[0].epoch, records[1].epoch));
    return store.header().interval;
}

Result<ObsStorePtr> select_records(const ObsStore& store, std::span<const std::size_t> record_indices) {
    ObsStoreBuilder b{store.header()};
    const auto records = store.records();
    for (const std::size_t r : record_indices) {
        const EpochRecord& rec = records[r];
        b.begin_record(rec.epoch, rec.flag, rec.clock_offset);
        for (const SatEntry& e : store.entries(rec)) {
            b.begin_satellite(e.satellite);
            const SatObservations obs = store.observations(e);
            for (std::size_t k = 0; k < obs.size(); ++k)
                b.add_observation(obs.packed_code(k), obs.value(k), pack_indicators(obs.lli(k), obs.ssi(k)));
            b.end_satellite(/*keep_if_empty=*/true);
        }
        b.end_record();
    }
    return std::move(b).finish();
}

namespace {

// A total order of epochs: the calendar time with carries applied, saturated, in nanoseconds.
struct TimeKey {
    std::int64_t days = 0;
    std::uint32_t seconds = 0;
    std::uint32_t nanos = 0;

    explicit TimeKey(const Epoch& e) noexcept {
        const CalendarTime t = to_datetime(e);
        days = t.days;
        seconds = t.seconds_of_day;
        nanos = t.nanos;
    }
    friend auto operator<=>(const TimeKey&, const TimeKey&) = default;
};

}  // namespace

bool runs_forward(const ObsStore& store) noexcept {
    const auto records = store.records();
    for (std::size_t r = 1; r < records.size(); ++r)
        if (!(TimeKey(records[r - 1].epoch) < TimeKey(records[r].epoch))) return false;
    return true;
}

Result<ObsStorePtr> time_ordered(const ObsStore& store) {
    const auto records = store.records();
    std::vector<TimeKey> keys;
    keys.reserve(records.size());
    for (const EpochRecord& r : records) keys.emplace_back(r.epoch);
    std::vector<std::size_t> order(records.size());
    for (std::size_t r = 0; r < order.size(); ++r) order[r] = r;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });

    ObsStoreBuilder b{store.header()};
    b.reserve_observations(store.num_observations());
    const auto copy = [&](const SatEntry& e) {
        b.begin_satellite(e.satellite);
        const SatObservations obs = store.observations(e);
        for (std::size_t i = 0; i < obs.size(); ++i)
            b.add_observation(obs.packed_code(i), obs.value(i), pack_indicators(obs.lli(i), obs.ssi(i)));
        b.end_satellite(/*keep_if_empty=*/true);
    };
    std::vector<const SatEntry*> group;  // entries of an epoch written more than once
    for (std::size_t g = 0; g < order.size();) {
        const EpochRecord& head = records[order[g]];
        std::size_t h = g + 1;
        while (h < order.size() && keys[order[h]] == keys[order[g]]) ++h;
        b.begin_record(head.epoch, head.flag, head.clock_offset);
        if (h == g + 1) {
            for (const SatEntry& e : store.entries(head)) copy(e);
        } else {
            // By satellite, each one's entries in file order: the first of each is kept.
            group.clear();
            for (std::size_t k = g; k < h; ++k)
                for (const SatEntry& e : store.entries(records[order[k]])) group.push_back(&e);
            std::stable_sort(group.begin(), group.end(), [](const SatEntry* x, const SatEntry* y) {
                return x->satellite < y->satellite;
            });
            for (std::size_t k = 0; k < group.size(); ++k)
                if (k == 0 || group[k]->satellite != group[k - 1]->satellite) copy(*group[k]);
        }
        b.end_record();
        g = h;
    }
    return std::move(b).finish();
}

ObsStoreBuilder::ObsStoreBuilder(ObsHeader header)
    : store_(std::make_unique<ObsStore>()),
      values_(store_->values_),
      codes_(store_->codes_),
      indicators_(store_->indicators_),
      seen_(kSystemCount * kSeenPrns) {
    store_->header_ = std::move(header);
}

void ObsStoreBuilder::reserve_observations(std::size_t n) {
    values_.reserve(n);
    codes_.reserve(n);
    indicators_.reserve(n);
}

void ObsStoreBuilder::begin_record(const Epoch& epoch, std::uint8_t flag,
                                   std::optional<double> clock_offset) {
    const auto n = static_cast<std::uint32_t>(store_->entries_.size());
    store_->records_.push_back(EpochRecord{epoch, clock_offset, n, n, flag});
    ++generation_;
}

void ObsStoreBuilder::begin_satellite(const Satellite& sat) {
    current_sat_ = sat;
    sat_obs_begin_ = values_.size();
}

void ObsStoreBuilder::put_observation(PackedCode code, double value, std::uint8_t indicators) {
    for (std::size_t i = sat_obs_begin_; i < codes_.size(); ++i) {
        if (codes_[i] == code) {
            values_[i] = value;
            indicators_[i] = indicators;
            return;
        }
    }
    add_observation(code, value, indicators);
}

std::optional<std::uint32_t> ObsStoreBuilder::find_in_record(const Satellite& sat) {
    const EpochRecord& r = store_->records_.back();
    if (sat.prn < kSeenPrns) {
        const Seen& s = seen_[seen_slot(sat)];
        if (s.generation == generation_) return s.entry;
        return std::nullopt;
    }
    for (std::uint32_t i = r.entry_begin; i < store_->entries_.size(); ++i)
        if (store_->entries_[i].satellite == sat) return i;
    return std::nullopt;
}

void ObsStoreBuilder::remember_in_record(const Satellite& sat, std::uint32_t entry_index) {
    if (sat.prn < kSeenPrns) seen_[seen_slot(sat)] = Seen{generation_, entry_index};
}

void ObsStoreBuilder::erase_entry(std::uint32_t entry_index) {
    auto& entries = store_->entries_;
    const SatEntry gone = entries[entry_index];
    const std::uint32_t width = gone.obs_end - gone.obs_begin;
    values_.erase(values_.begin() + gone.obs_begin, values_.begin() + gone.obs_end);
    codes_.erase(codes_.begin() + gone.obs_begin, codes_.begin() + gone.obs_end);
    indicators_.erase(indicators_.begin() + gone.obs_begin, indicators_.begin() + gone.obs_end);
    entries.erase(entries.begin() + entry_index);
    for (std::size_t i = entry_index; i < entries.size(); ++i) {
        entries[i].obs_begin -= width;
        entries[i].obs_end -= width;
    }
    sat_obs_begin_ -= width;
    // Entries of this record after the erased one moved down by one.
    ++generation_;
    const EpochRecord& r = store_->records_.back();
    for (std::uint32_t i = r.entry_begin; i < entries.size(); ++i)
        remember_in_record(entries[i].satellite, i);
}

void ObsStoreBuilder::end_satellite(bool keep_if_empty) {
    if (values_.size() > kMaxIndex || store_->entries_.size() >= kMaxIndex) overflow_ = true;
    if (overflow_) return;
    if (values_.size() == sat_obs_begin_ && !keep_if_empty) return;
    if (const auto earlier = find_in_record(current_sat_)) erase_entry(*earlier);
    const auto index = static_cast<std::uint32_t>(store_->entries_.size());
    store_->entries_.push_back(SatEntry{current_sat_, static_cast<std::uint32_t>(sat_obs_begin_),
                                        static_cast<std::uint32_t>(values_.size())});
    remember_in_record(current_sat_, index);
}

void ObsStoreBuilder::end_record() {
    store_->records_.back().entry_end = static_cast<std::uint32_t>(store_->entries_.size());
}

void ObsStoreBuilder::append(std::span<ObsStoreBuilder* const> parts) {
    ObsStore& s = *store_;
    std::size_t records = s.records_.size(), entries = s.entries_.size(), values = values_.size();
    for (const ObsStoreBuilder* p : parts) {
        overflow_ = overflow_ || p->overflow_;
        records += p->store_->records_.size();
        entries += p->store_->entries_.size();
        values += p->values_.size();
    }
    // What building them here would have found: more than the 32-bit ranges hold.
    if (values > kMaxIndex || entries > kMaxIndex) overflow_ = true;
    if (overflow_) return;
    struct Base {
        std::size_t record, entry, value;
    };
    std::vector<Base> bases(parts.size());
    Base at{s.records_.size(), s.entries_.size(), values_.size()};
    for (std::size_t k = 0; k < parts.size(); ++k) {
        bases[k] = at;
        at.record += parts[k]->store_->records_.size();
        at.entry += parts[k]->store_->entries_.size();
        at.value += parts[k]->values_.size();
    }
    s.records_.resize(records);
    s.entries_.resize(entries);
    values_.resize(values);
    codes_.resize(values);
    indicators_.resize(values);
    // Each part into its own place, side by side: a file's columns are tens of megabytes.
    parallel::parallel_for(parts.size(), [&](std::size_t k) {
        ObsStoreBuilder& p = *parts[k];
        const Base& b = bases[k];
        const auto entry_shift = static_cast<std::uint32_t>(b.entry);
        const auto value_shift = static_cast<std::uint32_t>(b.value);
        for (std::size_t r = 0; r < p.store_->records_.size(); ++r) {
            EpochRecord rec = p.store_->records_[r];
            rec.entry_begin += entry_shift;
            rec.entry_end += entry_shift;
            s.records_[b.record + r] = rec;
        }
        for (std::size_t e = 0; e < p.store_->entries_.size(); ++e) {
            SatEntry entry = p.store_->entries_[e];
            entry.obs_begin += value_shift;
            entry.obs_end += value_shift;
            s.entries_[b.entry + e] = entry;
        }
        std::copy(p.values_.begin(), p.values_.end(), values_.begin() + static_cast<std::ptrdiff_t>(b.value));
        std::copy(p.codes_.begin(), p.codes_.end(), codes_.begin() + static_cast<std::ptrdiff_t>(b.value));
        std::copy(p.indicators_.begin(), p.indicators_.end(),
                  indicators_.begin() + static_cast<std::ptrdiff_t>(b.value));
        p.store_->records_ = {};
        p.store_->entries_ = {};
        p.values_ = {};
        p.codes_ = {};
        p.indicators_ = {};
    });
}

Result<ObsStorePtr> ObsStoreBuilder::finish() && {
    if (overflow_)
        return make_error(ErrorKind::Other, "too many observations for one store (more than 4294967295)");
    ObsStore& s = *store_;

    // Unique satellites, sorted; then every entry's index among them.
    std::vector<Satellite>& sats = s.satellites_;
    sats.clear();
    {
        std::vector<std::uint8_t> seen_small(kSystemCount * kSeenPrns, 0);
        for (const SatEntry& e : s.entries_) {
            if (e.satellite.prn < kSeenPrns) {
                auto& flag = seen_small[seen_slot(e.satellite)];
                if (flag) continue;
                flag = 1;
            }
            sats.push_back(e.satellite);
        }
        std::sort(sats.begin(), sats.end());
        sats.erase(std::unique(sats.begin(), sats.end()), sats.end());
    }
    // Each satellite's index by its (system, PRN) slot; larger PRNs are searched for.
    std::vector<std::uint32_t> index_of_slot(kSystemCount * kSeenPrns, 0);
    for (std::size_t k = 0; k < sats.size(); ++k)
        if (sats[k].prn < kSeenPrns) index_of_slot[seen_slot(sats[k])] = static_cast<std::uint32_t>(k);
    std::vector<std::uint32_t> sat_of_entry(s.entries_.size());
    std::vector<std::uint32_t>& begin = s.track_begin_;
    begin.assign(sats.size() + 1, 0);
    for (std::size_t i = 0; i < s.entries_.size(); ++i) {
        const Satellite& sat = s.entries_[i].satellite;
        if (sat.prn < kSeenPrns) {
            sat_of_entry[i] = index_of_slot[seen_slot(sat)];
        } else {
            const auto it = std::lower_bound(sats.begin(), sats.end(), sat);
            sat_of_entry[i] = static_cast<std::uint32_t>(it - sats.begin());
        }
        ++begin[sat_of_entry[i] + 1];
    }
    for (std::size_t k = 0; k < sats.size(); ++k) begin[k + 1] += begin[k];
    s.tracks_.resize(s.entries_.size());
    std::vector<std::uint32_t> fill(begin.begin(), begin.end() - 1);
    for (std::uint32_t r = 0; r < s.records_.size(); ++r) {
        const EpochRecord& rec = s.records_[r];
        for (std::uint32_t e = rec.entry_begin; e < rec.entry_end; ++e)
            s.tracks_[fill[sat_of_entry[e]]++] = TrackEntry{r, e};
    }
    return ObsStorePtr(std::move(store_));
}

}  // namespace kestrune::rinex
