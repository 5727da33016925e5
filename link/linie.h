// What both links hand over: lines up to a carriage return, at most this long.
#pragma once

#include <cstddef>
#include <string_view>

namespace qd72 {

// The longest line handed over (its CR not counted); a longer one is dropped up to its CR.
inline constexpr std::size_t maxDlugoscLinii = 16384;

// A measurement frame from the serial exchange begins with this prefix; other lines are
// not frames.
inline bool jestRamka(std::string_view linia) noexcept { return linia.substr(0, 4) == "QD72"; }

// Over TCP a line is a frame when it holds "QD72" anywhere: a WiFi module may put a blank,
// a NUL or a prefix of its own in front, and the parser skips text before "QD72".
inline bool jestRamkaTcp(std::string_view linia) noexcept { return linia.find("QD72") != std::string_view::npos; }

}  // namespace qd72
