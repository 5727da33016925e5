// What tests and benchmarks set up a working folder with, through the program's own
// code: the settings file, sensor files; and how they find a window's controls.
#pragma once

#include <QDir>
#include <QFile>
#include <QObject>
#include <QString>
#include <stdexcept>
#include <string>

#include "recording/ustawienia.h"

namespace qd72::test {

// A first run's settings with the measurement folder given and the TCP server on or off
// at start-up on the given port (1..65535; any other text is a bad settings line).
inline Ustawienia ustawieniaTestowe(const QString& folder, const QString& portTcp, bool serwer) {
    Ustawienia u = domyslneUstawienia(folder);
    u.portTcp = portTcp;
    u.serwerNaStarcie = serwer;
    return u;
}

inline void zapiszUstawieniaTestowe(const QString& folder, const QString& portTcp, bool serwer) {
    if (zapiszUstawienia(folder, ustawieniaTestowe(folder, portTcp, serwer)))
        throw std::runtime_error("settings not written in " + folder.toStdString());
}

// A sensor file in folder/sensors binding channel record `wejscie` to `etykieta`, zero 0
// and scale 1, for the next start-up.
inline void zapiszCzujnik(const QString& folder, int wejscie, const QString& etykieta) {
    QDir(folder).mkpath(QStringLiteral("sensors"));
    QFile p(QDir(folder).filePath("sensors/" + etykieta + ".txt"));
    if (!p.open(QIODevice::WriteOnly)) throw std::runtime_error("sensor file not written");
    p.write("Chanel " + etykieta.toLatin1() + "\r\nInput " + QByteArray::number(wejscie) + "\r\nS_C 0\r\ns_b 1\r\n");
}

// A control of a window, found by its object name (the control's name in the window).
template <class T = QObject>
T* K(const QObject& o, const char* nazwa) {
    T* w = o.findChild<T*>(QString::fromLatin1(nazwa));
    if (w == nullptr) throw std::runtime_error(std::string("no control ") + nazwa);
    return w;
}

}  // namespace qd72::test
