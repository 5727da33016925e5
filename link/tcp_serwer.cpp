#include "link/tcp_serwer.h"

#include "link/linie.h"

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <QMetaObject>
#include <QTcpSocket>

#include <algorithm>
#include <ctime>
#include <chrono>

namespace qd72 {

namespace {

// When the system ran out of descriptors, accepting pauses this long, then resumes.
constexpr int przerwaPrzyjmowaniaMs = 500;
// While descriptors are short, they are counted again this often.
constexpr int sprawdzanieDeskryptorowMs = 200;
// Connections the system may hold for the program before it accepts them: as many as
// Linux allows by default (net.core.somaxconn caps it). A burst of connections that
// overflows the queue loses a SYN, and that client then waits a whole second to retry.
constexpr int kolejkaPolaczen = 4096;
// Descriptors kept for the program's own use when the ceiling is worked out.
constexpr std::uint64_t rezerwaNaProgram = 128;
// Frames of connections that went, waiting for their hand-off: beyond this, accepting
// (the only way they come) waits.
constexpr std::size_t maxZaleglych = 1 << 20;
// Descriptors are counted exactly when the estimate comes this close to the reserve, or
// when the last count is older than a second: other parts of the program open files too.
constexpr std::ptrdiff_t zapasSzacunku = 128;
constexpr qint64 waznoscLiczeniaMs = 1000;
// Connections taken in one turn of the event loop, at most: between them the connections
// are read, whatever the flood waiting to be taken.
constexpr int maxPrzyjecNaTure = 32;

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

// The process's open descriptors; none when not even the count can be taken.
std::optional<std::size_t> otwarteDeskryptory() {
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder) folder = ::opendir("/dev/fd");
    if (!folder) return std::nullopt;
    std::size_t n = 0;
    while (const dirent* w = ::readdir(folder))
        if (w->d_name[0] != '.') ++n;
    ::closedir(folder);
    return n > 0 ? n - 1 : 0;  // the folder's own descriptor
}

std::optional<std::uint64_t> limitDeskryptorow() {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return std::nullopt;
    return static_cast<std::uint64_t>(r.rlim_cur);
}

TSiec adresSieci(const QHostAddress& a) {
    TSiec s;
    bool v4 = false;
    const quint32 adres4 = a.toIPv4Address(&v4);  // also an IPv4 peer of a dual-stack socket
    if (v4) {
        for (int i = 0; i < 4; ++i) s.adres[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(adres4 >> (24 - 8 * i));
        s.prefiks = 32;
        return s;
    }
    const Q_IPV6ADDR adres6 = a.toIPv6Address();
    for (int i = 0; i < 16; ++i) s.adres[static_cast<std::size_t>(i)] = adres6[i];
    s.v6 = true;
    s.prefiks = 128;
    return s;
}

}  // namespace

void podniesLimitDeskryptorow() {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur >= r.rlim_max) return;
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
}

std::size_t TSerwerTcp::limitPolaczen(std::uint64_t limit, std::size_t najwiecej) noexcept {
    const std::uint64_t rezerwa = std::min(rezerwaNaProgram, limit / 2);
    const std::uint64_t n = (limit - rezerwa) * 3 / 4;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(n, 1, std::max<std::uint64_t>(najwiecej, 1)));
}

std::size_t TSerwerTcp::domyslnyLimitPolaczen(std::size_t najwiecej) {
    const auto limit = limitDeskryptorow();
    return limit ? limitPolaczen(*limit, najwiecej) : najwiecej;
}

TSerwerTcp::TSerwerTcp(QObject* parent) : QObject(parent), maxPolaczen_(domyslnyLimitPolaczen(domyslnySufit)) {
    zegar_.start();
    // Room for many loggers connecting at once: an overflowing accept queue makes the
    // system drop or even garble connections before the program sees them.
    serwer_.setListenBacklogSize(kolejkaPolaczen);
    // One taken at a time: each is weighed against the descriptors before the next.
    serwer_.setMaxPendingConnections(1);
    connect(&serwer_, &QTcpServer::newConnection, this, &TSerwerTcp::nowePolaczenia);
    connect(&serwer_, &QTcpServer::acceptError, this, &TSerwerTcp::bladPrzyjecia);
    ponowDeskryptory_.setSingleShot(true);
    ponowDeskryptory_.setInterval(sprawdzanieDeskryptorowMs);
    connect(&ponowDeskryptory_, &QTimer::timeout, this, &TSerwerTcp::sprawdzDeskryptory);
}

TSerwerTcp::~TSerwerTcp() {
    dezaktywuj();
}

bool TSerwerTcp::aktywuj(QString* blad) {
    if (serwer_.isListening()) return true;
    // The dual-stack any-address takes IPv4 and IPv6 on one socket, and plain IPv4
    // where the system has no IPv6.
    if (!serwer_.listen(adres_, domyslnyPort_)) {
        if (blad) *blad = serwer_.errorString();
        return false;
    }
    przyjmuje_ = true;
    pauzaPoBledzie_ = false;
    brakDeskryptorow_ = false;
    ostatnieLiczenie_ = -1;
    uaktualnijPrzyjmowanie();
    emit poPowiazaniu();
    return true;
}

void TSerwerTcp::dezaktywuj(bool wydajPrzeczytane) {
    serwer_.close();
    ponowDeskryptory_.stop();
    wstrzymany_ = false;
    if (wydajPrzeczytane && !wPrzebiegu_ && (!polaczenia_.empty() || !zalegle_.empty())) {
        // What the connections hold is read and handed over before they close, as one
        // turn: a frame that has come is not lost to a stop.
        const QPointer<TSerwerTcp> zyje(this);
        for (const WskPolaczenie& p : std::vector<WskPolaczenie>(polaczenia_)) doczytaj(*p);
        wPrzebiegu_ = true;
        bool wydane = false;
        while (!zalegle_.empty() && (!bramka_ || bramka_())) {
            auto [linia, kiedy] = std::move(zalegle_.front());
            zalegle_.pop_front();
            wydane = true;
            emit odebranoLinie(linia, kiedy);
            if (!zyje) return;
        }
        wPrzebiegu_ = false;
        if (wydane) emit koniecTury();
        if (!zyje) return;
    }
    kolejka_.clear();
    zalegle_.clear();
    bajtyZaleglych_ = 0;
    for (const auto& p : polaczenia_) {
        p->usuniete = true;
        p->reszta.clear();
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
    uaktualnijPrzyjmowanie();
    if (!kolejka_.empty() || !zalegle_.empty()) zaplanuj();
}

void TSerwerTcp::uaktualnijPrzyjmowanie() {
    if (!serwer_.isListening()) return;
    const bool przyjmuj =
        !pauzaPoBledzie_ && !brakDeskryptorow_ && !wstrzymany_ && bajtyZaleglych_ <= maxZaleglych;
    if (przyjmuj == przyjmuje_) return;
    przyjmuje_ = przyjmuj;
    if (przyjmuj) {
        serwer_.resumeAccepting();
        // One accepted while pausing waits untaken, and no signal comes for it again.
        if (serwer_.hasPendingConnections())
            QMetaObject::invokeMethod(this, &TSerwerTcp::nowePolaczenia, Qt::QueuedConnection);
    } else {
        serwer_.pauseAccepting();
    }
}

// Free descriptors under the soft limit. Counted exactly when near the reserve or when
// the last count is old; otherwise estimated from the last count and our own sockets.
std::ptrdiff_t TSerwerTcp::wolneDeskryptory(bool dokladnie) {
    const auto limit = limitDeskryptorow();
    if (!limit) return PTRDIFF_MAX;
    const auto nasze = static_cast<std::ptrdiff_t>(polaczenia_.size());
    const auto l = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(*limit, PTRDIFF_MAX / 2));
    const std::ptrdiff_t szacunek = l - static_cast<std::ptrdiff_t>(obceDeskryptory_) - nasze;
    const bool swiezy = ostatnieLiczenie_ >= 0 && zegar_.elapsed() - ostatnieLiczenie_ < waznoscLiczeniaMs;
    if (!dokladnie && swiezy && szacunek > static_cast<std::ptrdiff_t>(rezerwaDeskryptorow) + zapasSzacunku)
        return szacunek;
    const auto otwarte = otwarteDeskryptory();
    if (!otwarte) return 0;
    ostatnieLiczenie_ = zegar_.elapsed();
    obceDeskryptory_ = *otwarte > polaczenia_.size() ? *otwarte - polaczenia_.size() : 0;
    return l - static_cast<std::ptrdiff_t>(*otwarte);
}

void TSerwerTcp::sprawdzDeskryptory() {
    if (!brakDeskryptorow_ || !serwer_.isListening()) return;
    // Room for one more and the reserve untouched. A connection the server took by itself
    // while accepting paused has its descriptor already, and taking it makes room by the
    // rule every new one follows (it goes, or a logger gives it its place).
    const std::ptrdiff_t zajetyPrzezSerwer = serwer_.hasPendingConnections() ? 1 : 0;
    if (wolneDeskryptory(true) + zajetyPrzezSerwer > static_cast<std::ptrdiff_t>(rezerwaDeskryptorow) + 1) {
        brakDeskryptorow_ = false;
        uaktualnijPrzyjmowanie();
    } else if (!ponowDeskryptory_.isActive()) {
        ponowDeskryptory_.start();
    }
}

// Lets up to `ile` connections other than `nowe` go: those that never sent a frame first,
// the one connected longest; then, unless loggeryZostaja, loggers, the one silent longest.
// Each is read before it goes: one found holding a frame is a logger (it stays, and the
// choice is made again); a logger's frames wait in zalegle_ for their hand-off. Returns how
// many went.
std::size_t TSerwerTcp::zrobMiejsce(std::size_t ile, const WskPolaczenie& nowe, bool loggeryZostaja) {
    std::size_t odeszlo = 0;
    while (odeszlo < ile) {
        auto kolej = polaczenia_.end();
        for (auto it = polaczenia_.begin(); it != polaczenia_.end(); ++it) {
            const Polaczenie& a = **it;
            if (*it == nowe || (loggeryZostaja && a.ramka)) continue;
            if (kolej == polaczenia_.end()) {
                kolej = it;
                continue;
            }
            const Polaczenie& b = **kolej;
            const bool wczesniej = a.ramka != b.ramka ? !a.ramka : (a.ramka ? a.cisza < b.cisza : a.nr < b.nr);
            if (wczesniej) kolej = it;
        }
        if (kolej == polaczenia_.end()) break;
        const WskPolaczenie p = *kolej;
        const bool loggerPrzed = p->ramka;
        doczytaj(*p);
        if (!loggerPrzed && p->ramka) continue;  // it holds a frame: a logger
        odejdz(p);
        ++odeszlo;
    }
    if (!zalegle_.empty()) zaplanuj();
    return odeszlo;
}

// Pushed out: it goes now, after what it held was read.
void TSerwerTcp::odejdz(const WskPolaczenie& p) {
    kolejka_.erase(std::remove(kolejka_.begin(), kolejka_.end(), p), kolejka_.end());
    p->wKolejce = false;
    ++usunietePolaczenia_;
    usun(p);
}

// Reads what p holds now, its buffer and what the system has for it, at most
// maxDoczytania bytes: frames wait in zalegle_ for their hand-off, other lines are counted.
// What a turn has read of it and not framed yet comes first.
void TSerwerTcp::doczytaj(Polaczenie& p) {
    std::string linia;
    const auto ramkuj = [&](std::string_view& dane, Czas czas) {
        while (!dane.empty()) {
            const TRamkarz::Wynik w = p.ramkarz.wez(dane, linia);
            if (w == TRamkarz::Wynik::brak) break;
            if (w == TRamkarz::Wynik::zaDluga || !jestRamkaTcp(linia)) {
                ++odrzuconeLinie_;
                continue;
            }
            if (maBajtSterujacy(linia)) {
                ++odrzuconeSterujace_;
                continue;
            }
            p.ramka = true;
            p.cisza = ++licznikZdarzen_;
            bajtyZaleglych_ += linia.size();
            zalegle_.emplace_back(std::move(linia), czas);
            linia = std::string();
        }
    };
    if (wydawane_ == &p) ramkuj(resztaWydawanych_, czasWydawanych_);
    if (!p.reszta.empty()) {
        const std::string reszta = std::exchange(p.reszta, std::string());
        std::string_view dane = reszta;
        ramkuj(dane, p.resztaCzas);
    }
    QTcpSocket* g = p.gniazdo;
    if (!g) return;
    qint64 zostalo = maxDoczytania;
    char bufor[rozmiarBuforaOdczytu];
    for (;;) {
        for (;;) {
            const qint64 n = g->read(bufor, sizeof bufor);
            if (n <= 0) break;
            zostalo -= n;
            std::string_view dane(bufor, static_cast<std::size_t>(n));
            ramkuj(dane, std::chrono::system_clock::now());
        }
        if (zostalo <= 0 || g->state() != QAbstractSocket::ConnectedState) break;
        // Only when the system holds bytes: a wait that times out reports an error.
        char bajt = 0;
        if (::recv(static_cast<int>(g->socketDescriptor()), &bajt, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) break;
        if (!g->waitForReadyRead(0)) break;
    }
}

void TSerwerTcp::nowePolaczenia() {
    // While accepting pauses, the one the server took meanwhile stays with it: taking it
    // would let the server accept again at once. So does one beyond this turn's share.
    while (przyjmuje_) {
        if (przyjeteWTurze_ >= maxPrzyjecNaTure) {
            czekaNaTure_ = true;
            return;
        }
        QTcpSocket* g = serwer_.nextPendingConnection();
        if (!g) break;
        if (przyjeteWTurze_++ == 0) QMetaObject::invokeMethod(this, &TSerwerTcp::nowaTura, Qt::QueuedConnection);
        if (dozwolone_ && !dozwolony(*dozwolone_, adresSieci(g->peerAddress()))) {
            // Not a word of it is read.
            ++odmowionePolaczenia_;
            g->abort();
            g->deleteLater();
            continue;
        }
        g->setReadBufferSize(rozmiarBuforaOdczytu);
        auto p = std::make_shared<Polaczenie>();
        p->gniazdo = g;
        p->nr = ++licznikPolaczen_;
        p->cisza = ++licznikZdarzen_;
        polaczenia_.push_back(p);
        const std::weak_ptr<Polaczenie> slaby = p;
        connect(g, &QTcpSocket::readyRead, this, [this, slaby] {
            if (auto q = slaby.lock()) {
                q->cisza = ++licznikZdarzen_;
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
        connect(g, &QTcpSocket::errorOccurred, this, [koniec](QAbstractSocket::SocketError e) {
            if (e != QAbstractSocket::SocketTimeoutError) koniec();
        });
        // A logger that vanished without closing (WiFi lost) must not hold its
        // connection for ever; the system's default waits over two hours.
        keepAlive(g->socketDescriptor());
        if (g->state() != QAbstractSocket::ConnectedState) p->zamkniete = true;
        // Said for every connection taken, also one that goes at once.
        const QString skad = g->peerAddress().toString() + QLatin1Char(':') + QString::number(g->peerPort());

        // The ceiling, and the reserve of descriptors with one more free for the next
        // accept (the reserve counts one more for a connection the server takes by itself
        // while accepting pauses). Connections that never sent a frame go first, the one
        // connected longest. Then one that never sent a frame takes nobody's place: the new
        // one goes itself when it holds no frame either; a new logger takes the place of the
        // logger silent longest, one for one. Loggers never go to give descriptors back to
        // the rest of the program: accepting waits instead.
        const std::ptrdiff_t wolne = wolneDeskryptory(false);
        const auto rezerwa = static_cast<std::ptrdiff_t>(rezerwaDeskryptorow) + 1;
        const std::size_t nad = polaczenia_.size() > maxPolaczen_ ? polaczenia_.size() - maxPolaczen_ : 0;
        const std::ptrdiff_t potrzeba = std::max<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(nad), rezerwa + 1 - wolne);
        std::ptrdiff_t odeszlo = 0;
        if (potrzeba > 0) odeszlo += static_cast<std::ptrdiff_t>(zrobMiejsce(static_cast<std::size_t>(potrzeba), p, true));
        if (odeszlo < static_cast<std::ptrdiff_t>(nad) || wolne + odeszlo < rezerwa + 1) {
            doczytaj(*p);
            if (!p->ramka) {
                odejdz(p);
                ++odeszlo;
            } else {
                odeszlo += static_cast<std::ptrdiff_t>(zrobMiejsce(1, p, false));
            }
        }
        if (wolne + odeszlo < rezerwa + 1) {
            // Another accept would take a descriptor of the reserve: wait until some are free.
            brakDeskryptorow_ = true;
            uaktualnijPrzyjmowanie();
            ponowDeskryptory_.start();
        }
        if (p->gniazdo && (p->zamkniete || g->bytesAvailable() > 0 || p->ramkarz.wToku() > 0)) doKolejki(p);
        emit polaczono(skad);
    }
}

// A turn of the event loop has passed since the first connection of the last share.
void TSerwerTcp::nowaTura() {
    przyjeteWTurze_ = 0;
    if (std::exchange(czekaNaTure_, false) && przyjmuje_) nowePolaczenia();
}

void TSerwerTcp::bladPrzyjecia(QAbstractSocket::SocketError) {
    ++bledyPrzyjecia_;
    // An accept that fails (no descriptors left) fails again at once while the
    // connection waits in the queue: stop accepting for a moment instead of spinning,
    // and never go deaf for good.
    pauzaPoBledzie_ = true;
    przyjmuje_ = false;  // the server has paused itself
    serwer_.pauseAccepting();
    QTimer::singleShot(przerwaPrzyjmowaniaMs, this, [this] {
        pauzaPoBledzie_ = false;
        uaktualnijPrzyjmowanie();
    });
}

void TSerwerTcp::doKolejki(const WskPolaczenie& p) {
    if (!p->wKolejce) {
        p->wKolejce = true;
        kolejka_.push_back(p);
    }
    zaplanuj();
}

namespace {
// Milliseconds of a monotonic clock that is read at every line: the coarse one costs a
// fraction of the precise one and its few ms of resolution suit a 10 ms bound.
std::int64_t zgrubnyCzasMs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}
}  // namespace

void TSerwerTcp::zaplanuj() {
    if (zaplanowany_ || wPrzebiegu_ || wstrzymany_) return;
    zaplanowany_ = true;
    QMetaObject::invokeMethod(this, &TSerwerTcp::przebieg, Qt::QueuedConnection);
}

// One turn: a bounded batch of lines, a piece of one connection's bytes at a time and
// the connections in turn, so that the event loop gets back control often whatever the
// number of connections or lines.
void TSerwerTcp::przebieg() {
    zaplanowany_ = false;
    if (wPrzebiegu_) return;
    wPrzebiegu_ = true;
    const std::int64_t start = zgrubnyCzasMs();
    int wydane = 0;
    std::string linia;
    const QPointer<TSerwerTcp> zyje(this);
    const auto dosc = [&] { return wydane >= maxLiniiNaPrzebieg || zgrubnyCzasMs() - start >= maxCzasPrzebieguMs; };
    const auto wolno = [&] {
        if (!bramka_ || bramka_()) return true;
        // The receiver cannot take more: the lines stay where they are until it says so.
        wstrzymany_ = true;
        uaktualnijPrzyjmowanie();
        return false;
    };
    while ((!kolejka_.empty() || !zalegle_.empty()) && !dosc()) {
        if (!wolno()) break;
        if (!zalegle_.empty()) {
            // Read before the connection's later lines: they go first.
            auto [zalegla, kiedy] = std::move(zalegle_.front());
            zalegle_.pop_front();
            bajtyZaleglych_ -= zalegla.size();
            ++wydane;
            if (bajtyZaleglych_ <= maxZaleglych) uaktualnijPrzyjmowanie();
            emit odebranoLinie(zalegla, kiedy);
            if (!zyje) return;  // the receiver destroyed the server
            continue;
        }
        WskPolaczenie p = std::move(kolejka_.front());
        kolejka_.pop_front();
        p->wKolejce = false;
        // What a turn before left unframed, else what the socket holds: one read of it all.
        std::string poprzednia;
        if (!p->reszta.empty()) {
            poprzednia.swap(p->reszta);
            resztaWydawanych_ = poprzednia;
            czasWydawanych_ = p->resztaCzas;
        } else {
            const qint64 n = p->gniazdo ? p->gniazdo->read(kawalek_.data(), static_cast<qint64>(kawalek_.size())) : 0;
            resztaWydawanych_ = std::string_view(kawalek_.data(), static_cast<std::size_t>(std::max<qint64>(n, 0)));
            czasWydawanych_ = std::chrono::system_clock::now();
        }
        if (resztaWydawanych_.empty()) {
            // Nothing is left: wait for more bytes, or end a closed connection.
            if (p->zamkniete || !p->gniazdo) usun(p);
            continue;
        }
        // A receiver that runs an event loop of its own may make this connection go
        // meanwhile: it then reads what is left here first (doczytaj).
        wydawane_ = p.get();
        while (!resztaWydawanych_.empty()) {
            const TRamkarz::Wynik w = p->ramkarz.wez(resztaWydawanych_, linia);
            if (w == TRamkarz::Wynik::brak) break;  // the rest is the start of a line
            ++wydane;
            if (w == TRamkarz::Wynik::zaDluga || !jestRamkaTcp(linia)) {
                ++odrzuconeLinie_;
            } else if (maBajtSterujacy(linia)) {
                ++odrzuconeSterujace_;
            } else {
                p->ramka = true;
                // The flag keeps hand-offs from nesting.
                emit odebranoLinie(linia, czasWydawanych_);
                if (!zyje) return;
                if (p->usuniete) break;
            }
            if (!resztaWydawanych_.empty() && (dosc() || !wolno())) break;
        }
        wydawane_ = nullptr;
        if (!p->usuniete && !resztaWydawanych_.empty()) {
            p->reszta.assign(resztaWydawanych_);
            p->resztaCzas = czasWydawanych_;
        }
        resztaWydawanych_ = {};
        // Back in line behind the others while it may hold more.
        if (!p->usuniete && p->gniazdo && (!p->reszta.empty() || p->gniazdo->bytesAvailable() > 0 || p->zamkniete)) {
            p->wKolejce = true;
            kolejka_.push_back(p);
        }
    }
    wPrzebiegu_ = false;
    if (wydane > 0) {
        emit koniecTury();
        if (!zyje) return;
    }
    if ((!kolejka_.empty() || !zalegle_.empty()) && !wstrzymany_) zaplanuj();
}

void TSerwerTcp::usun(const WskPolaczenie& p) {
    p->usuniete = true;
    p->reszta.clear();
    if (QTcpSocket* g = p->gniazdo) {
        g->disconnect(this);
        g->abort();
        g->deleteLater();
    }
    p->gniazdo = nullptr;
    polaczenia_.erase(std::remove(polaczenia_.begin(), polaczenia_.end(), p), polaczenia_.end());
    // A descriptor came free.
    if (brakDeskryptorow_) sprawdzDeskryptory();
}

}  // namespace qd72
