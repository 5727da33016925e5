// What the sensor viewer shows for a list entry: the file's lines and its grid rows.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "sensors/plik_czujnika.h"

namespace qd72 {

struct PodgladCzujnika {
    bool istnieje = false;                         // false: the viewer keeps what it shows
    bool uciety = false;                           // only the file's first maxBajtow are in wiersze
    KodowanieCzujnika kodowanie = KodowanieCzujnika::cp1250;  // of wiersze and siatka
    std::vector<std::string> wiersze;              // every line, the file's bytes without a BOM, no line ends
    std::vector<std::array<std::string, 3>> siatka;  // first three words of the lines before "Note"
};

constexpr std::size_t maxSlowaPodgladu = 99;
constexpr std::size_t maxBajtowPodgladu = std::size_t{4} << 20;

// What the viewer shows for a file's bytes (istnieje set, uciety not).
PodgladCzujnika podgladZTekstu(std::string_view plik);

// Reads the file that the entry names (its selector is ignored) from folder (UTF-8).
PodgladCzujnika podgladCzujnika(const std::string& folder, std::string_view wpis,
                                std::size_t maxBajtow = maxBajtowPodgladu);

}  // namespace qd72
