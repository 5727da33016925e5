// Reading a measurement file (".avd") line by line, for the chart and the CSV export.
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>

#include "recording/rekord.h"

namespace qd72 {

// Shared between a worker and the window: how far the work is, and whether to stop.
struct Postep {
    std::atomic<int> promile{0};
    std::atomic<bool> anuluj{false};
};

struct StatystykaAvd {
    std::int64_t rekordy = 0;    // record lines read
    std::int64_t pominiete = 0;  // lines that are not record lines (a torn last one included)
    bool urwana = false;         // the last line had no line end and was no whole record
    bool anulowano = false;
};

// The lines of a file, in order, that are record lines. A line ends with LF, a CR before it
// is dropped. A last line without its line end counts only when it is a whole record: the
// writer may have been stopped in the middle of it, and a label without its value at the
// end shows that. Lines longer than maxDlugoscLiniiAvd are no record lines.
// False (and the reason in blad) when the file cannot be read; naRekord is not called for
// what follows. postep may be null; it goes from odPromili to doPromili over the file.
bool czytajAvd(const QString& sciezka, const std::function<void(const WidokRekordu&)>& naRekord,
               StatystykaAvd& statystyka, Postep* postep, QString* blad, int odPromili = 0,
               int doPromili = 1000);

// The same over lines already in memory (without line ends).
template <typename Linie>
void czytajLinie(const Linie& linie, const std::function<void(const WidokRekordu&)>& naRekord,
                 StatystykaAvd& statystyka) {
    WidokRekordu w;
    for (const auto& linia : linie) {
        if (czytajRekord(linia, w)) {
            ++statystyka.rekordy;
            naRekord(w);
        } else {
            ++statystyka.pominiete;
        }
    }
}

inline constexpr std::size_t maxDlugoscLiniiAvd = 1 << 16;

}  // namespace qd72
