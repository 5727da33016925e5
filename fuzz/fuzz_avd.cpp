// Feeds arbitrary bytes to the measurement file reader in chunks of random sizes (the
// first 4 bytes seed them): the records and counts are those of the whole input fed at
// once, and every line is either a record or skipped.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "chart/czytnik_avd.h"

namespace {
struct Wynik {
    std::string rekordy;  // every record's parts, one after another
    qd72::StatystykaAvd st;
};

void dopisz(std::string& d, const qd72::WidokRekordu& w) {
    d.append(w.system).append("|").append(w.czasTekst);
    for (const auto& p : w.pary) d.append("|").append(p.etykieta).append("=").append(p.wartosc);
    d.append(w.niepelnaPara ? "+\n" : "\n");
}

template <typename Porcje>
Wynik czytaj(std::string_view tresc, Porcje nastepna) {
    Wynik w;
    qd72::TCzytnikAvd c([&](const qd72::WidokRekordu& r) { dopisz(w.rekordy, r); });
    while (!tresc.empty()) {
        const std::size_t n = std::min(nastepna(), tresc.size());
        c.dodaj(tresc.substr(0, n));
        tresc.remove_prefix(n);
    }
    c.zakoncz();
    w.st = c.statystyka();
    return w;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    std::uint32_t stan = (std::uint32_t{data[0]} | std::uint32_t{data[1]} << 8 | std::uint32_t{data[2]} << 16 |
                          std::uint32_t{data[3]} << 24) | 1u;
    const std::string_view tresc(reinterpret_cast<const char*>(data + 4), size - 4);

    const Wynik calosc = czytaj(tresc, [&] { return tresc.size(); });
    const Wynik porcjami = czytaj(tresc, [&] {
        stan ^= stan << 13;
        stan ^= stan >> 17;
        stan ^= stan << 5;
        // Mostly small chunks, now and then one past the line limit.
        return std::size_t{1} + (stan % 8 == 0 ? stan % 70000 : stan % 64);
    });
    if (porcjami.rekordy != calosc.rekordy || porcjami.st.rekordy != calosc.st.rekordy ||
        porcjami.st.pominiete != calosc.st.pominiete || porcjami.st.urwana != calosc.st.urwana)
        __builtin_trap();

    std::int64_t linii = std::count(tresc.begin(), tresc.end(), '\n');
    if (!tresc.empty() && tresc.back() != '\n') ++linii;
    if (calosc.st.rekordy + calosc.st.pominiete != linii) __builtin_trap();
    return 0;
}
