// Compact RINEX decoding throughput on one core: a full day of a 30 s multi-GNSS station,
// decoded line by line into a reused line buffer, as a line source would drive it. The input
// is unzipped beforehand so that only the decoding is timed.
//
//   build/cpp/bench_crx [file.crx[.gz]]
//   (default: ../shared/data/hatanaka/ESBC00DNK_R_20201770000_01D_30S_MO.crx.gz)

#include <zlib.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "rinex/crx/decoder.hpp"

namespace {

// Processor time of this thread: the machine may be shared, and time spent waiting for a
// core is not the code's.
double thread_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The whole file, through zlib whether or not it is gzip.
std::string read_all(const std::string& path) {
    std::string out;
    gzFile f = gzopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    char buf[1 << 16];
    for (int n; (n = gzread(f, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    gzclose(f);
    return out;
}

struct Run {
    double seconds = 0;
    std::size_t bytes_out = 0;
    bool ok = false;
};

Run decode_once(std::string_view crx) {
    kestrune::crx::Decoder decoder;
    kestrune::crx::LineBuffer out;
    Run run;
    const double t0 = thread_seconds();
    while (!crx.empty()) {
        const std::size_t nl = crx.find('\n');
        const std::string_view line = crx.substr(0, nl);
        crx = nl == std::string_view::npos ? std::string_view{} : crx.substr(nl + 1);
        out.clear();
        if (!decoder.line(line, out)) return run;
        run.bytes_out += out.text().size();
    }
    run.ok = static_cast<bool>(decoder.finish());
    run.seconds = thread_seconds() - t0;
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path data =
        std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "shared" / "data" /
        "hatanaka";
    const std::string path =
        argc > 1 ? argv[1] : (data / "ESBC00DNK_R_20201770000_01D_30S_MO.crx.gz").string();
    const std::string crx = read_all(path);
    if (crx.empty()) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return 1;
    }
    Run best;
    for (int k = 0; k < 5; ++k) {
        const Run r = decode_once(crx);
        if (!r.ok) {
            std::fprintf(stderr, "decoding %s failed\n", path.c_str());
            return 1;
        }
        if (k == 0 || r.seconds < best.seconds) best = r;
    }
    std::printf("Compact RINEX decode: %.1f MB in, %.1f MB of RINEX out, best of 5: %.3f s, %.0f MB/s out\n",
                static_cast<double>(crx.size()) / 1e6, static_cast<double>(best.bytes_out) / 1e6,
                best.seconds, static_cast<double>(best.bytes_out) / 1e6 / best.seconds);
    return 0;
}
