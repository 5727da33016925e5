// The settings file "qd72progconfig.txt" of a working folder: exactly 12 lines, one
// value each, Windows-1250 text, every line ended by CR LF. The window moves these
// values to and from its controls; the recorder without a window reads the same file.
#pragma once

#include <QString>
#include <QStringList>
#include <QTime>
#include <optional>
#include <string>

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

// The TCP port of a text (settings line 3, the port edit): a whole number 1..65535.
std::optional<quint16> portTcpZTekstu(const QString& tekst);

// A first run's settings in a working folder: the measurement folder is that folder.
Ustawienia domyslneUstawienia(const QString& katalogStartowy);

struct OdczytUstawien {
    Ustawienia u;
    bool zPliku = false;   // the file was there and read; otherwise u holds the defaults
    QStringList bledy;     // one text per unreadable file or bad line, in line order
};

// Reads katalog/qd72progconfig.txt. A missing file gives the defaults, without an error.
// A file shorter than 12 lines reads as empty lines. A line that cannot hold its value
// keeps that setting's default and is reported: a spinner line that is not a whole
// number, any line with a zero byte. A line 5 that is no time of day ("h:m" or "h:m:s")
// keeps the default quietly. A check-box line with any text at all means checked.
OdczytUstawien czytajUstawienia(const QString& katalogStartowy);

// The file's 12 lines, each ended by CR LF.
std::string tekstUstawien(const Ustawienia& u);

// Replaces katalog/qd72progconfig.txt whole or not at all.
std::optional<BladPliku> zapiszUstawienia(const QString& katalogStartowy, const Ustawienia& u);

}  // namespace qd72
