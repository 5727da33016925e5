/*
 * Serves the recorder's web page over Qt's HTTP server: its files, JSON for the overview and
 * charts, CSV of a time range, and a live event stream. A connection passes miejsce and przyjmij,
 * each request then goes through obsluz (method, Host, login) to dalej, and answers leave through
 * odpowiedz. Slow work, the password check and the CSV, marks the connection czeka and answers
 * from a callback. Records from the core go into dane_ and are gathered in zmienione_, which
 * wyslij sends to all viewers at a limited rate. The table polaczenia_ and the per-address counts
 * in naAdres_ must stay in step.
 */
#include "www/serwer_www.h"

#include <QAbstractHttpServer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSocketNotifier>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <sstream>

#include "chart/csv.h"
#include "core/rdzen.h"
#include "files/kodowanie.h"
#include "recording/rejestrator.h"
#include "recording/rekord.h"
#include "www/dostep.h"
#include "www/hasla.h"

namespace qd72 {

namespace {

using Naglowki = std::vector<std::pair<QByteArray, QByteArray>>;

// Every answer: no script but the page's own files, no framing, no sniffing, no caching
// (the data change every second and may be private).
const QByteArray naglowkiBezpieczenstwa =
    "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "X-Frame-Options: DENY\r\n"
    "Referrer-Policy: no-referrer\r\n"
    "Cross-Origin-Opener-Policy: same-origin\r\n"
    "Cross-Origin-Resource-Policy: same-origin\r\n"
    "Cache-Control: no-store\r\n";

QByteArray tekstStatusu(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 413: return "Payload Too Large";
        case 421: return "Misdirected Request";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

// The page's files, the only files the server gives: from the program's resources.
struct PlikStrony {
    const char* sciezka;
    const char* zasob;
    const char* typ;
};
// A request path is only compared with these entries and never turned into a file name. A new page
// file needs a line here as well as its resource.
const PlikStrony plikiStrony[] = {
    {"/", ":/www/index.html", "text/html; charset=utf-8"},
    {"/strona.js", ":/www/strona.js", "text/javascript; charset=utf-8"},
    {"/strona.css", ":/www/strona.css", "text/css; charset=utf-8"},
    {"/ikona.svg", ":/www/ikona.svg", "image/svg+xml"},
};

QByteArray json(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// On a listener that takes both protocols an IPv4 peer can show up as an IPv4-mapped IPv6 address.
// Folding it to plain IPv4 gives one peer one key in the counts and lets isLoopback recognise it.
QHostAddress normalnyAdres(const QHostAddress& a) {
    bool v4 = false;
    const quint32 ip = a.toIPv4Address(&v4);
    return v4 ? QHostAddress(ip) : a;
}

QString adresRozmowcy(const QHostAddress& a) { return normalnyAdres(a).toString(); }

// Whether a request asks for its connection to end with the answer: "Connection: close", or
// HTTP/1.0 unless it asks to keep it.
bool zamknijPo(const QByteArray& polaczenie, bool http10) {
    bool close = false, keepAlive = false;
    // The header is a list in any letter case, so "Keep-Alive, Close" yields both flags, and close
    // wins.
    for (const QByteArray& t : polaczenie.split(',')) {
        const QByteArray z = t.trimmed().toLower();
        close = close || z == "close";
        keepAlive = keepAlive || z == "keep-alive";
    }
    return close || (http10 && !keepAlive);
}

// "2026-12-14T09:30", "2026-12-14T09:30:15", "2026-12-14 09:30:15" as a record's time text.
// A time to the minute begins that minute (od) or takes it whole (do).
std::optional<std::string> czasZakresu(const QString& t, bool koniec) {
    QString s = t;
    s.replace(u'T', u' ');
    // With 16 characters the seconds are missing: "2026-12-14 09:30" becomes 09:30:00 as a start
    // and 09:30:59 as an end.
    if (s.size() == 16) s += koniec ? QStringLiteral(":59") : QStringLiteral(":00");
    if (s.size() != 19) return std::nullopt;
    for (int i = 0; i < 19; ++i) {
        // isDigit also accepts digits of other scripts; the ASCII test keeps the result at 19
        // bytes. The fixed width lets csv compare two times as plain text.
        const bool cyfra = s[i].isDigit() && s[i].unicode() < 128;
        const char znak = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : 0;
        if (znak ? s[i] != QLatin1Char(znak) : !cyfra) return std::nullopt;
    }
    return s.toStdString();
}

// Whether the certificate and the key belong together, asked of the TLS library itself: a
// handshake with this process over loopback, as a browser would make it. A pair that does
// not match fails every connection; it is refused at the start instead. nullopt when the
// pair works, or when loopback cannot be used to tell (the connections will say).
std::optional<QString> sprawdzParyTls(const QSslConfiguration& c) {
    QSslServer serwer;
    serwer.setSslConfiguration(c);
    if (!serwer.listen(QHostAddress::LocalHost, 0) && !serwer.listen(QHostAddress::LocalHostIPv6, 0)) return std::nullopt;
    QEventLoop petla;
    std::optional<QString> blad;
    bool dziala = false;
    QObject::connect(&serwer, &QSslServer::errorOccurred, &petla, [&](QSslSocket* s, QAbstractSocket::SocketError) {
        // The first error is kept, as later ones may only follow from it.
        if (!blad) blad = s->errorString();
        petla.quit();
    });
    QSslSocket klient;
    // Only the pairing of key and certificate is in question, so a self-signed certificate must
    // not fail here.
    klient.setPeerVerifyMode(QSslSocket::VerifyNone);
    QObject::connect(&klient, &QSslSocket::encrypted, &petla, [&] {
        dziala = true;
        petla.quit();
    });
    QObject::connect(&klient, &QSslSocket::errorOccurred, &petla, [&] {
        // The server's own reason is the one to give: wait a moment for it.
        QTimer::singleShot(200, &petla, &QEventLoop::quit);
    });
    // An upper bound for the whole check. If it runs out with no error on either side, the result
    // is nullopt and the start goes on.
    QTimer::singleShot(5000, &petla, &QEventLoop::quit);
    klient.connectToHostEncrypted(serwer.serverAddress().toString(), serwer.serverPort());
    // This runs the thread's event loop, so other objects' timers and signals can fire while
    // przygotuj is still under way.
    petla.exec();
    if (dziala) return std::nullopt;
    // The client's own reason is the fallback, used when the server side reported nothing.
    if (!blad && klient.error() != QAbstractSocket::UnknownSocketError) blad = klient.errorString();
    return blad;
}

// Makes the download name from the system and both times cut to the minute: "A 1" from 2026-12-14
// 09:30:00 gives "A_1_2026-12-14_09_30_" and then the end. Whatever is not an ASCII letter, digit,
// '-' or '_' becomes '_', so no quote or line break can reach the Content-Disposition header it is
// put into.
QByteArray nazwaPlikuCsv(const QString& system, const std::string& od, const std::string& do_) {
    QByteArray n;
    for (const QChar c : system + QLatin1Char('_') + QString::fromStdString(od.substr(0, 16)) + QLatin1Char('_') +
                             QString::fromStdString(do_.substr(0, 16)))
        n += (c.isLetterOrNumber() && c.unicode() < 128) || c == u'-' || c == u'_' ? static_cast<char>(c.unicode()) : '_';
    return n + ".csv";
}

}  // namespace

// ---- Qt's server, answering through this object ----

class THttpWww final : public QAbstractHttpServer {
public:
    explicit THttpWww(TSerwerWww& w) : w_(w) {}

protected:
    // Always true, meaning handled: obsluz answers or aborts by itself, now or later, and Qt must
    // not add an answer of its own.
    bool handleRequest(const QHttpServerRequest& r, QTcpSocket* s) override {
        w_.obsluz(r, s);
        return true;
    }
    void missingHandler(const QHttpServerRequest&, QTcpSocket*) override {}

private:
    TSerwerWww& w_;
};

// Listeners that refuse a connection past the ceiling before it costs anything, and limit
// each one they take.
class TNasluchTcp final : public QTcpServer {
public:
    explicit TNasluchTcp(TSerwerWww& w) : w_(w) {}

protected:
    // The descriptor belongs to this method once it is called, so a refused one has to be closed
    // here.
    void incomingConnection(qintptr fd) override {
        if (!w_.miejsce(fd)) {
            ::close(static_cast<int>(fd));
            return;
        }
        auto* s = new QTcpSocket(this);
        if (!s->setSocketDescriptor(fd)) {
            delete s;
            ::close(static_cast<int>(fd));
            return;
        }
        // Before addPendingConnection, because slots run in the order they were connected:
        // przyjmij's readyRead handler has to peek at the data before Qt's server reads it.
        w_.przyjmij(s);
        addPendingConnection(s);
    }

private:
    TSerwerWww& w_;
};

// The TLS listener. QSslServer makes the socket itself, so przyjmij is reached through its signal
// at the start of the handshake, and the idle limit also covers a peer that never finishes it.
class TNasluchTls final : public QSslServer {
public:
    TNasluchTls(TSerwerWww& w, const QSslConfiguration& c) : w_(w) {
        setSslConfiguration(c);
        connect(this, &QSslServer::startedEncryptionHandshake, this, [this](QSslSocket* s) { w_.przyjmij(s); });
    }

protected:
    void incomingConnection(qintptr fd) override {
        if (!w_.miejsce(fd)) {
            ::close(static_cast<int>(fd));
            return;
        }
        QSslServer::incomingConnection(fd);
    }

private:
    TSerwerWww& w_;
};

// What is kept of a request while its password is checked. It is a copy, since Qt's request object
// does not last until the callback, and the socket is a QPointer because the peer may leave
// meanwhile.
struct TSerwerWww::Zadanie {
    QPointer<QTcpSocket> s;
    QString sciezka;
    QUrlQuery zapytanie;
};

// One CSV job, shared by this object and the job. csv fills in the question before the start, the
// job writes ok, blad and tresc, and gotowyCsv reads them after the end; the job itself never
// touches the socket.
struct TSerwerWww::WynikCsv {
    QPointer<QTcpSocket> s;
    std::string system, od, do_;
    QString nazwa;
    char separator = ',';
    bool ok = false;
    QString blad;
    std::string tresc;
};

TSerwerWww::TSerwerWww(TRdzen& rdzen, const OpcjeWww& opcje, const QString& folder, Dziennik dziennik, QObject* rodzic)
    : QObject(rodzic), rdzen_(rdzen), opcje_(opcje), folder_(folder), dziennik_(std::move(dziennik)), dane_(rdzen) {
    // A member so that it can be replaced. It gives the times of the data and of the history's
    // start; the connection limits use the steady clock instead.
    zegar = [] { return std::chrono::system_clock::now(); };
    przeglad_.setInterval(1000);
    connect(&przeglad_, &QTimer::timeout, this, &TSerwerWww::przegladaj);
    wysylka_.setSingleShot(true);
    connect(&wysylka_, &QTimer::timeout, this, &TSerwerWww::wyslij);
    // Viewers get the time and the overview at least this often, even when no record comes in.
    puls_.setInterval(15000);
    connect(&puls_, &QTimer::timeout, this, &TSerwerWww::zaplanujWysylke);
    connect(&pracaCsv_, &TPracaWTle::zakonczono, this, &TSerwerWww::gotowyCsv);
    connect(&historia_, &TPracaWTle::zakonczono, this, [this] {
        // Count and error are taken out first, as the next step moves the contents of wczytana_
        // away.
        const std::int64_t ile = wczytana_->rekordy;
        const QString b = wczytana_->ok ? QString() : wczytana_->blad;
        dane_.historiaWczytana(std::move(*wczytana_));
        wczytana_.reset();
        if (!b.isEmpty())
            dziennik_(QStringLiteral("www: nie można odczytać pliku pomiarów dla wykresów: ") + b);
        else
            dziennik_(QStringLiteral("www: wykresy mają %1 rekordów ostatniego tygodnia z pliku pomiarów").arg(ile));
        emit historiaGotowa();
        zaplanujWysylke();
    });
}

// Stops while all members still exist: closing connections runs handlers that use polaczenia_ and
// naAdres_.
TSerwerWww::~TSerwerWww() { zatrzymaj(); }

// Checks everything that can be wrong with the options before a port is opened: the access rules,
// the password file, then the certificate and key. Each refusal leaves its reason in *blad.
bool TSerwerWww::przygotuj(QString* blad) {
    const QString plikHasel = QDir(folder_).filePath(QString::fromLatin1(plikHaselWww));
    const bool jest = QFileInfo::exists(plikHasel);
    if (const auto b = sprawdzDostepWww(opcje_, jest)) {
        if (blad) *blad = *b;
        return false;
    }
    if (jest) {
        QString b;
        const auto p = czytajPlikHasel(plikHasel, &b);
        if (!p) {
            if (blad) *blad = b;
            return false;
        }
        // With a file but no user in it nobody could log in, so the start is refused.
        if (p->wpisy.empty()) {
            if (blad) *blad = plikHasel + QStringLiteral(": nie ma w nim żadnego użytkownika");
            return false;
        }
    }
    // Fixed here for the run: dozwolonyHost and the log line go by this flag, not by a new look at
    // the folder.
    wymagaLogowania_ = jest;
    dostep_ = std::make_unique<TDostep>(plikHasel, jest, dziennik_);
    if (!opcje_.certyfikat.isEmpty()) {
        QFile c(opcje_.certyfikat), k(opcje_.klucz);
        if (!c.open(QIODevice::ReadOnly) || !k.open(QIODevice::ReadOnly)) {
            // If the certificate is open, it was the key that failed, so the message names the
            // right file.
            if (blad) *blad = QStringLiteral("nie można odczytać %1").arg(c.isOpen() ? opcje_.klucz : opcje_.certyfikat);
            return false;
        }
        const QList<QSslCertificate> lancuch = QSslCertificate::fromData(c.readAll(), QSsl::Pem);
        const QByteArray kluczPem = k.readAll();
        QSslKey klucz(kluczPem, QSsl::Rsa, QSsl::Pem);
        // QSslKey must be told the algorithm, so a key that does not read as RSA is tried as EC.
        if (klucz.isNull()) klucz = QSslKey(kluczPem, QSsl::Ec, QSsl::Pem);
        if (lancuch.isEmpty() || lancuch.front().isNull()) {
            if (blad) *blad = opcje_.certyfikat + QStringLiteral(": nie ma w nim certyfikatu PEM");
            return false;
        }
        if (klucz.isNull()) {
            if (blad) *blad = opcje_.klucz + QStringLiteral(": nie ma w nim klucza prywatnego PEM (RSA albo EC, bez hasła)");
            return false;
        }
        tls_ = QSslConfiguration::defaultConfiguration();
        tls_.setLocalCertificateChain(lancuch);
        tls_.setPrivateKey(klucz);
        tls_.setProtocol(QSsl::TlsV1_2OrLater);
        // Browsers are not asked for a certificate of their own; who may see the page is decided
        // by the login.
        tls_.setPeerVerifyMode(QSslSocket::VerifyNone);
        if (const auto b = sprawdzParyTls(tls_)) {
            if (blad)
                *blad = QStringLiteral("certyfikat %1 i klucz %2 nie pasują do siebie (%3): podaj klucz tego certyfikatu")
                            .arg(opcje_.certyfikat, opcje_.klucz, *b);
            return false;
        }
        zTls_ = true;
    }
    return true;
}

// Opens the port first and starts the timers, the core's signals and the reading of history only
// when that worked, so a failed start leaves none of them running.
bool TSerwerWww::uruchom(QString* blad) {
    if (!dostep_) {
        QString b;
        if (!przygotuj(&b)) {
            if (blad) *blad = b;
            return false;
        }
    }
    http_ = std::make_unique<THttpWww>(*this);
    QTcpServer* n = zTls_ ? static_cast<QTcpServer*>(new TNasluchTls(*this, tls_)) : new TNasluchTcp(*this);
    if (!n->listen(opcje_.adres, opcje_.port)) {
        if (blad) *blad = QStringLiteral("nie można słuchać na %1: %2").arg(adresStrony(opcje_.adres, opcje_.port, zTls_), n->errorString());
        delete n;
        http_.reset();
        return false;
    }
    // The HTTP server owns the listener from here, so nasluch_ is only a view of it and zatrzymaj
    // clears it along with http_.
    http_->bind(n);
    nasluch_ = n;
    przeglad_.start();
    puls_.start();
    // zatrzymaj does not disconnect these signals; the unique connection keeps a second start from
    // delivering each record twice.
    connect(&rdzen_, &TRdzen::rekord, this, &TSerwerWww::rekord, Qt::UniqueConnection);
    connect(&rdzen_, &TRdzen::zaleglosc, this, &TSerwerWww::zaplanujWysylke, Qt::UniqueConnection);
    dziennik_(QStringLiteral("www: strona na %1 (%2, %3)")
                  .arg(adres(), wymagaLogowania_ ? QStringLiteral("z logowaniem") : QStringLiteral("bez logowania"),
                       zTls_ ? QStringLiteral("TLS") : QStringLiteral("bez TLS")));

    // The file as it is now; every record after this comes through rekord.
    const QString plik = rdzen_.sciezkaPliku();
    const qint64 rozmiar = QFileInfo(plik).size();
    const Czas od = zegar() - std::chrono::hours(24 * 7);
    dane_.zacznijHistorie();
    // Held both by this object and by the job, which fills it; the handler of zakonczono in the
    // constructor takes it from here.
    wczytana_ = std::make_shared<Historia>();
    historia_.uruchom([plik, rozmiar, od, h = wczytana_](Postep& p) { *h = wczytajHistorie(plik, rozmiar, od, p); });
    return true;
}

// The order matters. Dropping widzowieFd_ runs destructors that count down in naAdres_, and
// destroying http_ runs the destroyed handlers that look into polaczenia_, so both tables are
// cleared last. A second call, as from the destructor after an explicit stop, finds nothing left
// to do.
void TSerwerWww::zatrzymaj() {
    przeglad_.stop();
    puls_.stop();
    wysylka_.stop();
    widzowie_.clear();
    widzowieFd_.clear();
    // The connections go with the server, before the table that tracks them.
    http_.reset();
    nasluch_ = nullptr;
    polaczenia_.clear();
    naAdres_.clear();
    // Said at the stop too, as every count is.
    if (odrzuceniWidzow_ > 0) {
        dziennik_(QStringLiteral("www: rozłączono widzów, którzy nie odbierali danych: %1").arg(odrzuceniWidzow_));
        odrzuceniWidzow_ = 0;
    }
}

// Asked of the listener rather than the options, where port 0 stands for any free one.
quint16 TSerwerWww::port() const { return nasluch_ ? nasluch_->serverPort() : 0; }

QString TSerwerWww::adres() const { return adresStrony(opcje_.adres, port(), zTls_); }

// ---- connections ----

bool TSerwerWww::miejsce(qintptr fd) const {
    // Viewers moved to a bare descriptor are no longer in polaczenia_ but still hold a connection,
    // so both are counted.
    if (polaczenia_.size() + widzowieFd_.size() >= maxPolaczen) return false;
    sockaddr_storage a{};
    socklen_t n = sizeof a;
    if (::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&a), &n) != 0) return false;  // gone already
    const QHostAddress adres = normalnyAdres(QHostAddress(reinterpret_cast<const sockaddr*>(&a)));
    // Loopback is exempt from the limit per address, not from the total above.
    if (adres.isLoopback() && !limitTezNaLoopback) return true;
    // With the default of 50, the fiftieth connection sees 49 and is let in, the next sees 50 and
    // is not.
    return naAdres_.value(adres.toString()) < opcje_.naAdres;
}

int TSerwerWww::polaczeniaZ(const QHostAddress& adres) const { return naAdres_.value(adresRozmowcy(adres)); }

// Every +1 needs one -1: from the destroyed handler for sockets, from ~WidzFd for descriptors.
// Addresses that fall to zero are removed, so the table holds just the peers connected now.
void TSerwerWww::dolicz(const QString& adres, int ile) {
    int& n = naAdres_[adres];
    n += ile;
    if (n <= 0) naAdres_.remove(adres);
}

void TSerwerWww::przyjmij(QTcpSocket* s) {
    // A request bigger than this is never read whole: it waits until its time is up.
    s->setReadBufferSize(maxZadania);
    Polaczenie p;
    p.termin = std::chrono::steady_clock::now() + limitBezczynnosci;
    // Stored as text because the socket can no longer be asked for it when it is destroyed.
    p.adres = adresRozmowcy(s->peerAddress());
    dolicz(p.adres, 1);
    polaczenia_.insert(s, std::move(p));
    // destroyed comes from the QObject part, when the socket part is already gone: s serves only
    // as a key here and must not be called.
    connect(s, &QObject::destroyed, this, [this, s] {
        const auto it = polaczenia_.find(s);
        if (it == polaczenia_.end()) return;
        // Before the erase, since the address lives in the entry.
        dolicz(it->adres, -1);
        polaczenia_.erase(it);
    });
    // Before Qt's server reads it: a request that fills the buffer is too big to answer; the
    // request line tells the HTTP version, which Qt's request does not.
    connect(s, &QTcpSocket::readyRead, this, [this, s] {
        const auto it = polaczenia_.find(s);
        if (it == polaczenia_.end() || it->widz) return;
        if (!it->wersjaZnana) {
            // peek leaves the bytes for Qt's server. If the first line is not complete yet, the
            // next readyRead tries again; once found, the version holds for the connection's later
            // requests.
            const QByteArray poczatek = s->peek(1024);
            if (const qsizetype k = poczatek.indexOf('\n'); k >= 0) {
                it->wersjaZnana = true;
                it->http10 = poczatek.left(k).trimmed().endsWith("HTTP/1.0");
            }
        }
        // The buffer stops growing at maxZadania, so being full is the sign of a request that is
        // too big.
        if (s->bytesAvailable() >= maxZadania) blad(s, 431, QStringLiteral("Żądanie za duże."), {}, true);
    });
}

// Drops connections whose termin has passed. Viewers are exempt because they stay silent by
// design, and those with czeka because the delay is the server's own.
void TSerwerWww::przegladaj() {
    const auto teraz = std::chrono::steady_clock::now();
    // Collected first and aborted afterwards, because an abort can set off handlers that change
    // polaczenia_ during the walk. QPointer covers a socket that vanishes in between.
    std::vector<QPointer<QTcpSocket>> stare;
    for (auto it = polaczenia_.cbegin(); it != polaczenia_.cend(); ++it)
        if (!it->widz && !it->czeka && teraz > it->termin) stare.emplace_back(it.key());
    for (const auto& s : stare)
        if (s) s->abort();
}

bool TSerwerWww::dozwolonyHost(const QByteArray& host) const {
    // With no login, only names a page on this computer can have: an address or localhost.
    // Another name in Host is a page of elsewhere whose name was turned to this computer.
    if (wymagaLogowania_) return true;
    QByteArray h = host.trimmed();
    // "[::1]:8080" gives "::1".
    if (h.startsWith('[')) {
        const qsizetype k = h.indexOf(']');
        if (k < 0) return false;
        h = h.mid(1, k - 1);
    } else if (const qsizetype k = h.lastIndexOf(':'); k >= 0 && h.indexOf(':') == k) {
        // Exactly one colon marks a port: "localhost:8080" gives "localhost". Several colons mean
        // a bare IPv6 address, which is left whole.
        h = h.left(k);
    }
    if (h.compare("localhost", Qt::CaseInsensitive) == 0) return true;
    // A missing Host header ends here as an empty name, which is no address, and is refused.
    return !QHostAddress(QString::fromLatin1(h)).isNull();
}

void TSerwerWww::obsluz(const QHttpServerRequest& r, QTcpSocket* s) {
    const auto it = polaczenia_.find(s);
    // A viewer, or a connection whose answer is being prepared, sends no further request.
    if (it == polaczenia_.end() || it->widz || it->czeka) {
        s->abort();
        return;
    }
    // Each request restarts the idle limit, and odpowiedz restarts it again.
    it->termin = std::chrono::steady_clock::now() + limitBezczynnosci;
    it->zamknijPoOdpowiedzi = zamknijPo(r.value("connection"), it->http10);
    if (r.method() != QHttpServerRequest::Method::Get) {
        blad(s, 405, QStringLiteral("Strona tylko się ogląda: dozwolone jest tylko GET."), {{"Allow", "GET"}});
        return;
    }
    if (!dozwolonyHost(r.value("host"))) {
        blad(s, 421, QStringLiteral("Nieznana nazwa strony w nagłówku Host."), {}, true);
        return;
    }
    Zadanie z{s, r.url().path(), r.query()};
    const QString kto = adresRozmowcy(r.remoteAddress());
    std::chrono::seconds czekaj{1};
    // Either gives the outcome at once or returns nothing and calls back later. The callback works
    // on its copy of z and looks the connection up anew, as r, s and the iterator may be gone by
    // then.
    const auto wynik = dostep_->sprawdz(
        r.value("authorization"), kto,
        [this, z](TDostep::Wynik w) {
            if (!z.s) return;
            if (auto p = polaczenia_.find(z.s); p != polaczenia_.end()) p->czeka = false;
            if (w == TDostep::Wynik::wpuszczony)
                dalej(z);
            else
                blad(z.s, 401, QStringLiteral("Wymagane logowanie."),
                     {{"WWW-Authenticate", "Basic realm=\"qd72rec\", charset=\"UTF-8\""}});
        },
        &czekaj);
    if (!wynik) {
        // Until the callback clears it, przegladaj spares the connection and a further request on
        // it is aborted.
        it->czeka = true;
        return;
    }
    switch (*wynik) {
        case TDostep::Wynik::wpuszczony: dalej(z); break;
        // Missing and wrong logins get the same answer, whose WWW-Authenticate header makes the
        // browser ask for a password.
        case TDostep::Wynik::bezLogowania:
        case TDostep::Wynik::odmowa:
            blad(s, 401, QStringLiteral("Wymagane logowanie."), {{"WWW-Authenticate", "Basic realm=\"qd72rec\", charset=\"UTF-8\""}});
            break;
        case TDostep::Wynik::zaDuzoProb:
            blad(s, 429, QStringLiteral("Za dużo nieudanych logowań z tego adresu; spróbuj za %1 s.").arg(czekaj.count()),
                 {{"Retry-After", QByteArray::number(static_cast<qint64>(czekaj.count()))}});
            break;
        case TDostep::Wynik::zajety:
            blad(s, 503, QStringLiteral("Serwer sprawdza inne logowania; spróbuj za chwilę."), {{"Retry-After", "1"}});
            break;
    }
}

// Routes a request that has passed every check: page files, the event stream and the overview
// first, then the three paths that need a system. A path added below the 404 test must be named in
// that test too.
void TSerwerWww::dalej(const Zadanie& z) {
    QTcpSocket* s = z.s;
    if (!s) return;
    for (const PlikStrony& p : plikiStrony)
        if (z.sciezka == QLatin1String(p.sciezka)) {
            QFile f(QString::fromLatin1(p.zasob));
            if (!f.open(QIODevice::ReadOnly)) return blad(s, 500, QStringLiteral("Brak pliku strony."));
            return odpowiedz(s, 200, p.typ, f.readAll());
        }
    const auto parametr = [&](const char* n) { return z.zapytanie.queryItemValue(QString::fromLatin1(n), QUrl::FullyDecoded); };
    const Czas teraz = zegar();
    if (z.sciezka == QLatin1String("/api/zdarzenia")) return nowyWidz(s);
    if (z.sciezka == QLatin1String("/api/przeglad")) {
        QJsonObject o;
        o[QStringLiteral("teraz")] = msOdEpoki(teraz);
        // Cut to 19 characters, the length of a date and time to the second.
        o[QStringLiteral("terazTekst")] = QString::fromLatin1(dataCzas(teraz).data(), 19);
        // False while the measurement file is still being read, so the page can tell charts that
        // are not complete yet.
        o[QStringLiteral("historia")] = !dane_.czekaNaHistorie();
        o[QStringLiteral("przeglad")] = dane_.przeglad(teraz);
        return odpowiedz(s, 200, "application/json; charset=utf-8", json(o));
    }
    if (z.sciezka != QLatin1String("/api/logger") && z.sciezka != QLatin1String("/api/wykres") &&
        z.sciezka != QLatin1String("/api/csv"))
        return blad(s, 404, QStringLiteral("Nie ma takiej strony."));
    const QString systemTekst = parametr("system");
    if (systemTekst.isEmpty() || systemTekst.size() > 256) return blad(s, 400, QStringLiteral("Brak parametru system."));
    // Loggers are looked up under the converted name, so the UTF-8 parameter goes through the same
    // conversion here and in csv.
    const std::string system = utf8NaCp1250(systemTekst.toStdString());
    if (z.sciezka == QLatin1String("/api/logger")) {
        const auto o = dane_.logger(system);
        if (!o) return blad(s, 404, QStringLiteral("Nie ma takiego loggera."));
        return odpowiedz(s, 200, "application/json; charset=utf-8", json(*o));
    }
    if (z.sciezka == QLatin1String("/api/wykres")) {
        const QString okno = parametr("okno");
        const int sekund = okno == QLatin1String("godzina") ? 3600
                           : okno == QLatin1String("doba")  ? 86400
                           : okno == QLatin1String("tydzien") ? 7 * 86400
                                                              : 0;
        if (sekund == 0) return blad(s, 400, QStringLiteral("Parametr okno: godzina, doba albo tydzien."));
        bool ok = false;
        const int kolumny = parametr("kolumny").toInt(&ok);
        // A column count outside the range is pulled to its edge, 5 to 10 and 9000 to 4000; one
        // that is absent or no number gives 800.
        const auto o = dane_.wykres(system, std::chrono::seconds(sekund), ok ? std::clamp(kolumny, 10, 4000) : 800, teraz);
        if (!o) return blad(s, 404, QStringLiteral("Nie ma takiego loggera."));
        return odpowiedz(s, 200, "application/json; charset=utf-8", json(*o));
    }
    // Only /api/csv is left by now; csv reads its other parameters itself.
    csv(z);
}

// Writes one whole answer. Header values go out as given, so callers must pass none with a line
// break in it.
void TSerwerWww::odpowiedz(QTcpSocket* s, int status, const QByteArray& typ, const QByteArray& tresc,
                           const Naglowki& naglowki, bool zamknij) {
    const auto p = polaczenia_.find(s);
    // The client's wish to close overrides a caller that would keep the connection.
    if (p != polaczenia_.end() && p->zamknijPoOdpowiedzi) zamknij = true;
    QByteArray h;
    h.reserve(1024);
    h += "HTTP/1.1 " + QByteArray::number(status) + ' ' + tekstStatusu(status) + "\r\n";
    // The length tells the client where the body ends, without which the connection could not
    // carry another request.
    h += "Content-Type: " + typ + "\r\nContent-Length: " + QByteArray::number(tresc.size()) + "\r\n";
    h += naglowkiBezpieczenstwa;
    if (zTls_) h += "Strict-Transport-Security: max-age=31536000\r\n";
    for (const auto& [k, v] : naglowki) h += k + ": " + v + "\r\n";
    if (zamknij)
        h += "Connection: close\r\n";
    else if (p != polaczenia_.end() && p->http10)
        h += "Connection: keep-alive\r\n";
    h += "\r\n";
    s->write(h);
    s->write(tresc);
    if (auto it = polaczenia_.find(s); it != polaczenia_.end()) it->termin = std::chrono::steady_clock::now() + limitBezczynnosci;
    // Unlike abort, this lets the data already written go out first.
    if (zamknij) s->disconnectFromHost();
}

void TSerwerWww::blad(QTcpSocket* s, int status, const QString& tekst, const Naglowki& naglowki, bool zamknij) {
    odpowiedz(s, status, "text/plain; charset=utf-8", tekst.toUtf8() + '\n', naglowki, zamknij);
}

// ---- CSV of a time range, from the measurement file ----

void TSerwerWww::csv(const Zadanie& z) {
    QTcpSocket* s = z.s;
    // The start opens its minute and the end fills it, so the same minute in both still yields 60
    // seconds of records.
    const auto od = czasZakresu(z.zapytanie.queryItemValue(QStringLiteral("od"), QUrl::FullyDecoded), false);
    const auto do_ = czasZakresu(z.zapytanie.queryItemValue(QStringLiteral("do"), QUrl::FullyDecoded), true);
    const QString sep = z.zapytanie.queryItemValue(QStringLiteral("sep"), QUrl::FullyDecoded);
    if (!od || !do_ || *do_ < *od)
        return blad(s, 400, QStringLiteral("Parametry od i do: czas RRRR-MM-DDTGG:MM, od nie później niż do."));
    if (!sep.isEmpty() && sep != QLatin1String(",") && sep != QLatin1String(";"))
        return blad(s, 400, QStringLiteral("Parametr sep: ',' albo ';'."));
    // One CSV at a time: csv_ has room for a single result, and a second job would replace it.
    if (pracaCsv_.trwa())
        return blad(s, 503, QStringLiteral("Trwa przygotowanie innego pliku CSV; spróbuj za chwilę."), {{"Retry-After", "5"}});
    auto w = std::make_shared<WynikCsv>();
    w->s = s;
    w->nazwa = z.zapytanie.queryItemValue(QStringLiteral("system"), QUrl::FullyDecoded);
    w->system = utf8NaCp1250(w->nazwa.toStdString());
    w->od = *od;
    w->do_ = *do_;
    w->separator = sep == QLatin1String(";") ? ';' : ',';
    csv_ = w;
    // Preparing the file may outlast the idle limit; czeka keeps przegladaj away until gotowyCsv
    // clears it.
    if (auto it = polaczenia_.find(s); it != polaczenia_.end()) it->czeka = true;
    const QString plik = rdzen_.sciezkaPliku();
    // Captures only the shared result and the path, not this, so the job has no access to the
    // server's tables.
    pracaCsv_.uruchom([w, plik](Postep& p) {
        std::vector<std::string> linie;
        // On failure ok stays false and blad carries the reason to gotowyCsv.
        if (!linieZakresu(plik, w->system, w->od, w->do_, maxCsv, linie, &w->blad, &p)) return;
        OpcjeCsv o;
        o.separator = w->separator;
        std::ostringstream wy;
        w->ok = linieNaCsv(linie, wy, o, &w->blad);
        w->tresc = wy.str();
    });
}

void TSerwerWww::gotowyCsv() {
    const auto w = std::move(csv_);
    // The browser may have left during the work; the result is then dropped.
    if (!w || !w->s) return;
    if (auto it = polaczenia_.find(w->s); it != polaczenia_.end()) it->czeka = false;
    // The status follows the wording of the message: a text with "MB" in it is answered as too
    // large, any other as a server error. Keep that in mind when changing the messages.
    if (!w->ok) return blad(w->s, w->blad.contains(QStringLiteral("MB")) ? 413 : 500, w->blad);
    odpowiedz(w->s, 200, "text/csv; charset=utf-8",
              QByteArray::fromStdString(w->tresc),
              {{"Content-Disposition", "attachment; filename=\"" + nazwaPlikuCsv(w->nazwa, w->od, w->do_) + '"'}});
}

// ---- live ----

void TSerwerWww::nowyWidz(QTcpSocket* s) {
    // Closed sockets leave null pointers behind, which would otherwise take up viewers' places in
    // the count.
    widzowie_.erase(std::remove(widzowie_.begin(), widzowie_.end(), nullptr), widzowie_.end());
    if (widzowie() >= maxWidzow)
        return blad(s, 503, QStringLiteral("Za dużo widzów naraz (%1); spróbuj później.").arg(maxWidzow),
                    {{"Retry-After", "30"}}, true);
    // No Content-Length: the stream has no end known in advance and lasts as long as the
    // connection.
    QByteArray h = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream; charset=utf-8\r\n";
    h += naglowkiBezpieczenstwa;
    if (zTls_) h += "Strict-Transport-Security: max-age=31536000\r\n";
    // A reverse proxy passes every event on at once rather than gathering them.
    h += "X-Accel-Buffering: no\r\nConnection: close\r\n\r\nretry: 3000\n\n";
    // Without records, so the changes gathered for the other viewers stay in zmienione_ for the
    // next wyslij.
    const QByteArray poczatek = h + stan(false);
    // From here przegladaj and the readyRead handler leave this connection alone, and a further
    // request on it is aborted.
    polaczenia_[s].widz = true;
    // Over plain TCP with nothing left to send or read, the viewer leaves Qt's socket for a
    // copy of its descriptor; Qt's socket is let go after this request's handling.
    s->flush();
    // A TLS viewer has to stay, since its encryption state lives in the QSslSocket. Bytes still
    // waiting in Qt's buffers would be lost with the socket, so such a viewer stays as well.
    if (qobject_cast<QSslSocket*>(s) == nullptr && s->bytesToWrite() == 0 && s->bytesAvailable() == 0) {
        // The copy keeps the TCP connection open when Qt's socket closes its own descriptor. If
        // copying fails, the viewer is served through Qt's socket below.
        const int fd = ::fcntl(static_cast<int>(s->socketDescriptor()), F_DUPFD_CLOEXEC, 0);
        if (fd >= 0) {
            QMetaObject::invokeMethod(s, [s] { s->abort(); }, Qt::QueuedConnection);
            int tak = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &tak, sizeof tak);
            auto w = std::make_unique<WidzFd>();
            w->fd = fd;
            w->serwer = this;
            w->adres = polaczenia_.value(s).adres;
            // Counted on its own: the socket's count goes when it is destroyed, this one with the
            // WidzFd. For a moment the peer counts twice.
            dolicz(w->adres, 1);
            // On failure w is destroyed at the return, which closes the descriptor and takes the
            // count back.
            if (wyslijFd(*w, poczatek) == Wysylka::ok) widzowieFd_.push_back(std::move(w));
            return;
        }
    }
    s->write(poczatek);
    s->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    widzowie_.emplace_back(s);
}

TSerwerWww::WidzFd::~WidzFd() {
    // The notifier watches the descriptor, so it goes before the close.
    zapis.reset();
    if (fd >= 0) ::close(fd);
    if (serwer) serwer->dolicz(adres, -1);
}

TSerwerWww::Wysylka TSerwerWww::wyslijFd(WidzFd& w, const QByteArray& p) {
    // A viewer that does not take what it is sent is let go: it never holds anything up.
    if (w.zalegle.size() + p.size() > buforWidza) return Wysylka::zaWolny;
    // Queued behind what still waits, never sent past it, so events arrive whole and in order.
    w.zalegle += p;
    return oproznij(w);
}

// Sends as much of the queue as the kernel takes without blocking and leaves the rest to a write
// notifier. The result ok therefore means the viewer is alive, not that everything has gone out.
TSerwerWww::Wysylka TSerwerWww::oproznij(WidzFd& w) {
    while (!w.zalegle.isEmpty()) {
        // Without MSG_NOSIGNAL a viewer that has left would raise SIGPIPE, which by default ends
        // the whole program.
        const ssize_t n = ::send(w.fd, w.zalegle.constData(), static_cast<std::size_t>(w.zalegle.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            return Wysylka::rozlaczony;
        }
        // send may take only a part: of 1000 bytes with 400 taken, the last 600 stay queued.
        w.zalegle.remove(0, static_cast<qsizetype>(n));
    }
    if (w.zalegle.isEmpty()) {
        // A socket with room is writable all the time, so an enabled notifier with nothing to send
        // would fire without pause.
        if (w.zapis) w.zapis->setEnabled(false);
        return Wysylka::ok;
    }
    if (!w.zapis) {
        w.zapis = std::make_unique<QSocketNotifier>(w.fd, QSocketNotifier::Write);
        // The raw pointer stays good while the lists are rebuilt, because each WidzFd is held by
        // unique_ptr and only the pointers move. After usunFd it is dead and must not be used.
        connect(w.zapis.get(), &QSocketNotifier::activated, this, [this, p = &w] {
            if (oproznij(*p) != Wysylka::ok) usunFd(p);
        });
    }
    w.zapis->setEnabled(true);
    return Wysylka::ok;
}

void TSerwerWww::usunFd(WidzFd* w) {
    const auto it = std::find_if(widzowieFd_.begin(), widzowieFd_.end(), [w](const auto& x) { return x.get() == w; });
    if (it == widzowieFd_.end()) return;
    // Not deleted inside its own signal.
    if ((*it)->zapis) {
        (*it)->zapis->setEnabled(false);
        (*it)->zapis.release()->deleteLater();
    }
    widzowieFd_.erase(it);
}

void TSerwerWww::rekord(const ZdarzenieRekordu& z) {
    // Done even with nobody watching, as the charts and the overview need every record.
    dane_.rekord(z.w->linia, z.w->czas);
    if (widzowie() == 0) return;
    // The system is the record line's first word.
    const std::string_view l = z.w->linia;
    const std::string_view system = l.substr(0, l.find(' '));
    // Only the newest record of a system is sent, so three between two sends give one entry and
    // two counted in pominiete_.
    if (zmienione_.find(system) != zmienione_.end())
        ++pominiete_;
    else if (zmienione_.size() < TMagazynSerii::maxSystemow)
        zmienione_.emplace(system);
    zaplanujWysylke();
}

// Asks for a send, at once if the last was long enough ago, else when odstepWysylki is full. Any
// number of calls before that make one send: 300 ms after the last, an interval of 1000 ms would
// leave 700 to wait.
void TSerwerWww::zaplanujWysylke() {
    if (wysylka_.isActive()) return;
    const qint64 minelo = odWysylki_.isValid() ? odWysylki_.elapsed() : odstepWysylki.count();
    wysylka_.start(static_cast<int>(std::max<qint64>(0, odstepWysylki.count() - minelo)));
}

// Builds one event with the present state. With zRekordami it also uses up zmienione_ and
// pominiete_, so the result must reach every viewer; wyslij alone calls it that way.
QByteArray TSerwerWww::stan(bool zRekordami) {
    const Czas teraz = zegar();
    QJsonObject o;
    o[QStringLiteral("teraz")] = msOdEpoki(teraz);
    o[QStringLiteral("terazTekst")] = QString::fromLatin1(dataCzas(teraz).data(), 19);
    o[QStringLiteral("historia")] = !dane_.czekaNaHistorie();
    o[QStringLiteral("przeglad")] = dane_.przeglad(teraz);
    if (zRekordami) {
        QJsonArray rekordy;
        WidokRekordu w;
        for (const std::string& system : zmienione_) {
            const OstatniRekord* r = dane_.ostatni(system);
            // A system with no stored record, or with a line that does not parse, is left out of
            // this event.
            if (!r || !czytajRekord(r->linia, w)) continue;
            QJsonArray pary;
            for (const ParaRekordu& p : w.pary) pary.append(QJsonArray{tekstWww(p.etykieta), tekstWww(p.wartosc)});
            rekordy.append(QJsonObject{{QStringLiteral("s"), tekstWww(w.system)},
                                       {QStringLiteral("t"), msOdEpoki(r->czas)},
                                       {QStringLiteral("c"), QString::fromLatin1(w.czasTekst.data(), static_cast<qsizetype>(w.czasTekst.size()))},
                                       {QStringLiteral("p"), pary}});
        }
        o[QStringLiteral("rekordy")] = rekordy;
        o[QStringLiteral("pominiete")] = static_cast<qint64>(pominiete_);
        zmienione_.clear();
        pominiete_ = 0;
    }
    // A blank line ends an event, and compact JSON holds no raw line break, so a single data line
    // is enough.
    return "event: stan\ndata: " + json(o) + "\n\n";
}

void TSerwerWww::wyslij() {
    odWysylki_.restart();
    widzowie_.erase(std::remove(widzowie_.begin(), widzowie_.end(), nullptr), widzowie_.end());
    if (widzowie_.empty() && widzowieFd_.empty()) {
        // With nobody watching the changes are dropped; a new viewer starts from the full overview
        // instead.
        zmienione_.clear();
        pominiete_ = 0;
        return;
    }
    // Built once and sent to all, since building it empties the list of changes.
    const QByteArray p = stan(true);
    std::vector<QPointer<QTcpSocket>> zostaja;
    zostaja.reserve(widzowie_.size());
    for (const auto& s : widzowie_) {
        // A viewer that does not take what it is sent is let go: it never holds anything up.
        // Over TLS what waits is mostly encrypted already, where bytesToWrite does not count it.
        const auto* tls = qobject_cast<const QSslSocket*>(s.data());
        // What already waits is counted together with the new event, so the buffer stays under
        // buforWidza even after this write.
        if (s->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0) + p.size() > buforWidza) {
            ++odrzuceniWidzow_;
            s->abort();
            continue;
        }
        s->write(p);
        zostaja.push_back(s);
    }
    widzowie_.swap(zostaja);
    std::vector<std::unique_ptr<WidzFd>> zostajaFd;
    zostajaFd.reserve(widzowieFd_.size());
    for (auto& w : widzowieFd_) {
        const Wysylka wynik = wyslijFd(*w, p);
        if (wynik == Wysylka::ok) {
            zostajaFd.push_back(std::move(w));
            continue;
        }
        // Viewers that simply left are removed too but not counted; the number is of those too
        // slow to keep up.
        if (wynik == Wysylka::zaWolny) ++odrzuceniWidzow_;
        if (w->zapis) {
            w->zapis->setEnabled(false);
            w->zapis.release()->deleteLater();
        }
    }
    // Entries not moved to the new list are destroyed at the end of this method, which closes
    // their descriptors and lowers the counts.
    widzowieFd_.swap(zostajaFd);
    // At most one line a minute. Until then the count keeps growing, and zatrzymaj logs what
    // remains.
    if (odrzuceniWidzow_ > 0 && (!odWpisuOdrzuconych_.isValid() || odWpisuOdrzuconych_.elapsed() >= 60000)) {
        dziennik_(QStringLiteral("www: rozłączono widzów, którzy nie odbierali danych: %1").arg(odrzuceniWidzow_));
        odrzuceniWidzow_ = 0;
        odWpisuOdrzuconych_.restart();
    }
}

}  // namespace qd72
