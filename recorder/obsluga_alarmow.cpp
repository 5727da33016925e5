#include "recorder/obsluga_alarmow.h"

#include <QDateTime>
#include <algorithm>
#include <QProcess>
#include <QTimer>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <csignal>
#include <unistd.h>

#include "files/kodowanie.h"

namespace qd72 {

namespace {

QString tekst(std::string_view bajty) { return QString::fromStdString(cp1250NaUtf8(bajty)); }

template <class T>
QString liczba(T v) {
    if (!std::isfinite(v)) return QStringLiteral("-");
    char b[32];
    return QString::fromLatin1(b, std::to_chars(b, b + sizeof b, v).ptr - b);
}

// The handler and everything it starts: its own process group.
void zabijGrupe(QProcess* p) {
    const qint64 pid = p->processId();
    if (pid > 0) ::kill(-static_cast<pid_t>(pid), SIGKILL);
    p->kill();
}

}  // namespace

QStringList argumentyAlarmu(const ZdarzenieAlarmu& z) {
    const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(z.czas.time_since_epoch()).count();
    // As in the JSON: local time with the zone's offset, "+01:00" (never "Z").
    const QDateTime lokalny = QDateTime::fromMSecsSinceEpoch(ms);
    const int przes = lokalny.offsetFromUtc();
    const QString czas = lokalny.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
                         QString::asprintf("%c%02d:%02d", przes < 0 ? '-' : '+', std::abs(przes) / 3600,
                                           std::abs(przes) % 3600 / 60);
    // The value as its record shows it.
    const QString wartosc = QString::fromStdString(tekstWartosci(z));
    return {z.wejscie() ? QStringLiteral("entered") : QStringLiteral("left"),
            z.poziomZmiany() == PoziomAlarmu::alarm ? QStringLiteral("alarm") : QStringLiteral("warning"),
            tekst(z.system),
            z.strona == StronaAlarmu::cisza ? QStringLiteral("-") : tekst(z.etykieta),
            wartosc.isEmpty() ? QStringLiteral("-") : wartosc,
            liczba(z.prog),
            czas};
}

TObslugaAlarmow::TObslugaAlarmow(QString program, Dziennik dziennik, Limity limity, QObject* rodzic)
    : QObject(rodzic), program_(std::move(program)), dziennik_(std::move(dziennik)), limity_(limity) {}

TObslugaAlarmow::~TObslugaAlarmow() {
    for (QProcess* p : trwajace_) {
        p->disconnect(this);
        zabijGrupe(p);
        p->waitForFinished(1000);
    }
}

void TObslugaAlarmow::zdarzenie(const ZdarzenieAlarmu& z) {
    Zadanie zad{argumentyAlarmu(z), QByteArray::fromStdString(jsonZdarzeniaAlarmu(z)) + '\n'};
    if (trwajace() < limity_.naRaz) {
        uruchom(std::move(zad));
        return;
    }
    if (kolejka_.size() < limity_.kolejka) {
        kolejka_.push_back(std::move(zad));
        return;
    }
    ++pominiete_;
    if (pominieteNiepowiedziane_++ == 0)
        dziennik_(QStringLiteral("--on-alarm: %1 obsług trwa i %2 zdarzeń czeka: dalsze zdarzenia są pomijane i liczone")
                      .arg(trwajace())
                      .arg(kolejka_.size()));
}

void TObslugaAlarmow::uruchom(Zadanie z) {
    auto* p = new QProcess(this);
    trwajace_.push_back(p);
    p->setProgram(program_);
    p->setArguments(z.argumenty);
    // Its output goes where the log goes; a handler that writes a lot can never stall us.
    p->setProcessChannelMode(QProcess::ForwardedChannels);
    p->setChildProcessModifier([] { ::setpgid(0, 0); });
    auto* limit = new QTimer(p);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, this, [this, p] {
        dziennik_(QStringLiteral("--on-alarm: %1 działał dłużej niż %2 s: przerwany")
                      .arg(program_)
                      .arg(limity_.czasMs / 1000.0));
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
    if (p->state() == QProcess::NotRunning) return;  // failed at once: said and ended above
    limit->start(limity_.czasMs);
    p->write(z.json);
    p->closeWriteChannel();
}

void TObslugaAlarmow::koniec(QProcess* p) {
    const auto it = std::find(trwajace_.begin(), trwajace_.end(), p);
    if (it == trwajace_.end()) return;
    trwajace_.erase(it);
    p->disconnect(this);
    for (QTimer* t : p->findChildren<QTimer*>()) t->stop();
    p->deleteLater();
    while (trwajace() < limity_.naRaz && !kolejka_.empty()) {
        Zadanie z = std::move(kolejka_.front());
        kolejka_.pop_front();
        uruchom(std::move(z));
    }
    if (kolejka_.empty() && pominieteNiepowiedziane_ > 0) {
        dziennik_(QStringLiteral("--on-alarm: pominięto %1 zdarzeń (kolejka pełna)").arg(pominieteNiepowiedziane_));
        pominieteNiepowiedziane_ = 0;
    }
}

}  // namespace qd72
