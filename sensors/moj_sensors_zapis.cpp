// Rewriting a sensor file: the new content goes through "newparametercreate.tmp" beside
// the file, is flushed to disk and then renamed over the old file, so the old content
// survives any failure on the way.
#include <array>
#include <fstream>
#include <system_error>
#include <vector>

#include "files/plik.h"
#include "sensors/moj_sensors.h"
#include "sensors/plik_czujnika.h"

namespace qd72 {

namespace fs = std::filesystem;

namespace {

// The key line rebuilt from its first four words with wartosc in the given column.
// A row of one value serves every column: in a file of several columns it is spelled
// out before one column of it changes, or the others would lose it (or shift into a
// gap). In a file of one column it stays a one-value row.
std::string nowyWierszKlucza(const std::array<std::string_view, 4>& s, int kolumna, std::string_view wartosc,
                             bool wieleKolumn) {
    std::array<std::string, 4> w{std::string(s[0]), std::string(s[1]), std::string(s[2]), std::string(s[3])};
    if ((wieleKolumn || kolumna > 1) && !w[1].empty() && w[2].empty() && w[3].empty()) w[2] = w[3] = w[1];
    w[static_cast<std::size_t>(kolumna)] = std::string(wartosc);
    std::size_t n = w.size();
    while (n > 0 && w[n - 1].empty()) --n;
    std::string wynik;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) wynik.push_back(' ');
        wynik += w[i];
    }
    return wynik;
}

// The new content of a file: every line ended by CR LF, key lines rebuilt.
bool nowaTresc(const fs::path& sciezka, std::string_view kluczLinii, int kolumna, std::string_view wartosc,
               std::string& tresc) {
    std::ifstream in(sciezka, std::ios::binary);
    if (!in.is_open()) return false;
    std::vector<std::string> wiersze;
    std::string wiersz;
    while (nastepnyWiersz(*in.rdbuf(), wiersz, std::string::npos)) wiersze.push_back(wiersz);
    if (in.bad()) return false;

    // How many columns the file has: the labels of its first "Chanel" row.
    bool wieleKolumn = false;
    for (const auto& w : wiersze) {
        const auto s = slowa<4>(w);
        if (s[0] != "Chanel") continue;
        wieleKolumn = !s[2].empty();
        break;
    }
    for (const auto& w : wiersze) {
        const auto s = slowa<4>(w);
        if (kolumna != 0 && zaczynaSieOd(w, kluczLinii) && wFormacie(s))
            tresc += nowyWierszKlucza(s, kolumna, wartosc, wieleKolumn);
        else
            tresc += w;
        tresc += "\r\n";
    }
    return true;
}

}  // namespace

bool MojSensors::zapiszParametr(std::string_view klucz, std::string_view wartosc, std::string_view wpis,
                                const std::string& folder) const {
    const auto blad = [this] {
        pokaz({"Save error...", "Error", Przyciski::Ok});
        return false;
    };
    const auto w = rozdzielWpis(wpis);
    const auto sciezka = sciezkaCzujnika(folder, w.plik);
    if (!sciezka) return blad();
    std::error_code ec;
    if (!fs::is_regular_file(*sciezka, ec)) return blad();

    std::string tresc;
    if (!nowaTresc(*sciezka, std::string(klucz) + ' ', kolumnaZapisu(w.selektor), wartosc, tresc)) return blad();

    OpcjeZastapienia opcje;
    opcje.nazwaTymczasowa = plikTymczasowy;
    opcje.przedZamiana = przedZamiana_;
    // A symbolic link keeps pointing where it did; its target gets the new content.
    if (zastapPlik(*sciezka, tresc, opcje)) return blad();
    return true;
}

}  // namespace qd72
