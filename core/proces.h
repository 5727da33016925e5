// What both programs set up about their process before anything else, in one place:
//  - the soft limit of open descriptors raised to the hard one, so the TCP server's
//    connection ceiling is as high as the system allows;
//  - SIGXFSZ ignored before the first write, so a file size limit (ulimit -f) is an
//    ordinary write failure, reported like a full disk, never the end of the process;
//  - SIGPIPE ignored: a reader of stderr that is gone ("| head -2") or a peer that hung up is
//    a failed write, never the end of the process (a child started gets it back as usual);
//  - Qt's own messages written through the process's log, which never blocks (files/dziennik.h),
//    as is everything else the program says on stderr;
//  - SIGTERM, SIGINT and SIGHUP (shutdown, Ctrl-C, logout) turned into a Qt signal on the
//    thread that made TZatrzymanie, so the program stops the way its own close does.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace qd72 {

// Before the application object exists.
void przygotujProces();
// Before main() returns: the log's last lines, as long as a reader takes them within the
// time a stop may take.
void zakonczProces();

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
