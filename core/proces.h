// What both programs set up about their process before anything else, in one place:
//  - the soft limit of open descriptors raised to the hard one, so the TCP server's
//    connection ceiling is as high as the system allows;
//  - SIGXFSZ ignored before the first write, so a file size limit (ulimit -f) is an
//    ordinary write failure, reported like a full disk, never the end of the process;
//  - SIGTERM, SIGINT and SIGHUP (shutdown, Ctrl-C, logout) turned into a Qt signal on the
//    thread that made TZatrzymanie, so the program stops the way its own close does.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace qd72 {

// Before the application object exists.
void przygotujProces();

// One object per process.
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
