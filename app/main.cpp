// Process entry: one window, its start-up, the event loop.
#include <QApplication>
#include <exception>

#include "app/Unit32.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qd72"));
    qd72::TForm1 okno;
    okno.FormCreate();
    okno.show();
    QApplication::exec();
    return 0;
}
