// Calibration of a running qd72rec from a shell: "--zero LOGGER:L1,L3",
// "--set-calibration LOGGER:L1:S_C=0.5" and "--calibration" are handed to the recorder of the
// folder through a control socket, a Unix socket of mode 600 whose peer must be the recorder's
// own user (or root), checked with SO_PEERCRED. The socket lies in the folder when its path
// fits a socket address (107 bytes), else in the runtime folder ($RUNTIME_DIRECTORY or
// /run/user/UID) under a name made from the folder. One request a connection: a line of
// tab-separated fields; the answer is a status line ("0" or "1") and the text to show.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

#include "sensors/kalibracja.h"

class QSocketNotifier;

namespace qd72 {

class TRejestratorBezOkna;
struct OpcjeRec;

// Where the control socket of a folder's recorder lies; uid and runtime stand for the
// process's own (getuid(), $RUNTIME_DIRECTORY).
QString sciezkaGniazda(const QString& folder, uid_t uid, const QString& runtime);
// The longest path a Unix socket address holds.
inline constexpr int maxSciezkiGniazda = 107;

// "LOGGER:L1,L3" of --zero, and "LOGGER:L1:S_C=0.5" of --set-calibration, read; false with
// *blad set (UTF-8) when the text says no such thing or the value is none the file takes.
struct ZerowanieRec {
    QString logger;
    QStringList etykiety;
};
struct UstawienieRec {
    QString logger, etykieta;
    KluczKalibracji klucz = KluczKalibracji::zero;
    QString wartosc;
};
bool rozbierzZerowanie(const QString& tekst, ZerowanieRec& z, QString* blad);
bool rozbierzUstawienie(const QString& tekst, UstawienieRec& u, QString* blad);

// The calibration table as a recorder holds it, or (bez odczytów) as the files give it.
QString tabelaKalibracji(const TQD72& model, const ObrazCzujnikow& obraz, bool zOdczytami);

// The recorder's side: listens on the folder's control socket and does what it is asked,
// in the event loop, as the window's dialog would (the frames wait while files change).
class TSterowanie : public QObject {
    Q_OBJECT
public:
    using Dziennik = std::function<void(const QString&)>;
    TSterowanie(TRejestratorBezOkna& rec, const QString& folder, Dziennik dziennik, QObject* rodzic = nullptr);
    ~TSterowanie() override;
    // False, with the reason logged, when there is no socket (recording goes on without it).
    bool uruchom();
    const QString& sciezka() const { return sciezka_; }

    // One request of a peer of that user; a last field "sudo:NAME" (the shell's SUDO_USER)
    // is named beside it in the log.
    QByteArray obsluz(const QByteArray& zadanie, const QString& uzytkownik);

private:
    struct Polaczenie;
    void przyjmij();
    void czytaj(std::uint64_t id);
    void pisz(std::uint64_t id);
    void zamknijPozniej(std::uint64_t id);

    TRejestratorBezOkna& rec_;
    QString folder_;
    Dziennik dziennik_;
    QString sciezka_;
    int fd_ = -1;
    dev_t urzadzenie_ = 0;  // the socket file, so that only ours is removed at the end
    ino_t wezel_ = 0;
    std::unique_ptr<QSocketNotifier> nasluch_;
    std::map<std::uint64_t, std::unique_ptr<Polaczenie>> polaczenia_;  // by a number never reused
    std::uint64_t ostatnie_ = 0;
};

// The shell's side: sends the request of the options to the folder's recorder and prints its
// answer. Returns the exit code: 0 done, 1 not done (no recorder running there, refused,
// the recorder could not do it), 2 a bad option. --calibration without a running recorder
// prints the table from the files.
int sterujRec(const OpcjeRec& o);

}  // namespace qd72
