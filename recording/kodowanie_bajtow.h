// Windows-1250 bytes (files, frames, system names) to UTF-8 and back, through iconv.
// The window turns the UTF-8 into control text; the CSV export writes it as it is.
#pragma once

#include <string>
#include <string_view>

namespace qd72 {

// A byte the code page does not define becomes "?".
std::string cp1250NaUtf8(std::string_view bajty);
// Characters Windows-1250 cannot hold become a look-alike or "?".
std::string utf8NaCp1250(std::string_view utf8);
// True when every byte is below 0x80: the text is the same in both encodings.
bool tylkoAscii(std::string_view s) noexcept;

}  // namespace qd72
