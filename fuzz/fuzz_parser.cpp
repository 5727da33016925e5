// Feeds arbitrary bytes through the frame parser, as received lines would be.
// One model lives across inputs so registration, the ten-system limit and the
// channel table are exercised the way a long run exercises them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "logger/model.h"

namespace {
qd72::TQD72& model() {
    static qd72::TQD72 m = [] {
        qd72::TQD72 q;
        qd72::zarejestrujZnaneSystemy(q);
        for (int i = 1; i <= 11; ++i) q.kanaly[static_cast<std::size_t>(i)].etykieta = "L" + std::to_string(i);
        q.kanaly[12].etykieta = "L1";  // a duplicate label
        return q;
    }();
    return m;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qd72::TQD72& m = model();
    const std::string_view ramka(reinterpret_cast<const char*>(data), size);
    m.parsujRamke(ramka, true);
    // Text sizes must stay within the read windows, whatever the input.
    if (m.pomiary.size() > 500 || m.neTx.size() > 500 || m.error.size() > 500) __builtin_trap();
    if (m.ostatniWynik.size() > 128 * (5 + 200)) __builtin_trap();
    for (const auto& k : m.kanaly) {
        if (k.przecinek < 0 || k.przecinek > 5) __builtin_trap();
        (void)k.formatujWartosc();
    }
    return 0;
}
