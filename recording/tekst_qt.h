// Text of the model, the frames and the files (Windows-1250 bytes) as Qt text, for a log
// line, a message or a view outside the window.
#pragma once

#include <QString>

#include <string_view>

#include "files/kodowanie.h"

namespace qd72 {

inline QString tekstQt(std::string_view bajty) { return QString::fromStdString(cp1250NaUtf8(bajty)); }

}  // namespace qd72
