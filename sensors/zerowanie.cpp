#include "sensors/zerowanie.h"

#include "logger/liczby.h"

namespace qd72 {

void zerujWPamieci(TQD72& model) {
    for (auto& kanal : model.kanaly) {
        float zero = 0.0f;
        if (kanal.strWart.empty() || !naFloat(kanal.strWart, zero)) continue;
        kanal.zero = zero;
        kanal.strZero = kanal.strWart;
    }
}

bool zapiszZera(const TQD72& model, const MojSensors& czujniki, const std::string& folder) {
    bool wszystkie = true;
    for (const auto& kanal : model.kanaly) {
        if (kanal.poprawny != 1) continue;
        if (!czujniki.zapiszParametr("S_C", kanal.strZero, kanal.plikCzujnika, folder))
            wszystkie = false;
    }
    return wszystkie;
}

bool zerujCzujniki(TQD72& model, const MojSensors& czujniki, const std::string& folder) {
    zerujWPamieci(model);
    return zapiszZera(model, czujniki, folder);
}

}  // namespace qd72
