#include "link/tcp_serwer.h"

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

}  // namespace

TSerwerTcp::TSerwerTcp(QObject* parent) : QObject(parent) {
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

void TSerwerTcp::nowePolaczenia() {
    while (QTcpSocket* g = serwer_.nextPendingConnection()) {
        g->setReadBufferSize(rozmiarBuforaOdczytu);
        auto p = std::make_shared<Polaczenie>();
        p->gniazdo = g;
        polaczenia_.push_back(p);
        const std::weak_ptr<Polaczenie> slaby = p;
        connect(g, &QTcpSocket::readyRead, this, [this, slaby] {
            if (auto q = slaby.lock()) doKolejki(q);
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
        // connection for ever: the system probes idle connections now and then.
        g->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
        if (g->state() != QAbstractSocket::ConnectedState) p->zamkniete = true;
        if (p->zamkniete || g->bytesAvailable() > 0) doKolejki(p);
        emit polaczono();
    }
}

void TSerwerTcp::bladPrzyjecia(QAbstractSocket::SocketError blad) {
    // Qt stops accepting after a lasting error (no descriptors left); try again later
    // instead of going deaf for good.
    if (blad == QAbstractSocket::TemporaryError) return;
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
    if (zaplanowany_ || wPrzebiegu_) return;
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
        // The receiver may run a local event loop; the flag keeps hand-offs from nesting.
        const QPointer<TSerwerTcp> zyje(this);
        emit odebranoLinie(linia);
        if (!zyje) return;  // the receiver destroyed the server
    }
    wPrzebiegu_ = false;
    if (!kolejka_.empty()) zaplanuj();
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
            if (cr) p.pomijanie = false;
            continue;
        }
        if (p.czesc.size() + dane > maxDlugoscLinii) {
            // Too long: dropped up to its CR, and the connection goes on.
            p.czesc.clear();
            p.pomijanie = !cr;
            continue;
        }
        // 7-bit text: a byte above 127 reads as "?".
        const qsizetype start = p.czesc.size();
        p.czesc.append(bufor, dane);
        std::replace_if(p.czesc.begin() + start, p.czesc.end(),
                        [](char c) { return static_cast<unsigned char>(c) > 127; }, '?');
        if (cr) {
            linia.assign(p.czesc.constData(), static_cast<std::size_t>(p.czesc.size()));
            p.czesc.clear();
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
