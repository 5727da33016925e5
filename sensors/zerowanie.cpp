#include "sensors/zerowanie.h"

#include <algorithm>
#include <charconv>
#include <ctime>

#include "files/plik.h"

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
                          const std::string& folder, const std::filesystem::path& dziennik) {
    WynikZerowania w;
    // Every file's new content first, several columns of one file into one content.
    std::vector<ZamianaPliku> pliki;
    std::vector<std::string> linieDziennika;
    const std::time_t teraz = std::time(nullptr);
    std::tm tm{};
    localtime_r(&teraz, &tm);
    char czas[32];
    std::strftime(czas, sizeof czas, "%Y-%m-%d %H:%M:%S", &tm);
    for (std::size_t i = 0; i < model.kanaly.size(); ++i) {
        const auto& kanal = model.kanaly[i];
        // Only a zero that this zeroing took: never a stale or empty one.
        if (kanal.poprawny != 1 || !nowe.test(i)) continue;
        const auto wpis = rozdzielWpis(kanal.plikCzujnika);
        const int kolumna = kolumnaZapisu(wpis.selektor);
        std::filesystem::path sciezka;
        const auto tresc = czujniki.czytajPlikCzujnika(kanal.plikCzujnika, folder, sciezka);
        if (!tresc) {
            czujniki.pokaz({"Save error...", "Error", Przyciski::Ok});
            w.zapisane = false;
            continue;
        }
        if (kolumna == 0) {
            w.tylkoWPamieci.push_back(kanal.etykieta + " (" + kanal.plikCzujnika + ")");
            continue;
        }
        auto it = std::find_if(pliki.begin(), pliki.end(), [&](const ZamianaPliku& z) { return z.cel == sciezka; });
        if (it == pliki.end()) it = pliki.insert(pliki.end(), ZamianaPliku{sciezka, *tresc});
        const std::string stare = parametrCzujnika(it->tresc, "S_C", wpis.selektor);
        const std::string nowy = tekstDoPliku(kanal);
        it->tresc = trescZParametrem(it->tresc, "S_C", kolumna, nowy);
        linieDziennika.push_back(std::string(czas) + ' ' + wpis.plik + " S_C kolumna " + std::to_string(kolumna) + " (" +
                                 kanal.etykieta + "): " + (stare.empty() ? "-" : stare) + " -> " + nowy);
    }
    if (pliki.empty()) return w;
    // What is about to change goes into the zeroing log first: a zeroing cut short can be
    // seen there, and undone by hand.
    if (!dziennik.empty())
        for (const std::string& l : linieDziennika) dopiszLinie(dziennik, l);
    if (!czujniki.zastapPlikiCzujnikow(pliki)) {
        w.zapisane = false;
        if (!dziennik.empty())
            dopiszLinie(dziennik, std::string(czas) + " zerowanie nieudane: pliki czujników bez zmian");
    }
    return w;
}

WynikZerowania zerujCzujniki(TQD72& model, const MojSensors& czujniki, const std::string& folder,
                             const std::filesystem::path& dziennik) {
    const KanalyZerowane nowe = zerujWPamieci(model);
    return zapiszZera(model, nowe, czujniki, folder, dziennik);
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
