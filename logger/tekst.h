// Text primitives shared by every parser of the program.
// Positions are 1-based and 0 means "not found"; comparisons are byte for byte.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace qd72 {

// Position of the first occurrence of x in s, 0 when absent.
// The keywords searched for are short: find the first byte, compare the rest inline.
inline std::size_t pozycja(std::string_view s, std::string_view x) noexcept {
    if (x.empty()) return s.empty() ? 0 : 1;
    if (x.size() > s.size()) return 0;
    const char* const poczatek = s.data();
    const char* const ostatni = poczatek + (s.size() - x.size());
    for (const char* p = poczatek; p <= ostatni; ++p) {
        p = static_cast<const char*>(std::memchr(p, x[0], static_cast<std::size_t>(ostatni - p) + 1));
        if (p == nullptr) return 0;
        std::size_t i = 1;
        while (i < x.size() && p[i] == x[i]) ++i;
        if (i == x.size()) return static_cast<std::size_t>(p - poczatek) + 1;
    }
    return 0;
}
inline std::size_t pozycja(std::string_view s, char x) noexcept {
    const auto p = s.find(x);
    return p == std::string_view::npos ? 0 : p + 1;
}

// The first n characters of s (all of s when n is at least its length).
inline std::string_view glowa(std::string_view s, std::size_t n) noexcept {
    return s.substr(0, n);
}

// The characters of s from position i (1-based) on, at most n of them.
// Position 0 is read as 1, like the string routines the format was defined with.
inline std::string_view kawalek(std::string_view s, std::size_t i, std::size_t n) noexcept {
    if (i == 0) i = 1;
    if (i > s.size()) return {};
    return s.substr(i - 1, n);
}

// s without its leading and trailing characters whose codes are 0 to 32.
inline std::string_view przytnij(std::string_view s) noexcept {
    std::size_t a = 0, b = s.size();
    while (a < b && static_cast<unsigned char>(s[a]) <= 32) ++a;
    while (b > a && static_cast<unsigned char>(s[b - 1]) <= 32) --b;
    return s.substr(a, b - a);
}

}  // namespace qd72
