// Feeds arbitrary bytes to the settings reader as the content of "qd72progconfig.txt".
// The spinner values stay within their ranges, a line is reported at most once and in
// order, the check of one value refuses exactly the lines the reader reports, and what
// was read without a complaint is read back the same after it is written.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "recording/ustawienia.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view tresc(reinterpret_cast<const char*>(data), size);
    const QString start = QStringLiteral("/start");
    const qd72::RozbiorUstawien r = qd72::rozbierzUstawienia(tresc, start);
    if (r.u.co < 1 || r.u.co > 100 || r.u.maxLinii < 1 || r.u.maxLinii > 9999) __builtin_trap();
    int poprzedni = 0;
    for (const auto& z : r.zle) {
        if (z.nr <= poprzedni || z.nr > 12 || z.powod.isEmpty()) __builtin_trap();
        poprzedni = z.nr;
    }

    std::size_t zla = 0;
    for (int nr = 1; nr <= 12; ++nr) {
        const std::size_t lf = tresc.find('\n');
        std::string_view linia = tresc.substr(0, lf);
        tresc.remove_prefix(lf == std::string_view::npos ? tresc.size() : lf + 1);
        if (!linia.empty() && linia.back() == '\r') linia.remove_suffix(1);
        const auto odmowa = qd72::bladLiniiUstawien(nr, linia);
        const bool zgloszona = zla < r.zle.size() && r.zle[zla].nr == nr;
        if (zgloszona) {
            if (!odmowa || *odmowa != r.zle[zla].powod) __builtin_trap();
            ++zla;
        } else if (odmowa && nr != 5) {  // line 5 alone is dropped without a word
            __builtin_trap();
        }
    }

    if (r.zle.empty()) {
        const qd72::RozbiorUstawien znowu = qd72::rozbierzUstawienia(qd72::tekstUstawien(r.u), start);
        if (!znowu.zle.empty() || znowu.u != r.u) __builtin_trap();
    }
    return 0;
}
