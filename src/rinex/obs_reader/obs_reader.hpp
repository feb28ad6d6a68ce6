#pragma once
// Reading RINEX observation files into the observation store: from a line source, from a
// path and from bytes staged in a temporary file. Files are taken as their content says:
// plain, gzip or Unix compress, holding RINEX or Compact RINEX text.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "error/gnss_error.hpp"
#include "io/line_source.hpp"
#include "io/path.hpp"
#include "rinex/types/obs_store.hpp"

namespace kestrune::rinex {

// Header, then the records of the header's major version. kinds: every observation, or only
// the SNR ones (see ObsKinds).
[[nodiscard]] Result<ObsStorePtr> read_obs_stream(io::LineSource& lines, std::size_t size_hint = 0,
                                                  ObsKinds kinds = ObsKinds::All);

// The file name a staging file keeps of the caller's name.
using io::last_component;
// True when the last component's extension is exactly "gz" (".gz" alone has no extension): a
// name test only, the readers decide by content.
[[nodiscard]] bool has_gz_extension(std::string_view path) noexcept;

// A path: FileNotFound when its metadata cannot be read, Io when it cannot be opened; decoded
// as its content says, whatever its name (a damaged Compact RINEX file is an Other error
// "Compact RINEX line N: ..."). A plain RINEX 3/4 file of megabytes is read whole and its
// records parsed in pieces side by side, to the same store.
[[nodiscard]] Result<ObsStorePtr> read_obs_file(const std::string& path, ObsKinds kinds = ObsKinds::All);

// Where read_obs_bytes failed: staging the bytes, or reading them.
enum class StagingStep : std::uint8_t { Create, Write, Read };

struct StagingError {
    StagingStep step = StagingStep::Read;
    std::string os_text;  // Create, Write: the system's text ("Permission denied")
    GnssError error;      // Read: what the reader reported
};

// Name of a staging file: "kestrune-<tag>-" and the last component of filename, nothing else
// of it (no directories, no "..").
[[nodiscard]] std::string staging_file_name(std::string_view filename, std::string_view tag);

// Stages the bytes in a new file of temp_dir (created exclusively, mode 0600, unpredictable
// name ending in the last component of filename), reads it as a path with filename's
// content, as read_obs_file does, and removes it on every path.
[[nodiscard]] std::expected<ObsStorePtr, StagingError> read_obs_bytes(std::span<const std::byte> data,
                                                                      std::string_view filename,
                                                                      const std::string& temp_dir);

}  // namespace kestrune::rinex
