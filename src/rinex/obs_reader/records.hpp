#pragma once
// Epoch records after the header: the RINEX 3/4 reader ('>' epoch lines, one line per
// satellite) and the RINEX 2 reader (blocks of an epoch line, satellite list continuation
// lines and five fields per observation line).

#include <optional>
#include <string>
#include <string_view>

#include "error/gnss_error.hpp"
#include "io/line_source.hpp"
#include "rinex/types/obs_store.hpp"

namespace kestrune::rinex {

// Both read to the end of the input, adding records (flags 2-5 dropped) to the builder, whose
// header gives the observation types; with ObsKinds::SnrOnly the values of other kinds are
// not converted, and the records, their satellites and the store's entries are the same.
[[nodiscard]] Result<void> read_records_v3(io::LineSource& lines, ObsStoreBuilder& out,
                                           ObsKinds kinds = ObsKinds::All);
[[nodiscard]] Result<void> read_records_v2(io::LineSource& lines, ObsStoreBuilder& out,
                                           ObsKinds kinds = ObsKinds::All);

// The records of a RINEX 3/4 body held whole in memory (the text after the header), read in
// pieces side by side, each begun at a line starting with '>' about piece_bytes after the
// one before. False, with `out` as it was, where the pieces would not read as the one text
// does (a record whose lines run on past its piece, or any error): the caller then reads the
// body as one.
[[nodiscard]] bool read_records_v3_pieces(std::string_view body, ObsStoreBuilder& out, ObsKinds kinds,
                                          std::size_t piece_bytes);

// RINEX 2 type name to observation code: "L1" -> L1C, "P2" -> C2P, "S5" -> S5X; others none.
[[nodiscard]] std::optional<ObservationCode> v2_type_code(std::string_view name) noexcept;

// True for a line that opens a RINEX 2 epoch block.
[[nodiscard]] bool is_v2_epoch_line(std::string_view line) noexcept;

}  // namespace kestrune::rinex
