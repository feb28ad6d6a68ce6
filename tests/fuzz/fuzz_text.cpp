// The small text parsers every reader and the Python surface lean on: satellites, systems,
// observation codes, epochs (ISO text and header words), RINEX versions, numbers.
#include <string_view>

#include "rinex/obs_reader/header_parser.hpp"
#include "rinex/types/gnss_types.hpp"
#include "utils/text/parse.hpp"
#include "utils/text/utf8.hpp"
#include "utils/time/epoch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto sat = kestrune::parse_satellite(text)) (void)kestrune::to_string(*sat);
    if (const auto code = kestrune::parse_observation_code(text)) (void)kestrune::to_string(*code);
    if (!text.empty()) (void)kestrune::parse_system_letter(static_cast<unsigned char>(text[0]));
    if (const auto e = kestrune::parse_epoch(text)) {
        (void)kestrune::format_iso(kestrune::to_datetime(*e));
        (void)kestrune::julian_date(*e);
        (void)kestrune::gps_time(*e);
        (void)kestrune::day_of_year(*e);
    }
    if (const auto e = kestrune::parse_epoch_words(text))
        (void)kestrune::seconds_between(*e, kestrune::Epoch{});
    (void)kestrune::rinex::parse_rinex_version(text);
    (void)kestrune::text::parse_f64(text);
    (void)kestrune::text::parse_u32(text);
    (void)kestrune::text::parse_i32(text);
    (void)kestrune::text::parse_u64(text);
    (void)kestrune::text::is_valid_utf8(text);
    return 0;
}
