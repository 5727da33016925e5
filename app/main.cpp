// Process entry: one window, its start-up, the event loop.
#include <QApplication>
#include <QMessageBox>
#include <exception>

#include "app/Unit32.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qd72"));
    try {
        qd72::TForm1 okno;
        okno.FormCreate();
        okno.show();
        QApplication::exec();
    } catch (const std::exception& e) {
        // Nothing is meant to escape; if something does, say what before leaving.
        QMessageBox::critical(nullptr, QStringLiteral("QD72"), QString::fromLocal8Bit(e.what()));
    }
    return 0;
}
