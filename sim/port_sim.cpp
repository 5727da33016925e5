/*
 * Serves the logger's serial line from the Qt event loop, over a non-blocking descriptor. Incoming
 * bytes are gathered up to "&", handed to the logger object, and its answer goes through the fault
 * options into timed pieces. Each piece joins one output queue, which is written at once as far as
 * the device accepts and finished from the write notifier. The notifiers exist only after a
 * successful opening, so that must come first.
 */
#include "sim/port_sim.h"

#include <QCoreApplication>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace qd72sim {

namespace {

constexpr qsizetype maxPolecenie = 20000;    // a command without "&" is dropped beyond this
constexpr qsizetype maxWyjscie = 64 << 20;   // replies nobody reads are dropped beyond this

// Raw mode matters on the pseudo-terminal: its default line discipline would echo replies back as
// if they were commands and would translate CR.
bool surowy(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return false;
    ::cfmakeraw(&t);
    ::cfsetispeed(&t, B115200);
    ::cfsetospeed(&t, B115200);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

bool bezBlokowania(int fd) {
    const int f = ::fcntl(fd, F_GETFL);
    return f >= 0 && ::fcntl(fd, F_SETFL, f | O_NONBLOCK) == 0;
}

}  // namespace

TPortSym::TPortSym(const TOpcje& opcje, TLoggerSym& logger) : o_(opcje), logger_(logger) {}

// The notifiers go first, so neither watches a descriptor that is already closed.
TPortSym::~TPortSym() {
    odczyt_.reset();
    zapis_.reset();
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
}

bool TPortSym::otworz() {
    if (o_.tty.isEmpty()) {
        if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) {
            std::fprintf(stderr, "qd72sim: openpty: %s\n", std::strerror(errno));
            return false;
        }
        char nazwa[256];
        if (::ptsname_r(master_, nazwa, sizeof nazwa) != 0 || !surowy(slave_)) {
            std::fprintf(stderr, "qd72sim: pseudo-terminal set-up: %s\n", std::strerror(errno));
            return false;
        }
        sciezka_ = nazwa;
    } else {
        sciezka_ = o_.tty.toLocal8Bit();
        // O_NOCTTY keeps the device from becoming the controlling terminal, and O_NONBLOCK keeps
        // the open from waiting for a carrier.
        master_ = ::open(sciezka_.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master_ < 0 || !surowy(master_)) {
            std::fprintf(stderr, "qd72sim: %s: %s\n", sciezka_.constData(), std::strerror(errno));
            return false;
        }
    }
    if (!bezBlokowania(master_)) return false;
    odczyt_ = std::make_unique<QSocketNotifier>(master_, QSocketNotifier::Read);
    connect(odczyt_.get(), &QSocketNotifier::activated, this, &TPortSym::czytaj);
    zapis_ = std::make_unique<QSocketNotifier>(master_, QSocketNotifier::Write);
    // An idle device is writable nearly all the time, so this notifier would fire constantly;
    // pisz() enables it only while bytes are left over.
    zapis_->setEnabled(false);
    connect(zapis_.get(), &QSocketNotifier::activated, this, &TPortSym::pisz);
    return true;
}

// Reads until EAGAIN, which is why the descriptor must be non-blocking. One read may hold several
// commands or part of one; the part stays in polecenie_ for the next call.
void TPortSym::czytaj() {
    char buf[4096];
    for (;;) {
        const auto n = ::read(master_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        if (n <= 0) {
            std::fprintf(stderr, "qd72sim: the serial device is gone\n");
            QCoreApplication::exit(1);
            // A descriptor at end of file stays readable, so the notifier would keep firing until
            // the loop ends.
            odczyt_->setEnabled(false);
            return;
        }
        for (ssize_t i = 0; i < n; ++i) {
            polecenie_ += buf[i];
            if (buf[i] == '&') {
                std::printf("RX %s\n", escape(polecenie_).constData());
                std::fflush(stdout);
                const auto w = logger_.polecenie(polecenie_);
                polecenie_.clear();
                // The reply is handed over before the WiFi signals, so with no delay set it is
                // queued before their receivers act.
                odpowiedz(w.tekst);
                if (w.wifiWlacz) emit wifiWlacz();
                if (w.wifiWylacz) emit wifiWylacz();
            } else if (polecenie_.size() > maxPolecenie) {
                polecenie_.clear();
            }
        }
    }
}

// Silence wins over everything, then the fixed pieces, which go out even when the logger's text is
// empty and bypass the junk, 0x1A and hang-up options. With a delay of 100 and a gap of 50, three
// pieces leave at 100, 150 and 200 ms.
void TPortSym::odpowiedz(const QByteArray& tekst) {
    if (o_.bezOdpowiedzi) return;
    if (!o_.kawalkiOdpowiedzi.empty()) {
        int opoznienie = o_.opoznienieMs;
        for (const QByteArray& c : o_.kawalkiOdpowiedzi) {
            QTimer::singleShot(opoznienie, Qt::PreciseTimer, this, [this, c] { dopisz(c); });
            opoznienie += o_.przerwaKawalkowMs;
        }
        return;
    }
    if (tekst.isEmpty()) return;
    QByteArray b = o_.smieci;
    if (o_.dlugaLinia > 0) {
        // A length of 10 gives "QD72" and six X; a length of 2 gives just "QD". The CR is extra.
        QByteArray linia = QByteArray("QD72").left(o_.dlugaLinia);
        linia += QByteArray(o_.dlugaLinia - linia.size(), 'X');
        b += linia + '\r';
    }
    b += tekst;
    // The offset counts from the first junk byte, not from the logger's text; past the end, the
    // byte is appended.
    if (o_.znakKoncaNa) b.insert(std::min<qsizetype>(*o_.znakKoncaNa, b.size()), '\x1A');
    // A countdown already running is not restarted by a further reply.
    if (o_.rozlaczPo && doRozlaczenia_ < 0) doRozlaczenia_ = *o_.rozlaczPo;

    const int krok = o_.kawalek > 0 ? o_.kawalek : static_cast<int>(std::max<qsizetype>(b.size(), 1));
    int opoznienie = o_.opoznienieMs;
    // Ten bytes in chunks of 4, no delay and a gap of 50: 4 bytes now, 4 after 50 ms, 2 after 100
    // ms.
    for (qsizetype i = 0; i < b.size(); i += krok, opoznienie += o_.przerwaKawalkowMs) {
        const QByteArray c = b.mid(i, krok);
        if (opoznienie == 0)
            dopisz(c);
        else
            QTimer::singleShot(opoznienie, Qt::PreciseTimer, this, [this, c] { dopisz(c); });
    }
}

void TPortSym::dopisz(const QByteArray& bajty) {
    if (master_ < 0 || rozlaczanie_) return;
    // With 10 bytes to go and chunks of 4, the count falls to 6, then 2; the third chunk is cut to
    // 2 bytes and starts the hang-up.
    if (doRozlaczenia_ >= 0 && bajty.size() >= doRozlaczenia_) {
        wyjscie_ += bajty.left(static_cast<qsizetype>(doRozlaczenia_));
        doRozlaczenia_ = -1;
        rozlaczanie_ = true;
        pisz();
        // Hang up while the program waits for the rest: the device disappears.
        QTimer::singleShot(200, this, [this] {
            std::printf("HANGUP\n");
            std::fflush(stdout);
            odczyt_.reset();
            zapis_.reset();
            ::close(master_);
            master_ = -1;
            if (slave_ >= 0) ::close(slave_);
            slave_ = -1;
            QCoreApplication::exit(3);
        });
        return;
    }
    if (doRozlaczenia_ >= 0) doRozlaczenia_ -= bajty.size();
    // A piece that does not fit is dropped whole, though the hang-up countdown has already counted
    // it.
    if (wyjscie_.size() + bajty.size() > maxWyjscie) return;
    wyjscie_ += bajty;
    pisz();
}

void TPortSym::pisz() {
    if (master_ < 0) return;
    while (!wyjscie_.isEmpty()) {
        const auto n = ::write(master_, wyjscie_.constData(), static_cast<std::size_t>(wyjscie_.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            std::fprintf(stderr, "qd72sim: write: %s\n", std::strerror(errno));
            wyjscie_.clear();
        }
        // EAGAIN keeps the rest for the notifier; after a real error the queue is empty, so the
        // notifier goes off.
        if (n <= 0) break;
        wyjscie_.remove(0, n);
    }
    zapis_->setEnabled(!wyjscie_.isEmpty());
}

}  // namespace qd72sim
