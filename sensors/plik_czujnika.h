// Pieces shared by everything that reads or writes sensor definition files:
// list entries, file paths, lines and words.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>

namespace qd72 {

// How a sensor file's bytes are read, and written back. Windows-1250 is the format's own
// and the default; a file that is valid UTF-8 (with or without a BOM) and holds a byte above
// 127 was saved as UTF-8 (as editors on Linux save) and is read as such. A file of ASCII
// alone is the same either way. The program holds sensor texts in Windows-1250: a UTF-8
// file's texts are converted as they are read, and a value written into it back.
enum class KodowanieCzujnika { cp1250, utf8 };
struct TekstCzujnika {
    KodowanieCzujnika kodowanie = KodowanieCzujnika::cp1250;
    std::string_view bom;    // the UTF-8 BOM the file begins with, or empty
    std::string_view tresc;  // the lines, after the BOM
};
TekstCzujnika rozpoznajKodowanie(std::string_view plik) noexcept;
// A text of the file in the program's Windows-1250 (a character the code page lacks becomes
// one look-alike letter or "?"); and a Windows-1250 text as the file holds it.
std::string tekstProgramu(std::string_view tekst, KodowanieCzujnika k);
std::string tekstPliku(std::string_view tekst, KodowanieCzujnika k);

// A sensors-list entry split into the file name and the column selector.
struct WpisCzujnika {
    std::string plik;
    std::string selektor;
};

constexpr std::size_t maxSelektora = 200;  // longer selectors are cut
constexpr std::size_t maxSlowa = 48;       // a longer word puts its line outside the format
constexpr std::size_t maxWierszaFormatu = 249;   // the format's longest line, in characters
// Bytes of a line whose words count for this program's reader: longer lines than the
// format's are read on (not cut off the file), and only the words that begin within this
// much of the line can count.
constexpr std::size_t maxCzytanegoWiersza = 4096;

// Trims the entry (codes 0..32) and splits it at its last comma; without a comma
// the whole text is the file name and the selector is empty.
WpisCzujnika rozdzielWpis(std::string_view wpis);

// The path of a file of the sensors folder. Names and the folder are UTF-8.
// Nothing when the name is empty, "." or "..", or holds a path separator (such an
// entry would reach outside the folder), or is the rewrite's temporary file.
std::optional<std::filesystem::path> sciezkaCzujnika(const std::string& folder, std::string_view plik);

// True when p names an existing regular file (symbolic links followed).
bool jestZwyklymPlikiem(const std::filesystem::path& p) noexcept;

// Reads the next line from in into wiersz: LF ends a line and a CR right before it
// (or right before the end of the input) is part of the line end. At most limit bytes
// of the line are kept; the rest of it is skipped. False when the input has ended.
bool nastepnyWiersz(std::streambuf& in, std::string& wiersz, std::size_t limit);

// The same rule over a text in memory: takes the next line off the front of tresc into
// wiersz (a view into tresc). False when tresc is empty.
bool zdejmijWiersz(std::string_view& tresc, std::string_view& wiersz) noexcept;

inline bool jestBialy(char c) noexcept { return c == ' ' || c == '\t'; }

inline bool zaczynaSieOd(std::string_view s, std::string_view poczatek) noexcept {
    return s.substr(0, poczatek.size()) == poczatek;
}

// The first N words of a line, separated by spaces or tabs; missing words are empty.
template <std::size_t N>
std::array<std::string_view, N> slowa(std::string_view wiersz) noexcept {
    std::array<std::string_view, N> w{};
    std::size_t i = 0;
    for (std::size_t n = 0; n < N; ++n) {
        while (i < wiersz.size() && jestBialy(wiersz[i])) ++i;
        const std::size_t poczatek = i;
        while (i < wiersz.size() && !jestBialy(wiersz[i])) ++i;
        w[n] = wiersz.substr(poczatek, i - poczatek);
    }
    return w;
}

// Where the reader finds a key's value for a column selector. The rows and the column choice
// are the file format's: the "Chanel" rows choose the column as they come, and the first key
// row that yields a value ends the search. A line counts within its first maxWiersza bytes;
// with koniecPoDlugim a longer line is the last one read. A line with a word over maxSlowa
// matches nothing.
struct MiejsceParametru {
    std::size_t nrWiersza = 0;               // among the lines of the text, from 0
    std::string_view wiersz;                 // the line without its end (a view into the text)
    std::array<std::string_view, 4> slowa{}; // its first four words
    int slowo = 1;                           // 1..3: the word that is the value
    bool jednaWartosc() const noexcept { return slowa[2].empty(); }
    std::string_view wartosc() const noexcept { return slowa[static_cast<std::size_t>(slowo)]; }
};
std::optional<MiejsceParametru> znajdzParametr(std::string_view tresc, std::string_view klucz,
                                               std::string_view selektor, std::size_t maxWiersza,
                                               bool koniecPoDlugim = false) noexcept;

// True when none of the words is longer than maxSlowa.
template <std::size_t N>
bool wFormacie(const std::array<std::string_view, N>& w) noexcept {
    for (const auto s : w)
        if (s.size() > maxSlowa) return false;
    return true;
}

}  // namespace qd72
