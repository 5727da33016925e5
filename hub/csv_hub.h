// A range of one logger's stored records as CSV, the same shape as qd72rec --csv writes
// from a measurement file: the same header, the record's local time as its line gives it,
// each value as published, the same escaping and the same --units header.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "chart/csv.h"
#include "hub/magazyn.h"

namespace qd72::hub {

// From and to, both in: an end given with an offset (or Z) is an instant; without one it
// is the site's local time, compared with each record's own offset. A minute or a day
// given as the end is taken whole.
struct ZakresCzasu {
    std::int64_t odMs = 0, doMs = 0;
    bool odUtc = false, doUtc = false;
    bool zawiera(std::int64_t czasMs, int przesuniecieS) const {
        const std::int64_t lokalny = czasMs + static_cast<std::int64_t>(przesuniecieS) * 1000;
        return (odUtc ? czasMs : lokalny) >= odMs && (doUtc ? czasMs : lokalny) <= doMs;
    }
};
bool czytajZakres(const std::string& od, const std::string& do_, ZakresCzasu& z, std::string& blad);

// Writes the CSV; false with the reason (the database's, or the output's).
// wierszy: how many records were written.
bool csvZakresu(TMagazyn& m, const std::string& miejsce, const std::string& system, const ZakresCzasu& z,
                const OpcjeCsv& opcje, bool jednostki, std::ostream& wy, std::string& blad, bool& przejsciowy,
                long* wierszy = nullptr);

}  // namespace qd72::hub
