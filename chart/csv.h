// Record lines to CSV: a header row "system,time,L1,...", one row per record line in order,
// the time as written in the record, each value as its text in the record, an empty cell
// where a record lacks a label, RFC 4180 quoting, CR LF row ends, UTF-8. A cell of text
// that a spreadsheet would run as a formula (it begins with "=", "+", "-", "@", TAB or CR)
// gets a leading "'"; a number is written as it is.
#pragma once

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "chart/czytnik_avd.h"

namespace qd72 {

// The units of channel labels (UTF-8; systems and labels as the records hold them): the
// shared sensor set's, and those of loggers with a set of their own.
struct JednostkiKanalow {
    using Etykiety = std::map<std::string, std::string, std::less<>>;
    Etykiety wspolne;
    std::map<std::string, Etykiety, std::less<>> systemow;

    // The unit of a system's label: its own set's when it has one, else the shared one's;
    // empty when none.
    std::string_view jednostka(std::string_view system, std::string_view etykieta) const;
};

struct OpcjeCsv {
    OpcjeCsv() = default;
    explicit OpcjeCsv(char s, std::shared_ptr<const JednostkiKanalow> j = {}) : separator(s), jednostki(std::move(j)) {}

    // ',' or ';'. With ';' values get ',' as their decimal point, for spreadsheets set to
    // Polish.
    char separator = ',';
    // When given, each label's header cell names its unit: "L1 [mm]"; where the file's
    // systems give one label different units, all of them in order of appearance:
    // "L1 [mm, bar]". A label without a unit stays as it is.
    std::shared_ptr<const JednostkiKanalow> jednostki;
};

// At most this many distinct labels (columns past system and time): every row has a cell
// for each, so more would make a file no spreadsheet opens.
inline constexpr std::size_t maxEtykietCsv = 10000;

// Two passes over the same records: first every one to poznaj (the columns), then every
// one to wiersz. Both take time in proportion to the record's pairs and the columns.
class TPisarzCsv {
public:
    explicit TPisarzCsv(const OpcjeCsv& opcje) : opcje_(opcje) {
        if (opcje_.separator != ';') opcje_.separator = ',';
    }
    // Columns: "L1" to "L12" in order, then other labels as they first appear; labels past
    // maxEtykietCsv are not taken and make zaDuzoEtykiet true.
    void poznaj(const WidokRekordu& w);
    bool zaDuzoEtykiet() const { return zaDuzo_; }
    void naglowek(std::ostream& wy) const;
    // Where a label repeats within one record, its first value counts.
    void wiersz(const WidokRekordu& w, std::ostream& wy);
    const std::vector<std::string>& etykiety() const { return etykiety_; }

private:
    void pole(std::string_view tekst, bool liczba, std::string& wy) const;      // escaped, quoted where needed
    void poleUtf8(std::string_view bajty, bool liczba, std::string& wy) const;  // separator, then the field in UTF-8
    OpcjeCsv opcje_;
    std::vector<std::string> etykiety_;  // in column order
    std::map<std::string, std::vector<std::string>, std::less<>> jednostkiEtykiet_;  // units seen per label
    std::size_t numerowane_ = 0;         // "L1".."L12" among them, all in front
    std::unordered_map<std::string, std::size_t> kolumny_;
    bool zaDuzo_ = false;
    std::vector<std::string_view> komorki_;
    std::vector<bool> zajete_;
    std::string system_, systemUtf8_;  // the last name converted
    bool systemLiczba_ = false;
    bool systemZnany_ = false;
    std::string bufor_, klucz_, wiersz_;
};

// The reason given when a file has more than maxEtykietCsv distinct labels.
QString bladZaDuzoEtykiet();

// A measurement file to CSV, read twice. False, with the reason, when the file cannot be
// read, has too many labels (nothing is written then) or the output fails; statystyka says
// how many lines were records and how many not.
bool avdNaCsv(const QString& plikAvd, std::ostream& wyjscie, const OpcjeCsv& opcje, QString* blad,
              StatystykaAvd* statystyka = nullptr, Postep* postep = nullptr);

// Record lines in memory (the live chart's) to CSV.
bool linieNaCsv(const std::vector<std::string>& linie, std::ostream& wyjscie, const OpcjeCsv& opcje,
                QString* blad);

// Writes a file whole or not at all, through the program's file module. pisz gets the
// open stream and says whether it succeeded (with its reason in the QString).
bool zapiszCaly(const QString& sciezka, const std::function<bool(std::ostream&, QString*)>& pisz,
                QString* blad);

}  // namespace qd72
