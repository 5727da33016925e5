// A record line of a measurement file read back: the system name, the local date and
// time of recording, and the label/value pairs of the results line, e.g.
//   "QD72L4N7608 2026-12-14 09:30:00 L1 -29.89 L2 -30.57"
// The chart, the CSV export and the MQTT publisher read records through this one reader.
#pragma once

#include <string_view>
#include <vector>

#include "logger/model.h"

namespace qd72 {

struct CzasRekordu {
    int rok = 0, miesiac = 0, dzien = 0, godzina = 0, minuta = 0, sekunda = 0;
};

struct ParaRekordu {
    std::string_view etykieta;
    std::string_view wartosc;
};

// Views into the line that czytajRekord was given; valid while that text lives.
struct WidokRekordu {
    std::string_view system;     // may be empty (a frame without a name)
    std::string_view czasTekst;  // "yyyy-mm-dd hh:mm:ss" as written
    CzasRekordu czas;
    std::vector<ParaRekordu> pary;  // in line order; reused from call to call
    bool niepelnaPara = false;      // the line ends with a label that has no value
};

// Reads one line (its CR LF or LF, if still there, is ignored). False when the line is
// not a record line: no blank after the name, or no valid "yyyy-mm-dd hh:mm:ss" after it.
bool czytajRekord(std::string_view linia, WidokRekordu& w);

// The record's local time as a point in time (the zone's rules of that date).
Czas czasLokalny(const CzasRekordu& c);

// The UTC offset of local time at that point, in seconds east of Greenwich.
long przesuniecieStrefy(Czas t);

}  // namespace qd72
