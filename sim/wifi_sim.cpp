#include "sim/wifi_sim.h"

#include <algorithm>
#include <cstdio>

namespace qd72sim {

TWifiSym::TWifiSym(const TOpcje& opcje, TRejestrator& rejestrator) : o_(opcje), rejestrator_(rejestrator) {
    ponownie_.setSingleShot(true);
    connect(&ponownie_, &QTimer::timeout, this, &TWifiSym::polacz);
    connect(&okres_, &QTimer::timeout, this, &TWifiSym::wyslijRamke);
    connect(&gniazdo_, &QTcpSocket::connected, this, [this] {
        std::printf("TCP connected\n");
        std::fflush(stdout);
        wyslijRamke();
        okres_.start(std::max(rejestrator_.okresMs(), 1));
    });
    connect(&gniazdo_, &QTcpSocket::disconnected, this, [this] {
        okres_.stop();
        if (wlaczone_) ponownie_.start(o_.ponownieMs);
    });
    connect(&gniazdo_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        if (gniazdo_.state() == QAbstractSocket::UnconnectedState && wlaczone_) {
            okres_.stop();
            ponownie_.start(o_.ponownieMs);
        }
    });
}

void TWifiSym::wlacz() {
    rejestrator_.ustawWifi(true);
    if (wlaczone_) {
        // A new period takes effect at once.
        if (okres_.isActive()) okres_.start(std::max(rejestrator_.okresMs(), 1));
        return;
    }
    wlaczone_ = true;
    polacz();
}

void TWifiSym::wylacz() {
    rejestrator_.ustawWifi(false);
    wlaczone_ = false;
    ponownie_.stop();
    okres_.stop();
    gniazdo_.abort();
}

void TWifiSym::polacz() {
    if (!wlaczone_ || gniazdo_.state() != QAbstractSocket::UnconnectedState) return;
    gniazdo_.connectToHost(o_.host, o_.portTcp);
}

void TWifiSym::wyslijRamke() {
    if (gniazdo_.state() != QAbstractSocket::ConnectedState) return;
    gniazdo_.write(rejestrator_.ramka(true));
}

}  // namespace qd72sim
