/*
 * Copies calibration data from sensor files into channel records, one list entry at a time. The
 * channel number is read first and picks the record; both numeric parameters then go into locals,
 * and the record is written only after both have converted. A problem is reported and the loop
 * goes on with the next entry. When two good entries name the same channel, the later one
 * overwrites the earlier.
 */
#include "sensors/przypisanie.h"

#include "logger/liczby.h"
#include "sensors/kalibracja.h"

namespace qd72 {

namespace {
constexpr int najnizszeWejscie = 1;
constexpr int najwyzszeWejscie = 11;
constexpr const char* brakParametru = "Błędny lub brak parametru! ";
}  // namespace

std::string bladParametru(std::string_view wartosc, std::string_view klucz, std::string_view wpis) {
    return bladLiczbyRzeczywistej(wartosc) + " (\"" + std::string(klucz) + "\" in " + std::string(wpis) + ")";
}

void przypiszCzujniki(TQD72& model, const std::vector<std::string>& wpisy,
                      const std::string& folder, const MojSensors& czujniki,
                      const PokazStatus& status) {
    przypiszCzujniki(model.kanaly, wpisy, folder, czujniki, status);
}

void przypiszCzujniki(TabelaKanalow& kanaly, const std::vector<std::string>& wpisy,
                      const std::string& folder, const MojSensors& czujniki,
                      const PokazStatus& status) {
    const auto pokazStatus = [&](const std::string& t) {
        // Calling an empty std::function throws, so this check lets a caller pass none.
        if (status) status(t);
    };
    const auto liczba = [&](const char* klucz, const std::string& wpis, float& wynik) {
        const auto tekst = czujniki.czytajParametr(klucz, wpis, folder);
        if (naFloat(tekst, wynik)) return true;
        const auto t = bladParametru(tekst, klucz, wpis);
        czujniki.pokaz({t, "Error", Przyciski::Ok});
        pokazStatus(t);
        return false;
    };

    for (const auto& wpis : wpisy) {
        int n = -1;
        // A failed conversion is forced to -1, whatever naInt left in n, and so takes the same
        // path as a number below 1.
        if (!naInt(czujniki.czytajParametr("Input", wpis, folder), n)) n = -1;
        if (n < najnizszeWejscie) {
            pokazStatus(std::string(brakParametru) + " 'Input' " + wpis);
            continue;
        }
        if (n > najwyzszeWejscie) {
            pokazStatus(std::string(brakParametru) + " " + wpis);
            continue;
        }
        // Both numbers are read before anything is stored, so a bad one leaves the
        // record as it was.
        float mnoznik = 1.0f, zero = 0.0f;
        // The || stops at a bad "s_b", so an entry raises at most one error box.
        if (!liczba("s_b", wpis, mnoznik) || !liczba("S_C", wpis, zero)) continue;
        // n is 1..11 here and is the index itself, so record 0 is never bound by this loop.
        auto& kanal = kanaly[static_cast<std::size_t>(n)];
        kanal.mnoznik = mnoznik;
        kanal.zero = zero;
        kanal.etykieta = czujniki.czytajParametr("Chanel", wpis, folder);
        kanal.jednostka = czujniki.czytajParametr("Jednostka", wpis, folder);
        if (kanal.jednostka == bezJednostki) kanal.jednostka.clear();  // "-": a column without a unit
        kanal.plikCzujnika = wpis;
        kanal.poprawny = 0;
    }
}

}  // namespace qd72
