// The one place where file and protocol bytes (Windows-1250) meet the controls' text.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace qd72 {

QString zCp1250(std::string_view bajty);
// The same for a raw echo of bytes from outside: a control byte (below 0x20, or DEL) shows
// as "\t", "\n", "\r" or "\xNN", never raw.
QString zCp1250Widoczny(std::string_view bajty);
// Characters Windows-1250 cannot hold become "?".
std::string naCp1250(const QString& tekst);

}  // namespace qd72
