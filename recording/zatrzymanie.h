// SIGTERM, SIGINT and SIGHUP (shutdown, Ctrl-C in the terminal, logout) as a Qt signal on
// the thread that made the object, so that the program stops the way its own close
// does: settings written, server stopped, exit code 0. One object per process.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace qd72 {

class TZatrzymanie : public QObject {
    Q_OBJECT
public:
    explicit TZatrzymanie(QObject* rodzic = nullptr);
    ~TZatrzymanie() override;

signals:
    void zatrzymaj(int sygnal);

private:
    void odbierz();
    QSocketNotifier* powiadamiacz_ = nullptr;
};

}  // namespace qd72
