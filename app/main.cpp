// Process entry: one window, its start-up, the event loop.
#include <QApplication>
#include <QMessageBox>
#include <exception>

#include "app/Unit32.h"
#include "core/tlumaczenia.h"
#include "core/proces.h"

int main(int argc, char** argv) {
    qd72::przygotujProces();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qd72"));
    qd72::zaladujTlumaczeniaQt(app);
    qd72::TZatrzymanie zatrzymanie;
    int kod = 0;
    try {
        qd72::TForm1 okno;
        // The close ends every event loop, a box's or an exchange's included.
        okno.zakonczProgram = [](int k) { QCoreApplication::exit(k); };
        // Shutdown, logout or Ctrl-C close the window as its close button does, whatever
        // box is open; no box is shown after it.
        QObject::connect(&zatrzymanie, &qd72::TZatrzymanie::zatrzymaj, &okno, [&okno] { okno.zakoncz(true); });
        okno.FormCreate();
        if (!okno.zamkniete()) {
            okno.show();
            QApplication::exec();
        }
        kod = okno.kodWyjscia();
    } catch (const std::exception& e) {
        // Nothing is meant to escape; if something does, say what before leaving.
        QMessageBox::critical(nullptr, QStringLiteral("QD72"), QString::fromLocal8Bit(e.what()));
    }
    // What went to stderr (through the log that never blocks) is out, if anyone reads it.
    qd72::zakonczProces();
    return kod;
}
