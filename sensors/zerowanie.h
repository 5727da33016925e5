// Zeroing: the readings of the moment become the channels' zero points.
#pragma once

#include <string>

#include "logger/model.h"
#include "sensors/moj_sensors.h"

namespace qd72 {

// For every channel record whose strWart converts to a number: zero := that
// number, strZero := strWart. Others are left as they are, without a message.
void zerujWPamieci(TQD72& model);

// Writes strZero into the "S_C" row of the file of every record with poprawny 1.
// Each record is tried; a failure shows "Save error..." through czujniki and does
// not stop the others. True when every file was written.
bool zapiszZera(const TQD72& model, const MojSensors& czujniki, const std::string& folder);

// Both steps, as after the operator confirmed the zeroing.
bool zerujCzujniki(TQD72& model, const MojSensors& czujniki, const std::string& folder);

}  // namespace qd72
