// The TCP server that receives the loggers' frames over WiFi.
//
// Event-driven on the thread it lives on (the window thread): no threads, no locks.
// A logger's WiFi module connects and sends lines ended by CR; every line is handed
// over whole through odebranoLinie(), one at a time. Nothing is sent back.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

class QTcpSocket;

namespace qd72 {

class TSerwerTcp : public QObject {
    Q_OBJECT
public:
    // The longest line handed over (CR not counted); a longer one is dropped.
    static constexpr qsizetype maxDlugoscLinii = 16384;
    // What a connection may hold unread; beyond it TCP flow control holds the sender.
    static constexpr qint64 rozmiarBuforaOdczytu = 16384;
    // At most this many lines, and about this much time, per turn of the event loop:
    // enough lines that the window's per-turn work (repaint, views) stays small beside
    // them, little enough time that the window answers promptly.
    static constexpr int maxLiniiNaPrzebieg = 256;
    static constexpr int maxCzasPrzebieguMs = 10;

    explicit TSerwerTcp(QObject* parent = nullptr);
    ~TSerwerTcp() override;

    // Port for the next activation; an active server keeps listening where it is.
    void ustawDomyslnyPort(quint16 port) noexcept { domyslnyPort_ = port; }
    quint16 domyslnyPort() const noexcept { return domyslnyPort_; }

    // Starts listening on every local address (IPv4 and, where the system has it,
    // IPv6) at the default port, then emits poPowiazaniu(). Does nothing and returns
    // true when already active. On failure (port taken) returns false, stays inactive
    // and puts the system's reason into *blad when given.
    bool aktywuj(QString* blad = nullptr);
    // Stops listening and closes every connection; their unread data is dropped.
    void dezaktywuj();
    bool aktywny() const { return serwer_.isListening(); }

    // The port actually listened on (the chosen one when the default port is 0), 0 when inactive.
    quint16 port() const { return serwer_.isListening() ? serwer_.serverPort() : 0; }
    // Connections open now, closed ones still being drained included.
    std::size_t liczbaPolaczen() const noexcept { return polaczenia_.size(); }

signals:
    // Listening has started (once per activation).
    void poPowiazaniu();
    // A logger has connected.
    void polaczono();
    // One received line: the bytes before its CR, bytes above 127 as "?".
    // Handed over one at a time; a hand-off never runs inside another.
    void odebranoLinie(const std::string& linia);

private:
    struct Polaczenie {
        QPointer<QTcpSocket> gniazdo;
        QByteArray czesc;         // the line read so far, at most maxDlugoscLinii bytes
        bool pomijanie = false;   // inside an overlong line: drop up to its CR
        bool wKolejce = false;    // waiting in kolejka_
        bool zamkniete = false;   // the peer has gone; drain what is buffered, then remove
    };
    using WskPolaczenie = std::shared_ptr<Polaczenie>;

    void nowePolaczenia();
    void bladPrzyjecia(QAbstractSocket::SocketError blad);
    void doKolejki(const WskPolaczenie& p);
    void zaplanuj();
    void przebieg();
    bool wyjmijLinie(Polaczenie& p, std::string& linia);
    void usun(const WskPolaczenie& p);

    QTcpServer serwer_;
    quint16 domyslnyPort_ = 0;
    std::vector<WskPolaczenie> polaczenia_;
    std::deque<WskPolaczenie> kolejka_;  // connections with unread bytes, served in turn
    bool zaplanowany_ = false;
    bool wPrzebiegu_ = false;
};

}  // namespace qd72
