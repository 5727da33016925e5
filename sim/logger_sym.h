// The simulated logger itself: its readings, its settings and its answers.
#pragma once

#include "sim/opcje.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <random>

namespace qd72sim {

class TLoggerSym {
public:
    explicit TLoggerSym(const TOpcje& opcje);

    // What happens on a command.
    struct TOdpowiedz {
        QByteArray tekst;           // empty: no answer
        bool wifiWlacz = false;     // switch to WiFi after answering
        bool wifiWylacz = false;    // switch back to USB
    };
    TOdpowiedz polecenie(const QByteArray& tekst);

    // One measurement frame ending in CR: over USB with "M_S", over WiFi with "NeTx".
    QByteArray ramka(bool przezWifi);

    int okresMs() const { return okresMs_; }
    bool wifi() const { return wifi_; }
    void ustawWifi(bool w) { wifi_ = w; }

private:
    QByteArray pomiary();
    QByteArray liniePamieci();
    QByteArray konfiguracja() const;
    QByteArray zakonczListe(QByteArray linie) const;
    int czasPracyS() const;

    TOpcje o_;
    std::mt19937 los_;
    QElapsedTimer start_;
    long long licznik_ = 0;      // generated lines, for the drift
    int okresMs_;
    int okresPamieciS_;
    int liniePamieci_;
    bool pamiecWlaczona_ = true;
    bool wifi_ = false;
};

}  // namespace qd72sim
