#pragma once
// Small SP3 files written at exact columns for the orbit tests.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace sp3_fixture {

// A file in the temporary directory, removed with the object.
class TempFile {
public:
    explicit TempFile(const std::string& content, const std::string& suffix = ".sp3") {
        static int counter = 0;
        path_ = std::filesystem::temp_directory_path() /
                ("kestrune_sp3_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + suffix);
        std::ofstream(path_, std::ios::binary) << content;
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() { std::filesystem::remove(path_); }
    [[nodiscard]] std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// The decompressed content of a gzip file.
inline std::string gunzip(const std::filesystem::path& path) {
    std::string out;
    gzFile f = gzopen(path.string().c_str(), "rb");
    if (f == nullptr) return out;
    char buf[65536];
    int n = 0;
    while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    gzclose(f);
    return out;
}

// "#cP2021  1  1  0  0  0.00000000      96 ORBIT IGb14 HLM  IGS"
inline std::string header1(int num_epochs, char version = 'c') {
    char buf[96];
    std::snprintf(buf, sizeof buf, "#%cP2021  1  1  0  0  0.00000000 %7d ORBIT IGb14 HLM  IGS", version,
                  num_epochs);
    return buf;
}

// "## 2138 432000.00000000   900.00000000 59215 0.0000000000000"
inline std::string header2(double interval) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "## 2138 432000.00000000 %14.8f 59215 0.0000000000000", interval);
    return buf;
}

// "*  2021  1  1  0  0  0.00000000"
inline std::string epoch_line(int y, int mo, int d, int h, int mi, double s) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "*  %4d %2d %2d %2d %2d %11.8f", y, mo, d, h, mi, s);
    return buf;
}

// "PG01  13686.913694 -22099.331881  -4728.984963    787.466701", coordinates in km.
inline std::string p_line(const std::string& id, double x, double y, double z, double clock) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "P%3s%14.6f%14.6f%14.6f%14.6f", id.c_str(), x, y, z, clock);
    return buf;
}

}  // namespace sp3_fixture
