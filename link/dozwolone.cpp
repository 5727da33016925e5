/*
 * Turns the text of an allow-list into networks and tells whether an address lies in one of them.
 * czytajDozwolone() cuts the text into lines and czytajSiec() parses each; dozwolony() tries such
 * a list through wSieci(). The address tested is a TSiec too, but its own prefix is not looked at.
 */
#include "link/dozwolone.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace qd72 {

namespace {

// No LF here, as the caller has already cut at it; the CR is what a CR LF line end leaves.
std::string_view przytnijBiale(std::string_view t) {
    const auto biale = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; };
    while (!t.empty() && biale(t.front())) t.remove_prefix(1);
    while (!t.empty() && biale(t.back())) t.remove_suffix(1);
    return t;
}

// Three digits at most, so v cannot overflow; the caller checks the upper limit.
std::optional<int> liczba(std::string_view t) {
    if (t.empty() || t.size() > 3) return std::nullopt;
    int v = 0;
    for (const char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

constexpr std::uint8_t v4wV6[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

}  // namespace

std::optional<TSiec> czytajSiec(std::string_view tekst) {
    const auto ukosnik = tekst.find('/');
    const std::string adres(tekst.substr(0, ukosnik));
    std::optional<int> prefiks;
    if (ukosnik != std::string_view::npos) {
        prefiks = liczba(tekst.substr(ukosnik + 1));
        if (!prefiks) return std::nullopt;
    }
    TSiec s;
    if (::inet_pton(AF_INET, adres.c_str(), s.adres.data()) == 1) {
        s.prefiks = prefiks.value_or(32);
        if (s.prefiks > 32) return std::nullopt;
        return s;
    }
    if (::inet_pton(AF_INET6, adres.c_str(), s.adres.data()) != 1) return std::nullopt;
    s.v6 = true;
    s.prefiks = prefiks.value_or(128);
    if (s.prefiks > 128) return std::nullopt;
    if (s.prefiks >= 96 && std::memcmp(s.adres.data(), v4wV6, sizeof v4wV6) == 0) {
        TSiec v4;
        std::copy_n(s.adres.begin() + 12, 4, v4.adres.begin());
        v4.prefiks = s.prefiks - 96;
        return v4;
    }
    return s;
}

bool wSieci(const TSiec& siec, const TSiec& adres) noexcept {
    if (siec.v6 != adres.v6) return false;
    const int pelne = siec.prefiks / 8;
    if (!std::equal(siec.adres.begin(), siec.adres.begin() + pelne, adres.adres.begin())) return false;
    const int reszta = siec.prefiks % 8;
    // Must return before the byte at pelne is read: for /128 that index is 16, past the array.
    if (reszta == 0) return true;
    // For /20, two whole bytes match and reszta is 4, so the mask is 0xf0. Both sides are masked,
    // so host bits in the entry do not matter.
    const auto maska = static_cast<std::uint8_t>(0xff << (8 - reszta));
    return (siec.adres[static_cast<std::size_t>(pelne)] & maska) == (adres.adres[static_cast<std::size_t>(pelne)] & maska);
}

// An empty list allows nobody.
bool dozwolony(const std::vector<TSiec>& sieci, const TSiec& adres) noexcept {
    return std::any_of(sieci.begin(), sieci.end(), [&](const TSiec& s) { return wSieci(s, adres); });
}

ListaDozwolonych czytajDozwolone(std::string_view tekst) {
    ListaDozwolonych wynik;
    int nr = 0;
    while (!tekst.empty()) {
        // Counts blank and comment lines too, so a reported number fits the file.
        ++nr;
        const auto lf = tekst.find('\n');
        std::string_view linia = tekst.substr(0, lf);
        tekst.remove_prefix(lf == std::string_view::npos ? tekst.size() : lf + 1);
        linia = przytnijBiale(linia.substr(0, linia.find('#')));
        if (linia.empty()) continue;
        if (const auto s = czytajSiec(linia))
            wynik.sieci.push_back(*s);
        else
            wynik.bledy.push_back({nr, std::string(linia), "not an address or a network (a.b.c.d, a.b.c.d/nn, x::y/nn)"});
    }
    return wynik;
}

}  // namespace qd72
