/*
 * Starts one external handler process per alarm event and keeps the number running, the queue
 * behind them and their logged output within fixed limits. An event enters through zdarzenie and
 * is started by uruchom, queued, or counted as skipped; koniec retires each finished or failed
 * process and pulls the next events from the queue. Everything is driven by Qt signals and timers,
 * so the thread that owns the object needs a running event loop. The list of running processes,
 * the queue and the skip counters are shared by these methods without a lock.
 */
#include "recorder/obsluga_alarmow.h"

#include <QDateTime>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

#include "files/kodowanie.h"
#include "recording/tekst_qt.h"

namespace qd72 {

namespace {


template <class T>
QString liczba(T v) {
    // Infinity and NaN become "-", the same placeholder the other arguments use for a missing
    // value. Finite numbers get the shortest text that reads back as the same value, so 35.5 gives
    // "35.5".
    if (!std::isfinite(v)) return QStringLiteral("-");
    char b[32];
    return QString::fromLatin1(b, std::to_chars(b, b + sizeof b, v).ptr - b);
}

// The handler and everything it starts: its own process group.
void zabijGrupe(QProcess* p) {
    // The pid is 0 when no process runs, and kill with 0 would signal the recorder's own group,
    // hence the test. The kill on p itself reaches a child that has not yet made its own group.
    const qint64 pid = p->processId();
    if (pid > 0) ::kill(-static_cast<pid_t>(pid), SIGKILL);
    p->kill();
}

// One handler's output: read from a pipe of its own (its stdout and stderr), its first
// maxWyjscia bytes logged line by line, the rest counted. Owned by the handler's QProcess.
class TWyjscieObslugi final : public QObject {
public:
    TWyjscieObslugi(int fd, QProcess* p, TObslugaAlarmow::Dziennik dziennik)
        : QObject(p), fd_(fd), dziennik_(std::move(dziennik)), czytanie_(fd, QSocketNotifier::Read, this) {
        // The name is how TObslugaAlarmow::koniec finds this object among the children of the
        // process.
        setObjectName(nazwa());
        connect(&czytanie_, &QSocketNotifier::activated, this, [this] { czytaj(); });
        zwloka_.setSingleShot(true);
        connect(&zwloka_, &QTimer::timeout, this, [this] {
            if (fd_ >= 0) czytanie_.setEnabled(true);
        });
    }
    ~TWyjscieObslugi() override { zamknij(); }
    static QString nazwa() { return QStringLiteral("wyjscie"); }
    void ustawPid(qint64 pid) { pid_ = pid; }

    // The handler ended: what it left in the pipe, the last line, the count.
    void koniec() {
        // The handler is gone, but something it started may still hold the write end, so end of
        // file may not come. The loop therefore ends on an empty pipe, a used-up share or 16
        // reads, and the pipe is closed regardless.
        for (int i = 0; i < 16 && fd_ >= 0 && czytaj(); ++i) {
        }
        zamknij();
        if (!wiersz_.isEmpty()) wypiszWiersz();
        if (reszta_ > 0)
            dziennik_(QStringLiteral("%1: pominięto %2 bajtów wyjścia (ponad %3 bajtów na zdarzenie albo %4 w wierszu)")
                          .arg(znak())
                          .arg(reszta_)
                          .arg(TObslugaAlarmow::maxWyjscia)
                          .arg(TObslugaAlarmow::maxWiersza));
        reszta_ = 0;
    }

private:
    QString znak() const { return QStringLiteral("--on-alarm[%1]").arg(pid_); }

    // One read; false when nothing more is there now.
    bool czytaj() {
        char b[65536];
        const ssize_t n = ::read(fd_, b, sizeof b);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            zamknij();
            return false;
        }
        // An interrupted read counts as "try again", an empty pipe as "nothing now".
        if (n < 0) return errno == EINTR;
        auto i = static_cast<std::size_t>(n);
        std::size_t k = 0;
        // Newlines and bytes cut from long lines use up the share too. If the first read brings
        // 10000 bytes, 4096 pass through this loop and 5904 go to reszta_. A line of 1500 bytes
        // keeps 1024 and adds 476 to reszta_.
        for (; k < i && wziete_ < TObslugaAlarmow::maxWyjscia; ++k, ++wziete_) {
            const char c = b[k];
            if (c == '\n') {
                wypiszWiersz();
            } else if (static_cast<std::size_t>(wiersz_.size()) < TObslugaAlarmow::maxWiersza) {
                wiersz_ += c;
            } else {
                ++reszta_;
                ciety_ = true;
            }
        }
        reszta_ += i - k;
        // Past its share, a little at a time: a handler that never stops talking waits on its
        // pipe rather than taking the recorder's time.
        if (wziete_ >= TObslugaAlarmow::maxWyjscia && fd_ >= 0) {
            czytanie_.setEnabled(false);
            zwloka_.start(20);
            return false;
        }
        return true;
    }

    // Escaping keeps a handler from forging log lines or sending terminal codes: byte 0x1B is
    // written as "\x1B". Bytes from 0x80 up pass, so UTF-8 text stays readable. One trailing CR is
    // dropped, and "…" marks a cut line.
    void wypiszWiersz() {
        if (wiersz_.endsWith('\r')) wiersz_.chop(1);
        QByteArray widoczny;
        widoczny.reserve(wiersz_.size());
        for (const char c : std::as_const(wiersz_)) {
            const auto u = static_cast<unsigned char>(c);
            if (u < 0x20 || u == 0x7F)
                widoczny += "\\x" + QByteArray::number(u, 16).toUpper().rightJustified(2, '0');
            else
                widoczny += c;
        }
        dziennik_(znak() + QStringLiteral(": ") + QString::fromUtf8(widoczny) + (ciety_ ? QStringLiteral("…") : QString()));
        wiersz_.clear();
        ciety_ = false;
    }

    void zamknij() {
        // Can be called repeatedly: end of file, koniec and the destructor all come here. The
        // notifier is switched off before the close, since the descriptor number may be reused at
        // once.
        if (fd_ < 0) return;
        czytanie_.setEnabled(false);
        zwloka_.stop();
        ::close(fd_);
        fd_ = -1;
    }

    int fd_;
    TObslugaAlarmow::Dziennik dziennik_;
    QSocketNotifier czytanie_;
    QTimer zwloka_;
    qint64 pid_ = 0;
    std::size_t wziete_ = 0;
    QByteArray wiersz_;
    bool ciety_ = false;
    std::uint64_t reszta_ = 0;
};

}  // namespace

QStringList argumentyAlarmu(const ZdarzenieAlarmu& z) {
    const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(z.czas.time_since_epoch()).count();
    // As in the JSON: local time with the zone's offset, "+01:00" (never "Z").
    const QDateTime lokalny = QDateTime::fromMSecsSinceEpoch(ms);
    // Sign and size are taken apart so that offsets under an hour keep their minus: -1800 seconds
    // gives "-00:30", 3600 gives "+01:00".
    const int przes = lokalny.offsetFromUtc();
    const QString czas = lokalny.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
                         QString::asprintf("%c%02d:%02d", przes < 0 ? '-' : '+', std::abs(przes) / 3600,
                                           std::abs(przes) % 3600 / 60);
    // The value as its record shows it.
    const QString wartosc = QString::fromStdString(tekstWartosci(z));
    // The handler reads these by position, so a missing value must become "-" and never be left
    // out.
    return {z.wejscie() ? QStringLiteral("entered") : QStringLiteral("left"),
            z.poziomZmiany() == PoziomAlarmu::alarm ? QStringLiteral("alarm") : QStringLiteral("warning"),
            tekstQt(z.system),
            z.strona == StronaAlarmu::cisza ? QStringLiteral("-") : tekstQt(z.etykieta),
            wartosc.isEmpty() ? QStringLiteral("-") : wartosc,
            liczba(z.prog),
            czas};
}

TObslugaAlarmow::TObslugaAlarmow(QString program, Dziennik dziennik, Limity limity, QObject* rodzic)
    : QObject(rodzic), program_(std::move(program)), dziennik_(std::move(dziennik)), limity_(limity),
      minuta_(new QTimer(this)) {
    minuta_->setInterval(limity_.powtorzenieMs);
    connect(minuta_, &QTimer::timeout, this,
            [this] { powiedzPominiete(QStringLiteral("--on-alarm: pominięto dotąd %1 zdarzeń (kolejka nadal pełna)")); });
}

TObslugaAlarmow::~TObslugaAlarmow() {
    for (QProcess* p : trwajace_) {
        // Disconnected first, because the wait below can emit finished, and koniec would then
        // erase from the vector being walked and start queued events during destruction.
        p->disconnect(this);
        zabijGrupe(p);
        p->waitForFinished(1000);
    }
    powiedzPominiete(QStringLiteral("--on-alarm: pominięto %1 zdarzeń (kolejka pełna do zatrzymania)"));
}

void TObslugaAlarmow::powiedzPominiete(const QString& tekst) {
    // Silent unless the count has grown since it was last said, so an idle minute adds no line.
    if (pominieteWCiagu_ == pominietePowiedziane_) return;
    dziennik_(tekst.arg(pominieteWCiagu_));
    pominietePowiedziane_ = pominieteWCiagu_;
}

void TObslugaAlarmow::zdarzenie(const ZdarzenieAlarmu& z) {
    Zadanie zad{argumentyAlarmu(z), QByteArray::fromStdString(jsonZdarzeniaAlarmu(z)) + '\n'};
    // koniec refills free places from the queue, so a free place here means nobody is waiting and
    // events start in the order they came.
    if (trwajace() < limity_.naRaz) {
        uruchom(std::move(zad));
        return;
    }
    if (kolejka_.size() < limity_.kolejka) {
        kolejka_.push_back(std::move(zad));
        return;
    }
    // With the default limits, 4 running and 100 waiting, the next event is skipped. The first
    // skip of a run is logged at once; later ones wait for the timer or for koniec.
    ++pominiete_;
    if (pominieteWCiagu_++ == 0) {
        dziennik_(QStringLiteral("--on-alarm: %1 obsług trwa i %2 zdarzeń czeka: dalsze zdarzenia są pomijane i liczone")
                      .arg(trwajace())
                      .arg(kolejka_.size()));
        pominietePowiedziane_ = 1;
        minuta_->start();
    }
}

void TObslugaAlarmow::uruchom(Zadanie z) {
    auto* p = new QProcess(this);
    // Listed before the start, since a failed start calls koniec, which ignores processes that are
    // not in the list.
    trwajace_.push_back(p);
    p->setProgram(program_);
    p->setArguments(z.argumenty);
    // Its output comes through a pipe of ours into the log, bounded; SIGPIPE is its own again.
    int rura[2] = {-1, -1};
    TWyjscieObslugi* wyjscie = nullptr;
    // Close-on-exec keeps other handlers from inheriting these ends and holding the pipe open; the
    // dup2 copies in the child do not carry that flag. Only the read end is made non-blocking, so
    // the handler still sees an ordinary blocking output. If pipe2 fails, the output goes to the
    // recorder's own stdout and stderr.
    if (::pipe2(rura, O_CLOEXEC) == 0) {
        ::fcntl(rura[0], F_SETFL, ::fcntl(rura[0], F_GETFL) | O_NONBLOCK);
        wyjscie = new TWyjscieObslugi(rura[0], p, dziennik_);
    }
    p->setProcessChannelMode(QProcess::ForwardedChannels);
    p->setChildProcessModifier([w = rura[1]] {
        ::setpgid(0, 0);
        ::signal(SIGPIPE, SIG_DFL);
        if (w >= 0) {
            ::dup2(w, STDOUT_FILENO);
            ::dup2(w, STDERR_FILENO);
        }
    });
    auto* limit = new QTimer(p);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, this, [this, p] {
        dziennik_(QStringLiteral("--on-alarm: %1 działał dłużej niż %2 s: przerwany")
                      .arg(program_)
                      .arg(limity_.czasMs / 1000.0));
        // Marks the kill as deliberate, so that the finished handler does not also report a crash.
        p->setProperty("przerwany", true);
        zabijGrupe(p);
    });
    connect(p, &QProcess::finished, this, [this, p](int kod, QProcess::ExitStatus s) {
        if (!p->property("przerwany").toBool()) {
            if (s != QProcess::NormalExit)
                dziennik_(QStringLiteral("--on-alarm: %1 zakończył się awarią").arg(program_));
            else if (kod != 0)
                dziennik_(QStringLiteral("--on-alarm: %1 zakończył się kodem %2").arg(program_).arg(kod));
        }
        koniec(p);
    });
    connect(p, &QProcess::errorOccurred, this, [this, p](QProcess::ProcessError e) {
        if (e != QProcess::FailedToStart) return;
        dziennik_(QStringLiteral("--on-alarm: nie można uruchomić %1: %2").arg(program_, p->errorString()));
        koniec(p);
    });
    p->start(QIODevice::ReadWrite);
    if (rura[1] >= 0) ::close(rura[1]);  // the handler's end only: end of file when it is gone
    // p is still valid here even after koniec, because deleteLater acts only once control is back
    // in the event loop.
    if (p->state() == QProcess::NotRunning) return;  // failed at once: said and ended above
    if (wyjscie) wyjscie->ustawPid(p->processId());
    limit->start(limity_.czasMs);
    // The write is buffered and the channel closes after the data is out, so the handler reads one
    // line and then end of file.
    p->write(z.json);
    p->closeWriteChannel();
}

void TObslugaAlarmow::koniec(QProcess* p) {
    const auto it = std::find(trwajace_.begin(), trwajace_.end(), p);
    // Makes a second call for the same process harmless.
    if (it == trwajace_.end()) return;
    trwajace_.erase(it);
    p->disconnect(this);
    if (auto* w = p->findChild<QObject*>(TWyjscieObslugi::nazwa(), Qt::FindDirectChildrenOnly))
        static_cast<TWyjscieObslugi*>(w)->koniec();
    for (QTimer* t : p->findChildren<QTimer*>()) t->stop();
    // Deleted later, as this runs inside a signal of p itself.
    p->deleteLater();
    // uruchom may fail at once and call koniec again from within, so both conditions are tested
    // afresh on each turn.
    while (trwajace() < limity_.naRaz && !kolejka_.empty()) {
        Zadanie z = std::move(kolejka_.front());
        kolejka_.pop_front();
        uruchom(std::move(z));
    }
    // The run of skips ends only when the queue is empty, not at the first free place, so a queue
    // hovering near its limit does not log a new start and end each time.
    if (kolejka_.empty() && pominieteWCiagu_ > 0) {
        dziennik_(QStringLiteral("--on-alarm: pominięto %1 zdarzeń (kolejka pełna)").arg(pominieteWCiagu_));
        pominieteWCiagu_ = pominietePowiedziane_ = 0;
        minuta_->stop();
    }
}

}  // namespace qd72
