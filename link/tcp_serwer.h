// The TCP server that receives the loggers' frames over WiFi.
//
// Event-driven on the thread it lives on (the window thread): no threads, no locks.
// A logger's WiFi module connects and sends lines ended by CR, framed as TRamkarz does
// for TCP. Every line that holds "QD72", and no control byte before its end (see
// maBajtSterujacy), is a frame and is handed over whole through
// odebranoLinie(), stamped when it was read off its connection, one at a time and never
// inside another hand-off. Nothing is sent back.
//
// The port is open to whatever reaches it, so it holds its ground:
// - it listens on one address or on all (the default), and with an allow-list a
//   connection from elsewhere is closed at once, unread, and counted;
// - lines that are no frames (web probes, random bytes, a control byte in a frame's text)
//   or too long are dropped and counted;
// - connections are kept below a ceiling well under the descriptor limit. A new one takes
//   the place of one that never sent a frame (the one connected longest); when none is
//   left, a new one that holds no frame goes itself, and a new logger takes the place of
//   the logger silent longest, one for one. Before one goes, what it holds is read and
//   its frames handed over, and one found holding a frame is a logger;
// - a reserve of descriptors is always left for the program's own files (measurement
//   file, settings, sensors, MQTT queue): at low limits the ceiling shrinks, and accepting
//   pauses rather than take the last ones. A logger's connection is never closed to give
//   descriptors back;
// - connections are taken a few at a time, the connections read in between: a flood
//   waiting to be taken never holds up a logger's lines;
// - a peer that vanished (power or WiFi lost) is found by keep-alive probes within about
//   two minutes; a failed accept pauses accepting for a moment;
// - a receiver that cannot take more says so through the gate (ustawBramke): reading and
//   accepting stop, and TCP flow control holds the senders until wznow().
// Memory per connection: at most rozmiarBuforaOdczytu unread, as much read in a turn and
// not yet handed over, plus a line of maxDlugoscLinii being read: about 50 KiB with the
// socket's own state.
#pragma once

#include "link/dozwolone.h"
#include "link/ramkarz.h"
#include "logger/model.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTimer>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
    // A smaller buffer fills at every read under a flood, and each time its socket's
    // notifier is switched off and on again: at 4 KiB that cost more than the lines.
    static constexpr qint64 rozmiarBuforaOdczytu = 16384;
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
    // Descriptors never taken by connections: the measurement file and its folder, the
    // settings and sensor files with their temporary files, the MQTT queue and socket.
    static constexpr std::size_t rezerwaDeskryptorow = 32;
    // What is read from a connection that is to go, at most.
    static constexpr qint64 maxDoczytania = 64 * 1024;

    explicit TSerwerTcp(QObject* parent = nullptr);
    ~TSerwerTcp() override;

    // The ceiling that a descriptor limit allows: three quarters of what is left after
    // 128 for the program's own use (half the limit at low limits), at least 1, at most
    // najwiecej (1200) connections. domyslnyLimitPolaczen() takes the process's soft limit.
    static constexpr std::size_t domyslnySufit = 1200;
    static std::size_t limitPolaczen(std::uint64_t limitDeskryptorow, std::size_t najwiecej = domyslnySufit) noexcept;
    static std::size_t domyslnyLimitPolaczen(std::size_t najwiecej = domyslnySufit);
    void ustawMaxPolaczen(std::size_t n) noexcept { maxPolaczen_ = n < 1 ? 1 : n; }
    std::size_t maxPolaczen() const noexcept { return maxPolaczen_; }

    // Asked before each line is taken off a connection; while it says no, lines stay in
    // the connections, no connection is accepted (TCP flow control holds the senders
    // back) until wznow().
    void ustawBramke(std::function<bool()> wolno) { bramka_ = std::move(wolno); }
    void wznow();
    // Inside a turn of hand-offs: koniecTury() follows.
    bool wTurze() const noexcept { return wPrzebiegu_; }

    // Port and address for the next activation; an active server keeps listening where
    // it is. The address defaults to every local address.
    void ustawDomyslnyPort(quint16 port) noexcept { domyslnyPort_ = port; }
    quint16 domyslnyPort() const noexcept { return domyslnyPort_; }
    void ustawAdres(const QHostAddress& adres) { adres_ = adres; }
    QHostAddress adres() const { return adres_; }

    // Who may connect: with a list, only peers in one of its networks (an empty list lets
    // nobody in); without one (the default), anyone. Applies to connections accepted
    // from now on.
    void ustawDozwolone(std::optional<std::vector<TSiec>> sieci) { dozwolone_ = std::move(sieci); }

    // Starts listening on the address (every local address: IPv4 and, where the system
    // has it, IPv6) at the default port, then emits poPowiazaniu(). Does nothing and
    // returns true when already active. On failure (port taken) returns false, stays
    // inactive and puts the system's reason into *blad when given.
    bool aktywuj(QString* blad = nullptr);
    // Stops listening and closes every connection. With wydajPrzeczytane (a stop, outside a
    // hand-off) what they hold is read and its frames handed over first, as one turn, as
    // far as the gate lets them; otherwise their unread data is dropped.
    void dezaktywuj(bool wydajPrzeczytane = false);
    bool aktywny() const { return serwer_.isListening(); }

    // The port actually listened on (the chosen one when the default port is 0), 0 when inactive.
    quint16 port() const { return serwer_.isListening() ? serwer_.serverPort() : 0; }
    // Connections open now, closed ones still being drained included.
    std::size_t liczbaPolaczen() const noexcept { return polaczenia_.size(); }
    // Lines dropped because they held no "QD72" or were too long.
    std::uint64_t odrzuconeLinie() const noexcept { return odrzuconeLinie_; }
    // Lines with "QD72" dropped for a control byte in their text (maBajtSterujacy).
    std::uint64_t odrzuconeSterujace() const noexcept { return odrzuconeSterujace_; }
    // Connections pushed out at the ceiling or for want of descriptors.
    std::uint64_t usunietePolaczenia() const noexcept { return usunietePolaczenia_; }
    // Connections refused by the allow-list.
    std::uint64_t odmowionePolaczenia() const noexcept { return odmowionePolaczenia_; }
    std::uint64_t bledyPrzyjecia() const noexcept { return bledyPrzyjecia_; }
    // Accepting waits until descriptors are free above the reserve.
    bool brakDeskryptorow() const noexcept { return brakDeskryptorow_; }
    // The sockets' descriptors, for diagnostics.
    std::vector<qintptr> deskryptoryPolaczen() const;

signals:
    // Listening has started (once per activation).
    void poPowiazaniu();
    // A connection was taken, from this address and port (also one that went at once).
    void polaczono(const QString& skad);
    // One received frame line (it holds "QD72"): the bytes before its CR, bytes above 127
    // as "?", and when it was read off its connection. Handed over one at a time; a
    // hand-off never runs inside another.
    void odebranoLinie(const std::string& linia, qd72::Czas czas);
    // A turn's hand-offs are over: the lines of a turn come one after another before it.
    void koniecTury();

private:
    struct Polaczenie {
        QPointer<QTcpSocket> gniazdo;
        TRamkarz ramkarz{TRamkarz::zasadyTcp};
        std::uint64_t nr = 0;     // order of connecting
        std::uint64_t cisza = 0;  // when its last bytes came, in the order of such events
        bool ramka = false;       // it has sent a frame: a logger
        bool wKolejce = false;    // waiting in kolejka_
        bool zamkniete = false;   // the peer has gone; drain what is buffered, then remove
        bool usuniete = false;    // no longer the server's: nothing more is handed over
        std::string reszta;       // read off the socket, not framed yet (a turn ended inside it)
        Czas resztaCzas{};        // when it was read
    };
    using WskPolaczenie = std::shared_ptr<Polaczenie>;

    void nowePolaczenia();
    void nowaTura();
    std::size_t zrobMiejsce(std::size_t ile, const WskPolaczenie& nowe, bool loggeryZostaja);
    void odejdz(const WskPolaczenie& p);
    void doczytaj(Polaczenie& p);
    void bladPrzyjecia(QAbstractSocket::SocketError blad);
    std::ptrdiff_t wolneDeskryptory(bool dokladnie);
    void sprawdzDeskryptory();
    void uaktualnijPrzyjmowanie();
    void doKolejki(const WskPolaczenie& p);
    void zaplanuj();
    void przebieg();
    void usun(const WskPolaczenie& p);

    QTcpServer serwer_;
    QHostAddress adres_{QHostAddress::Any};
    quint16 domyslnyPort_ = 0;
    std::optional<std::vector<TSiec>> dozwolone_;
    std::vector<WskPolaczenie> polaczenia_;
    std::deque<WskPolaczenie> kolejka_;  // connections with unread bytes, served in turn
    // Frames read from connections that were to go, waiting for their hand-off.
    std::deque<std::pair<std::string, Czas>> zalegle_;
    std::size_t bajtyZaleglych_ = 0;
    // The turn's read: the connection whose bytes are being handed over, what of them is
    // not framed yet and when they were read.
    std::array<char, rozmiarBuforaOdczytu> kawalek_{};
    Polaczenie* wydawane_ = nullptr;
    std::string_view resztaWydawanych_;
    Czas czasWydawanych_{};
    bool zaplanowany_ = false;
    bool wPrzebiegu_ = false;
    bool wstrzymany_ = false;         // the gate said no; waiting for wznow()
    bool pauzaPoBledzie_ = false;     // an accept failed a moment ago
    bool brakDeskryptorow_ = false;   // none free above the reserve
    bool przyjmuje_ = true;
    int przyjeteWTurze_ = 0;          // connections taken since the last turn of the event loop
    bool czekaNaTure_ = false;        // one waits with the server for the next turn
    std::function<bool()> bramka_;
    std::size_t maxPolaczen_;
    std::uint64_t licznikPolaczen_ = 0;
    std::uint64_t licznikZdarzen_ = 0;
    std::uint64_t odrzuconeLinie_ = 0;
    std::uint64_t odrzuconeSterujace_ = 0;
    std::uint64_t usunietePolaczenia_ = 0;
    std::uint64_t odmowionePolaczenia_ = 0;
    std::uint64_t bledyPrzyjecia_ = 0;
    // Descriptors not ours at the last count, and when that was (ms of zegar_).
    std::size_t obceDeskryptory_ = 0;
    qint64 ostatnieLiczenie_ = -1;
    QElapsedTimer zegar_;
    QTimer ponowDeskryptory_;
};

}  // namespace qd72
