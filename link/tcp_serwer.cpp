#include "link/tcp_serwer.h"

#include "link/linie.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QMetaObject>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstring>

namespace qd72 {

namespace {

// Bytes looked at per step while searching a connection's input for the CR.
constexpr qint64 kawalekOdczytu = 1024;
// When the system ran out of descriptors, accepting pauses this long, then resumes.
constexpr int przerwaPrzyjmowaniaMs = 500;
// Connections the system may hold for the program before it accepts them.
constexpr int kolejkaPolaczen = 1024;
// Descriptors kept for the program's own files, its window and its serial port.
constexpr std::size_t rezerwaDeskryptorow = 128;
constexpr std::size_t najwiecejPolaczen = 1200;

void keepAlive(qintptr fd) {
    const int wlacz = 1;
    const int bezczynnosc = TSerwerTcp::keepAliveBezczynnoscS;
    const int odstep = TSerwerTcp::keepAliveOdstepS;
    const int proby = TSerwerTcp::keepAliveProby;
    const auto d = static_cast<int>(fd);
    ::setsockopt(d, SOL_SOCKET, SO_KEEPALIVE, &wlacz, sizeof wlacz);
    ::setsockopt(d, IPPROTO_TCP, TCP_KEEPIDLE, &bezczynnosc, sizeof bezczynnosc);
    ::setsockopt(d, IPPROTO_TCP, TCP_KEEPINTVL, &odstep, sizeof odstep);
    ::setsockopt(d, IPPROTO_TCP, TCP_KEEPCNT, &proby, sizeof proby);
}

}  // namespace

void podniesLimitDeskryptorow() {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur >= r.rlim_max) return;
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
}

std::size_t TSerwerTcp::domyslnyLimitPolaczen() {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return najwiecejPolaczen;
    const auto limit = static_cast<std::size_t>(r.rlim_cur);
    if (limit <= rezerwaDeskryptorow + 16) return 16;
    return std::min(najwiecejPolaczen, (limit - rezerwaDeskryptorow) * 3 / 4);
}

TSerwerTcp::TSerwerTcp(QObject* parent) : QObject(parent), maxPolaczen_(domyslnyLimitPolaczen()) {
    zegar_.start();
    // Room for many loggers connecting at once: an overflowing accept queue makes the
    // system drop or even garble connections before the program sees them.
    serwer_.setListenBacklogSize(kolejkaPolaczen);
    connect(&serwer_, &QTcpServer::newConnection, this, &TSerwerTcp::nowePolaczenia);
    connect(&serwer_, &QTcpServer::acceptError, this, &TSerwerTcp::bladPrzyjecia);
}

TSerwerTcp::~TSerwerTcp() {
    dezaktywuj();
}

bool TSerwerTcp::aktywuj(QString* blad) {
    if (serwer_.isListening()) return true;
    // The dual-stack any-address takes IPv4 and IPv6 on one socket, and plain IPv4
    // where the system has no IPv6.
    if (!serwer_.listen(QHostAddress::Any, domyslnyPort_)) {
        if (blad) *blad = serwer_.errorString();
        return false;
    }
    emit poPowiazaniu();
    return true;
}

void TSerwerTcp::dezaktywuj() {
    serwer_.close();
    wstrzymany_ = false;
    kolejka_.clear();
    for (const auto& p : polaczenia_) {
        if (QTcpSocket* g = p->gniazdo) {
            g->disconnect(this);
            g->abort();
            g->deleteLater();
        }
    }
    polaczenia_.clear();
}

std::vector<qintptr> TSerwerTcp::deskryptoryPolaczen() const {
    std::vector<qintptr> d;
    for (const auto& p : polaczenia_)
        if (p->gniazdo) d.push_back(p->gniazdo->socketDescriptor());
    return d;
}

void TSerwerTcp::wznow() {
    if (!wstrzymany_) return;
    wstrzymany_ = false;
    if (!kolejka_.empty()) zaplanuj();
}

// At the ceiling a connection goes to make room: first one that never handed over a
// frame (a stray client, or a flood of idle ones), the one connected longest; only when
// every one is a logger, the one silent longest. A logger that sends a frame a minute is
// thus never pushed out by clients that say nothing.
void TSerwerTcp::zrobMiejsce() {
    while (polaczenia_.size() >= maxPolaczen_) {
        auto najstarsze = std::min_element(polaczenia_.begin(), polaczenia_.end(),
                                           [](const WskPolaczenie& a, const WskPolaczenie& b) {
                                               if (a->ramka != b->ramka) return !a->ramka;
                                               return a->cisza < b->cisza;
                                           });
        if (najstarsze == polaczenia_.end()) return;
        const WskPolaczenie p = *najstarsze;
        kolejka_.erase(std::remove(kolejka_.begin(), kolejka_.end(), p), kolejka_.end());
        ++usunietePolaczenia_;
        usun(p);
    }
}

void TSerwerTcp::nowePolaczenia() {
    while (QTcpSocket* g = serwer_.nextPendingConnection()) {
        zrobMiejsce();
        g->setReadBufferSize(rozmiarBuforaOdczytu);
        auto p = std::make_shared<Polaczenie>();
        p->gniazdo = g;
        p->cisza = zegar_.elapsed();
        polaczenia_.push_back(p);
        const std::weak_ptr<Polaczenie> slaby = p;
        connect(g, &QTcpSocket::readyRead, this, [this, slaby] {
            if (auto q = slaby.lock()) {
                q->cisza = zegar_.elapsed();
                doKolejki(q);
            }
        });
        // A closed or failed connection hands nothing over: what it sent whole is
        // still delivered, then it goes.
        const auto koniec = [this, slaby] {
            if (auto q = slaby.lock()) {
                q->zamkniete = true;
                doKolejki(q);
            }
        };
        connect(g, &QTcpSocket::disconnected, this, koniec);
        connect(g, &QTcpSocket::errorOccurred, this, koniec);
        // A logger that vanished without closing (WiFi lost) must not hold its
        // connection for ever; the system's default waits over two hours.
        keepAlive(g->socketDescriptor());
        if (g->state() != QAbstractSocket::ConnectedState) p->zamkniete = true;
        if (p->zamkniete || g->bytesAvailable() > 0) doKolejki(p);
        emit polaczono(g->peerAddress().toString() + QLatin1Char(':') + QString::number(g->peerPort()));
    }
}

void TSerwerTcp::bladPrzyjecia(QAbstractSocket::SocketError) {
    ++bledyPrzyjecia_;
    // An accept that fails (no descriptors left) fails again at once while the
    // connection waits in the queue: stop accepting for a moment instead of spinning,
    // and never go deaf for good.
    serwer_.pauseAccepting();
    QTimer::singleShot(przerwaPrzyjmowaniaMs, this, [this] {
        if (serwer_.isListening()) serwer_.resumeAccepting();
    });
}

void TSerwerTcp::doKolejki(const WskPolaczenie& p) {
    if (!p->wKolejce) {
        p->wKolejce = true;
        kolejka_.push_back(p);
    }
    zaplanuj();
}

void TSerwerTcp::zaplanuj() {
    if (zaplanowany_ || wPrzebiegu_ || wstrzymany_) return;
    zaplanowany_ = true;
    QMetaObject::invokeMethod(this, &TSerwerTcp::przebieg, Qt::QueuedConnection);
}

// One turn: a bounded batch of lines, one line per connection in turn, so that the
// event loop gets back control often whatever the number of connections or lines.
void TSerwerTcp::przebieg() {
    zaplanowany_ = false;
    if (wPrzebiegu_) return;
    wPrzebiegu_ = true;
    QElapsedTimer zegar;
    zegar.start();
    int wydane = 0;
    std::string linia;
    while (!kolejka_.empty() && wydane < maxLiniiNaPrzebieg &&
           zegar.elapsed() < maxCzasPrzebieguMs) {
        if (bramka_ && !bramka_()) {
            // The receiver is busy: the lines stay where they are until it says so.
            wstrzymany_ = true;
            break;
        }
        WskPolaczenie p = std::move(kolejka_.front());
        kolejka_.pop_front();
        p->wKolejce = false;
        if (!wyjmijLinie(*p, linia)) {
            // Nothing whole is left: wait for more bytes, or end a closed connection.
            if (p->zamkniete || !p->gniazdo) usun(p);
            continue;
        }
        // Back in line behind the others while it may hold more.
        if (p->gniazdo && (p->gniazdo->bytesAvailable() > 0 || p->zamkniete)) {
            p->wKolejce = true;
            kolejka_.push_back(p);
        }
        ++wydane;
        if (!jestRamka(linia)) {
            ++odrzuconeLinie_;
            continue;
        }
        p->ramka = true;
        // The receiver may run a local event loop; the flag keeps hand-offs from nesting.
        const QPointer<TSerwerTcp> zyje(this);
        emit odebranoLinie(linia);
        if (!zyje) return;  // the receiver destroyed the server
    }
    wPrzebiegu_ = false;
    if (!kolejka_.empty() && !wstrzymany_) zaplanuj();
}

// Takes the next whole line of p into linia. False when no CR has come yet.
bool TSerwerTcp::wyjmijLinie(Polaczenie& p, std::string& linia) {
    QTcpSocket* g = p.gniazdo;
    if (!g) return false;
    char bufor[kawalekOdczytu];
    for (;;) {
        const qint64 n = g->peek(bufor, kawalekOdczytu);
        if (n <= 0) return false;
        const void* cr = std::memchr(bufor, '\r', static_cast<std::size_t>(n));
        const qint64 dane = cr ? static_cast<const char*>(cr) - bufor : n;
        // Reading (not skipping) lets the socket refill its bounded buffer.
        g->read(bufor, cr ? dane + 1 : dane);
        if (p.pomijanie) {
            if (cr) {
                p.pomijanie = false;
                p.poCR = true;
            }
            continue;
        }
        const char* od = bufor;
        qint64 ile = dane;
        // A line feed right after a carriage return belongs to the line end, as on USB.
        if (p.poCR && ile > 0) {
            p.poCR = false;
            if (*od == '\n') {
                ++od;
                --ile;
            }
        }
        if (static_cast<std::size_t>(p.czesc.size() + ile) > maxDlugoscLinii) {
            // Too long: dropped up to its CR, and the connection goes on.
            p.czesc.clear();
            p.pomijanie = !cr;
            p.poCR = cr != nullptr;
            continue;
        }
        // 7-bit text: a byte above 127 reads as "?".
        const qsizetype start = p.czesc.size();
        p.czesc.append(od, ile);
        std::replace_if(p.czesc.begin() + start, p.czesc.end(),
                        [](char c) { return static_cast<unsigned char>(c) > 127; }, '?');
        if (cr) {
            linia.assign(p.czesc.constData(), static_cast<std::size_t>(p.czesc.size()));
            p.czesc.clear();
            p.poCR = true;
            return true;
        }
    }
}

void TSerwerTcp::usun(const WskPolaczenie& p) {
    if (QTcpSocket* g = p->gniazdo) {
        g->disconnect(this);
        g->abort();
        g->deleteLater();
    }
    polaczenia_.erase(std::remove(polaczenia_.begin(), polaczenia_.end(), p), polaczenia_.end());
}

}  // namespace qd72
