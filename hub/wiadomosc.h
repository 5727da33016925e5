// What the hub reads from the sites: which topic a message came on (and so which site,
// system or recorder it belongs to) and what a record, a gap or a replay's end says.
//
// Under each filter (--mqtt-topic, "+" for a whole level) a site's recorder publishes:
//   F/<system>/record, F/<system>/status, F/<system>/alarm, F/<system>/alarm/event
//   F/recorder/<client>/status      "online", "offline" or a gap {"gap": {...}, "reason": ...}
//   F/recorder/<client>/messages    its operator lines
//   F/recorder/<client>/replay/<hub> what it publishes again for the hub that asked
// The levels that "+" matched name the site (joined with "/"); a filter without "+" is
// itself the site's name.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qd72::hub {

// The wall clock in ms since 1970, as the store keeps when a message came.
inline std::int64_t scianaMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

enum class RodzajTematu {
    rekord,
    stanSystemu,
    alarm,
    zdarzenieAlarmu,
    stanRejestratora,
    komunikaty,
    powtorka,
    inny,  // not of the sites' shapes
};

struct Temat {
    RodzajTematu rodzaj = RodzajTematu::inny;
    std::string miejsce;   // the site
    std::string prefiks;   // the topic's levels that the filter matched
    std::string poziom;    // the system's topic level, or the recorder's client id
    std::string hub;       // the hub a replay is for
};

// Sorts a topic by the filters, the first that matches. False (rodzaj inny) for a topic of
// no known shape.
bool rozbierzTemat(std::string_view temat, const std::vector<std::string>& filtry, Temat& t);

// A record as a site published it. Texts are UTF-8; values and units stay the JSON text
// that was published, so they read back exactly.
struct RekordHub {
    std::uint64_t seq = 0;
    std::string system;
    std::int64_t czasMs = 0;  // UTC, ms since 1970
    int przesuniecieS = 0;    // the offset the site gave with its time
    std::string wartosci;     // {"L1": -29.89, ...}
    std::string jednostki;    // {"L1": "mm"} or empty
    std::string bateria, temperatura;  // number texts, empty for null
    std::string blad;                  // the logger's error text, empty for null
};

// Why a record message cannot be stored; empty when it can.
std::string czytajRekordHub(std::string_view json, RekordHub& r);

// {"gap": {"from": A, "to": B}, "reason": "..."}: false when the message is not a gap.
bool czytajLuke(std::string_view json, std::uint64_t& od, std::uint64_t& do_, std::string& powod);

// The end of a replay: {"done": {"from": A, "to": B}, "last": L}.
bool czytajKoniecPowtorki(std::string_view json, std::uint64_t& od, std::uint64_t& do_, std::uint64_t& ostatni);

// The "system" of a status or alarm message, when it has one.
std::string systemWiadomosci(std::string_view json);

// A time in ISO 8601: "2026-12-15T09:30:00+01:00", "...Z", "2026-12-15 09:30", "2026-12-15";
// seconds may have a fraction. maPrzesuniecie tells whether an offset (or Z) was given;
// without one, ms is the local wall time read as if it were UTC. dokladnosc is the length of
// the last field given, in ms (a day, a minute, a second), for ranges that take it whole.
bool czytajCzasIso(std::string_view t, std::int64_t& ms, int& przesuniecieS, bool& maPrzesuniecie,
                   std::int64_t* dokladnosc = nullptr);

// "2026-12-15 09:30:00": a UTC instant shown at an offset, as a record line gives its time.
std::string czasLokalny(std::int64_t ms, int przesuniecieS);
// "2026-12-15T09:30:00+01:00".
std::string czasIso(std::int64_t ms, int przesuniecieS);

// The label/value pairs of a stored values (or units) object: a number as its text, a
// string decoded, null as an empty text.
bool paryWartosci(std::string_view obiekt, std::vector<std::pair<std::string, std::string>>& pary);

// Bytes from outside made safe for a table and a log line: printable UTF-8 as it is, any
// other byte as \xNN, at most `najwiecej` bytes of the input.
std::string bezpieczneBajty(std::string_view b, std::size_t najwiecej);

}  // namespace qd72::hub
