// Record lines to CSV: a header row "system,time,L1,...", one row per record line in order,
// the time as written in the record, each value as its text in the record, an empty cell
// where a record lacks a label, RFC 4180 quoting, CR LF row ends, UTF-8.
#pragma once

#include <QString>

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "chart/czytnik_avd.h"

namespace qd72 {

struct OpcjeCsv {
    // ',' or ';'. With ';' values get ',' as their decimal point, for spreadsheets set to
    // Polish.
    char separator = ',';
};

// Two passes over the same records: first every one to poznaj (the columns), then every
// one to wiersz.
class TPisarzCsv {
public:
    explicit TPisarzCsv(const OpcjeCsv& opcje) : opcje_(opcje) {
        if (opcje_.separator != ';') opcje_.separator = ',';
    }
    // Columns: "L1" to "L12" in order, then other labels as they first appear.
    void poznaj(const WidokRekordu& w);
    void naglowek(std::ostream& wy) const;
    // Where a label repeats within one record, its first value counts.
    void wiersz(const WidokRekordu& w, std::ostream& wy);
    const std::vector<std::string>& etykiety() const { return etykiety_; }

private:
    void pole(std::string_view tekst, std::ostream& wy) const;      // quoted where needed
    void poleUtf8(std::string_view bajty, std::ostream& wy) const;  // separator, then the field in UTF-8
    OpcjeCsv opcje_;
    std::vector<std::string> etykiety_;
    std::unordered_map<std::string, std::size_t> kolumny_;
    std::vector<std::string_view> komorki_;
    std::vector<bool> zajete_;
    std::string system_, systemUtf8_;  // the last name converted
    bool systemZnany_ = false;
    std::string bufor_, klucz_;
};

// A measurement file to CSV, read twice. False, with the reason, when the file cannot be
// read or the output fails; statystyka says how many lines were records and how many not.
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
