// Record lines for the chart benchmarks: 12 channels, one record a second per system.
#pragma once

#include <QString>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

namespace qd72::bench {

// Writes the record line of system `system` (0..) at second `s` after 2026-03-02 00:00:00
// local time into buf; returns its length.
inline int liniaRekordu(char* buf, std::size_t rozmiar, int system, long s) {
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 2 + static_cast<int>(s / 86400);
    tm.tm_hour = static_cast<int>(s / 3600 % 24);
    tm.tm_min = static_cast<int>(s / 60 % 60);
    tm.tm_sec = static_cast<int>(s % 60);
    char czas[32];
    std::strftime(czas, sizeof czas, "%Y-%m-%d %H:%M:%S", &tm);
    const double x = static_cast<double>(s) / 3600.0;
    return std::snprintf(buf, rozmiar,
                         "QD72L4N76%02d %s L1 %.2f L2 %.2f L3 %.2f L4 %.2f L5 %.3f L6 %.3f L7 %.1f L8 %.1f L9 %.4f "
                         "L10 %.2f L11 %.2f L12 %.2f",
                         10 + system, czas, 21.5 + 4 * std::sin(x), -30.5 + 0.01 * static_cast<double>(s % 97),
                         -30.6 + std::cos(x), 45.0 + 10 * std::sin(x / 3), 0.1 * std::sin(x * 7), -0.05,
                         static_cast<double>(s % 1000), 100.0 - static_cast<double>(s % 13), 0.0100 + 1e-4 * std::sin(x),
                         3.14, -99.99 + static_cast<double>(s % 7), 12.5);
}

// The instant of second `s` of liniaRekordu.
inline std::chrono::system_clock::time_point czasRekordu(long s) {
    static const std::time_t poczatek = [] {
        std::tm tm{};
        tm.tm_year = 2026 - 1900;
        tm.tm_mon = 2;
        tm.tm_mday = 2;
        tm.tm_isdst = -1;
        return std::mktime(&tm);
    }();
    return std::chrono::system_clock::from_time_t(poczatek) + std::chrono::seconds(s);
}

// A measurement file of `ile` records of one system, CR LF line ends.
inline bool plikRekordow(const QString& sciezka, long ile) {
    std::FILE* f = std::fopen(sciezka.toLocal8Bit().constData(), "wb");
    if (!f) return false;
    char linia[512];
    for (long i = 0; i < ile; ++i) {
        const int n = liniaRekordu(linia, sizeof linia - 2, 0, i);
        linia[n] = '\r';
        linia[n + 1] = '\n';
        std::fwrite(linia, 1, static_cast<std::size_t>(n) + 2, f);
    }
    return std::fclose(f) == 0;
}

}  // namespace qd72::bench
