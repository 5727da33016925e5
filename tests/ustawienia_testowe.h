// The settings file that tests and benchmarks start the window with: a first run's
// values, the measurement folder given, the TCP server on or off at start-up on the
// given port ("0": an ephemeral one).
#pragma once

#include <QByteArray>
#include <QString>

namespace qd72::test {

inline QByteArray ustawieniaTestowe(const QString& folder, const QByteArray& portTcp, bool serwer) {
    return "com1\r\n" + folder.toUtf8() + "\r\n" + portTcp + "\r\npomiary.avd\r\n00:01:00\r\n\r\n1\r\n100\r\n\r\n\r\n" +
           (serwer ? "true" : "") + "\r\ntrue\r\n";
}

}  // namespace qd72::test
