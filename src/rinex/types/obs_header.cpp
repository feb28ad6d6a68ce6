#include "rinex/types/obs_header.hpp"

namespace kestrune::rinex {

std::string to_string(const RinexVersion& v) {
    std::string out = std::to_string(v.major);
    out += '.';
    if (v.minor < 10) out += '0';
    out += std::to_string(v.minor);
    return out;
}

}  // namespace kestrune::rinex
