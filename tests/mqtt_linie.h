// Record lines for the publisher's tests, each with its own values, and the JSON the
// broker must carry for them.
#pragma once

#include <chrono>
#include <string>

#include "mqtt/publikator.h"

namespace qd72test {

// The i-th test record of system QD72L4N7608.
inline std::string liniaRekordu(int i, const std::string& system = "QD72L4N7608") {
    return system + " 2026-12-15 09:30:00 L1 " + std::to_string(i) + ".25 L2 -30.57\r\n";
}

// The instant of every test record: 2026-12-15 08:30:00 UTC, 09:30:00 in Warsaw.
inline qd72::Czas czasRekordu() { return qd72::Czas(std::chrono::seconds(1797323400)); }

// Its JSON with the given seq, written out as the issue shows it (local time in Warsaw).
inline std::string jsonRekordu(long long seq, int i, const std::string& system = "QD72L4N7608") {
    return "{\"seq\": " + std::to_string(seq) + ", \"system\": \"" + system +
           "\", \"time\": \"2026-12-15T09:30:00+01:00\", \"values\": {\"L1\": " + std::to_string(i) +
           ".25, \"L2\": -30.57}, \"battery\": 4.0, \"temperature\": 22.2, \"error\": \"000077\"}";
}

// Hands the i-th test record over, as the pipeline does for a registered system or not.
inline qd72::TPublikatorMqtt::Przyjecie publikujRekord(qd72::TPublikatorMqtt& p, int i,
                                                       const std::string& system = "QD72L4N7608",
                                                       bool zarejestrowany = true) {
    const std::string linia = liniaRekordu(i, system);
    qd72::TPublikatorMqtt::Rekord r;
    r.linia = linia;
    r.czas = czasRekordu();
    r.bateria = "4.0";
    r.temperatura = "22.2";
    r.blad = "000077";
    r.zarejestrowany = zarejestrowany;
    return p.publikuj(r);
}

}  // namespace qd72test
