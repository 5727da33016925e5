// Zeroing: the readings of the moment become the channels' zero points.
#pragma once

#include <bitset>
#include <string>
#include <vector>

#include "logger/model.h"
#include "sensors/moj_sensors.h"

namespace qd72 {

using KanalyZerowane = std::bitset<TQD72::maxKanalow>;

// For every channel record whose strWart converts to a number: zero := that
// number, strZero := strWart. Others are left as they are, without a message.
// Returns the records that took a new zero.
KanalyZerowane zerujWPamieci(TQD72& model);

struct WynikZerowania {
    bool zapisane = true;  // every file that was to be rewritten was rewritten
    // Zeros kept in memory only: the entry's column selector is in no column of the
    // writer's table, so its file stays as it was. "<label> (<entry>)" each.
    std::vector<std::string> tylkoWPamieci;
};

// Writes the new zero into the "S_C" row of the file of every record that took one
// in zerujWPamieci and has poprawny 1; a zero text the file format cannot hold (a word
// over 48 characters) is written as the shortest text of the same number. Each record
// is tried; a failure shows "Save error..." through czujniki and does not stop the others.
WynikZerowania zapiszZera(const TQD72& model, const KanalyZerowane& nowe, const MojSensors& czujniki,
                          const std::string& folder);

// Both steps, as after the operator confirmed the zeroing.
WynikZerowania zerujCzujniki(TQD72& model, const MojSensors& czujniki, const std::string& folder);

// The status text (UTF-8) for zeros kept in memory only; empty when there are none.
std::string tekstZerTylkoWPamieci(const WynikZerowania& w);

}  // namespace qd72
