/*
 * Lists what a folder holds for the sensors list: regular files as sensors, sub-folders as
 * loggers. Both listings walk the directory with error codes instead of exceptions, filter by name
 * before asking for the entry's type, and sort with one shared comparison.
 */
#include "sensors/lista.h"

#include "sensors/moj_sensors.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace qd72 {

namespace fs = std::filesystem;

namespace {
unsigned char naMale(char c) noexcept {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

// Folded letters decide first, then length, then raw bytes: "ab" comes before "ABC", and "Temp"
// before "temp" because 'T' is 0x54 and 't' is 0x74. With the last step only identical names tie,
// so the directory's own order does not show through.
bool przed(const std::string& a, const std::string& b) {
    const auto n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = naMale(a[i]), y = naMale(b[i]);
        if (x != y) return x < y;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}
}  // namespace

bool nazwaFolderuLoggera(std::string_view system) noexcept {
    if (system.empty()) return false;
    for (const char c : system)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

std::vector<std::string> folderyLoggerow(const std::string& folder) {
    std::vector<std::string> nazwy;
    std::error_code ec;
    fs::directory_iterator it(fs::u8path(folder), ec);
    // A failed increment sets ec and ends the walk; the names gathered until then are still sorted
    // and returned.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string nazwa = it->path().filename().u8string();
        std::error_code e;
        if (!nazwaFolderuLoggera(nazwa) || !it->is_directory(e)) continue;
        nazwy.push_back(std::move(nazwa));
    }
    std::sort(nazwy.begin(), nazwy.end(), przed);
    return nazwy;
}

std::vector<std::string> listaCzujnikow(const std::string& folder) {
    std::vector<std::string> nazwy;
    std::error_code ec;
    fs::directory_iterator it(fs::u8path(folder), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string nazwa = it->path().filename().u8string();
        // Hidden files and the temporary file of an interrupted rewrite are no sensors.
        if (nazwa.empty() || nazwa.front() == '.' || nazwa == plikTymczasowy) continue;
        // Kept apart from ec, so an entry whose type cannot be read is skipped without ending the
        // walk.
        std::error_code e;
        if (!it->is_regular_file(e)) continue;
        nazwy.push_back(std::move(nazwa));
    }
    std::sort(nazwy.begin(), nazwy.end(), przed);
    return nazwy;
}

}  // namespace qd72
