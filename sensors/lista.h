// The entries of the sensors list.
#pragma once

#include <string>
#include <vector>

namespace qd72 {

// Names (UTF-8) of the ordinary files of folder, without folders, hidden files and the
// rewrite's temporary file "newparametercreate.tmp",
// sorted alphabetically without regard to case (ASCII letters; names equal but for
// case keep byte order). Empty when the folder cannot be read.
std::vector<std::string> listaCzujnikow(const std::string& folder);

}  // namespace qd72
