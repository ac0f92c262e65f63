// Band edges given on the command line as "HZ,HZ,...".
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace measure {

inline std::vector<double> parse_band_edges(const std::string &s) {
    std::vector<double> v;
    size_t pos = 0;
    while (pos <= s.size()) {
        const size_t comma = s.find(',', pos);
        v.push_back(std::atof(s.substr(pos, comma - pos).c_str()));
        if (comma == std::string::npos) break;
        pos = comma + 1;
    }
    return v;
}

}  // namespace measure
