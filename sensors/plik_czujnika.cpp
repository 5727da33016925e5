/*
 * Turns raw sensor files and list entries into the pieces that reading and rewriting work on.
 * Bytes are first classified by encoding, then taken apart line by line, and the search remembers
 * the column picked by the latest matching "Chanel" row until a key row uses it. Lines and words
 * are views into the caller's text, which has to stay alive and unchanged while they are used; the
 * conversions return strings of their own.
 */
#include "sensors/plik_czujnika.h"

#include "files/kodowanie.h"
#include "logger/tekst.h"
#include "sensors/moj_sensors.h"

namespace qd72 {

namespace fs = std::filesystem;

TekstCzujnika rozpoznajKodowanie(std::string_view plik) noexcept {
    constexpr std::string_view bomUtf8 = "\xEF\xBB\xBF";
    TekstCzujnika t;
    t.tresc = plik;
    // Bytes that are not valid UTF-8 stay Windows-1250 even behind a BOM, and the BOM then remains
    // part of tresc.
    if (tylkoAscii(plik) || !jestPoprawnymUtf8(plik)) return t;
    t.kodowanie = KodowanieCzujnika::utf8;
    if (zaczynaSieOd(plik, bomUtf8)) {
        t.bom = plik.substr(0, bomUtf8.size());
        t.tresc.remove_prefix(bomUtf8.size());
    }
    return t;
}

std::string tekstProgramu(std::string_view tekst, KodowanieCzujnika k) {
    if (k == KodowanieCzujnika::cp1250 || tylkoAscii(tekst)) return std::string(tekst);
    // Character by character, each into one byte: the code page's own, a one-letter
    // look-alike, else "?". A word of the file so stays one word no longer than it was
    // (a look-alike such as a blank for an em space would split it).
    std::string w;
    w.reserve(tekst.size());
    std::size_t i = 0;
    while (i < tekst.size()) {
        const auto c = static_cast<unsigned char>(tekst[i]);
        // The lead byte gives the length: 0xC5 means 2 bytes, 0xE2 means 3. This relies on valid
        // UTF-8, which the detection has checked. A last character cut short by the line limit is
        // harmless to the loop, since substr stops at the end of the text.
        const std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (n == 1) {
            w.push_back(tekst[i]);
        } else {
            const std::string z = utf8NaCp1250(tekst.substr(i, n));
            // Blanks, control codes and results of several characters all become "?", which keeps
            // one byte per character.
            const bool jedenZnak = z.size() == 1 && static_cast<unsigned char>(z[0]) > 0x20 && z[0] != 0x7F;
            w.push_back(jedenZnak ? z[0] : '?');
        }
        i += n;
    }
    return w;
}

std::string tekstPliku(std::string_view tekst, KodowanieCzujnika k) {
    return k == KodowanieCzujnika::utf8 ? cp1250NaUtf8(tekst) : std::string(tekst);
}

// Splitting at the last comma lets a file name contain commas: "a,b,U1" gives "a,b" and "U1". Only
// the outer ends are trimmed, so blanks beside the comma stay in the parts.
WpisCzujnika rozdzielWpis(std::string_view wpis) {
    wpis = przytnij(wpis);
    const auto przecinek = wpis.rfind(',');
    if (przecinek == std::string_view::npos) return {std::string(wpis), {}};
    return {std::string(wpis.substr(0, przecinek)),
            std::string(wpis.substr(przecinek + 1, maxSelektora))};
}

std::optional<fs::path> sciezkaCzujnika(const std::string& folder, std::string_view plik) {
    if (plik.empty() || plik == "." || plik == "..") return std::nullopt;
    // The rewrite's temporary file is never a sensor, whatever it holds.
    if (plik == plikTymczasowy) return std::nullopt;
    if (plik.find('/') != std::string_view::npos) return std::nullopt;
#ifdef _WIN32
    // On Windows a backslash also separates folders, and a colon can introduce a drive, which
    // would make operator/ discard folder.
    if (plik.find_first_of("\\:") != std::string_view::npos) return std::nullopt;
#endif
    return fs::u8path(folder) / fs::u8path(plik);
}

bool jestZwyklymPlikiem(const fs::path& p) noexcept {
    std::error_code blad;
    return fs::is_regular_file(p, blad);
}

bool nastepnyWiersz(std::streambuf& in, std::string& wiersz, std::size_t limit) {
    using Cechy = std::streambuf::traits_type;
    wiersz.clear();
    auto c = in.sbumpc();
    if (Cechy::eq_int_type(c, Cechy::eof())) return false;
    bool ostatniCR = false;  // a CR that may still turn out to be part of the line end
    for (; !Cechy::eq_int_type(c, Cechy::eof()); c = in.sbumpc()) {
        const char z = Cechy::to_char_type(c);
        if (z == '\n') return true;
        // The held CR proved to be content, as another byte follows it: "ab\r\r\n" gives "ab\r". A
        // CR still held at LF or at the end of input is dropped.
        if (ostatniCR && wiersz.size() < limit) wiersz.push_back('\r');
        ostatniCR = z == '\r';
        if (!ostatniCR && wiersz.size() < limit) wiersz.push_back(z);
    }
    return true;
}

bool zdejmijWiersz(std::string_view& tresc, std::string_view& wiersz) noexcept {
    if (tresc.empty()) return false;
    const auto lf = tresc.find('\n');
    wiersz = tresc.substr(0, lf);
    // Without an LF the rest is the last line. Text ending in LF yields no extra empty line: "a\n"
    // gives just "a".
    tresc.remove_prefix(lf == std::string_view::npos ? tresc.size() : lf + 1);
    if (!wiersz.empty() && wiersz.back() == '\r') wiersz.remove_suffix(1);
    return true;
}

// With "Chanel U I" followed by "Range 5 10", selector "I" sets kolumna to 2 and key "Range"
// yields "10". A "Chanel" row without the selector leaves the earlier choice standing. The key is
// compared as a prefix of the line, so a key row with leading blanks does not match.
std::optional<MiejsceParametru> znajdzParametr(std::string_view tresc, std::string_view klucz,
                                               std::string_view selektor, std::size_t maxWiersza,
                                               bool koniecPoDlugim) noexcept {
    int kolumna = 0;  // none yet
    std::string_view wiersz;
    for (std::size_t nr = 0; zdejmijWiersz(tresc, wiersz); ++nr) {
        const bool dlugi = wiersz.size() > maxWiersza;
        wiersz = wiersz.substr(0, maxWiersza);
        const auto s = slowa<4>(wiersz);
        if (wFormacie(s)) {  // an over-long word: the line matches nothing
            if (s[0] == "Chanel") {
                if (selektor.empty()) {
                    kolumna = 1;
                } else {
                    for (int i = 1; i <= 3; ++i)
                        if (s[static_cast<std::size_t>(i)] == selektor) kolumna = i;
                }
            }
            if (zaczynaSieOd(wiersz, klucz)) {
                // A one-value row serves every selector, even before a column is chosen; a row of
                // several values is passed over until then. The chosen word may be empty, as
                // column 3 of "Range 5 10" is, and still ends the search.
                if (s[2].empty()) return MiejsceParametru{nr, wiersz, s, 1};
                if (kolumna != 0) return MiejsceParametru{nr, wiersz, s, kolumna};
            }
        }
        if (dlugi && koniecPoDlugim) break;
    }
    return std::nullopt;
}

}  // namespace qd72
