// The settings file "qd72progconfig.txt" of a working folder: exactly 12 lines, one
// value each, Windows-1250 text, every line ended by CR LF. The window moves these
// values to and from its controls; the recorder without a window reads the same file.
#pragma once

#include <QString>
#include <QStringList>
#include <QTime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/plik.h"

namespace qd72 {

inline const QString plikUstawien = QStringLiteral("qd72progconfig.txt");

struct Ustawienia {
    QString portCom = QStringLiteral("com1");         // 1: the serial port's name
    QString folder;                                   // 2: the measurement folder (full path)
    QString portTcp = QStringLiteral("8011");         // 3: the TCP server's port, as typed
    QString plik = QStringLiteral("pomiary.avd");     // 4: the measurement file's name
    QTime okres{0, 1, 0};                             // 5: the measurement period
    bool wszystkie = false;                           // 6: show every frame in the log
    int co = 1;                                       // 7: record every N-th frame
    int maxLinii = 100;                               // 8: lines kept in the measurement log
    bool pamietajEdytor = false;                      // 9: keep the log in "qd72editline.txt"
    QString uzytkownik;                               // 10: the operator's name
    bool serwerNaStarcie = true;                      // 11: start the TCP server at start-up
    bool blokujZerowanie = true;                      // 12: the zeroing button is locked

    bool operator==(const Ustawienia& o) const;
    bool operator!=(const Ustawienia& o) const { return !(*this == o); }
};

// A first run's settings in a working folder: the measurement folder is that folder.
Ustawienia domyslneUstawienia(const QString& katalogStartowy);

// The TCP port of a line 3 text (and of the window's port edit): a whole number from 1 to
// 65535; nothing for any other text.
std::optional<quint16> portTcpZTekstu(const QString& tekst);
// What the operator is told of a text that is no TCP port: a whole number outside 1..65535
// "Port TCP musi być liczbą od 1 do 65535 ('70000')."; any other text the conversion error
// "'abc' is not a valid integer value". Nothing for a port.
std::optional<QString> bladPortuTcp(const QString& tekst);

// A line whose value was not taken: its number (1..12) and the text the operator is shown.
struct ZlaLiniaUstawien {
    int nr = 0;
    QString powod;
};

struct RozbiorUstawien {
    Ustawienia u;
    std::vector<ZlaLiniaUstawien> zle;  // in line order
};

// The settings that the file's bytes hold, starting from the defaults. A file shorter than
// 12 lines reads as empty lines. A line that cannot hold its value keeps that setting's
// default and is reported: a zero byte anywhere in it; line 3 not a whole number 1..65535
// (the text is kept as read, so the operator sees it); line 7 or 8 not a whole number.
// A whole number outside 1..100 (line 7) or 1..9999 (line 8) is taken at the nearer end.
// A line 5 that is no time of day ("h:m" or "h:m:s") keeps the default quietly. A
// check-box line with any text at all means checked.
RozbiorUstawien rozbierzUstawienia(std::string_view tresc, const QString& katalogStartowy);

// Why the reader would not take linia (bytes, Windows-1250, without its line end) as line
// nr's value; nothing when it would. Besides the reported lines above, a line 5 that is no
// time of day, a line end inside the text and nr outside 1..12 are refused here.
std::optional<QString> bladLiniiUstawien(int nr, std::string_view linia);

// The same check, and a value it does not refuse goes into u as the reader would take it
// (a spinner line at the nearer end of its range); a refused one leaves u as it was.
std::optional<QString> zastosujLinieUstawien(Ustawienia& u, int nr, std::string_view linia);

struct OdczytUstawien {
    Ustawienia u;
    bool zPliku = false;   // the file was there and read; otherwise u holds the defaults
    // One per bad line, in line order; an unreadable file is line 0.
    std::vector<ZlaLiniaUstawien> bledy;
};

// Reads katalog/qd72progconfig.txt (at most 1 MiB) and takes it apart as above. A missing
// file gives the defaults, without an error.
OdczytUstawien czytajUstawienia(const QString& katalogStartowy);

// The file's 12 lines, each ended by CR LF.
std::string tekstUstawien(const Ustawienia& u);

// Replaces katalog/qd72progconfig.txt whole or not at all.
std::optional<BladPliku> zapiszUstawienia(const QString& katalogStartowy, const Ustawienia& u);

}  // namespace qd72
