#include "rinex/obs_reader/obs_reader.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "io/file_input.hpp"
#include "io/prefetch_source.hpp"
#include "rinex/crx/decoded_lines.hpp"
#include "rinex/obs_reader/header_parser.hpp"
#include "rinex/obs_reader/records.hpp"
#include "utils/parallel/pool.hpp"

namespace kestrune::rinex {

namespace {

// Every stored observation takes a 16-column field of text, so the text's length bounds the
// count; reserving for it costs only address space until the pages are written.
constexpr std::size_t kBytesPerField = 16;

// Compact RINEX text holds about half the characters of the RINEX it stands for.
constexpr std::size_t kCompactRatio = 2;

// Decoded text of at least this many bytes is inflated on a second thread while it is parsed;
// below it, starting the thread costs more than the overlap gains.
constexpr std::size_t kPrefetchBytes = 4 << 20;

// Plain text of at least kWholeBytes is read whole, and its RINEX 3/4 records in pieces of
// about kPieceBytes side by side; beyond kMostWholeBytes the text held beside the store would
// cost more memory than the time saved is worth, and it is read as a stream.
constexpr std::size_t kWholeBytes = 8 << 20;
constexpr std::size_t kMostWholeBytes = std::size_t{1} << 30;
constexpr std::size_t kPieceBytes = 1 << 20;

// The whole text of a file, in a buffer no byte of which is written twice.
struct WholeText {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    [[nodiscard]] std::string_view view() const noexcept { return {bytes.get(), size}; }
};

// Nothing when a read fails.
std::optional<WholeText> whole_text(io::ByteSource& source, std::size_t size_hint) {
    std::size_t room = size_hint + 1;  // one more: the end shows as a read of nothing
    WholeText text{std::make_unique_for_overwrite<char[]>(room), 0};
    for (;;) {
        if (text.size == room) {
            auto larger = std::make_unique_for_overwrite<char[]>(2 * room);
            std::memcpy(larger.get(), text.bytes.get(), text.size);
            text.bytes = std::move(larger);
            room *= 2;
        }
        const auto got = source.read(std::span<char>(text.bytes.get() + text.size, room - text.size));
        if (!got) return std::nullopt;
        if (*got == 0) return text;
        text.size += *got;
    }
}

// The text after its first n lines.
std::string_view after_lines(std::string_view text, std::uint64_t n) {
    std::size_t at = 0;
    for (std::uint64_t k = 0; k < n && at < text.size(); ++k) {
        const std::size_t nl = text.find('\n', at);
        at = nl == std::string_view::npos ? text.size() : nl + 1;
    }
    return text.substr(at);
}

// Header, then the records; with `whole`, the text the lines come from, RINEX 3/4 records are
// read in pieces where they read as the one text does.
Result<ObsStorePtr> read_stream(io::LineSource& lines, std::size_t size_hint, ObsKinds kinds,
                                std::optional<std::string_view> whole) {
    auto header = read_obs_header(lines);
    if (!header) return std::unexpected(header.error());
    const bool v2 = header->version.major == 2;
    ObsStoreBuilder builder(std::move(*header));
    if (size_hint > 0) builder.reserve_observations(size_hint / kBytesPerField);
    if (!v2 && whole &&
        read_records_v3_pieces(after_lines(*whole, lines.lines_read()), builder, kinds, kPieceBytes))
        return std::move(builder).finish();
    const auto records = v2 ? read_records_v2(lines, builder, kinds) : read_records_v3(lines, builder, kinds);
    if (!records) return std::unexpected(records.error());
    return std::move(builder).finish();
}

// The file's content chooses its stages: gzip or compress, then Compact RINEX when the text's
// first line carries its label. A large plain file is read whole unless `stream`.
Result<ObsStorePtr> read_path(const std::string& path, ObsKinds kinds, bool stream = false) {
    auto input = io::FileInput::open_sniffed(path);
    if (!input) {
        // A name with a NUL, or one whose metadata cannot be read, is a file not found here;
        // only a file that is there but will not open is an I/O error.
        if (input.error().step != io::OpenStep::Open) return make_error(ErrorKind::FileNotFound, path);
        return std::unexpected(io_error_from_errno(input.error().os_error));
    }
    // Looked at before any thread reads the text.
    const bool compact =
        crx::is_compact_rinex(io::without_bom(input->text_head(crx::kFirstLineBytes + io::kUtf8Bom.size())));
    if (!stream && !compact && !input->decoded() && input->size_hint() >= kWholeBytes &&
        input->size_hint() <= kMostWholeBytes && parallel::concurrency() > 1) {
        // A read that fails is met again, where a stream reader meets it, from the start.
        const auto text = whole_text(input->bytes(), input->size_hint());
        if (!text) return read_path(path, kinds, /*stream=*/true);
        io::MemorySource memory(text->view());
        io::LineSource lines(memory);
        return read_stream(lines, text->size, kinds, text->view());
    }
    // A large gzip'd file is read the same way once inflated in one pass, when it can be.
    if (!stream && !compact && input->decoded() && input->size_hint() >= kWholeBytes &&
        parallel::concurrency() > 1 && input->hold_whole(kMostWholeBytes)) {
        std::string unused;
        const auto text = input->read_all(unused);  // the held text, at once
        if (!text) return std::unexpected(text.error());
        io::MemorySource memory(*text);
        io::LineSource lines(memory);
        return read_stream(lines, text->size(), kinds, *text);
    }
    // A large packed text is inflated on a second thread while it is parsed; a smaller one (or
    // any, with one thread) at once, in one pass, which is faster than inflating it streamed.
    std::optional<io::PrefetchSource> ahead;
    if (input->decoded() && input->size_hint() >= kPrefetchBytes && parallel::concurrency() > 1)
        ahead.emplace(input->bytes());
    else
        input->hold_whole(io::kWholeTextBytes);
    io::LineSource lines(ahead ? static_cast<io::ByteSource&>(*ahead) : input->bytes());
    if (!compact) return read_obs_stream(lines, input->size_hint(), kinds);
    crx::DecodedLines decoded(lines, /*numbers=*/true);
    io::LineSource rinex(decoded);
    return read_obs_stream(rinex, input->size_hint() * kCompactRatio, kinds);
}

// Removes the staging file when the call ends, however it ends.
class StagedFile {
public:
    explicit StagedFile(std::string path) : path_(std::move(path)) {}
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile() { ::unlink(path_.c_str()); }
    [[nodiscard]] const std::string& path() const noexcept { return path_; }

private:
    std::string path_;
};

// 64 unpredictable bits as 16 hex digits.
std::expected<std::string, int> random_tag() {
    unsigned char bytes[8];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        got += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string tag;
    for (const unsigned char b : bytes) {
        tag += kHex[b >> 4];
        tag += kHex[b & 0xF];
    }
    return tag;
}

std::unexpected<StagingError> staging_failure(StagingStep step, std::string text) {
    return std::unexpected(StagingError{step, std::move(text), {}});
}

}  // namespace

Result<ObsStorePtr> read_obs_stream(io::LineSource& lines, std::size_t size_hint, ObsKinds kinds) {
    return read_stream(lines, size_hint, kinds, std::nullopt);
}

bool has_gz_extension(std::string_view path) noexcept {
    return io::encoding_by_name(path) == io::Encoding::Gzip;
}

Result<ObsStorePtr> read_obs_file(const std::string& path, ObsKinds kinds) {
    return read_path(path, kinds);
}

std::string staging_file_name(std::string_view filename, std::string_view tag) {
    std::string name = "kestrune-";
    name += tag;
    name += '-';
    name += last_component(filename).value_or(std::string_view{});
    return name;
}

std::expected<ObsStorePtr, StagingError> read_obs_bytes(std::span<const std::byte> data,
                                                        std::string_view filename,
                                                        const std::string& temp_dir) {
    if (!io::is_openable_path(filename) || !io::is_openable_path(temp_dir))
        return staging_failure(StagingStep::Create, os_error_text(EINVAL));
    std::string dir = temp_dir;
    if (dir.empty() || dir.back() != '/') dir += '/';

    // Exclusive creation; a name that happens to exist already is simply drawn again.
    int fd = -1;
    std::string path;
    for (int attempt = 0; attempt < 64 && fd < 0; ++attempt) {
        const auto tag = random_tag();
        if (!tag) return staging_failure(StagingStep::Create, os_error_text(tag.error()));
        path = dir + staging_file_name(filename, *tag);
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return staging_failure(StagingStep::Create, os_error_text(errno));
    }
    if (fd < 0) return staging_failure(StagingStep::Create, os_error_text(EEXIST));
    const StagedFile staged(path);

    {
        const io::UniqueFd owner(fd);
        const auto* p = reinterpret_cast<const char*>(data.data());
        std::size_t left = data.size();
        while (left > 0) {
            const ssize_t n = ::write(fd, p, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                return staging_failure(StagingStep::Write, os_error_text(errno));
            }
            if (n == 0) return staging_failure(StagingStep::Write, "failed to write whole buffer");
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }

    // The staged file, not a memory source over the bytes: creating and writing it, and the
    // Create and Write errors that come of it, are the documented behaviour of this function.
    // As for any path, the content chooses the decoding, not the caller's name.
    auto store = read_path(staged.path(), ObsKinds::All);
    if (!store) return std::unexpected(StagingError{StagingStep::Read, {}, std::move(store.error())});
    return std::move(*store);
}

}  // namespace kestrune::rinex
