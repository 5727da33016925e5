/*
 * Prepares process-wide signal and message handling, and drains the log at the end. A stop signal
 * travels in two steps: the handler writes its number into one end of a socket pair, then a
 * notifier on the other end lets the event loop read it and emit zatrzymaj. The pair is global
 * because a signal handler receives no object.
 */
#include "core/proces.h"

#include <QSocketNotifier>
#include <QtGlobal>

#include "files/dziennik.h"

#include "link/tcp_serwer.h"

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qd72 {

namespace {

// The handler may only write a byte: the rest happens in the event loop.
int gniazda[2] = {-1, -1};

void obsluga(int sygnal) {
    // The interrupted code may be about to read errno, which write can change.
    const int zachowany = errno;
    const char b = static_cast<char>(sygnal);
    [[maybe_unused]] const ssize_t n = ::write(gniazda[0], &b, 1);
    errno = zachowany;
}

}  // namespace

void przygotujProces() {
    podniesLimitDeskryptorow();
    ::signal(SIGXFSZ, SIG_IGN);
    ::signal(SIGPIPE, SIG_IGN);
    qInstallMessageHandler([](QtMsgType typ, const QMessageLogContext& kontekst, const QString& tekst) {
        const QByteArray l = qFormatLogMessage(typ, kontekst, tekst).toUtf8();
        TDziennik& d = dziennikProcesu();
        d.pisz(std::string_view(l.constData(), static_cast<std::size_t>(l.size())));
        // Qt ends the process after a fatal message: the line is out first, if anyone reads.
        if (typ == QtFatalMsg) d.oproznij(std::chrono::milliseconds(500));
    });
}

void zakonczProces() { dziennikProcesu().oproznij(std::chrono::milliseconds(500)); }

TZatrzymanie::TZatrzymanie(QObject* rodzic) : QObject(rodzic) {
    // Without the pair no handler is installed, and the signals keep their previous action.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, gniazda) != 0) return;
    powiadamiacz_ = new QSocketNotifier(gniazda[1], QSocketNotifier::Read, this);
    connect(powiadamiacz_, &QSocketNotifier::activated, this, &TZatrzymanie::odbierz);
    struct sigaction sa {};
    sa.sa_handler = obsluga;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (const int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &sa, nullptr);
}

TZatrzymanie::~TZatrzymanie() {
    // Handlers go before the sockets close; otherwise a late signal would write to a closed or
    // reused descriptor.
    for (const int s : {SIGTERM, SIGINT, SIGHUP}) ::signal(s, SIG_DFL);
    for (int& g : gniazda) {
        if (g >= 0) ::close(g);
        g = -1;
    }
}

void TZatrzymanie::odbierz() {
    // Reads until the non-blocking socket is empty, as several signals may wait behind one
    // activation.
    char b = 0;
    while (::read(gniazda[1], &b, 1) == 1) emit zatrzymaj(static_cast<unsigned char>(b));
}

}  // namespace qd72
