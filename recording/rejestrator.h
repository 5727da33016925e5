// The per-line recording pipeline without a window: parse, build the record line,
// decide the record tick, append to the measurement file; memory read-out lines and
// the cells of the live values grid.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/plik.h"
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

struct WynikZapisu {
    std::string linia;        // the record line (or the memory line as logged), without its line end
    Czas czas{};              // when the line arrived: the record's time everywhere
    bool takt = false;        // this frame was a record tick
    bool doPliku = false;     // the line was to be written to a file
    std::optional<BladPliku> blad;  // why it was not written; empty when it was (or was not to be)
    QString plikNazwa;        // the name to report the write under
    // The measurement folder does not exist: the record went into the start-up folder.
    bool folderZastepczy = false;
    bool doDziennika = false; // add the line to the measurement log

    bool zapisany() const { return doPliku && !blad; }
    QString bladOpis() const { return blad ? QString::fromStdString(blad->opis()) : QString(); }
};

// The measurement file's name: ".avd" appended when the name lacks it anywhere (case counts).
QString nazwaPlikuPomiarow(const QString& nazwa);

// Where memory read-out lines of the logger are kept: beside the measurement file,
// "<name without .avd>_pamiec.txt". They carry the logger's own times, not the time
// of recording, so they never go into the measurement file itself.
QString nazwaPlikuPamieci(const QString& nazwa);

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

// The same cells as the frames leave them, kept without allocating, for a view that shows
// them once per turn of its event loop: per cell ("L1".."L12" in order) the value and the
// decimals of the last frame that set it.
struct StanSiatki {
    struct Komorka {
        bool zmieniona = false;  // set since the view last took it
        float wartosc = 0.0f;
        std::int32_t przecinek = 0;
    };
    std::array<Komorka, 12> komorki{};
    bool zmieniona = false;  // any cell

    void zapamietaj(const TQD72& model) noexcept;
};

// The per-line pipeline. Relative names are resolved against their folder: the measurement
// folder, or the start-up folder while the measurement folder does not exist (a record is
// never lost for a folder that went away, and goes back into it the moment it is back).
class TRejestrator {
public:
    explicit TRejestrator(QString katalogStartowy = QString());

    std::int32_t licznikZapisu = 0;

    // The result lives in the pipeline and is overwritten by its next call: a frame's
    // record costs no allocation once the first few have grown its line.
    // With odlozZapis a record due for the file is only marked (doPliku set, no outcome):
    // dopiszOdlozony writes it later, with the same settings. Records written one after
    // another cost less than each between its frame's parsing and the next.
    const WynikZapisu& przetworz(TQD72& model, std::string_view linia, const UstawieniaZapisu& u, Czas czas,
                                 bool odlozZapis = false);
    void dopiszOdlozony(const UstawieniaZapisu& u, WynikZapisu& w) { dopisz(u, plik_, w); }

    // A memory line: logged as "<time of read-out> <line>" and, when writing is on,
    // appended to the memory file beside the measurement file. No record tick counts.
    WynikZapisu liniaPamieci(std::string_view linia, const UstawieniaZapisu& u, Czas czas);

    // Where the measurement file of these settings lies now.
    QString sciezkaPliku(const UstawieniaZapisu& u) const;

private:
    // A file name as the settings give it, worked out once per name rather than per record.
    struct Cel {
        QString nazwa;                  // as given (with ".avd" where it belongs)
        bool maska = false;             // the file list's mask: no file name
        bool absolutny = false;
        std::filesystem::path sciezka;  // the name in the file system's bytes
    };
    static void ustawCel(Cel& c, const QString& nazwa);
    void dopisz(const UstawieniaZapisu& u, const Cel& cel, WynikZapisu& w);
    const TFolder& folderZapisu(const QString& folder, bool& zastepczy, bool sprawdzTeraz = false);

    QString katalogStartowy_;
    TFolder startowy_;
    TFolder pomiarow_;            // the measurement folder, held open while it exists
    QString folderPomiarow_;      // its path as set
    std::chrono::steady_clock::time_point sprawdzony_{};  // its path last looked at
    Cel plik_;                    // the measurement file
    QString nazwaPliku_;          // the name it was worked out from, as typed
    bool plikGotowy_ = false;
    WynikZapisu wynik_;
};

}  // namespace qd72
