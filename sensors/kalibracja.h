// Calibration of single channels: a bound channel's zero ("S_C"), scale ("s_b") and unit
// ("Jednostka") edited in its sensor file, in the column the reader binds for the channel
// (its "Chanel" row), so that every bound channel can be calibrated. Only the bytes of the
// edited values change (a one-value row is spelled out to one value per column, a missing unit
// row is added); spacing, line ends, the encoding and a BOM stay as they were. Every change is
// logged first; then the files are replaced together.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "logger/model.h"
#include "sensors/moj_sensors.h"

namespace qd72 {

enum class KluczKalibracji { zero, skala, jednostka };
std::string_view nazwaKlucza(KluczKalibracji k) noexcept;  // "S_C", "s_b", "Jednostka"

// A unit row's value for a column without a unit.
inline constexpr std::string_view bezJednostki = "-";

// A channel record of one sensor set: the shared files (system empty) or a logger's own folder.
struct KanalZestawu {
    std::string system;      // the logger whose own set it is, as the model holds it; empty: shared
    std::size_t rekord = 0;  // the record's index in its table, the file's "Input"
    bool operator==(const KanalZestawu& o) const { return system == o.system && rekord == o.rekord; }
};

// The channel table of a set: the shared one, or the logger's own; nullptr when it has none.
const TabelaKanalow* tabelaZestawu(const TQD72& model, std::string_view system);
TabelaKanalow* tabelaZestawu(TQD72& model, std::string_view system);

// The sensor files of the bound channels as read at one moment: what edits are made against.
struct ObrazCzujnikow {
    struct Plik {
        std::filesystem::path sciezka;
        std::string nazwa;                 // as the zeroing log names it: "name" or "system/name" (UTF-8)
        std::optional<std::string> tresc;  // nothing: it could not be read
    };
    struct Wiersz {
        KanalZestawu kanal;
        std::string etykieta;  // the channel's label (Windows-1250)
        std::string wpis;      // the sensors-list entry bound to it (UTF-8)
        std::size_t plik = 0;  // into pliki
        int kolumna = 1;       // the column of the file the reader binds (1..3)
        int kolumn = 1;        // how many columns the entry's "Chanel" row has
        // S_C, s_b and Jednostka as the file holds them, in UTF-8; empty when it holds none.
        std::array<std::string, 3> wartosci;
    };
    std::vector<Plik> pliki;
    std::vector<Wiersz> wiersze;
    const Wiersz* znajdz(const KanalZestawu& k) const;
};

// Every bound channel record with a label, of every set: the shared one (files in folder, the
// sensors folder) first, then each logger's own set (folder/<system>) by name; in a set by record.
// With tylko, of those sets alone ("" the shared one).
ObrazCzujnikow obrazCzujnikow(const TQD72& model, const std::string& folder,
                              const std::set<std::string>* tylko = nullptr);

struct ZmianaKalibracji {
    KanalZestawu kanal;
    KluczKalibracji klucz = KluczKalibracji::zero;
    std::string wartosc;  // UTF-8; an empty unit is written as "-"
    std::string logger;   // the logger whose reading became the zero, for the log; may be empty
};

// Why a value typed for a key cannot go into a sensor file (UTF-8), or nothing when it can:
// zero and scale as binding converts them ("." as the decimal point; "0,5" is no number), at
// most 48 characters; a unit one word without control characters.
std::optional<std::string> bladWartosci(KluczKalibracji k, std::string_view wartosc);

struct WynikKalibracji {
    bool zapisane = false;  // every change is in its file and in the channel tables
    std::string blad;       // why nothing, or not everything, was written (UTF-8)
    std::vector<std::string> zmienioneNaDysku;  // files changed since the snapshot: nothing written
    std::vector<std::string> zmiany;            // what changed, one text per change (UTF-8)
    std::vector<std::string> pominiete;         // channels a zeroing found no number to take
};

// Writes the changes into the files of baza and, at once, into the channel tables of model.
// Nothing is written when a change cannot go in, when a file changed on disk since baza was
// read, or when a reader that keeps lines to 249 characters and words to 48 would no longer
// read a file it read before, with the new values. Otherwise each change first gets a line in
// the zeroing log dziennik (none when empty), naming uzytkownik; then every changed file is
// replaced whole through a hidden temporary file and a rename, all together. A failure of
// the renames shows "Save error..." through czujniki, and the log says which files were left
// unchanged; the tables take the values of the files that changed.
WynikKalibracji kalibrujCzujniki(TQD72& model, const ObrazCzujnikow& baza, const std::vector<ZmianaKalibracji>& zmiany,
                                 const MojSensors& czujniki, const std::filesystem::path& dziennik,
                                 std::string_view uzytkownik);

// The readings of the moment as new zeros of the channels given: one change per channel whose
// reading converts to a number; the others are named in pominiete ("L3: ...").
std::vector<ZmianaKalibracji> zmianyZerowania(const TQD72& model, const std::vector<KanalZestawu>& kanaly,
                                              std::vector<std::string>& pominiete);

// The value of key as a reader with the format's own limits reads it: a line of at most 249
// characters (a longer one is cut there and is the last line read), a word of at most 48
// (a line with a longer one matches nothing). In Windows-1250.
std::string parametrWedlugOpisu(std::string_view plik, std::string_view klucz, std::string_view selektor);

// One change of a sensor file, as the zeroing log holds it.
struct WpisHistorii {
    std::string czas;    // "2026-12-15 14:03:07"
    std::string klucz;   // "S_C", "s_b", "Jednostka"
    std::string kanal;   // "kolumna 1 (L4)" or "kolumna 1 (L4, QD72L4N7608)"
    std::string stare, nowe;
    std::string kto;     // the user named; empty for lines of the zeroing button
    bool nieudana = false;  // the log says the file was left unchanged
};
// The changes of one file (named as the log names it), oldest first, from the log's text.
std::vector<WpisHistorii> historiaPliku(std::string_view dziennik, std::string_view plik);
// The end of the zeroing log, at most maxBajtow of it, from the start of a line.
std::string koniecDziennika(const std::filesystem::path& dziennik, std::size_t maxBajtow = std::size_t{4} << 20);

}  // namespace qd72
