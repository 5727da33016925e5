#include "mqtt/json_rekordu.h"

#include <cstdio>
#include <cstdlib>

#include "logger/liczby.h"
#include "files/kodowanie.h"

namespace qd72 {

namespace {

// "+01:00": the local zone's offset at the record's time. Zones change their offset at a
// whole minute, so the last offset is kept for its minute.
std::string_view przesuniecie(const WidokRekordu& w) {
    static thread_local char minuta[17] = {};
    static thread_local char tekst[8] = {};
    const std::string_view klucz = w.czasTekst.substr(0, 16);
    if (klucz != std::string_view(minuta, 16)) {
        const long s = przesuniecieStrefy(czasLokalny(w.czas));
        const long m = std::labs(s) / 60;
        std::snprintf(tekst, sizeof tekst, "%c%02ld:%02ld", s < 0 ? '-' : '+', (m / 60) % 100, m % 60);
        klucz.copy(minuta, 16);
    }
    return {tekst, 6};
}

void tekstCp1250(std::string_view s, std::string& wy) { tekstJson(cp1250NaUtf8(s), wy); }

void liczbaLubNull(std::string_view s, std::string& wy) {
    if (!liczbaJson(s, wy)) wy.append("null");
}

}  // namespace

bool liczbaJson(std::string_view t, std::string& wy) {
    double d;
    if (!naDouble(t, d)) return false;
    std::size_t i = 0;
    if (t[i] == '+' || t[i] == '-') {
        if (t[i] == '-') wy.push_back('-');
        ++i;
    }
    std::size_t calosc = i;
    while (calosc < t.size() && t[calosc] >= '0' && t[calosc] <= '9') ++calosc;
    std::size_t zera = i;
    while (zera + 1 < calosc && t[zera] == '0') ++zera;
    if (zera == calosc) wy.push_back('0');
    else wy.append(t.substr(zera, calosc - zera));
    i = calosc;
    if (i < t.size() && t[i] == '.') {
        std::size_t k = i + 1;
        while (k < t.size() && t[k] >= '0' && t[k] <= '9') ++k;
        if (k > i + 1) wy.append(t.substr(i, k - i));
        i = k;
    }
    if (i < t.size()) wy.append(t.substr(i));  // the exponent, already checked
    return true;
}

void tekstJson(std::string_view s, std::string& wy) {
    static constexpr char hex[] = "0123456789abcdef";
    wy.push_back('"');
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': wy.append("\\\""); break;
            case '\\': wy.append("\\\\"); break;
            case '\n': wy.append("\\n"); break;
            case '\r': wy.append("\\r"); break;
            case '\t': wy.append("\\t"); break;
            default:
                if (u < 0x20) {
                    wy.append("\\u00");
                    wy.push_back(hex[u >> 4]);
                    wy.push_back(hex[u & 15]);
                } else {
                    wy.push_back(c);
                }
        }
    }
    wy.push_back('"');
}

bool jsonRekordu(std::string_view linia, std::string_view bateria, std::string_view temperatura,
                 std::string_view blad, WidokRekordu& w, JsonRekordu& wynik) {
    if (!czytajRekord(linia, w)) return false;
    wynik.system = cp1250NaUtf8(w.system);
    std::string& j = wynik.reszta;
    j.clear();
    j.append(", \"system\": ");
    tekstJson(wynik.system, j);
    j.append(", \"time\": \"").append(w.czasTekst.substr(0, 10)).append(1, 'T').append(w.czasTekst.substr(11));
    j.append(przesuniecie(w)).append("\", \"values\": {");
    bool pierwsza = true;
    for (std::size_t i = 0; i < w.pary.size(); ++i) {
        // A label given twice: its last value counts, as it does for the channel.
        bool pozniej = false;
        for (std::size_t k = i + 1; k < w.pary.size() && !pozniej; ++k) pozniej = w.pary[k].etykieta == w.pary[i].etykieta;
        if (pozniej) continue;
        if (!pierwsza) j.append(", ");
        pierwsza = false;
        tekstCp1250(w.pary[i].etykieta, j);
        j.append(": ");
        liczbaLubNull(w.pary[i].wartosc, j);
    }
    j.append("}, \"battery\": ");
    liczbaLubNull(bateria, j);
    j.append(", \"temperature\": ");
    liczbaLubNull(temperatura, j);
    j.append(", \"error\": ");
    tekstCp1250(blad, j);
    j.push_back('}');
    return true;
}

std::string jsonZSeq(std::uint64_t seq, std::string_view reszta) {
    std::string s = "{\"seq\": ";
    s.append(std::to_string(seq)).append(reszta);
    return s;
}

}  // namespace qd72
