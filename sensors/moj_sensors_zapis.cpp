// Rewriting sensor files: the new content goes through a hidden ".<name>.tmp" beside the
// file, is flushed to disk and then renamed over the old file, so the old content survives
// any failure on the way; several files are renamed only once all their copies are on disk.
#include <array>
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

}  // namespace

std::string trescZParametrem(std::string_view plik, std::string_view klucz, int kolumna, std::string_view wartosc) {
    const std::string kluczLinii = std::string(klucz) + ' ';
    // Written back as it was read: a character the code page lacks is never re-encoded.
    const TekstCzujnika t = rozpoznajKodowanie(plik);
    const std::string wartoscPliku = tekstPliku(wartosc, t.kodowanie);
    std::string_view tresc = t.tresc;
    std::vector<std::string_view> wiersze;
    std::string_view wiersz;
    while (zdejmijWiersz(tresc, wiersz)) wiersze.push_back(wiersz);

    // How many columns the file has: the labels of its first "Chanel" row.
    bool wieleKolumn = false;
    for (const auto w : wiersze) {
        const auto s = slowa<4>(w);
        if (s[0] != "Chanel") continue;
        wieleKolumn = !s[2].empty();
        break;
    }
    std::string wynik(t.bom);
    for (const auto w : wiersze) {
        const auto s = slowa<4>(w);
        if (kolumna != 0 && zaczynaSieOd(w, kluczLinii) && wFormacie(s))
            wynik += nowyWierszKlucza(s, kolumna, wartoscPliku, wieleKolumn);
        else
            wynik += w;
        wynik += "\r\n";
    }
    return wynik;
}

std::optional<std::string> MojSensors::czytajPlikCzujnika(std::string_view wpis, const std::string& folder,
                                                          std::filesystem::path& sciezka) const {
    const auto w = rozdzielWpis(wpis);
    const auto p = sciezkaCzujnika(folder, w.plik);
    if (!p || !jestZwyklymPlikiem(*p)) return std::nullopt;
    sciezka = *p;
    return czytajPlik(*p, maxBajtowCzujnika, nullptr);
}

bool MojSensors::zapiszParametr(std::string_view klucz, std::string_view wartosc, std::string_view wpis,
                                const std::string& folder) const {
    const auto blad = [this] {
        pokaz({"Save error...", "Error", Przyciski::Ok});
        return false;
    };
    fs::path sciezka;
    const auto tresc = czytajPlikCzujnika(wpis, folder, sciezka);
    if (!tresc) return blad();
    const std::string nowa = trescZParametrem(*tresc, klucz, kolumnaZapisu(rozdzielWpis(wpis).selektor), wartosc);
    OpcjeZastapienia opcje;
    opcje.nazwaTymczasowa = plikTymczasowy;
    opcje.przedZamiana = przedZamiana_;
    // A symbolic link keeps pointing where it did; its target gets the new content.
    if (zastapPlik(sciezka, nowa, opcje)) return blad();
    return true;
}

bool MojSensors::zastapPlikiCzujnikow(const std::vector<ZamianaPliku>& pliki) const {
    if (!zastapPliki(pliki, przedZamiana_, poZamianie_)) return true;
    pokaz({"Save error...", "Error", Przyciski::Ok});
    return false;
}

}  // namespace qd72
