// The logger's serial side: a pseudo-terminal (or a given tty), commands in up to
// "&", replies out with the configured faults.
#pragma once

#include "sim/opcje.h"
#include "sim/logger_sym.h"

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace qd72sim {

class TPortSym : public QObject {
    Q_OBJECT
public:
    TPortSym(const TOpcje& opcje, TLoggerSym& logger);
    ~TPortSym() override;

    // Opens the device; false with a message on stderr when it cannot.
    bool otworz();
    // The device path that the program is to open.
    QByteArray sciezka() const { return sciezka_; }

signals:
    void wifiWlacz();
    void wifiWylacz();

private:
    void czytaj();
    void odpowiedz(const QByteArray& tekst);
    void dopisz(const QByteArray& bajty);
    void pisz();

    const TOpcje& o_;
    TLoggerSym& logger_;
    int master_ = -1;
    int slave_ = -1;  // kept open so the master never sees the program's close as a hang-up
    QByteArray sciezka_;
    QByteArray polecenie_;
    QByteArray wyjscie_;
    long long doRozlaczenia_ = -1;  // bytes until the hang-up fault, -1: none pending
    bool rozlaczanie_ = false;      // hanging up: nothing more goes out
    std::unique_ptr<QSocketNotifier> odczyt_;
    std::unique_ptr<QSocketNotifier> zapis_;
};

}  // namespace qd72sim
