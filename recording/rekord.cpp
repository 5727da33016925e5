/*
 * Splits a stored record line into name, checked time and label/value words, and converts times
 * through the C library's local zone. czytajRekord has czytajCzas check the time before it looks
 * at the pairs; czasLokalny turns such fields into a point in time, and przesuniecieStrefy gives
 * the zone's offset at one.
 */
#include "recording/rekord.h"

#include <ctime>

namespace qd72 {

namespace {

// Does no bounds check of its own: czytajCzas tests for the length of 19 first.
bool cyfry(std::string_view s, std::size_t od, std::size_t ile, int& wynik) noexcept {
    int v = 0;
    for (std::size_t i = od; i < od + ile; ++i) {
        const char c = s[i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    wynik = v;
    return true;
}

bool czytajCzas(std::string_view t, CzasRekordu& c) noexcept {
    // yyyy-mm-dd hh:mm:ss
    if (t.size() != 19 || t[4] != '-' || t[7] != '-' || t[10] != ' ' || t[13] != ':' || t[16] != ':')
        return false;
    if (!cyfry(t, 0, 4, c.rok) || !cyfry(t, 5, 2, c.miesiac) || !cyfry(t, 8, 2, c.dzien) ||
        !cyfry(t, 11, 2, c.godzina) || !cyfry(t, 14, 2, c.minuta) || !cyfry(t, 17, 2, c.sekunda))
        return false;
    // cyfry yields no negative numbers, so hour, minute and second need only an upper limit; 60
    // admits a leap second.
    return c.miesiac >= 1 && c.miesiac <= 12 && c.dzien >= 1 && c.dzien <= 31 && c.godzina <= 23 &&
           c.minuta <= 59 && c.sekunda <= 60;
}

}  // namespace

bool czytajRekord(std::string_view linia, WidokRekordu& w) {
    while (!linia.empty() && (linia.back() == '\n' || linia.back() == '\r')) linia.remove_suffix(1);
    // Cleared before the first return, so a refused line leaves no pairs from the line before.
    w.pary.clear();
    w.niepelnaPara = false;
    const auto blank = linia.find(' ');
    if (blank == std::string_view::npos) return false;
    w.system = linia.substr(0, blank);
    w.czasTekst = linia.substr(blank + 1, 19);
    if (!czytajCzas(w.czasTekst, w.czas)) return false;
    // The offset is within the line: czytajCzas has passed, so all 19 characters are there.
    std::string_view reszta = linia.substr(blank + 1 + 19);
    if (!reszta.empty() && reszta.front() != ' ') return false;

    std::string_view etykieta;
    bool maEtykiete = false;
    std::size_t i = 0;
    while (i < reszta.size()) {
        while (i < reszta.size() && reszta[i] == ' ') ++i;
        if (i == reszta.size()) break;
        const std::size_t poczatek = i;
        while (i < reszta.size() && reszta[i] != ' ') ++i;
        const std::string_view slowo = reszta.substr(poczatek, i - poczatek);
        // Words alternate between label and value: "L1 -29.89 L2" gives one pair and leaves
        // maEtykiete set, yet the line is still accepted.
        if (!maEtykiete) {
            etykieta = slowo;
            maEtykiete = true;
        } else {
            w.pary.push_back({etykieta, slowo});
            maEtykiete = false;
        }
    }
    w.niepelnaPara = maEtykiete;
    return true;
}

Czas czasLokalny(const CzasRekordu& c) {
    std::tm tm{};
    // tm counts years from 1900 and months from 0: 2026-12 becomes 126 and 11.
    tm.tm_year = c.rok - 1900;
    tm.tm_mon = c.miesiac - 1;
    tm.tm_mday = c.dzien;
    tm.tm_hour = c.godzina;
    tm.tm_min = c.minuta;
    tm.tm_sec = c.sekunda;
    tm.tm_isdst = -1;  // the zone's own rules for that date
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

long przesuniecieStrefy(Czas t) {
    const std::time_t s = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&s, &tm);
    return tm.tm_gmtoff;
}

}  // namespace qd72
