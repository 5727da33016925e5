/*
 * Sends the logger's frames over one TCP socket, driven by socket signals and two timers. A
 * connection starts either periodic sending or, when a frame count is set, a run at full speed
 * refilled as the socket drains. A lost or failed connection arms the retry timer as long as
 * wlaczone_ holds.
 */
#include "sim/wifi_sim.h"

#include <algorithm>
#include <cstdio>

namespace qd72sim {

namespace {
// --count: frames are queued while the socket holds less than this unsent.
constexpr qint64 zapasZapisu = 64 * 1024;
}  // namespace

TWifiSym::TWifiSym(const TOpcje& opcje, TLoggerSym& logger) : o_(opcje), logger_(logger) {
    ponownie_.setSingleShot(true);
    connect(&ponownie_, &QTimer::timeout, this, &TWifiSym::polacz);
    connect(&okres_, &QTimer::timeout, this, &TWifiSym::wyslijRamke);
    connect(&gniazdo_, &QTcpSocket::connected, this, [this] {
        std::printf("TCP connected\n");
        std::fflush(stdout);
        if (o_.ilosc > 0) {
            dopelnij();
            return;
        }
        wyslijRamke();
        // A zero interval would fire on every pass of the event loop, hence at least 1 ms.
        okres_.start(std::max(logger_.okresMs(), 1));
    });
    connect(&gniazdo_, &QTcpSocket::bytesWritten, this, [this] {
        if (o_.ilosc > 0) dopelnij();
    });
    connect(&gniazdo_, &QTcpSocket::disconnected, this, [this] {
        okres_.stop();
        if (o_.ilosc > 0 && wyslane_ >= o_.ilosc) {
            emit wyslanoWszystko();
            return;
        }
        if (wlaczone_) ponownie_.start(o_.ponownieMs);
    });
    connect(&gniazdo_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
        // A refused connection emits no disconnected signal, so the retry has to be armed here
        // too.
        if (gniazdo_.state() == QAbstractSocket::UnconnectedState && wlaczone_) {
            okres_.stop();
            ponownie_.start(o_.ponownieMs);
        }
    });
}

void TWifiSym::wlacz() {
    logger_.ustawWifi(true);
    if (wlaczone_) {
        // A new period takes effect at once.
        if (okres_.isActive()) okres_.start(std::max(logger_.okresMs(), 1));
        return;
    }
    wlaczone_ = true;
    polacz();
}

void TWifiSym::wylacz() {
    logger_.ustawWifi(false);
    // Cleared before abort(), whose disconnected signal would otherwise arm another retry.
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
    gniazdo_.write(logger_.ramka(true));
}

// Keeps the socket fed until --count frames are written, then closes it once the
// system has taken them all.
void TWifiSym::dopelnij() {
    if (gniazdo_.state() != QAbstractSocket::ConnectedState) return;
    // The limit is tested before each write, so the last frame may overshoot it. wyslane_ is not
    // reset on reconnecting: frames queued before a drop still count.
    while (wyslane_ < o_.ilosc && gniazdo_.bytesToWrite() < zapasZapisu) {
        gniazdo_.write(logger_.ramka(true));
        ++wyslane_;
    }
    if (wyslane_ >= o_.ilosc && gniazdo_.bytesToWrite() == 0) gniazdo_.disconnectFromHost();
}

}  // namespace qd72sim
