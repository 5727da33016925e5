/*
 * Turns decimal texts into float, double or int without regard to locale, and words the errors for
 * texts that fail. Floating-point input is checked against one grammar, jestLiczba, before
 * std::from_chars sees it; short floats skip both and are computed directly. Each converter writes
 * its output only on success, so a caller's earlier value survives a failure.
 */
#include "liczby.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

namespace qd72 {

namespace {
bool cyfra(char c) noexcept { return c >= '0' && c <= '9'; }

// The jestLiczba check comes first because from_chars would also take "inf" and "nan"; it also
// ensures that s is not empty when front() is read.
template <typename T>
bool konwertuj(std::string_view s, T& wynik) noexcept {
    if (!jestLiczba(s)) return false;
    if (s.front() == '+') s.remove_prefix(1);  // from_chars takes no plus sign
    T v{};
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
    if (r.ptr != s.data() + s.size()) return false;
    if (r.ec == std::errc::result_out_of_range) {
        // A magnitude too small for T reads as zero; one too large does not convert.
        long double d = 0.0L;
        // The error code is the same for too large and too small, so the text is read again as
        // long double and its magnitude compared with 1. For a float, "-1e-50" becomes -0 and
        // "1e50" is refused.
        const auto rd = std::from_chars(s.data(), s.data() + s.size(), d, std::chars_format::general);
        if (rd.ec != std::errc() || std::fabs(d) >= 1.0L) return false;
        wynik = std::signbit(d) ? -T(0) : T(0);
        return true;
    }
    if (r.ec != std::errc() || !std::isfinite(v)) return false;
    wynik = v;
    return true;
}
}  // namespace

bool jestLiczba(std::string_view s) noexcept {
    std::size_t i = 0;
    const std::size_t n = s.size();
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t cyfry = 0;
    while (i < n && cyfra(s[i])) { ++i; ++cyfry; }
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && cyfra(s[i])) { ++i; ++cyfry; }
    }
    // Digits on either side of the point will do: "5." and ".5" pass, "." and "e5" do not.
    if (cyfry == 0) return false;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t wykladnik = 0;
        while (i < n && cyfra(s[i])) { ++i; ++wykladnik; }
        if (wykladnik == 0) return false;
    }
    return i == n;
}

bool naFloat(std::string_view s, float& wynik) noexcept {
    // Fast path for what loggers send ("-29.89"): at most 7 digits and no exponent.
    // Both the digits and the power of ten are exact floats, so one division rounds correctly.
    static constexpr float potegi[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f};
    std::size_t i = 0;
    const std::size_t n = s.size();
    const bool ujemna = n > 0 && s[0] == '-';
    if (n > 0 && (s[0] == '-' || s[0] == '+')) i = 1;
    std::uint32_t m = 0;
    int cyfry = 0, poKropce = 0;
    bool kropka = false;
    for (; i < n; ++i) {
        const char c = s[i];
        if (cyfra(c)) {
            // Leading zeros count too. The limit keeps m at 9999999 or less, below 2^24, and
            // poKropce within potegi.
            if (++cyfry > 7) return konwertuj(s, wynik);
            m = m * 10 + static_cast<std::uint32_t>(c - '0');
            if (kropka) ++poKropce;
        } else if (c == '.' && !kropka) {
            kropka = true;
        } else {
            return konwertuj(s, wynik);
        }
    }
    if (cyfry == 0) return false;
    // "-29.89" gives m = 2989 and poKropce = 2, so 2989 / 100, negated below.
    const float v = static_cast<float>(m) / potegi[poKropce];
    wynik = ujemna ? -v : v;
    return true;
}
bool naDouble(std::string_view s, double& wynik) noexcept { return konwertuj(s, wynik); }

bool naInt(std::string_view s, int& wynik) noexcept {
    if (s.empty()) return false;
    bool ujemna = false;
    std::size_t i = 0;
    if (s[0] == '+' || s[0] == '-') { ujemna = s[0] == '-'; i = 1; }
    if (i == s.size()) return false;
    long long v = 0;
    for (; i < s.size(); ++i) {
        if (!cyfra(s[i])) return false;
        v = v * 10 + (s[i] - '0');
        // Tested after each digit, so v cannot overflow however long the text is. The extra 1 lets
        // 2147483648 through for "-2147483648"; the range check after the sign refuses it when
        // positive.
        if (v > static_cast<long long>(std::numeric_limits<int>::max()) + 1) return false;
    }
    if (ujemna) v = -v;
    if (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min()) return false;
    wynik = static_cast<int>(v);
    return true;
}

namespace {
// Works byte by byte, so a character of several bytes shows as several "?".
std::string cytat(std::string_view tekst) {
    std::string w = "'";
    for (const char c : tekst) {
        const auto u = static_cast<unsigned char>(c);
        w.push_back(u >= 32 && u < 127 ? c : '?');
    }
    return w + "'";
}
}  // namespace

std::string bladLiczbyCalkowitej(std::string_view tekst) { return cytat(tekst) + " is not a valid integer value"; }

std::string bladLiczbyRzeczywistej(std::string_view tekst) {
    return cytat(tekst) + " is not a valid floating point value";
}

}  // namespace qd72
