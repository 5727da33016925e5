// Reading a measurement file (".avd") line by line, for the chart and the CSV export.
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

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

inline constexpr std::size_t maxDlugoscLiniiAvd = 1 << 16;

// Cuts the bytes of a measurement file, fed in chunks of any size, into lines and hands on
// those that are record lines, in order. A line ends with LF, a CR before it is dropped.
// A line longer than maxDlugoscLiniiAvd is no record line and is skipped as it goes, so
// the reader holds at most one line of that size whatever it is fed.
class TCzytnikAvd {
public:
    explicit TCzytnikAvd(std::function<void(const WidokRekordu&)> naRekord);
    void dodaj(std::string_view bajty);
    // The input has ended. A last line without its line end counts only when it is a whole
    // record: the writer may have been stopped in the middle of it, and a label without its
    // value at the end shows that.
    void zakoncz();
    const StatystykaAvd& statystyka() const { return st_; }

private:
    void linia(std::string_view l, bool konczySie);
    std::function<void(const WidokRekordu&)> naRekord_;
    StatystykaAvd st_;
    std::string reszta_;   // the start of a line that goes on in the next chunk
    bool zaDluga_ = false;  // the current line went past the limit: skipped to its end
    WidokRekordu w_;
};

// The record lines of a file, read in chunks of 1 MiB through TCzytnikAvd.
// False (and the reason in blad) when the file cannot be read; naRekord is not called for
// what follows. postep may be null; it goes from odPromili to doPromili over the file.
bool czytajAvd(const QString& sciezka, const std::function<void(const WidokRekordu&)>& naRekord,
               StatystykaAvd& statystyka, Postep* postep, QString* blad, int odPromili = 0,
               int doPromili = 1000);

// The record lines among lines already in memory (without line ends).
template <typename Linie>
void czytajRekordy(const Linie& linie, const std::function<void(const WidokRekordu&)>& naRekord,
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
}  // namespace qd72
