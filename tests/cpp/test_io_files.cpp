// Files opened as text: the path check, the encoding by name and by content, the decoding
// stage and its size hint, and the words each reader has for a failed open.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "drain_fixture.hpp"
#include "file_fixture.hpp"
#include "gzip_fixture.hpp"
#include "io/file_input.hpp"
#include "io/path.hpp"
#include "navigation/sp3/sp3_data.hpp"
#include "rinex/obs_reader/obs_reader.hpp"

namespace {

using namespace kestrune;
using namespace kestrune::rinex;
using namespace kestrune::orbits;
using io::Encoding;
namespace fs = std::filesystem;

// A private directory that can also hold a Unix socket.
class Scratch : public file_fixture::TempDir {
public:
    // Creates the temporary directory with "io-test" in its name.
    Scratch() : TempDir("io-test") {}
    // A Unix socket: it has metadata, but open() refuses it (ENXIO).
    [[nodiscard]] std::string socket(const std::string& name) const {
        // The socket file is created inside the scratch directory.
        const std::string p = (path() / name).string();
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The copy stops one byte short of sun_path, and addr was zero-initialised, so the path
        // stays NUL-terminated even when it is cut.
        p.copy(addr.sun_path, sizeof addr.sun_path - 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << p;
        ::close(fd);
        return p;
    }
};

using drain_fixture::drain;

// Only a name containing NUL fails the path check. The extension comes from the final component,
// with a trailing "." looking past it and ".." giving none. Only a lower-case "gz" selects Gzip,
// so "GZ" stays Plain even though the extension itself is kept as written.
TEST(IoPaths, NamesDecideTheCheckAndTheEncoding) {
    struct Row {
        std::string path;
        bool openable;
        std::string_view extension;
        Encoding encoding;
    };
    const Row rows[] = {
        {"site.rnx.gz", true, "gz", Encoding::Gzip},
        {"/data/x.gz/.", true, "gz", Encoding::Gzip},
        {"site.rnx.GZ", true, "GZ", Encoding::Plain},
        {"a/.gz", true, "", Encoding::Plain},  // a leading dot starts no extension
        {"site.", true, "", Encoding::Plain},
        {"dir.gz/site", true, "", Encoding::Plain},
        {"x.gz/..", true, "", Encoding::Plain},
        {"", true, "", Encoding::Plain},
        {std::string("a\0.gz", 5), false, "gz", Encoding::Gzip},
        {std::string("\0", 1), false, "", Encoding::Plain},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(io::is_openable_path(r.path), r.openable) << r.path;
        EXPECT_EQ(io::extension_of(r.path), r.extension) << r.path;
        EXPECT_EQ(io::encoding_by_name(r.path), r.encoding) << r.path;
    }
}

// Only the first two bytes count: 1f 8b means gzip and 1f 9d means compress. A lone 1f, the
// reversed pairs and empty input stay Plain.
TEST(IoEncoding, ContentDecidesByTheMagicAlone) {
    struct Row {
        std::string head;
        Encoding encoding;
    };
    const Row rows[] = {
        {"", Encoding::Plain},
        {"\x1f", Encoding::Plain},
        {"\x1f\x8b", Encoding::Gzip},
        {gzip_fixture::gzip_member("text"), Encoding::Gzip},
        {"\x8b\x1f", Encoding::Plain},
        {"\x1f\x9d", Encoding::Compress},
        {gzip_fixture::compress_literals("text"), Encoding::Compress},
        {"\x9d\x1f", Encoding::Plain},
        {"     3.04           OBSERVATION DATA", Encoding::Plain},
    };
    for (const Row& r : rows) EXPECT_EQ(io::encoding_by_content(r.head), r.encoding) << r.head;
}

TEST(FileInput, DecodesAsTheEncodingSaysAndHintsTheTextSize) {
    const Scratch dir;
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + "\n";
    const std::string packed = gzip_fixture::gzip_member(text);
    const std::string plain_path = dir.write("text.txt", text);
    const std::string packed_path = dir.write("packed.bin", packed);
    const std::string empty_path = dir.write("empty", "");
    // Named as if plain: only the content tells.
    const std::string short_text = "     3.04           OBSERVATION DATA\nEND OF HEADER\n";
    const std::string z = gzip_fixture::compress_literals(short_text);
    const std::string z_path = dir.write("short.rnx", z);
    const std::string gz_z_path = dir.write("short.txt", gzip_fixture::gzip_member(z));
    const std::string z_gz_path =
        dir.write("twice", gzip_fixture::compress_literals(gzip_fixture::gzip_member("ab\n")));
    // The header, three groups of eight nine-bit codes, and one byte of the next code.
    const std::string bad_z_path = dir.write("bad.Z", z.substr(0, 3 + 3 * 9 + 1));
    enum class How { Plain, Gzip, Sniffed };
    struct Row {
        const char* name;
        std::string path;
        How how;
        std::string bytes;  // or "error: ..."
        // Expected size_hint. The rows give the file size for plain reads and the decoded size for
        // a gzip stage on the file, which under gzip-over-compress is the compressed stream's size
        // z.size(). Where compress is the outer layer the hint is 0.
        std::size_t hint;
    };
    // Opening gzip as Plain returns the packed bytes unchanged. Opening plain text as Gzip fails
    // only on reading, with a header error. Sniffing peels nested layers in either order down to
    // the innermost text.
    const Row rows[] = {
        {"plain", plain_path, How::Plain, text, text.size()},
        {"gzip", packed_path, How::Gzip, text, text.size()},
        {"gzip_read_plain", packed_path, How::Plain, packed, packed.size()},
        {"plain_read_as_gzip", plain_path, How::Gzip, "error: I/O error: invalid gzip header", 0},
        {"sniffed_gzip", packed_path, How::Sniffed, text, text.size()},
        {"sniffed_plain", plain_path, How::Sniffed, text, text.size()},
        {"sniffed_empty", empty_path, How::Sniffed, "", 0},
        {"sniffed_compress", z_path, How::Sniffed, short_text, 0},
        {"sniffed_gzip_over_compress", gz_z_path, How::Sniffed, short_text, z.size()},
        {"sniffed_compress_over_gzip", z_gz_path, How::Sniffed, "ab\n", 0},
        {"sniffed_truncated_compress", bad_z_path, How::Sniffed,
         "error: I/O error: incomplete compress stream (the input ends inside a code)", 0},
    };
    const auto open = [](const Row& r) {
        return r.how == How::Sniffed
                   ? io::FileInput::open_sniffed(r.path)
                   : io::FileInput::open(r.path, r.how == How::Gzip ? Encoding::Gzip : Encoding::Plain);
    };
    for (const Row& r : rows) {
        auto input = open(r);
        // Every row opens successfully, and decoding errors appear only while reading, as the
        // "error: " text compared below.
        ASSERT_TRUE(input) << r.name;
        EXPECT_EQ(input->size_hint(), r.hint) << r.name;
        EXPECT_EQ(drain(input->bytes()), r.bytes) << r.name;
        // Taken whole, or held whole and then read piece by piece: the same text or error.
        // Only a gzip stage right under the text holds it.
        auto taken = open(r);
        // read_all is given this buffer to fill. Its result is copied into a std::string on the
        // next line, while storage is still in scope.
        std::string storage;
        const auto all = taken->read_all(storage);
        EXPECT_EQ(all ? std::string(*all) : "error: " + all.error().text(), r.bytes) << r.name;
        auto held = open(r);
        // hold_whole reports true only for the gzip file opened as Gzip or sniffed. Draining
        // afterwards must still give the same text or error for every row.
        EXPECT_EQ(held->hold_whole(io::kWholeTextBytes), r.path == packed_path && r.how != How::Plain)
            << r.name;
        EXPECT_EQ(drain(held->bytes()), r.bytes) << r.name;
    }
}

// Both open calls must report the same step and errno for each path. read_sp3 uses to_io_error's
// wording, while read_obs_file words name and metadata failures as "File not found" followed by
// the path.
TEST(FileInput, OpenFailuresTellTheStepAndEachReaderItsOwnWords) {
    const Scratch dir;
    const std::string real = dir.write("real.txt", "x");
    // Cut at the NUL, the name would be that of the readable file.
    const std::string with_nul = real + std::string("\0.gz", 4);
    const std::string missing = real + ".absent";
    // The socket has metadata, so the failure comes at the open step with ENXIO.
    const std::string refused = dir.socket("sock");
    struct Row {
        std::string path;
        io::OpenStep step;
        int os_error;
        std::string io_text;     // the plain I/O error, as the orbit reader words it
        std::string rinex_text;  // the observation reader's
    };
    const Row rows[] = {
        {with_nul, io::OpenStep::Name, EINVAL, "I/O error: file name contained an unexpected NUL byte",
         "File not found: " + with_nul},
        {missing, io::OpenStep::Metadata, ENOENT, "I/O error: No such file or directory (os error 2)",
         "File not found: " + missing},
        {refused, io::OpenStep::Open, ENXIO, "I/O error: No such device or address (os error 6)",
         "I/O error: No such device or address (os error 6)"},
    };
    for (const Row& r : rows) {
        for (const bool sniffed : {false, true}) {
            const auto input =
                sniffed ? io::FileInput::open_sniffed(r.path) : io::FileInput::open(r.path, Encoding::Plain);
            ASSERT_FALSE(input) << r.path;
            EXPECT_EQ(input.error().step, r.step) << r.path;
            EXPECT_EQ(input.error().os_error, r.os_error) << r.path;
            EXPECT_EQ(io::to_io_error(input.error()).text(), r.io_text) << r.path;
        }
        // The readers are given the raw paths, so they must fail with the same wording as the
        // FileInput rows above.
        EXPECT_EQ(read_sp3(r.path).error().text(), r.io_text) << r.path;
        EXPECT_EQ(read_obs_file(r.path).error().text(), r.rinex_text) << r.path;
    }
}

}  // namespace
