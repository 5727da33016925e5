/*
 * Turns the current readings into channel zeros, first in memory and then in the sensor files.
 * zerujCzujniki zeroes the shared table and each logger's own table, and passes every table with
 * its folder and the set of changed records to zapiszZera. That function builds all new file
 * contents and log lines, appends the log, and only then has the files replaced in one call.
 * Memory keeps the new zeros even when saving fails; the caller learns of the failure from
 * zapisane.
 */
#include "sensors/zerowanie.h"

#include <algorithm>
#include <charconv>
#include <ctime>

#include "files/kodowanie.h"
#include "files/plik.h"

#include "logger/liczby.h"
#include "sensors/plik_czujnika.h"

namespace qd72 {

std::string tekstZera(const TPomiar& k) {
    if (k.strZero.size() <= maxSlowa) return k.strZero;
    char buf[32];
    // Without a format, to_chars gives the shortest text that reads back as the same float, at
    // most 15 characters (-1.1754944e-38 has 14), so the buffer cannot overflow. It writes no
    // terminator, hence the end taken from r.ptr.
    const auto r = std::to_chars(buf, buf + sizeof buf, k.zero);
    return std::string(buf, r.ptr);
}

std::string czasDziennika() {
    const std::time_t teraz = std::time(nullptr);
    std::tm tm{};
    localtime_r(&teraz, &tm);
    char czas[32];
    std::strftime(czas, sizeof czas, "%Y-%m-%d %H:%M:%S", &tm);
    return czas;
}

std::string jednaLinia(std::string tekst) {
    // Bytes from 0x80 up pass unchanged, so UTF-8 letters survive. Without the cast they would be
    // negative where char is signed, and would be replaced too.
    for (char& c : tekst)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return tekst;
}

KanalyZerowane zerujWPamieci(TabelaKanalow& kanaly) {
    KanalyZerowane nowe;
    for (std::size_t i = 0; i < kanaly.size(); ++i) {
        auto& kanal = kanaly[i];
        // Converted into a local, so a failed conversion cannot touch the record's old zero.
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
    return zapiszZera(model, {ZestawZerowania{&model.kanaly, folder, {}, nowe}}, czujniki, dziennik);
}

WynikZerowania zapiszZera(const TQD72& model, const std::vector<ZestawZerowania>& zestawy, const MojSensors& czujniki,
                          const std::filesystem::path& dziennik) {
    WynikZerowania w;
    // Every file's new content first, several columns of one file into one content.
    std::vector<ZamianaPliku> pliki;
    std::vector<std::string> linieDziennika;
    const std::string czas = czasDziennika();
    for (const ZestawZerowania& z : zestawy) {
        if (z.kanaly == nullptr) continue;
        for (std::size_t i = 0; i < z.kanaly->size(); ++i) {
            const auto& kanal = (*z.kanaly)[i];
            // Only a zero that this zeroing took: never a stale or empty one.
            if (kanal.poprawny != 1 || !z.nowe.test(i)) continue;
            const auto wpis = rozdzielWpis(kanal.plikCzujnika);
            const int kolumna = kolumnaZapisu(wpis.selektor);
            std::filesystem::path sciezka;
            // Read for every channel, even when its file is already in pliki, because the call
            // also yields sciezka, the key of the search below. The text itself is used only for
            // the first channel of a file; later ones build on the pending content.
            const auto tresc = czujniki.czytajPlikCzujnika(kanal.plikCzujnika, z.folder, sciezka);
            if (!tresc) {
                czujniki.pokaz({"Save error...", "Error", Przyciski::Ok});
                w.zapisane = false;
                continue;
            }
            const std::string plik = z.system.empty() ? wpis.plik : z.system + '/' + wpis.plik;
            // Tested after the read, so an unreadable file counts as a save error even when the
            // selector has no column to write.
            if (kolumna == 0) {
                w.tylkoWPamieci.push_back(kanal.etykieta + " (" +
                                          (z.system.empty() ? kanal.plikCzujnika : z.system + '/' + kanal.plikCzujnika) +
                                          ")");
                continue;
            }
            auto it = std::find_if(pliki.begin(), pliki.end(), [&](const ZamianaPliku& p) { return p.cel == sciezka; });
            if (it == pliki.end()) it = pliki.insert(pliki.end(), ZamianaPliku{sciezka, *tresc});
            // Taken from the pending content, not from the disk: if two channels share a file and
            // column, the log reads as a chain, such as 0 -> 1.5 and then 1.5 -> 2.
            const std::string stare = parametrCzujnika(it->tresc, "S_C", wpis.selektor);
            const std::string nowy = tekstZera(kanal);
            it->tresc = trescZParametrem(it->tresc, "S_C", kolumna, nowy);
            // The logger whose reading became the zero: the set's own, or the one whose frame
            // last brought this channel of the shared set.
            std::string logger = z.system;
            // A systemWart below 0 or past the end of systemy leaves the name empty, and the log
            // line then carries the label alone.
            if (logger.empty() && kanal.systemWart >= 0 && static_cast<std::size_t>(kanal.systemWart) < model.systemy.size())
                logger = cp1250NaUtf8(model.systemy[static_cast<std::size_t>(kanal.systemWart)].nazwaSystemu);
            linieDziennika.push_back(jednaLinia(czas + ' ' + plik + " S_C kolumna " + std::to_string(kolumna) + " (" +
                                                kanal.etykieta + (logger.empty() ? "" : ", " + logger) +
                                                "): " + (stare.empty() ? "-" : stare) + " -> " + nowy));
        }
    }
    if (pliki.empty()) return w;
    // What is about to change goes into the zeroing log first: a zeroing cut short can be
    // seen there, and undone by hand.
    if (!dziennik.empty())
        for (const std::string& l : linieDziennika) dopiszLinie(dziennik, l);
    if (!czujniki.zastapPlikiCzujnikow(pliki)) {
        w.zapisane = false;
        // The change lines are already in the log by now, so this line with the same time marks
        // them as not carried out.
        if (!dziennik.empty())
            dopiszLinie(dziennik, czas + " zerowanie nieudane: pliki czujników bez zmian");
    }
    return w;
}

WynikZerowania zerujCzujniki(TQD72& model, const MojSensors& czujniki, const std::string& folder,
                             const std::filesystem::path& dziennik) {
    std::vector<ZestawZerowania> zestawy;
    zestawy.push_back({&model.kanaly, folder, {}, zerujWPamieci(model.kanaly)});
    for (const auto& [system, nr] : model.tabelaSystemu) {
        TabelaKanalow& kanaly = model.tabeleKanalow[static_cast<std::size_t>(nr)];
        zestawy.push_back({&kanaly, folder + '/' + system, system, zerujWPamieci(kanaly)});
    }
    return zapiszZera(model, zestawy, czujniki, dziennik);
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
