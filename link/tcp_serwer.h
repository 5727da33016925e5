// The TCP server that receives the loggers' frames over WiFi.
//
// Event-driven on the thread it lives on (the window thread): no threads, no locks.
// A logger's WiFi module connects and sends lines ended by CR; every frame line is
// handed over whole through odebranoLinie(), one at a time. Nothing is sent back.
//
// The port is open to whatever reaches it, so it holds its ground: lines that are no
// frames (web probes, random bytes) are dropped and counted; connections are kept
// below a ceiling well under the descriptor limit, a new one taking the place of one
// that never sent a frame (the one connected longest) or, when all have, of the one
// silent longest; a peer that vanished (power or WiFi lost) is found by keep-alive
// probes within about two minutes; a failed accept pauses accepting for a moment.
// Memory per connection: at most rozmiarBuforaOdczytu unread plus a line of
// maxDlugoscLinii being read: about 34 KiB measured with the socket's own state.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <deque>
#include <memory>
#include <string>
#include <vector>

class QTcpSocket;

namespace qd72 {

// Raises the process's soft limit of open descriptors to its hard limit, so that the
// connection ceiling, taken from the soft limit, is as high as the system allows.
void podniesLimitDeskryptorow();

class TSerwerTcp : public QObject {
    Q_OBJECT
public:
    // What a connection may hold unread; beyond it TCP flow control holds the sender.
    // With the line being read (at most maxDlugoscLinii) this bounds a connection's memory.
    static constexpr qint64 rozmiarBuforaOdczytu = 4096;
    // Keep-alive: first probe after this much silence, then every interval, given up
    // after this many unanswered probes: a dead peer goes within 60 + 6 x 10 s.
    static constexpr int keepAliveBezczynnoscS = 60;
    static constexpr int keepAliveOdstepS = 10;
    static constexpr int keepAliveProby = 6;
    // At most this many lines, and about this much time, per turn of the event loop:
    // enough lines that the window's per-turn work (repaint, views) stays small beside
    // them, little enough time that the window answers promptly.
    static constexpr int maxLiniiNaPrzebieg = 256;
    static constexpr int maxCzasPrzebieguMs = 10;

    explicit TSerwerTcp(QObject* parent = nullptr);
    ~TSerwerTcp() override;

    // The ceiling that the process's descriptor limit allows: three quarters of what is
    // left after a reserve for the program's own files, at most 1200 connections.
    static std::size_t domyslnyLimitPolaczen();
    void ustawMaxPolaczen(std::size_t n) noexcept { maxPolaczen_ = n < 1 ? 1 : n; }
    std::size_t maxPolaczen() const noexcept { return maxPolaczen_; }

    // Asked before each line is taken off a connection; while it says no, lines stay in
    // the connections (and TCP flow control holds the senders back) until wznow().
    void ustawBramke(std::function<bool()> wolno) { bramka_ = std::move(wolno); }
    void wznow();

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
    // Lines dropped because they were no frames, and connections dropped at the ceiling.
    std::uint64_t odrzuconeLinie() const noexcept { return odrzuconeLinie_; }
    std::uint64_t usunietePolaczenia() const noexcept { return usunietePolaczenia_; }
    std::uint64_t bledyPrzyjecia() const noexcept { return bledyPrzyjecia_; }
    // The sockets' descriptors, for diagnostics.
    std::vector<qintptr> deskryptoryPolaczen() const;

signals:
    // Listening has started (once per activation).
    void poPowiazaniu();
    // A logger has connected, from this address and port.
    void polaczono(const QString& skad);
    // One received frame line (it begins with "QD72"): the bytes before its CR, bytes
    // above 127 as "?". Handed over one at a time; a hand-off never runs inside another.
    void odebranoLinie(const std::string& linia);

private:
    struct Polaczenie {
        QPointer<QTcpSocket> gniazdo;
        QByteArray czesc;         // the line read so far, at most maxDlugoscLinii bytes
        qint64 cisza = 0;         // when its last bytes came (ms on the server's clock)
        bool ramka = false;       // it has handed over a frame
        bool pomijanie = false;   // inside an overlong line: drop up to its CR
        bool poCR = false;        // the last byte taken was a CR
        bool wKolejce = false;    // waiting in kolejka_
        bool zamkniete = false;   // the peer has gone; drain what is buffered, then remove
    };
    using WskPolaczenie = std::shared_ptr<Polaczenie>;

    void nowePolaczenia();
    void zrobMiejsce();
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
    bool wstrzymany_ = false;  // the gate said no; waiting for wznow()
    std::function<bool()> bramka_;
    std::size_t maxPolaczen_;
    std::uint64_t odrzuconeLinie_ = 0;
    std::uint64_t usunietePolaczenia_ = 0;
    std::uint64_t bledyPrzyjecia_ = 0;
    QElapsedTimer zegar_;
};

}  // namespace qd72
