/*
 * Looks up one parameter of a sensors-list entry and reports a file that cannot be read. The entry
 * is split into file name and selector, the file is loaded whole, and its bytes go through
 * encoding detection, the row search and conversion to Windows-1250. The callbacks stored by the
 * setters are shared with the methods that rewrite files.
 */
#include "sensors/moj_sensors.h"

#include <cerrno>
#include <optional>
#include <utility>

#include "files/plik.h"
#include "sensors/plik_czujnika.h"

namespace qd72 {

MojSensors::MojSensors(PokazKomunikat komunikat) : komunikat_(std::move(komunikat)) {}

void MojSensors::ustawKomunikat(PokazKomunikat komunikat) { komunikat_ = std::move(komunikat); }

void MojSensors::ustawPrzedZamiana(PrzedZamiana hak) { przedZamiana_ = std::move(hak); }

void MojSensors::ustawPoZamianie(PoZamianie hak) { poZamianie_ = std::move(hak); }

void MojSensors::pokaz(const Komunikat& k) const {
    // Calling an empty std::function throws std::bad_function_call, so without a callback the
    // message is dropped.
    if (komunikat_) komunikat_(k);
}

std::string parametrCzujnika(std::string_view plik, std::string_view klucz, std::string_view selektor) {
    // t and m hold only views into plik, which must outlive them; the returned string is a copy of
    // its own.
    const TekstCzujnika t = rozpoznajKodowanie(plik);
    const auto m = znajdzParametr(t.tresc, klucz, selektor, maxCzytanegoWiersza);
    return m ? tekstProgramu(m->wartosc(), t.kodowanie) : std::string();
}

std::string MojSensors::czytajParametr(std::string_view klucz, std::string_view wpis,
                                       const std::string& folder) const {
    const auto w = rozdzielWpis(wpis);
    const auto sciezka = sciezkaCzujnika(folder, w.plik);
    BladPliku blad;
    std::optional<std::string> tresc;
    // Only regular files: a folder cannot be read and a pipe could block for ever.
    if (sciezka && jestZwyklymPlikiem(*sciezka)) tresc = czytajPlik(*sciezka, maxBajtowCzujnika, &blad);
    if (!tresc) {
        // The list may show a folder of other files; a big one is named as what it is.
        const bool zaDuzy = sciezka && blad.kod == EFBIG;
        pokaz({w.plik + (zaDuzy ? " -Sensor file too large !" : " -Sensor not found !"), "Error", Przyciski::OkAnuluj});
        return {};
    }
    // A key that is not found gives an empty string with no message, so the return value alone
    // does not tell it from a failed read.
    return parametrCzujnika(*tresc, klucz, w.selektor);
}

// The match is exact and case-sensitive: "U" gives 1, "I" gives 2, "U3" gives 3 and "u" gives 0.
// The empty selector stands in the first table, so an entry without a comma rewrites column 1.
int kolumnaZapisu(std::string_view selektor) noexcept {
    static constexpr std::string_view kolumna1[] = {"Px", "1",  "H",  "X",  "U",  "U1", "I1",
                                                    "F1", "V1", "P1", "T1", "FT1", ""};
    static constexpr std::string_view kolumna2[] = {"Py", "2",  "V",  "Y",  "I",  "U2",
                                                    "I2", "F2", "V2", "P2", "T2", "FT2"};
    static constexpr std::string_view kolumna3[] = {"Pz", "3",  "Z",  "I3", "U3",
                                                    "F3", "V3", "P3", "T3", "FT3"};
    for (const auto s : kolumna1)
        if (s == selektor) return 1;
    for (const auto s : kolumna2)
        if (s == selektor) return 2;
    for (const auto s : kolumna3)
        if (s == selektor) return 3;
    return 0;
}

}  // namespace qd72
