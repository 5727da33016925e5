// Texts the window shows for the TCP server, and the port edit's rules.
// All texts are QString (UTF-16, built from UTF-8 literals).
#pragma once

#include <QString>
#include <QTime>

namespace qd72 {

// After listening started (Label10): "Właczony serwer TCP: " and the time as hh:mm:ss.
QString tekstPoPowiazaniu(const QTime& czas);
QString tekstPoPowiazaniu();  // with the current local time
// After listening started (Label11).
QString tekstPolaczeniaTcp();
// After a logger connected (Label10): "Połączony.." and the time as hh:mm:ss.zzz.
QString tekstPolaczono(const QTime& czas);
QString tekstPolaczono();  // with the current local time

// The port edit is kept to digits: tekst without every other character.
QString tylkoCyfry(const QString& tekst);
// The port that the edit's text gives: a whole number 0..65535 of digits only;
// any other text (empty while retyped, too big, not a number) gives ostatni,
// the last valid port.
quint16 portZTekstu(const QString& tekst, quint16 ostatni);

}  // namespace qd72
