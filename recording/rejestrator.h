// The per-line recording pipeline without a window: parse, build the record line,
// decide the record tick, append to the measurement file; memory read-out lines and
// the cells of the live values grid.
#pragma once

#include <QString>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logger/model.h"

namespace qd72 {

// What the window's controls say about recording, read before each line.
struct UstawieniaZapisu {
    int co = 1;               // N: every N-th frame is a record tick
    bool doPliku = true;      // "Zapisuj do pliku co "
    QString folder;           // measurement folder
    QString nazwa;            // measurement file name as typed
    bool wszystkie = false;   // "Wyświetlaj wszystkie pomiary."
};

// How an append to a file ended.
enum class Dopisanie { ok, bladOtwarcia, bladZapisu };

struct WynikZapisu {
    std::string linia;        // the record line (or the memory line as logged), without its line end
    bool takt = false;        // this frame was a record tick
    std::optional<Dopisanie> plik;  // empty when no file was written
    QString plikNazwa;        // the name to report the write under
    QString bladOpis;         // why the file was not written
    bool doDziennika = false; // add the line to the measurement log
};

// Measurement file path: ".avd" appended when the name lacks it anywhere (case counts);
// a relative name lies in the measurement folder, or in the process's folder when the
// measurement folder does not exist.
QString sciezkaPliku(const QString& folder, const QString& nazwa);

// Where memory read-out lines of the logger are kept: beside the measurement file,
// "<name without .avd>_pamiec.txt". They carry the logger's own times, not the time
// of recording, so they never go into the measurement file itself.
QString sciezkaPamieci(const QString& folder, const QString& nazwa);

// Appends one line and CR LF whole or not at all; every failure (open, write, close) is
// reported. The file list's mask or an empty name is no file name.
Dopisanie dopiszRekord(const QString& sciezka, std::string_view linia, QString* blad);

// "yyyy-mm-dd hh:mm:ss" in local time; cached per second, the pipeline's hot path.
std::string_view dataCzas(Czas t);

// A cell of the live values grid: "L1".."L6" in row 1, "L7".."L12" in row 2, columns 0..5.
struct KomorkaSiatki {
    int wiersz = 0;
    int kolumna = 0;
};
std::optional<KomorkaSiatki> komorkaSiatki(std::string_view etykieta) noexcept;

// The grid cells that the last frame sets: channel records 0..11 whose reading converted
// and whose label has a cell, with their formatted values.
struct WartoscSiatki {
    KomorkaSiatki komorka;
    std::string tekst;
};
std::vector<WartoscSiatki> wartosciSiatki(const TQD72& model);

class TRejestrator {
public:
    std::int32_t licznikZapisu = 0;

    WynikZapisu przetworz(TQD72& model, std::string_view linia, const UstawieniaZapisu& u, Czas teraz);

    // A memory line: logged as "<time of read-out> <line>" and, when writing is on,
    // appended to the memory file beside the measurement file. No record tick counts.
    WynikZapisu liniaPamieci(std::string_view linia, const UstawieniaZapisu& u, Czas teraz) const;

private:
    // The measurement file's path for the last folder and name, worked out once: a record
    // costs its open, write and close, not a look at the folder.
    struct Cel {
        QString folder, nazwa;
        std::filesystem::path sciezka;
        bool zlaNazwa = false;
        bool jest = false;
        void ustaw(const UstawieniaZapisu& u);
    };
    Dopisanie dopiszDoPliku(const UstawieniaZapisu& u, std::string_view linia, QString* blad);
    Cel cel_;
};

}  // namespace qd72
