// The entries of the sensors list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qd72 {

// Names (UTF-8) of the ordinary files of folder, without folders, hidden files and the
// rewrite's temporary file "newparametercreate.tmp",
// sorted alphabetically without regard to case (ASCII letters; names equal but for
// case keep byte order). Empty when the folder cannot be read.
std::vector<std::string> listaCzujnikow(const std::string& folder);

// True when a system name may name a logger's own sensor folder: ASCII letters, digits,
// "_" and "-" only, not empty. Names come over the network: nothing else reaches a path.
bool nazwaFolderuLoggera(std::string_view system) noexcept;

// The sub-folders of folder whose names may be loggers' (nazwaFolderuLoggera), sorted as
// listaCzujnikow sorts; each holds the sensor files of that one logger.
std::vector<std::string> folderyLoggerow(const std::string& folder);

}  // namespace qd72
