// Windows-1250, the code page of the loggers' texts and of the program's files, and
// UTF-8, the text of everything else (screen, JSON, CSV, file names).
#pragma once

#include <string>
#include <string_view>

namespace qd72 {

// True when every byte is below 0x80: the text is the same in both encodings.
bool tylkoAscii(std::string_view s) noexcept;

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or code points
// past U+10FFFF, no sequence cut at the end).
bool jestPoprawnymUtf8(std::string_view s) noexcept;

// A byte that is no Windows-1250 character becomes "?".
std::string cp1250NaUtf8(std::string_view bajty);
// Characters Windows-1250 cannot hold become a look-alike or "?".
std::string utf8NaCp1250(std::string_view utf8);

}  // namespace qd72
