// qd72rec --on-alarm PROGRAM: each alarm event runs PROGRAM, without a shell, with the event
// as arguments
//   STATE LEVEL LOGGER CHANNEL VALUE THRESHOLD TIME
//   entered|left  warning|alarm  QD72L4N7608  L1|-  35.5|-  35|-  2026-12-15T09:30:00+01:00
// ("-" for what a quiet logger has not) and as JSON on its standard input (one line, see
// jsonZdarzeniaAlarmu). A handler that outlives its time limit is killed with everything it
// started; a few run at once, later events wait in a bounded queue, and what does not fit
// is counted: said when it starts, again at most once a minute while it grows, when the
// queue has room again and at the stop. Nothing here ever waits for a handler: recording
// goes on.
//
// A handler's output (stdout and stderr) goes to the log marked as its own,
// "--on-alarm[PID]: line": its first 4,096 bytes per event, each line cut at 1,024 bytes,
// control bytes shown as "\xHH"; the rest is counted and said when it ends. Past its share
// its output is read slowly, so that a handler that talks without end costs the recorder
// nothing and is killed at its time limit.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "recording/alarmy.h"

class QProcess;
class QTimer;

namespace qd72 {

// The arguments PROGRAM gets for an event.
QStringList argumentyAlarmu(const ZdarzenieAlarmu& z);

class TObslugaAlarmow : public QObject {
    Q_OBJECT
public:
    // One line for the log (UTF-8, no line end).
    using Dziennik = std::function<void(const QString&)>;
    struct Limity {
        int czasMs = 30000;          // a handler is killed after this
        int naRaz = 4;               // handlers running at once
        std::size_t kolejka = 100;   // events waiting for one to end
        int powtorzenieMs = 60000;   // a grown count of skipped events is said again at most this often
    };
    static constexpr std::size_t maxWyjscia = 4096;  // bytes of a handler's output per event in the log
    static constexpr std::size_t maxWiersza = 1024;  // bytes of one line of it

    TObslugaAlarmow(QString program, Dziennik dziennik, Limity limity, QObject* rodzic = nullptr);
    // Handlers still running are killed; events skipped and not yet said are said.
    ~TObslugaAlarmow() override;

    // Runs the program for the event now, or queues it; returns at once.
    void zdarzenie(const ZdarzenieAlarmu& z);

    int trwajace() const { return static_cast<int>(trwajace_.size()); }
    std::size_t czekajace() const { return kolejka_.size(); }
    std::uint64_t pominiete() const { return pominiete_; }

private:
    struct Zadanie {
        QStringList argumenty;
        QByteArray json;
    };
    void uruchom(Zadanie z);
    void koniec(QProcess* p);
    void powiedzPominiete(const QString& tekst);  // "%1": the count

    QString program_;
    Dziennik dziennik_;
    Limity limity_;
    std::vector<QProcess*> trwajace_;  // children of this object
    std::deque<Zadanie> kolejka_;
    std::uint64_t pominiete_ = 0;
    // Since the queue was full: skipped, and how many of them the log has heard of.
    std::uint64_t pominieteWCiagu_ = 0;
    std::uint64_t pominietePowiedziane_ = 0;
    QTimer* minuta_ = nullptr;  // the grown count, at most once a minute
};

}  // namespace qd72
