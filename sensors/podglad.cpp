#include "sensors/podglad.h"

#include <algorithm>
#include <fstream>


namespace qd72 {

namespace {
// The first maxSlowaPodgladu bytes of a word; in UTF-8 never half a character.
std::string_view poczatekSlowa(std::string_view s, KodowanieCzujnika k) {
    if (s.size() <= maxSlowaPodgladu) return s;
    std::size_t n = maxSlowaPodgladu;
    if (k == KodowanieCzujnika::utf8)
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}
}  // namespace

PodgladCzujnika podgladZTekstu(std::string_view plik) {
    PodgladCzujnika p;
    p.istnieje = true;
    const TekstCzujnika t = rozpoznajKodowanie(plik);
    p.kodowanie = t.kodowanie;
    std::string_view tresc = t.tresc;
    std::string_view wiersz;
    bool siatka = true;
    while (zdejmijWiersz(tresc, wiersz)) {
        if (zaczynaSieOd(wiersz, "Note")) siatka = false;
        if (siatka) {
            const auto s = slowa<3>(wiersz);
            p.siatka.push_back({std::string(poczatekSlowa(s[0], p.kodowanie)),
                                std::string(poczatekSlowa(s[1], p.kodowanie)),
                                std::string(poczatekSlowa(s[2], p.kodowanie))});
        }
        p.wiersze.emplace_back(wiersz);
    }
    return p;
}

PodgladCzujnika podgladCzujnika(const std::string& folder, std::string_view wpis,
                                std::size_t maxBajtow) {
    const auto sciezka = sciezkaCzujnika(folder, rozdzielWpis(wpis).plik);
    if (!sciezka || !jestZwyklymPlikiem(*sciezka)) return {};
    std::ifstream in(*sciezka, std::ios::binary);
    if (!in.is_open()) return {};

    // A file far bigger than any sensor file (the list may show another folder) is
    // shown only in part, so the window does not choke on it.
    std::string tresc;
    char kawal[1 << 16];
    // One byte over the limit tells whether anything was left out.
    while (tresc.size() <= maxBajtow) {
        const auto chce = std::min(sizeof kawal, maxBajtow + 1 - tresc.size());
        const auto n = static_cast<std::size_t>(in.read(kawal, static_cast<std::streamsize>(chce)).gcount());
        if (n == 0) break;
        tresc.append(kawal, n);
    }
    const bool uciety = tresc.size() > maxBajtow;
    if (uciety) tresc.resize(maxBajtow);
    PodgladCzujnika p = podgladZTekstu(tresc);
    p.uciety = uciety;
    return p;
}

}  // namespace qd72
