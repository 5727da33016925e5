// The one place where file and protocol bytes (Windows-1250) meet the controls' text.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace qd72 {

QString zCp1250(std::string_view bajty);
// Characters Windows-1250 cannot hold become "?".
std::string naCp1250(const QString& tekst);

}  // namespace qd72
