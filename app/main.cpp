// Process entry: one window, its start-up, the event loop.
#include <QApplication>
#include <QMessageBox>
#include <exception>

#include "app/Unit32.h"
#include "app/tlumaczenia.h"
#include "link/tcp_serwer.h"
#include "recording/zatrzymanie.h"

int main(int argc, char** argv) {
    // Room for many loggers' connections before the server sets its ceiling.
    qd72::podniesLimitDeskryptorow();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qd72"));
    qd72::zaladujTlumaczeniaQt(app);
    // Shutdown, logout or Ctrl-C close the window as its close button does.
    qd72::TZatrzymanie zatrzymanie;
    try {
        qd72::TForm1 okno;
        bool zamknijPoStarcie = false;
        QObject::connect(&zatrzymanie, &qd72::TZatrzymanie::zatrzymaj, &okno, [&] {
            if (okno.isVisible())
                okno.close();
            else
                zamknijPoStarcie = true;  // a box of the start-up is open: close once it is done
        });
        okno.FormCreate();
        okno.show();
        if (zamknijPoStarcie) QMetaObject::invokeMethod(&okno, &QWidget::close, Qt::QueuedConnection);
        QApplication::exec();
    } catch (const std::exception& e) {
        // Nothing is meant to escape; if something does, say what before leaving.
        QMessageBox::critical(nullptr, QStringLiteral("QD72"), QString::fromLocal8Bit(e.what()));
    }
    return 0;
}
