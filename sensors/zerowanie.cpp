#include "sensors/zerowanie.h"

#include <charconv>

#include "logger/liczby.h"
#include "sensors/plik_czujnika.h"

namespace qd72 {

namespace {

// The text written into the file: the reading as received when the reader takes it back,
// else the shortest text that reads back as the same float.
std::string tekstDoPliku(const TPomiar& k) {
    if (k.strZero.size() <= maxSlowa) return k.strZero;
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, k.zero);
    return std::string(buf, r.ptr);
}

}  // namespace

KanalyZerowane zerujWPamieci(TQD72& model) {
    KanalyZerowane nowe;
    for (std::size_t i = 0; i < model.kanaly.size(); ++i) {
        auto& kanal = model.kanaly[i];
        float zero = 0.0f;
        if (kanal.strWart.empty() || !naFloat(kanal.strWart, zero)) continue;
        kanal.zero = zero;
        kanal.strZero = kanal.strWart;
        nowe.set(i);
    }
    return nowe;
}

WynikZerowania zapiszZera(const TQD72& model, const KanalyZerowane& nowe, const MojSensors& czujniki,
                          const std::string& folder) {
    WynikZerowania w;
    for (std::size_t i = 0; i < model.kanaly.size(); ++i) {
        const auto& kanal = model.kanaly[i];
        // Only a zero that this zeroing took: never a stale or empty one.
        if (kanal.poprawny != 1 || !nowe.test(i)) continue;
        if (!czujniki.zapiszParametr("S_C", tekstDoPliku(kanal), kanal.plikCzujnika, folder)) {
            w.zapisane = false;
            continue;
        }
        if (kolumnaZapisu(rozdzielWpis(kanal.plikCzujnika).selektor) == 0)
            w.tylkoWPamieci.push_back(kanal.etykieta + " (" + kanal.plikCzujnika + ")");
    }
    return w;
}

WynikZerowania zerujCzujniki(TQD72& model, const MojSensors& czujniki, const std::string& folder) {
    const KanalyZerowane nowe = zerujWPamieci(model);
    return zapiszZera(model, nowe, czujniki, folder);
}

std::string tekstZerTylkoWPamieci(const WynikZerowania& w) {
    if (w.tylkoWPamieci.empty()) return {};
    std::string t = "Zero tylko w pamięci, plik bez zmian (kolumna spoza tabeli): ";
    for (std::size_t i = 0; i < w.tylkoWPamieci.size(); ++i) {
        if (i > 0) t += "; ";
        t += w.tylkoWPamieci[i];
    }
    return t;
}

}  // namespace qd72
