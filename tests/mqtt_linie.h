// Record lines for the publisher's tests, each with its own values, and the JSON the
// broker must carry for them.
#pragma once

#include <string>

namespace qd72test {

// The i-th test record of system QD72L4N7608.
inline std::string liniaRekordu(int i, const std::string& system = "QD72L4N7608") {
    return system + " 2026-12-15 09:30:00 L1 " + std::to_string(i) + ".25 L2 -30.57\r\n";
}

// Its JSON with the given seq, written out as the issue shows it (local time in Warsaw).
inline std::string jsonRekordu(long long seq, int i, const std::string& system = "QD72L4N7608") {
    return "{\"seq\": " + std::to_string(seq) + ", \"system\": \"" + system +
           "\", \"time\": \"2026-12-15T09:30:00+01:00\", \"values\": {\"L1\": " + std::to_string(i) +
           ".25, \"L2\": -30.57}, \"battery\": 4.0, \"temperature\": 22.2, \"error\": \"000077\"}";
}

}  // namespace qd72test
