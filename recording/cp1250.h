// Windows-1250 bytes (files, frames) and UTF-8 (Qt's controls, JSON): one converter.
#pragma once

#include <string>
#include <string_view>

namespace qd72 {

bool tylkoAscii(std::string_view s) noexcept;

// A byte the code page does not define becomes "?".
std::string cp1250NaUtf8(std::string_view bajty);

// Characters Windows-1250 cannot hold become a look-alike or "?".
std::string utf8NaCp1250(std::string_view utf8);

}  // namespace qd72
