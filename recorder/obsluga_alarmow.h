// qd72rec --on-alarm PROGRAM: each alarm event runs PROGRAM, without a shell, with the event
// as arguments
//   STATE LEVEL LOGGER CHANNEL VALUE THRESHOLD TIME
//   entered|left  warning|alarm  QD72L4N7608  L1|-  35.5|-  35|-  2026-12-15T09:30:00+01:00
// ("-" for what a quiet logger has not) and as JSON on its standard input (one line, see
// jsonZdarzeniaAlarmu). A handler that outlives its time limit is killed with everything it
// started; a few run at once, later events wait in a bounded queue, and what does not fit
// is counted and said once. Nothing here ever waits for a handler: recording goes on.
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
    };

    TObslugaAlarmow(QString program, Dziennik dziennik, Limity limity, QObject* rodzic = nullptr);
    // Handlers still running are killed.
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

    QString program_;
    Dziennik dziennik_;
    Limity limity_;
    std::vector<QProcess*> trwajace_;  // children of this object
    std::deque<Zadanie> kolejka_;
    std::uint64_t pominiete_ = 0;
    std::uint64_t pominieteNiepowiedziane_ = 0;  // since the full queue was said
};

}  // namespace qd72
