// Feeds arbitrary bytes through what the hub reads from the broker: a record, a gap, the end
// of a replay, a status's system, a topic, an ISO time. Whatever the bytes, a record that is
// taken has values that read back and a time that shows.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hub/json_hub.h"
#include "hub/wiadomosc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qd72::hub;
    const std::string_view t(reinterpret_cast<const char*>(data), size);
    RekordHub r;
    std::vector<std::pair<std::string, std::string>> pary;
    if (czytajRekordHub(t, r).empty()) {
        if (!paryWartosci(r.wartosci, pary)) __builtin_trap();
        if (!r.jednostki.empty() && !paryWartosci(r.jednostki, pary)) __builtin_trap();
        if (czasLokalny(r.czasMs, r.przesuniecieS).size() < 19) __builtin_trap();
    }
    std::uint64_t od = 0, do_ = 0, ostatni = 0;
    std::string powod;
    if (czytajLuke(t, od, do_, powod) && (od == 0 || od > do_)) __builtin_trap();
    if (czytajKoniecPowtorki(t, od, do_, ostatni) && (od == 0 || od > do_)) __builtin_trap();
    systemWiadomosci(t);
    Temat temat;
    rozbierzTemat(t, {"sites/+", "a/+/b/+", "qd72"}, temat);
    std::int64_t ms = 0;
    int przes = 0;
    bool maP = false;
    czytajCzasIso(t, ms, przes, maP);
    const std::string s = bezpieczneBajty(t, 256);
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = znakUtf8(s, i);
        if (n == 0 || (n == 1 && static_cast<unsigned char>(s[i]) < 0x20)) __builtin_trap();  // raw bytes got through
        i += n;
    }
    return 0;
}
