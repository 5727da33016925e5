// The per-line recording pipeline without a window: parse, build the record line,
// decide the record tick, append to the measurement file.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <string_view>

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
    std::string linia;        // the record line, without its line end
    bool takt = false;        // this frame was a record tick
    std::optional<Dopisanie> plik;  // empty when no file was written
    QString bladOpis;         // why the file was not written
    bool doDziennika = false; // add the record line to the measurement log
};

// Measurement file path: ".avd" appended when the name lacks it anywhere (case counts);
// a relative name lies in the measurement folder, or in the process's folder when the
// measurement folder does not exist.
QString sciezkaPliku(const QString& folder, const QString& nazwa);

// Where memory read-out lines of the logger are kept: beside the measurement file,
// "<name without .avd>_pamiec.txt". They carry the logger's own times, not the time
// of recording, so they never go into the measurement file itself.
QString sciezkaPamieci(const QString& folder, const QString& nazwa);

// Appends one line and CR LF; every failure (open, write, close) is reported.
Dopisanie dopiszLinie(const QString& sciezka, std::string_view linia, QString* blad);

// "yyyy-mm-dd hh:mm:ss" in local time; cached per second, the pipeline's hot path.
std::string_view dataCzas(Czas t);

class TRejestrator {
public:
    std::int32_t licznikZapisu = 0;

    WynikZapisu przetworz(TQD72& model, std::string_view linia, const UstawieniaZapisu& u, Czas teraz);
};

}  // namespace qd72
