// What both links hand over: lines up to a carriage return, at most this long.
#pragma once

#include <cstddef>
#include <string_view>

namespace qd72 {

// The longest line handed over (its CR not counted); a longer one is dropped up to its CR.
inline constexpr std::size_t maxDlugoscLinii = 16384;

// A measurement frame begins with this prefix; other lines are not frames.
inline bool jestRamka(std::string_view linia) noexcept { return linia.substr(0, 4) == "QD72"; }

}  // namespace qd72
