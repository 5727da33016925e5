/*
 * Turns measurement records and the recorder's own notices into JSON text, built by appending to
 * strings. jsonRekordu makes everything after the seq once; jsonZSeq later puts the number in
 * front, and jsonStanuSystemu reopens a finished record to add one field. Strings go through
 * tekstJson, which expects UTF-8, so the Windows-1250 texts of a record are converted first.
 * Decimal texts go through liczbaJson, which copies their digits instead of printing a double.
 */
#include "mqtt/json_rekordu.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "logger/liczby.h"
#include "files/kodowanie.h"

namespace qd72 {

namespace {

void tekstCp1250(std::string_view s, std::string& wy) { tekstJson(cp1250NaUtf8(s), wy); }

// liczbaJson appends nothing when it fails, so null stands alone in the value's place.
void liczbaLubNull(std::string_view s, std::string& wy) {
    if (!liczbaJson(s, wy)) wy.append("null");
}

// The unit of a label in "label unit\n" entries; empty when it has none.
std::string_view jednostkaEtykiety(std::string_view jednostki, std::string_view etykieta) {
    while (!jednostki.empty()) {
        // The last entry may lack its newline: find then gives npos, which min cuts to the
        // remaining length.
        const std::size_t koniec = std::min(jednostki.find('\n'), jednostki.size());
        const std::string_view wpis = jednostki.substr(0, koniec);
        jednostki.remove_prefix(std::min(koniec + 1, jednostki.size()));
        const std::size_t b = wpis.find(' ');
        // Only the first space divides the entry, so a unit may hold spaces itself.
        if (b != std::string_view::npos && wpis.substr(0, b) == etykieta) return wpis.substr(b + 1);
    }
    return {};
}

}  // namespace

bool liczbaJson(std::string_view t, std::string& wy) {
    double d;
    // naDouble only decides whether the text is a number; the digits are then copied from t, so
    // 4.0 does not shrink to 4.
    if (!naDouble(t, d)) return false;
    std::size_t i = 0;
    if (t[i] == '+' || t[i] == '-') {
        if (t[i] == '-') wy.push_back('-');
        ++i;
    }
    std::size_t calosc = i;
    while (calosc < t.size() && t[calosc] >= '0' && t[calosc] <= '9') ++calosc;
    // Stops at the last digit, so 007 gives 7 and 000 gives 0. With no digit before the point, as
    // in .5, zera equals calosc and a 0 is put in.
    std::size_t zera = i;
    while (zera + 1 < calosc && t[zera] == '0') ++zera;
    if (zera == calosc) wy.push_back('0');
    else wy.append(t.substr(zera, calosc - zera));
    i = calosc;
    if (i < t.size() && t[i] == '.') {
        std::size_t k = i + 1;
        while (k < t.size() && t[k] >= '0' && t[k] <= '9') ++k;
        // A point with no digit after it is dropped, since JSON does not allow one: 5. gives 5.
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
        // As signed chars the bytes of UTF-8 sequences would be negative, fall below 0x20 and be
        // escaped.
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

bool jsonRekordu(std::string_view linia, Czas czas, std::string_view bateria, std::string_view temperatura,
                 std::string_view blad, std::string_view jednostki, WidokRekordu& w, JsonRekordu& wynik) {
    if (!czytajRekord(linia, w)) return false;
    wynik.system = cp1250NaUtf8(w.system);
    std::string& j = wynik.reszta;
    j.clear();
    j.append(", \"system\": ");
    tekstJson(wynik.system, j);
    j.append(", \"time\": ");
    czasJson(czas, j);
    j.append(", \"values\": {");
    bool pierwsza = true;
    for (std::size_t i = 0; i < w.pary.size(); ++i) {
        // A label given twice: its last value counts, as it does for the channel.
        bool pozniej = false;
        // For L1=1, L2=2, L1=3 the first pair is skipped and the object holds L2 and then L1 with
        // 3, so no key appears twice.
        for (std::size_t k = i + 1; k < w.pary.size() && !pozniej; ++k) pozniej = w.pary[k].etykieta == w.pary[i].etykieta;
        if (pozniej) continue;
        if (!pierwsza) j.append(", ");
        pierwsza = false;
        tekstCp1250(w.pary[i].etykieta, j);
        j.append(": ");
        liczbaLubNull(w.pary[i].wartosc, j);
    }
    j.push_back('}');
    if (!jednostki.empty()) {
        bool pierwszaJ = true;
        for (std::size_t i = 0; i < w.pary.size(); ++i) {
            bool pozniej = false;
            for (std::size_t k = i + 1; k < w.pary.size() && !pozniej; ++k) pozniej = w.pary[k].etykieta == w.pary[i].etykieta;
            const std::string_view jedn = pozniej ? std::string_view{} : jednostkaEtykiety(jednostki, w.pary[i].etykieta);
            if (jedn.empty()) continue;
            // The object is opened at the first unit found, and closed below only if it was
            // opened.
            j.append(pierwszaJ ? ", \"units\": {" : ", ");
            pierwszaJ = false;
            tekstCp1250(w.pary[i].etykieta, j);
            j.append(": ");
            tekstCp1250(jedn, j);
        }
        if (!pierwszaJ) j.push_back('}');
    }
    j.append(", \"battery\": ");
    liczbaLubNull(bateria, j);
    j.append(", \"temperature\": ");
    liczbaLubNull(temperatura, j);
    j.append(", \"error\": ");
    tekstCp1250(blad, j);
    j.push_back('}');
    return true;
}

void jsonZSeq(std::uint64_t seq, std::string_view reszta, std::string& wy) {
    char cyfry[24];
    const int n = std::snprintf(cyfry, sizeof cyfry, "%llu", static_cast<unsigned long long>(seq));
    // reszta brings its own leading comma and closing brace, so nothing is added after it.
    wy.append("{\"seq\": ").append(cyfry, static_cast<std::size_t>(n)).append(reszta);
}

std::string jsonZSeq(std::uint64_t seq, std::string_view reszta) {
    std::string s;
    jsonZSeq(seq, reszta, s);
    return s;
}

void czasJson(Czas czas, std::string& wy) {
    // One text per second, worked out once: localtime_r is the costly part.
    static thread_local std::time_t sekunda = 0;
    static thread_local char tekst[32] = {};
    static thread_local std::size_t dlugosc = 0;
    const std::time_t s =
        static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(czas.time_since_epoch()).count());
    // The length marks an empty cache, because sekunda starts as 0, which is a valid second too.
    if (dlugosc == 0 || s != sekunda) {
        std::tm tm{};
        localtime_r(&s, &tm);
        const long przes = tm.tm_gmtoff;
        // The sign is printed apart, so hours and minutes come from the absolute offset: -12600
        // seconds are 210 minutes and give -03:30.
        const long m = std::labs(przes) / 60;
        const int n = std::snprintf(tekst, sizeof tekst, "\"%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld\"",
                                    tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                                    przes < 0 ? '-' : '+', (m / 60) % 100, m % 60);
        dlugosc = n > 0 ? static_cast<std::size_t>(n) : 0;
        sekunda = s;
    }
    wy.append(tekst, dlugosc);
}

std::string jsonStanuSystemu(std::string_view jsonRekordu, std::string_view systemUtf8, bool zalegly) {
    std::string s;
    // The record's closing brace is taken off here and put back after the new field.
    if (jsonRekordu.size() >= 2 && jsonRekordu.back() == '}') {
        s.append(jsonRekordu.substr(0, jsonRekordu.size() - 1));
    } else {
        s.append("{\"system\": ");
        tekstJson(systemUtf8, s);
    }
    s.append(", \"overdue\": ").append(zalegly ? "true" : "false").append("}");
    return s;
}

std::string jsonLuki(std::uint64_t od, std::uint64_t do_, std::string_view powod) {
    std::string s = "{\"gap\": {\"from\": ";
    s.append(std::to_string(od)).append(", \"to\": ").append(std::to_string(do_)).append("}, \"reason\": ");
    tekstJson(powod, s);
    s.push_back('}');
    return s;
}

std::string jsonKomunikatow(Czas czas, const std::vector<std::string>& komunikaty) {
    std::string s = "{\"time\": ";
    czasJson(czas, s);
    s.append(", \"messages\": [");
    for (std::size_t i = 0; i < komunikaty.size(); ++i) {
        if (i > 0) s.append(", ");
        tekstJson(komunikaty[i], s);
    }
    s.append("]}");
    return s;
}

}  // namespace qd72
