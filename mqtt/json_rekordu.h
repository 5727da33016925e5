// The JSON that goes to the broker:
//  - a record, on PREFIX/<system>/record:
//      {"seq": 1, "system": "QD72L4N7608", "time": "2026-12-15T09:30:00+01:00",
//       "values": {"L1": -29.89}, "units": {"L1": "mm"}, "battery": 4.0, "temperature": 22.2,
//       "error": "000077"}
//    ("units" only when a label of the record has one)
//  - a registered system's state, on PREFIX/<system>/status: its last record and "overdue";
//  - a gap in the seq numbers, on PREFIX/recorder/<client>/status:
//      {"gap": {"from": 7880, "to": 8999}, "reason": "restart"}
//  - the recorder's operator lines, on PREFIX/recorder/<client>/messages:
//      {"time": "2026-12-15T09:30:00+01:00", "messages": ["...", "..."]}
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "logger/model.h"
#include "recording/rekord.h"

namespace qd72 {

// Everything after the seq, built once per record; the seq is put in front when the record
// gets its number.
struct JsonRekordu {
    std::string system;  // the system name in UTF-8
    std::string reszta;  // `, "system": ...}`: the JSON that follows "seq": N
};

// Reads a record line (Windows-1250, as the measurement file holds it) and the system's
// battery, temperature and error texts. False when the line is not a record line.
// "time" is the instant czas in local time with the zone's offset at that instant, so the
// repeated autumn hour gives two different instants; the line's own time text is not used.
// Values: a label without a value is left out; a value that is not a number is null
// (the label stays, so a reading that failed shows). Battery or temperature that is not a
// number is null. Numbers keep the digits the line gave ("4.0" stays 4.0).
// jednostki: the units of the system's channels, "label unit\n" each (Windows-1250, as the
// sensor files give them; the first entry of a label counts); "units" names the record's
// labels that have one, and is left out when none has.
bool jsonRekordu(std::string_view linia, Czas czas, std::string_view bateria, std::string_view temperatura,
                 std::string_view blad, std::string_view jednostki, WidokRekordu& roboczy, JsonRekordu& wynik);
inline bool jsonRekordu(std::string_view linia, Czas czas, std::string_view bateria, std::string_view temperatura,
                        std::string_view blad, WidokRekordu& roboczy, JsonRekordu& wynik) {
    return jsonRekordu(linia, czas, bateria, temperatura, blad, {}, roboczy, wynik);
}

// Appends `{"seq": N` and the rest.
void jsonZSeq(std::uint64_t seq, std::string_view reszta, std::string& wy);
std::string jsonZSeq(std::uint64_t seq, std::string_view reszta);

// A system's state: its last record's JSON with "overdue" added; without a record, only the
// name and "overdue".
std::string jsonStanuSystemu(std::string_view jsonRekordu, std::string_view systemUtf8, bool zalegly);

// A range of seq numbers that will never be published, and why ("restart", "queue_full",
// "memory_full", "overload", "rejected").
std::string jsonLuki(std::uint64_t od, std::uint64_t do_, std::string_view powod);

// The recorder's operator lines (UTF-8) at a moment.
std::string jsonKomunikatow(Czas czas, const std::vector<std::string>& komunikaty);

// "2026-10-25T02:59:59+02:00".
void czasJson(Czas czas, std::string& wy);

// A JSON number for a decimal text ("+3" -> 3, ".5" -> 0.5, "007" -> 7); false when the text
// is no number or does not fit a double.
bool liczbaJson(std::string_view tekst, std::string& wy);

// Appends s as a JSON string (quotes, escapes); s is UTF-8.
void tekstJson(std::string_view s, std::string& wy);

}  // namespace qd72
