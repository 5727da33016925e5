// qd72sim: a simulated QD72 logger for trying the program without hardware and
// for the program's integration tests. See --help.
#include "sim/opcje.h"
#include "sim/port_sim.h"
#include "sim/logger_sym.h"
#include "sim/wifi_sim.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qd72sim"));
    const qd72sim::TOpcje opcje = qd72sim::czytajOpcje(QCoreApplication::arguments());

    qd72sim::TLoggerSym logger(opcje);
    qd72sim::TPortSym port(opcje, logger);
    if (!port.otworz()) return 1;
    qd72sim::TWifiSym wifi(opcje, logger);
    QObject::connect(&port, &qd72sim::TPortSym::wifiWlacz, &wifi, &qd72sim::TWifiSym::wlacz);
    QObject::connect(&port, &qd72sim::TPortSym::wifiWylacz, &wifi, &qd72sim::TWifiSym::wylacz);
    QObject::connect(&wifi, &qd72sim::TWifiSym::wyslanoWszystko, &app, &QCoreApplication::quit);

    // Scripts read the device path from the first line.
    std::printf("%s\n", port.sciezka().constData());
    std::fflush(stdout);
    if (opcje.wifiNaStarcie) wifi.wlacz();
    return QCoreApplication::exec();
}
