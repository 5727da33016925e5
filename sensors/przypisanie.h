// Binding the sensors-list entries to records of the channel table.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "logger/model.h"
#include "sensors/moj_sensors.h"

namespace qd72 {

// Puts a UTF-8 text on status panel 2 (a later text replaces an earlier one).
using PokazStatus = std::function<void(const std::string&)>;

// Binds every entry, in order, to record "Input" (1..11) of model.kanaly: label,
// scale, zero, entry text; poprawny := 0. A bad "Input" puts its message on the
// status panel; an "s_b" or "S_C" that is not a number is shown in an error box
// (through czujniki) and on the status panel, and leaves the record as it was.
// Either way the binding goes on with the next entry.
// The channel's unit ("Jednostka") is taken too, empty when the file has no such row or
// gives "-" for the column.
void przypiszCzujniki(TQD72& model, const std::vector<std::string>& wpisy,
                      const std::string& folder, const MojSensors& czujniki,
                      const PokazStatus& status);
// The same into one channel table (a logger's own sensor set).
void przypiszCzujniki(TabelaKanalow& kanaly, const std::vector<std::string>& wpisy,
                      const std::string& folder, const MojSensors& czujniki,
                      const PokazStatus& status);

// The text of a number that does not convert, naming the value, the key and the entry.
std::string bladParametru(std::string_view wartosc, std::string_view klucz, std::string_view wpis);

}  // namespace qd72
