/*
 * Returns constant Polish captions; the two with a time format the QTime the caller passes in
 * instead of reading a clock, so an invalid QTime, whose text is empty, leaves just the prefix.
 */
#include "app/teksty.h"

namespace qd72 {

QString tekstPolaczony() { return QStringLiteral("Polączony"); }
QString tekstRozlaczony() { return QStringLiteral("Rozlączony"); }
QString tekstBladOtwarcia() { return QStringLiteral("Błąd otwarcia com.."); }
QString tekstBladCom() { return QStringLiteral("Błąd com.."); }

QString tekstPoPowiazaniu(const QTime& czas) {
    return QStringLiteral("Właczony serwer TCP: ") + czas.toString(QStringLiteral("hh:mm:ss"));
}

QString tekstPolaczeniaTcp() { return QStringLiteral("Włączone połączenie TCP/IP"); }

QString tekstPolaczono(const QTime& czas) {
    return QStringLiteral("Połączony..") + czas.toString(QStringLiteral("hh:mm:ss.zzz"));
}

}  // namespace qd72
