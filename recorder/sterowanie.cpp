/*
 * Lets a shell command list, zero or set sensor calibration in a running recorder, over a Unix
 * socket tied to the working folder. On the recorder's side uruchom() makes the socket and Qt
 * notifiers drive each connection through przyjmij(), czytaj(), obsluz() and pisz() to a delayed
 * close. On the shell's side sterujRec() finds the socket by the same path rule, sends one line of
 * tab-separated fields and reads until the recorder closes. The answer is a line "0" or "1"
 * followed by text. The parsers and the table builder between the two halves serve either end.
 */
#include "recorder/sterowanie.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <random>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "files/kodowanie.h"
#include "files/plik.h"
#include "logger/liczby.h"
#include "recorder/opcje_rec.h"
#include "recorder/rejestrator_bez_okna.h"
#include "recording/ustawienia.h"

namespace qd72 {

namespace {

// Tested after each read that brought no newline, so a buffer may reach 65536 + 4096 bytes before
// its connection is dropped.
constexpr int maxZadania = 64 * 1024;      // a request is one line of a few options
// Runs once from accept and is not restarted by traffic, so reading the request and sending the
// answer share these five seconds.
constexpr int czasZadaniaMs = 5000;         // a peer that sends nothing is let go
// Serves both as the listen backlog and as the cap on connections held open at once.
constexpr int maxPolaczen = 8;
constexpr const char* nazwaWFolderze = ".qd72rec.sock";

// The model keeps logger names and channel labels in CP1250, the socket and the log speak Unicode.
// A name from a request must pass through bajty() before it is compared with the model.
QString tekst(std::string_view bajty) { return QString::fromStdString(cp1250NaUtf8(bajty)); }
std::string bajty(const QString& s) { return utf8NaCp1250(s.toStdString()); }

// Both ends derive the socket's name from this path, so a folder reached through a symbolic link
// must give the same text as the real one. canonicalFilePath() is empty for a path that does not
// exist, hence the fallback.
QString kanonicznie(const QString& folder) {
    const QString k = QFileInfo(folder).canonicalFilePath();
    return k.isEmpty() ? QDir(folder).absolutePath() : k;
}

// A user the system does not know, or an entry too big for the buffer, is shown by number, such as
// "uid 1000".
QString nazwaUzytkownika(uid_t uid) {
    passwd pw{};
    passwd* wynik = nullptr;
    char bufor[4096];
    if (::getpwuid_r(uid, &pw, bufor, sizeof bufor, &wynik) == 0 && wynik != nullptr)
        return QString::fromLocal8Bit(wynik->pw_name);
    return QStringLiteral("uid %1").arg(uid);
}

bool adres(const QString& sciezka, sockaddr_un& a) {
    const QByteArray p = QFile::encodeName(sciezka);
    // The limit is on encoded bytes, not characters: a Polish letter in a UTF-8 path counts as
    // two.
    if (p.size() > maxSciezkiGniazda) return false;
    a = {};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, p.constData(), static_cast<std::size_t>(p.size()));
    return true;
}

// Connects to a socket path; -1 with errno set when nothing listens there.
int polacz(const QString& sciezka) {
    sockaddr_un a{};
    if (!adres(sciezka, a)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        // close() may overwrite errno, and sterujRec() reads it after a failure to tell a refused
        // permission from a socket nobody serves.
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// The kernel supplies the uid, so it does not depend on anything the peer writes. On failure uid
// is left as the caller set it.
bool uidPartnera(int fd, uid_t& uid) {
    ucred c{};
    socklen_t n = sizeof c;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &c, &n) != 0) return false;
    uid = c.uid;
    return true;
}

// The sensor set and record of a logger's channel: the logger's own set when it has one,
// else the shared one, which a logger uses once it has registered.
std::optional<KanalZestawu> kanalLoggera(const TQD72& m, const std::string& logger, const std::string& etykieta,
                                         QString& blad) {
    // An empty name stands for the shared set, here and in every KanalZestawu.
    std::string system;
    if (m.kanalyWlasneSystemu(logger) != nullptr) {
        system = logger;
    } else if (m.znajdzSystem(logger) == nullptr) {
        blad = QStringLiteral("nieznany logger %1: nie nadał ramki i nie ma własnego folderu czujników").arg(tekst(logger));
        return std::nullopt;
    }
    const TabelaKanalow& t = *tabelaZestawu(m, system);
    // The first record with the label and a sensor file wins. A record with the right label but no
    // file is passed over, and ends in the same error as an unknown label.
    for (std::size_t i = 0; i < t.size(); ++i)
        if (t[i].etykieta == etykieta && !t[i].plikCzujnika.empty()) return KanalZestawu{system, i};
    blad = QStringLiteral("%1: kanał %2 nie ma czujnika").arg(tekst(logger), tekst(etykieta));
    return std::nullopt;
}

QString wynikTekstem(const WynikKalibracji& w, bool wspolny) {
    QStringList l;
    for (const std::string& z : w.zmiany) l << QString::fromStdString(z);
    // The note is added when something did change, so a request that changed nothing does not
    // announce an effect on other loggers.
    if (wspolny && !w.zmiany.empty())
        l << QStringLiteral("(zestaw wspólny: zmiana dotyczy każdego loggera bez własnego folderu czujników)");
    for (const std::string& p : w.pominiete) l << QStringLiteral("bez zmian: ") + QString::fromStdString(p);
    if (!w.zapisane) l << QString::fromStdString(w.blad);
    return l.join(u'\n');
}

QString liczba(float f) {
    char b[32];
    // to_chars without a format gives the shortest text that reads back as the same float: 0.1f
    // prints as 0.1, not 0.100000001.
    const auto r = std::to_chars(b, b + sizeof b, f);
    return QString::fromLatin1(b, static_cast<qsizetype>(r.ptr - b));
}

}  // namespace

// Prefers a socket inside the folder. When that path is too long, it uses a runtime directory and
// the first 16 hex digits of the SHA-256 of the canonical path, so that different folders get
// different names. Recorder and shell must both call this; changing the rule on one side alone
// would keep them from meeting.
QString sciezkaGniazda(const QString& folder, uid_t uid, const QString& runtime) {
    const QString k = kanonicznie(folder);
    const QString wFolderze = QDir(k).filePath(QString::fromLatin1(nazwaWFolderze));
    if (QFile::encodeName(wFolderze).size() <= maxSciezkiGniazda) return wFolderze;
    const QString nazwa = QStringLiteral("qd72rec-%1.sock")
                              .arg(QString::fromLatin1(
                                  QCryptographicHash::hash(k.toUtf8(), QCryptographicHash::Sha256).toHex().left(16)));
    const QString r = runtime.section(u':', 0, 0);  // systemd may list several
    return QDir(r.isEmpty() ? QStringLiteral("/run/user/%1").arg(uid) : r).filePath(nazwa);
}

bool rozbierzZerowanie(const QString& t, ZerowanieRec& z, QString* blad) {
    // The last colon divides, so a logger name may itself hold colons. Without any colon the index
    // is -1 and both parts become the whole text, which the test below rejects.
    const qsizetype dwukropek = t.lastIndexOf(u':');
    z.logger = t.left(dwukropek);
    // Empty labels are dropped: "L1,,L3" gives L1 and L3, while "," gives none and is an error.
    z.etykiety = t.mid(dwukropek + 1).split(u',', Qt::SkipEmptyParts);
    if (dwukropek <= 0 || z.etykiety.isEmpty()) {
        if (blad) *blad = QStringLiteral("--zero wymaga LOGGER:KANAŁ[,KANAŁ...], np. QD72L4N7608:L1,L3");
        return false;
    }
    return true;
}

bool rozbierzUstawienie(const QString& t, UstawienieRec& u, QString* blad) {
    const auto zle = [&](const QString& powod) {
        if (blad) *blad = QStringLiteral("--set-calibration %1: %2").arg(t, powod);
        return false;
    };
    // The first equals sign ends the key; any later one belongs to the value and is left for
    // bladWartosci() to judge.
    const qsizetype rowne = t.indexOf(u'=');
    const QString gdzie = t.left(rowne);
    const qsizetype d2 = gdzie.lastIndexOf(u':');
    // Colons are taken from the right, so the logger name may hold some. In QD72L4N7608:L1:S_C=0.5
    // the equals sign is at 18, d2 is 14 and d1 is 11, giving the logger, L1 and S_C. The guard
    // matters for d2 = 0: a start of -1 means the last character to lastIndexOf(), which would
    // find the same colon again.
    const qsizetype d1 = d2 > 0 ? gdzie.lastIndexOf(u':', d2 - 1) : -1;
    // Rejects an empty logger (d1 = 0) and an empty label (d2 = d1 + 1) as well as absent
    // separators.
    if (rowne < 0 || d1 <= 0 || d2 <= d1 + 1)
        return zle(QStringLiteral("wymaga LOGGER:KANAŁ:KLUCZ=WARTOŚĆ, np. QD72L4N7608:L1:S_C=0.5"));
    u.logger = gdzie.left(d1);
    u.etykieta = gdzie.mid(d1 + 1, d2 - d1 - 1);
    const QString klucz = gdzie.mid(d2 + 1);
    if (klucz == QLatin1String("S_C")) u.klucz = KluczKalibracji::zero;
    else if (klucz == QLatin1String("s_b")) u.klucz = KluczKalibracji::skala;
    else return zle(QStringLiteral("klucz to S_C (zero) albo s_b (skala)"));
    // The value stays text all the way to ZmianaKalibracji; here it is checked but not converted.
    u.wartosc = t.mid(rowne + 1);
    if (const auto b = bladWartosci(u.klucz, u.wartosc.toStdString())) return zle(QString::fromStdString(*b));
    return true;
}

// Collects all rows first, since column widths are known only at the end. With zOdczytami false
// the last two columns hold dashes. The result ends with a newline.
QString tabelaKalibracji(const TQD72& model, const ObrazCzujnikow& obraz, bool zOdczytami) {
    std::vector<QStringList> wiersze{{QStringLiteral("zestaw"), QStringLiteral("kanał"), QStringLiteral("plik"),
                                      QStringLiteral("S_C"), QStringLiteral("s_b"), QStringLiteral("jednostka"),
                                      QStringLiteral("odczyt"), QStringLiteral("wartość")}};
    char bufor[64];
    for (const ObrazCzujnikow::Wiersz& r : obraz.wiersze) {
        const TPomiar& k = (*tabelaZestawu(model, r.kanal.system))[r.kanal.rekord];
        QStringList w;
        w << (r.kanal.system.empty() ? QStringLiteral("wspólny") : tekst(r.kanal.system)) << tekst(r.etykieta)
          << QString::fromStdString(r.wpis) + (r.kolumn > 1 ? QStringLiteral(" (kolumna %1)").arg(r.kolumna) : QString());
        // What the frames use; the file's text beside it when it holds another number.
        const float wPamieci[2] = {k.zero, k.mnoznik};
        for (std::size_t i = 0; i < 2; ++i) {
            float f = 0.0f;
            // Compared as floats, so 0.50 in the file matches 0.5 in memory. With 0.5 in memory
            // and 0.7 in the file the cell reads "0.5 (plik: 0.7)"; file text that is no number is
            // shown the same way.
            const bool rowne = naFloat(r.wartosci[i], f) && f == wPamieci[i];
            w << liczba(wPamieci[i]) +
                     (rowne ? QString() : QStringLiteral(" (plik: %1)").arg(QString::fromStdString(r.wartosci[i])));
        }
        w << (r.wartosci[2].empty() ? QStringLiteral("-") : QString::fromStdString(r.wartosci[2]));
        if (!zOdczytami || k.strWart.empty()) {
            w << QStringLiteral("-") << QStringLiteral("-");
        } else {
            QString odczyt = tekst(k.strWart);
            // A record of the shared set holds the reading of whichever logger sent last, so that
            // logger is named. The index is checked against the table before use.
            if (r.kanal.system.empty() && k.systemWart >= 0 && static_cast<std::size_t>(k.systemWart) < model.systemy.size())
                odczyt += QStringLiteral(" (%1)").arg(tekst(model.systemy[static_cast<std::size_t>(k.systemWart)].nazwaSystemu));
            const std::string_view v = formatujLiczbe(k.wartosc, k.przecinek, bufor);
            w << odczyt << (k.poprawny == 1 ? QString::fromLatin1(v.data(), static_cast<qsizetype>(v.size())) : QStringLiteral("-"));
        }
        wiersze.push_back(w);
    }
    // One width per column: each row built above must have exactly eight cells, or the indexing
    // below runs past the end.
    std::vector<int> szerokosci(8, 0);
    for (const QStringList& w : wiersze)
        for (int i = 0; i < w.size(); ++i) szerokosci[static_cast<std::size_t>(i)] = std::max<int>(szerokosci[static_cast<std::size_t>(i)], static_cast<int>(w[i].size()));
    QString t;
    for (const QStringList& w : wiersze) {
        QString l;
        // Cells are padded to the widest plus two spaces; the last is left as it is, so lines
        // carry no trailing blanks.
        for (int i = 0; i < w.size(); ++i) l += i + 1 < w.size() ? w[i].leftJustified(szerokosci[static_cast<std::size_t>(i)] + 2) : w[i];
        t += l + u'\n';
    }
    return t;
}

// ---- the recorder's side ----

struct TSterowanie::Polaczenie {
    // Not closed by this struct: whoever removes an entry from polaczenia_ closes the descriptor
    // first.
    int fd = -1;
    QByteArray we, wy;
    // How much of wy has gone out; pisz() resumes from here when the socket has room again.
    qsizetype wyslane = 0;
    QString kto;
    bool dozwolony = false;
    // pisanie stays null until a send would block; czytanie stays null for a peer that was
    // refused.
    std::unique_ptr<QSocketNotifier> czytanie, pisanie;
    QTimer limit;
};

TSterowanie::TSterowanie(TRejestratorBezOkna& rec, const QString& folder, Dziennik dziennik, QObject* rodzic)
    : QObject(rodzic), rec_(rec), folder_(kanonicznie(folder)), dziennik_(std::move(dziennik)) {}

TSterowanie::~TSterowanie() {
    for (const auto& [id, p] : polaczenia_) ::close(p->fd);
    polaczenia_.clear();
    nasluch_.reset();
    // Without a socket of its own, because uruchom() was not called or failed, the recorder leaves
    // the path alone.
    if (fd_ < 0) return;
    ::close(fd_);
    // Only the socket this recorder made: another may have taken the name since.
    struct stat s {};
    if (::lstat(QFile::encodeName(sciezka_).constData(), &s) == 0 && s.st_dev == urzadzenie_ && s.st_ino == wezel_)
        ::unlink(QFile::encodeName(sciezka_).constData());
}

// Opens the control socket. A failure is logged and returned as false, leaving no socket
// listening. The order is bind, chmod, listen, rename, so the final name appears once the socket
// has its mode and accepts connections.
bool TSterowanie::uruchom() {
    sciezka_ = sciezkaGniazda(folder_, ::getuid(), qEnvironmentVariable("RUNTIME_DIRECTORY"));
    const auto nie = [&](const QString& powod) {
        dziennik_(QStringLiteral("sterowanie: %1; --zero i --set-calibration nie dotrą do tego rejestratora").arg(powod));
        return false;
    };
    const QByteArray sciezka = QFile::encodeName(sciezka_);
    // A recorder already answering there keeps its socket.
    if (const int inny = polacz(sciezka_); inny >= 0) {
        ::close(inny);
        return nie(QStringLiteral("w %1 odpowiada już inny qd72rec").arg(sciezka_));
    }
    // Made under a name of its own, given mode 600, then renamed into place: the socket is
    // never reachable with looser permissions. The name is as long as the final one.
    std::random_device los;
    // A dot, eight hex digits and ".tmp" make 13 characters, as many as .qd72rec.sock, and fit the
    // buffer with their terminator.
    char tymczasowa[16];
    std::snprintf(tymczasowa, sizeof tymczasowa, ".%08x.tmp", static_cast<unsigned>(los()));
    const QString tymczasowy = QFileInfo(sciezka_).dir().filePath(QString::fromLatin1(tymczasowa));
    sockaddr_un a{};
    if (!adres(tymczasowy, a)) return nie(QStringLiteral("ścieżka %1 za długa na gniazdo").arg(tymczasowy));
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) return nie(QString::fromLocal8Bit(std::strerror(errno)));
    const QByteArray t = QFile::encodeName(tymczasowy);
    const auto porzuc = [&](const QString& co) {
        // Saved first, because close() and unlink() may change errno before the message is built.
        const int e = errno;
        ::close(fd_);
        fd_ = -1;
        ::unlink(t.constData());
        return nie(QStringLiteral("%1 %2: %3").arg(co, sciezka_, QString::fromLocal8Bit(std::strerror(e))));
    };
    // A failed bind made no file, so this path does not go through porzuc(), which would unlink a
    // name this recorder did not create.
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        const int e = errno;
        ::close(fd_);
        fd_ = -1;
        return nie(QStringLiteral("gniazda %1 nie można utworzyć: %2").arg(sciezka_, QString::fromLocal8Bit(std::strerror(e))));
    }
    if (::chmod(t.constData(), 0600) != 0) return porzuc(QStringLiteral("chmod"));
    if (::listen(fd_, maxPolaczen) != 0) return porzuc(QStringLiteral("listen"));
    // rename() also replaces a socket file left behind that nobody answers on, which a bind to the
    // final name would have refused.
    if (::rename(t.constData(), sciezka.constData()) != 0) return porzuc(QStringLiteral("rename"));
    struct stat s {};
    if (::lstat(sciezka.constData(), &s) == 0) {
        // Device and inode survive the rename and identify this very socket to the destructor.
        urzadzenie_ = s.st_dev;
        wezel_ = s.st_ino;
    }
    nasluch_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    connect(nasluch_.get(), &QSocketNotifier::activated, this, &TSterowanie::przyjmij);
    dziennik_(QStringLiteral("sterowanie: gniazdo %1 (--zero, --set-calibration, --calibration)").arg(sciezka_));
    return true;
}

void TSterowanie::przyjmij() {
    // Takes everything that waits; the socket is non-blocking, so accept4() fails once the queue
    // is empty and the loop ends.
    for (;;) {
        const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        if (polaczenia_.size() >= static_cast<std::size_t>(maxPolaczen)) {
            ::close(fd);
            continue;
        }
        // Callbacks carry this number, not a pointer or descriptor: the kernel reuses descriptors,
        // while a number whose connection is gone is simply not found.
        const std::uint64_t id = ++ostatnie_;
        auto p = std::make_unique<Polaczenie>();
        p->fd = fd;
        // If the credentials cannot be read the uid stays -1 and the peer is refused.
        uid_t uid = static_cast<uid_t>(-1);
        // The recorder's own user, or root; mode 600 keeps the others out already, and this
        // holds where a file system or a changed mode would not.
        p->dozwolony = uidPartnera(fd, uid) && (uid == ::geteuid() || uid == 0);
        p->kto = nazwaUzytkownika(uid);
        p->limit.setSingleShot(true);
        connect(&p->limit, &QTimer::timeout, this, [this, id] { zamknijPozniej(id); });
        p->limit.start(czasZadaniaMs);
        Polaczenie& nowe = *(polaczenia_[id] = std::move(p));
        if (nowe.dozwolony) {
            nowe.czytanie = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
            connect(nowe.czytanie.get(), &QSocketNotifier::activated, this, [this, id] { czytaj(id); });
            continue;
        }
        dziennik_(QStringLiteral("sterowanie: odmowa dla %1: nie jest właścicielem rejestratora").arg(nowe.kto));
        // A refused peer is answered without its request being read. The text has the usual form,
        // with "1" first, so the shell prints it like any other failure.
        nowe.wy = QStringLiteral("1\nodmowa: qd72rec w %1 działa jako %2; %3 nie może nim sterować\n")
                      .arg(folder_, nazwaUzytkownika(::geteuid()), nowe.kto)
                      .toUtf8();
        pisz(id);
    }
}

void TSterowanie::czytaj(std::uint64_t id) {
    const auto it = polaczenia_.find(id);
    if (it == polaczenia_.end()) return;
    Polaczenie& p = *it->second;
    char bufor[4096];
    for (;;) {
        const ssize_t n = ::read(p.fd, bufor, sizeof bufor);
        if (n > 0) {
            p.we.append(bufor, static_cast<qsizetype>(n));
            if (p.we.contains('\n')) break;
            if (p.we.size() > maxZadania) return zamknijPozniej(id);
            continue;
        }
        // Nothing more for now: the notifier calls again when bytes arrive, and what was read so
        // far stays in we.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (!p.we.contains('\n')) return zamknijPozniej(id);  // gone before a whole request
        break;
    }
    // One request per connection. Left enabled, the notifier would fire again for further bytes or
    // for the peer's hang-up while the answer is still going out.
    p.czytanie->setEnabled(false);
    p.wy = obsluz(p.we.left(p.we.indexOf('\n')), p.kto);
    pisz(id);
}

// Sends what remains of wy. It is called with a fresh answer and again by the write notifier, and
// closes the connection when all is sent or the peer has gone.
void TSterowanie::pisz(std::uint64_t id) {
    const auto it = polaczenia_.find(id);
    if (it == polaczenia_.end()) return;
    Polaczenie& p = *it->second;
    while (p.wyslane < p.wy.size()) {
        const ssize_t n =
            ::send(p.fd, p.wy.constData() + p.wyslane, static_cast<std::size_t>(p.wy.size() - p.wyslane), MSG_NOSIGNAL);
        if (n > 0) {
            p.wyslane += n;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // Created once; later rounds that block again keep using the same notifier.
            if (!p.pisanie) {
                p.pisanie = std::make_unique<QSocketNotifier>(p.fd, QSocketNotifier::Write);
                connect(p.pisanie.get(), &QSocketNotifier::activated, this, [this, id] { pisz(id); });
            }
            return;
        }
        break;  // the peer left: nothing more to tell it
    }
    zamknijPozniej(id);
}

void TSterowanie::zamknijPozniej(std::uint64_t id) {
    const auto it = polaczenia_.find(id);
    if (it == polaczenia_.end()) return;
    // Not inside a notifier's or a timer's own signal: once this turn is over.
    if (it->second->czytanie) it->second->czytanie->setEnabled(false);
    if (it->second->pisanie) it->second->pisanie->setEnabled(false);
    it->second->limit.stop();
    // May be queued twice for one connection, for instance by the timer and a finished answer; the
    // second call finds no entry. With this as context, it does not run after the object is
    // destroyed.
    QTimer::singleShot(0, this, [this, id] {
        const auto p = polaczenia_.find(id);
        if (p == polaczenia_.end()) return;
        ::close(p->second->fd);
        polaczenia_.erase(p);
    });
}

// Turns one request line into the whole answer. The fields are the command, its arguments and
// perhaps a closing sudo:name. Errors are gathered over all arguments before anything is changed,
// so one bad argument stops the entire request.
QByteArray TSterowanie::obsluz(const QByteArray& zadanie, const QString& uzytkownik) {
    QStringList pola = QString::fromUtf8(zadanie).split(u'\t');
    // Who ran sudo, as the shell says it: told beside the user the socket vouches for.
    QString kto = uzytkownik;
    static const QRegularExpression nazwa(QStringLiteral("^sudo:([A-Za-z0-9._-]{1,32})$"));
    // A last field that does not fit the pattern stays an ordinary argument. The size test keeps a
    // lone sudo: field as the command, which is then unknown.
    if (const auto m = nazwa.match(pola.last()); m.hasMatch() && pola.size() > 1) {
        kto += QStringLiteral(" (sudo: %1)").arg(m.captured(1));
        pola.removeLast();
    }
    const QString polecenie = pola.value(0);
    const auto odpowiedz = [&](bool ok, const QString& tekstOdpowiedzi) {
        // Reading the table changes nothing and is not logged; other requests are, refused ones
        // included.
        if (polecenie != QLatin1String("tabela")) {
            QString l = QStringLiteral("sterowanie (%1): %2: %3")
                            .arg(kto, pola.join(u' '), QString(tekstOdpowiedzi).replace(u'\n', QStringLiteral("; ")));
            for (QChar& c : l)
                if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = u'?';  // one event, one line
            dziennik_(l);
        }
        return (QString::fromLatin1(ok ? "0\n" : "1\n") + tekstOdpowiedzi + u'\n').toUtf8();
    };
    TRdzen& r = rec_.rdzen();
    const TQD72& m = r.model();
    // The table ends with a newline and odpowiedz() adds one, so one is cut off.
    if (polecenie == QLatin1String("tabela")) return odpowiedz(true, tabelaKalibracji(m, r.obrazCzujnikow(), true).chopped(1));
    if (polecenie != QLatin1String("zeruj") && polecenie != QLatin1String("ustaw"))
        return odpowiedz(false, QStringLiteral("nieznane polecenie"));
    // The lock of the folder's settings, as the file says now.
    if (czytajUstawienia(folder_).u.blokujZerowanie)
        return odpowiedz(false, QStringLiteral("zerowanie i kalibracja zablokowane: ustawienia, wiersz 12 („Blokuj zerowanie "
                                               "czujników.”); odblokowuje je qd72rec --folder %1 --set lock-zeroing=no")
                                    .arg(folder_));
    bool wspolny = false;
    QStringList bledy;
    if (polecenie == QLatin1String("zeruj")) {
        std::vector<KanalZestawu> kanaly;
        for (const QString& p : pola.mid(1)) {
            ZerowanieRec z;
            QString b;
            if (!rozbierzZerowanie(p, z, &b)) {
                bledy << b;
                continue;
            }
            const std::string logger = bajty(z.logger);
            for (const QString& e : z.etykiety) {
                const auto k = kanalLoggera(m, logger, bajty(e), b);
                if (!k) {
                    bledy << b;
                    continue;
                }
                // The reading must be this logger's: the shared set holds the last of any.
                const TPomiar& kanal = (*tabelaZestawu(m, k->system))[k->rekord];
                float f = 0.0f;
                // A logger's own set needs no further test. In the shared set, if logger B sent
                // last, a request to zero the channel for logger A is refused, since it would use
                // B's reading.
                const bool jegoOdczyt = !k->system.empty() ||
                                        (kanal.systemWart >= 0 && static_cast<std::size_t>(kanal.systemWart) < m.systemy.size() &&
                                         m.systemy[static_cast<std::size_t>(kanal.systemWart)].nazwaSystemu == logger);
                if (kanal.strWart.empty() || !naFloat(kanal.strWart, f) || !jegoOdczyt) {
                    bledy << QStringLiteral("%1: %2 nie ma odczytu z tego loggera, który jest liczbą").arg(z.logger, e);
                    continue;
                }
                wspolny = wspolny || k->system.empty();
                kanaly.push_back(*k);
            }
        }
        if (!bledy.isEmpty()) return odpowiedz(false, bledy.join(u'\n') + QStringLiteral("\nnic nie wyzerowano"));
        // Names of the sets touched, each once; obrazCzujnikow() gets these in place of the full
        // picture taken for the table.
        std::set<std::string> zestawy;
        for (const KanalZestawu& k : kanaly) zestawy.insert(k.system);
        const WynikKalibracji w = r.zerujWybrane(r.obrazCzujnikow(&zestawy), kanaly, kto.toStdString());
        // Zeroing succeeds only if it was saved and no channel was skipped; for "ustaw" below,
        // saving alone decides, and skipped entries are still listed in the text.
        return odpowiedz(w.zapisane && w.pominiete.empty(), wynikTekstem(w, wspolny));
    }
    std::vector<ZmianaKalibracji> zmiany;
    for (const QString& p : pola.mid(1)) {
        UstawienieRec u;
        QString b;
        if (!rozbierzUstawienie(p, u, &b)) {
            bledy << b;
            continue;
        }
        const auto k = kanalLoggera(m, bajty(u.logger), bajty(u.etykieta), b);
        if (!k) {
            bledy << b;
            continue;
        }
        wspolny = wspolny || k->system.empty();
        zmiany.push_back({*k, u.klucz, u.wartosc.toStdString(), {}});
    }
    if (!bledy.isEmpty()) return odpowiedz(false, bledy.join(u'\n') + QStringLiteral("\nnic nie zapisano"));
    std::set<std::string> zestawy;
    for (const ZmianaKalibracji& z : zmiany) zestawy.insert(z.kanal.system);
    const WynikKalibracji w = r.kalibruj(r.obrazCzujnikow(&zestawy), zmiany, kto.toStdString());
    return odpowiedz(w.zapisane, wynikTekstem(w, wspolny));
}

// ---- the shell's side ----

int sterujRec(const OpcjeRec& o) {
    // Returns 0 on success, 2 for a bad folder or option text, and 1 when the recorder cannot be
    // reached, refuses or reports an error.
    const QString folder = kanonicznie(o.folder.isEmpty() ? QDir::currentPath() : o.folder);
    const auto blad = [](const QString& t, int kod) {
        std::fprintf(stderr, "qd72rec: %s\n", t.toUtf8().constData());
        return kod;
    };
    if (!QFileInfo(folder).isDir()) return blad(QStringLiteral("nie ma folderu ") + folder, 2);
    QStringList zadanie;
    if (o.tabelaKalibracji) zadanie << QStringLiteral("tabela");
    else if (!o.zeruj.isEmpty()) zadanie << QStringLiteral("zeruj") << o.zeruj;
    else zadanie << QStringLiteral("ustaw") << o.kalibracja;
    // A tab separates fields and a newline ends the request, so either inside an option would
    // change its meaning on the other side.
    for (const QString& p : zadanie)
        if (p.contains(u'\t') || p.contains(u'\n') || p.contains(u'\r')) return blad(QStringLiteral("opcja z tabulatorem albo końcem wiersza"), 2);
    if (const QString sudo = qEnvironmentVariable("SUDO_USER"); !sudo.isEmpty()) zadanie << QStringLiteral("sudo:") + sudo;

    // The recorder's own name for its socket; a recorder of another user (a service) may have
    // put it in that user's runtime folder.
    const uid_t wlasciciel = QFileInfo(folder).ownerId();
    // Tried in order: the path from this environment, this user's default, the folder owner's
    // default. When the socket fits inside the folder all three are equal and the list holds one.
    QStringList sciezki{sciezkaGniazda(folder, ::getuid(), qEnvironmentVariable("RUNTIME_DIRECTORY"))};
    for (const uid_t u : {::getuid(), wlasciciel}) {
        const QString s = sciezkaGniazda(folder, u, QString());
        if (!sciezki.contains(s)) sciezki << s;
    }
    int fd = -1;
    QString brakDostepu;
    for (const QString& s : sciezki) {
        fd = polacz(s);
        if (fd >= 0) break;
        // Remembered so that the final message can tell a recorder run by someone else from no
        // recorder at all.
        if (errno == EACCES || errno == EPERM) brakDostepu = s;
    }
    if (fd < 0) {
        if (o.tabelaKalibracji) {
            // No recorder: the table as the files give it, bound as a recorder would bind them.
            TRdzen rdzen(folder);
            rdzen.przypiszCzujniki(rdzen.wpisyCzujnikow());
            // Goes to stderr, so stdout holds the table alone and can be piped on.
            std::fprintf(stderr, "qd72rec: w %s nie działa qd72rec: wartości z plików czujników\n", folder.toUtf8().constData());
            std::fputs(tabelaKalibracji(rdzen.model(), rdzen.obrazCzujnikow(), false).toUtf8().constData(), stdout);
            return 0;
        }
        if (!brakDostepu.isEmpty())
            return blad(QStringLiteral("brak dostępu do gniazda sterowania %1: qd72rec działa tam jako inny użytkownik").arg(brakDostepu), 1);
        return blad(QStringLiteral("w %1 nie działa qd72rec (brak gniazda sterowania %2)").arg(folder, sciezki.first()), 1);
    }
    // The other end must be the recorder: of this user, of the folder's owner, or root.
    uid_t serwer = 0;
    if (!uidPartnera(fd, serwer) || (serwer != ::getuid() && serwer != wlasciciel && serwer != 0)) {
        ::close(fd);
        return blad(QStringLiteral("gniazdo sterowania w %1 należy do obcego procesu (%2); nic nie wysłano")
                        .arg(folder, nazwaUzytkownika(serwer)),
                    1);
    }
    const QByteArray wy = zadanie.join(u'\t').toUtf8() + '\n';
    // A recorder that refuses answers at once and closes: its answer is read all the same.
    for (qsizetype wyslane = 0; wyslane < wy.size();) {
        const ssize_t n = ::send(fd, wy.constData() + wyslane, static_cast<std::size_t>(wy.size() - wyslane), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // A failed send is not yet an error: the refusal may already be waiting to be read, and
        // the check of the answer decides.
        if (n <= 0) break;
        wyslane += n;
    }
    QByteArray we;
    bool ok = true;
    // The answer: the recorder does it at once; a table of many loggers takes a moment.
    for (char bufor[8192];;) {
        pollfd p{fd, POLLIN, 0};
        // The 30 seconds apply to each wait, not to the whole answer, and start again after every
        // piece received.
        if (::poll(&p, 1, 30000) <= 0) {
            ok = false;
            break;
        }
        const ssize_t n = ::read(fd, bufor, sizeof bufor);
        if (n < 0 && errno == EINTR) continue;
        // The recorder closes after its answer, so the end of the stream marks the answer as
        // complete.
        if (n <= 0) break;
        we.append(bufor, static_cast<qsizetype>(n));
    }
    ::close(fd);
    const qsizetype koniec = we.indexOf('\n');
    // Anything but a first line of exactly "0" or "1" counts as no answer, including a connection
    // closed before a full line.
    if (!ok || koniec < 0 || (we.left(koniec) != "0" && we.left(koniec) != "1"))
        return blad(QStringLiteral("qd72rec w %1 nie odpowiedział").arg(folder), 1);
    const bool udane = we.left(koniec) == "0";
    const QByteArray tresc = we.mid(koniec + 1);
    if (udane) {
        std::fwrite(tresc.constData(), 1, static_cast<std::size_t>(tresc.size()), stdout);
        return 0;
    }
    // For "1\nnieznane polecenie\n" the text after the first line splits into the message and an
    // empty piece; the empty one is skipped and one line is printed.
    for (const QByteArray& l : tresc.split('\n'))
        if (!l.isEmpty()) std::fprintf(stderr, "qd72rec: %s\n", l.constData());
    return 1;
}

}  // namespace qd72
