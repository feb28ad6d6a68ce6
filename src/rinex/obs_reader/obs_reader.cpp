#include "rinex/obs_reader/obs_reader.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "rinex/obs_reader/gzip_source.hpp"
#include "rinex/obs_reader/header_parser.hpp"
#include "rinex/obs_reader/records.hpp"

namespace kestrune {

namespace {

// Every stored observation takes a 16-column field of text, so the text's length bounds the
// count; reserving for it costs only address space until the pages are written.
constexpr std::size_t kBytesPerField = 16;
// DEFLATE cannot expand data by more than this factor, which bounds a gzip trailer's claim.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

// Uncompressed size recorded in the last member's trailer (modulo 2^32): a capacity hint only.
std::size_t gzip_size_hint(int fd, std::uint64_t compressed) {
    if (compressed < 18) return 0;
    unsigned char t[4];
    if (::pread(fd, t, 4, static_cast<off_t>(compressed - 4)) != 4) return 0;
    const std::uint64_t isize = t[0] | (t[1] << 8) | (t[2] << 16) | (static_cast<std::uint64_t>(t[3]) << 24);
    return isize <= compressed * kMaxDeflateRatio ? static_cast<std::size_t>(isize) : 0;
}

Result<ObsStorePtr> read_path(const std::string& path, bool gzip) {
    struct stat st;
    // A NUL would silently cut the name short and open another file.
    if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0)
        return make_error(ErrorKind::FileNotFound, path);
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(io_error_from_errno(errno));
    FdSource file(fd.get());
    const auto size = static_cast<std::uint64_t>(st.st_size > 0 ? st.st_size : 0);
    if (gzip) {
        GzipSource decoded(file);
        LineSource lines(decoded);
        return read_obs_stream(lines, gzip_size_hint(fd.get(), size));
    }
    LineSource lines(file);
    return read_obs_stream(lines, static_cast<std::size_t>(size));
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

Result<ObsStorePtr> read_obs_stream(LineSource& lines, std::size_t size_hint) {
    auto header = read_obs_header(lines);
    if (!header) return std::unexpected(header.error());
    const bool v2 = header->version.major == 2;
    ObsStoreBuilder builder(std::move(*header));
    if (size_hint > 0) builder.reserve_observations(size_hint / kBytesPerField);
    const auto records = v2 ? read_records_v2(lines, builder) : read_records_v3(lines, builder);
    if (!records) return std::unexpected(records.error());
    return std::move(builder).finish();
}

std::optional<std::string_view> last_component(std::string_view path) noexcept {
    std::optional<std::string_view> last;
    while (!path.empty()) {
        const std::size_t slash = path.find('/');
        const std::string_view part = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        last = part;
    }
    if (last && *last == "..") return std::nullopt;
    return last;
}

bool has_gz_extension(std::string_view path) noexcept {
    const auto name = last_component(path);
    if (!name) return false;
    const std::size_t dot = name->rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    return name->substr(dot + 1) == "gz";
}

Result<ObsStorePtr> read_obs_file(const std::string& path) { return read_path(path, has_gz_extension(path)); }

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
    if (filename.find('\0') != std::string_view::npos || temp_dir.find('\0') != std::string::npos)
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
        const UniqueFd owner(fd);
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

    auto store = read_path(staged.path(), has_gz_extension(filename));
    if (!store) return std::unexpected(StagingError{StagingStep::Read, {}, std::move(store.error())});
    return std::move(*store);
}

}  // namespace kestrune
