#include "sensors/podglad.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "sensors/plik_czujnika.h"

namespace qd72 {

PodgladCzujnika podgladCzujnika(const std::string& folder, std::string_view wpis,
                                std::size_t maxBajtow) {
    PodgladCzujnika p;
    const auto sciezka = sciezkaCzujnika(folder, rozdzielWpis(wpis).plik);
    if (!sciezka || !jestZwyklymPlikiem(*sciezka)) return p;
    std::ifstream in(*sciezka, std::ios::binary);
    if (!in.is_open()) return p;
    p.istnieje = true;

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
    p.uciety = tresc.size() > maxBajtow;
    if (p.uciety) tresc.resize(maxBajtow);

    std::stringbuf bufor(std::move(tresc), std::ios::in);
    std::string wiersz;
    bool siatka = true;
    while (nastepnyWiersz(bufor, wiersz, std::string::npos)) {
        if (zaczynaSieOd(wiersz, "Note")) siatka = false;
        if (siatka) {
            const auto s = slowa<3>(wiersz);
            p.siatka.push_back({std::string(s[0].substr(0, maxSlowaPodgladu)),
                                std::string(s[1].substr(0, maxSlowaPodgladu)),
                                std::string(s[2].substr(0, maxSlowaPodgladu))});
        }
        p.wiersze.push_back(wiersz);
    }
    return p;
}

}  // namespace qd72
