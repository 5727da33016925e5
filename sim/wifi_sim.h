// The logger's WiFi side: a TCP client that sends a frame at once and then every
// period while WiFi is on, and connects again while the server is not there.
#pragma once

#include "sim/opcje.h"
#include "sim/logger_sym.h"

#include <QObject>
#include <QTcpSocket>
#include <QTimer>

namespace qd72sim {

class TWifiSym : public QObject {
    Q_OBJECT
public:
    TWifiSym(const TOpcje& opcje, TLoggerSym& logger);

    void wlacz();
    void wylacz();

signals:
    // --count: every frame has been handed to the system and the connection closed.
    void wyslanoWszystko();

private:
    void polacz();
    void wyslijRamke();
    void dopelnij();

    const TOpcje& o_;
    TLoggerSym& logger_;
    QTcpSocket gniazdo_;
    QTimer okres_;
    QTimer ponownie_;
    bool wlaczone_ = false;
    int wyslane_ = 0;   // --count: frames written so far
};

}  // namespace qd72sim
