// One record as the JSON that goes to the broker:
//   {"seq": 1, "system": "QD72L4N7608", "time": "2026-12-15T09:30:00+01:00",
//    "values": {"L1": -29.89}, "battery": 4.0, "temperature": 22.2, "error": "000077"}
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "recording/rekord.h"

namespace qd72 {

// Everything after the seq, built once per record; the seq is put in front when the record
// gets its place in the queue.
struct JsonRekordu {
    std::string system;  // the system name in UTF-8
    std::string reszta;  // `, "system": ...}`: the JSON that follows "seq": N
};

// Reads a record line (Windows-1250, as the measurement file holds it) and the system's
// battery, temperature and error texts. False when the line is not a record line.
// Values: a label without a value is left out; a value that is not a number is null
// (the label stays, so a reading that failed shows). Battery or temperature that is not a
// number is null. Numbers keep the digits the line gave ("4.0" stays 4.0).
bool jsonRekordu(std::string_view linia, std::string_view bateria, std::string_view temperatura,
                 std::string_view blad, WidokRekordu& roboczy, JsonRekordu& wynik);

// `{"seq": N` followed by the rest.
std::string jsonZSeq(std::uint64_t seq, std::string_view reszta);

// A JSON number for a decimal text ("+3" -> 3, ".5" -> 0.5, "007" -> 7); false when the text
// is no number or does not fit a double.
bool liczbaJson(std::string_view tekst, std::string& wy);

// Appends s as a JSON string (quotes, escapes); s is UTF-8.
void tekstJson(std::string_view s, std::string& wy);

}  // namespace qd72
