// Feeds arbitrary bytes to the sensor file readers: the first two bytes give the lengths
// of a key and a column selector taken from the input, the rest is the file's bytes.
// A value found is one word of the format (at most 48 bytes, no blanks or line ends; from a
// UTF-8 file in Windows-1250), and the viewer shows every line with cells of at most 99 bytes.
// The reader with the format's limits (lines of 249 characters) agrees where a file keeps them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sensors/kalibracja.h"
#include "sensors/moj_sensors.h"
#include "sensors/plik_czujnika.h"
#include "sensors/podglad.h"

namespace {
std::string_view wez(std::string_view& s, std::size_t n) {
    const std::string_view w = s.substr(0, std::min(n, s.size()));
    s.remove_prefix(w.size());
    return w;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    std::string_view s(reinterpret_cast<const char*>(data + 2), size - 2);
    const std::string_view klucz = wez(s, data[0] % 16);
    const std::string_view selektor = wez(s, data[1] % 16);
    const std::string_view tresc = s;

    const std::string wartosc = qd72::parametrCzujnika(tresc, klucz, selektor);
    if (wartosc.size() > 48 || wartosc.find_first_of(" \t\n") != std::string::npos) __builtin_trap();
    // A word of the file as it is; from a UTF-8 file, in Windows-1250.
    const qd72::TekstCzujnika t = qd72::rozpoznajKodowanie(tresc);
    if (t.kodowanie == qd72::KodowanieCzujnika::cp1250 && !wartosc.empty() &&
        tresc.find(wartosc) == std::string_view::npos)
        __builtin_trap();

    // The reader with the format's own limits reads one word too; where a Windows-1250 file
    // keeps lines of at most 249 characters, it reads what the program's reader reads.
    const std::string wedlugOpisu = qd72::parametrWedlugOpisu(tresc, klucz, selektor);
    if (wedlugOpisu.size() > 48 || wedlugOpisu.find_first_of(" \t\n") != std::string::npos) __builtin_trap();
    std::size_t najdluzszy = 0;
    std::string_view reszta = t.tresc, wiersz;
    while (qd72::zdejmijWiersz(reszta, wiersz)) najdluzszy = std::max(najdluzszy, wiersz.size());
    if (t.kodowanie == qd72::KodowanieCzujnika::cp1250 && najdluzszy <= 249 && wedlugOpisu != wartosc) __builtin_trap();

    const qd72::PodgladCzujnika p = qd72::podgladZTekstu(tresc);
    if (p.kodowanie != t.kodowanie) __builtin_trap();
    std::size_t linii = static_cast<std::size_t>(std::count(t.tresc.begin(), t.tresc.end(), '\n'));  // after a BOM
    if (!t.tresc.empty() && t.tresc.back() != '\n') ++linii;
    if (!p.istnieje || p.uciety || p.wiersze.size() != linii || p.siatka.size() > p.wiersze.size()) __builtin_trap();
    for (const auto& rzad : p.siatka)
        for (const auto& komorka : rzad)
            if (komorka.size() > 99) __builtin_trap();
    return 0;
}
