#include <cmath>
#include <cstdint>
#include <cstring>

#include "model.h"

namespace qd72 {

namespace {
__extension__ typedef unsigned __int128 u128;

constexpr std::uint64_t potega10[6] = {1, 10, 100, 1000, 10000, 100000};

// Writes the decimal digits of v (at least one) backwards ending before `koniec`.
char* cyfryWstecz(std::uint64_t v, char* koniec) noexcept {
    do {
        *--koniec = static_cast<char>('0' + static_cast<int>(v % 10));
        v /= 10;
    } while (v != 0);
    return koniec;
}
char* cyfryWstecz(u128 v, char* koniec) noexcept {
    // 128-bit division is slow: only magnitudes beyond 2^64 take this path.
    while (v > UINT64_MAX) {
        *--koniec = static_cast<char>('0' + static_cast<int>(v % 10));
        v /= 10;
    }
    return cyfryWstecz(static_cast<std::uint64_t>(v), koniec);
}

// A finite float rounded at the pattern's decimals: the magnitude shown is calosc, divided
// by 10^przecinek when ulamek, else calosc followed by przecinek zeros.
struct Zaokraglona {
    u128 calosc;
    bool ujemna;
    bool ulamek;
};

Zaokraglona zaokraglij(float v, int przecinek) noexcept {
    // The float is exactly m * 2^e; round that exact value at the pattern's decimals.
    std::uint32_t bity;
    std::memcpy(&bity, &v, sizeof bity);
    Zaokraglona z{0, (bity >> 31) != 0, true};
    const int polePotegi = static_cast<int>((bity >> 23) & 0xFF);
    std::uint64_t m = bity & 0x7FFFFF;
    int e;
    if (polePotegi == 0) {
        e = -149;
    } else {
        m |= 0x800000;
        e = polePotegi - 150;
    }
    if (e >= 0) {
        z.calosc = static_cast<u128>(m) << e;
        z.ulamek = false;  // whole, and the decimals are all zero
    } else {
        const std::uint64_t skalowane = m * potega10[przecinek];
        const int s = -e;
        if (s < 64) {  // else far below half a unit of the last decimal
            std::uint64_t q = skalowane >> s;
            const std::uint64_t reszta = skalowane & ((std::uint64_t{1} << s) - 1);
            if (reszta >= (std::uint64_t{1} << (s - 1))) ++q;
            z.calosc = q;
        }
    }
    return z;
}

int decymale(int przecinek) noexcept { return przecinek < 0 ? 0 : przecinek > 5 ? 5 : przecinek; }
}  // namespace

double wartoscWyswietlana(float v, int przecinek) noexcept {
    if (!std::isfinite(v)) return v;
    przecinek = decymale(przecinek);
    const Zaokraglona z = zaokraglij(v, przecinek);
    double w = static_cast<double>(z.calosc);
    if (z.ulamek) w /= static_cast<double>(potega10[przecinek]);
    return z.ujemna && z.calosc != 0 ? -w : w;
}

std::string_view formatujLiczbe(float v, int przecinek, char* buf) noexcept {
    przecinek = decymale(przecinek);
    if (std::isnan(v)) { std::memcpy(buf, "NAN", 3); return {buf, 3}; }
    if (std::isinf(v)) {
        if (v < 0) { std::memcpy(buf, "-INF", 4); return {buf, 4}; }
        std::memcpy(buf, "INF", 3);
        return {buf, 3};
    }
    const auto [calosc, ujemna, ulamek] = zaokraglij(v, przecinek);

    char cyfry[64];
    char* const koniec = cyfry + sizeof cyfry;
    char* poczatek;
    if (ulamek) {
        poczatek = cyfryWstecz(calosc, koniec);
        // Pad so that every decimal and one integer digit exist.
        while (koniec - poczatek < przecinek + 1) *--poczatek = '0';
    } else {
        char* k = koniec - przecinek;
        std::memset(k, '0', static_cast<std::size_t>(przecinek));
        poczatek = cyfryWstecz(calosc, k);
    }
    const std::size_t dl = static_cast<std::size_t>(koniec - poczatek);
    const std::size_t dlCalkowitej = dl - static_cast<std::size_t>(przecinek);
    const bool zero = (calosc == 0);

    char* w = buf;
    if (ujemna && !zero) *w++ = '-';
    const bool calkowitaZero = dlCalkowitej == 1 && poczatek[0] == '0';
    // "#" before the point prints nothing for a magnitude below 1; "#0" and "0.#0" print a digit.
    if (!(calkowitaZero && przecinek != 0 && przecinek != 2)) {
        std::memcpy(w, poczatek, dlCalkowitej);
        w += dlCalkowitej;
    }
    if (przecinek > 0) {
        *w++ = '.';
        std::memcpy(w, poczatek + dlCalkowitej, static_cast<std::size_t>(przecinek));
        w += przecinek;
    }
    return {buf, static_cast<std::size_t>(w - buf)};
}

std::string TPomiar::formatujWartosc() const {
    char buf[64];
    return std::string(formatujLiczbe(wartosc, przecinek, buf));
}

}  // namespace qd72
