#include "analysis/multipath/scan.hpp"

namespace kestrune::detail {

RecordTimes::RecordTimes(const ObsStore& store, std::size_t step) {
    const auto records = store.records();
    const std::size_t n = records.empty() ? 0 : (records.size() - 1) / step + 1;
    epochs.reserve(n);
    ms.reserve(n);
    gap.reserve(n);
    for (std::size_t r = 0; r < records.size(); r += step) {
        const Epoch& e = records[r].epoch;
        gap.push_back(epochs.empty() ? 0.0 : seconds_between(epochs.back(), e));
        epochs.push_back(e);
        ms.push_back(unix_millis(e));
    }
}

std::vector<std::vector<std::uint64_t>> census_counts(const ObsStore& store, std::size_t step, CodeIds& ids) {
    std::vector<std::vector<std::uint64_t>> counts(store.satellites().size());
    for_each_block(store, [&](std::size_t sat, std::span<const TrackEntry> entries) {
        std::vector<std::uint64_t>& c = counts[sat];
        for (const TrackEntry& t : entries) {
            if (step != 1 && t.record % step != 0) continue;
            const SatObservations obs = store.observations(store.entry(t.entry));
            for (std::size_t i = 0; i < obs.size(); ++i) {
                const PackedCode code = obs.packed_code(i);
                if (!analysed_kind(code)) continue;
                const std::uint16_t id = ids.add(code);
                if (id >= c.size()) c.resize(id + 1u, 0);
                ++c[id];  // a code occurs at most once per entry
            }
        }
    });
    return counts;
}

void BlockColumns::open(std::uint16_t id, std::size_t capacity) {
    if (columns_.size() <= id) {
        columns_.resize(id + 1u);
        stamp_.resize(id + 1u, 0);
    }
    Column& c = columns_[id];
    const std::size_t words = (capacity + 63) / 64;
    if (c.value.size() < capacity) {
        c.value.resize(capacity);
        c.lli.resize(capacity);
    }
    if (c.present.size() < words) c.present.resize(words);
    std::fill(c.present.begin(), c.present.begin() + static_cast<std::ptrdiff_t>(words), 0);
    stamp_[id] = generation_;
    open_.push_back(id);
}

void BlockColumns::gather(const ObsStore& store, std::span<const TrackEntry> entries, std::size_t step,
                          const CodeIds& ids) {
    ++generation_;
    open_.clear();
    records_.clear();
    for (const TrackEntry& t : entries) {
        if (step != 1 && t.record % step != 0) continue;
        const std::size_t e = records_.size();
        records_.push_back(static_cast<std::uint32_t>(t.record / step));
        const std::uint64_t bit = std::uint64_t{1} << (e & 63);
        const SatObservations obs = store.observations(store.entry(t.entry));
        for (std::size_t i = 0; i < obs.size(); ++i) {
            const PackedCode code = obs.packed_code(i);
            if (!analysed_kind(code)) continue;
            const std::uint16_t id = ids.find(code);
            if (id >= stamp_.size() || stamp_[id] != generation_) open(id, entries.size());
            Column& c = columns_[id];
            c.present[e >> 6] |= bit;
            c.value[e] = obs.value(i);
            c.lli[e] = obs.lli(i);
        }
    }
}

}  // namespace kestrune::detail
