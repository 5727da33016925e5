// The TCP port edit's rules: digits only, and the last valid port while it is retyped.
#pragma once

#include <QString>

namespace qd72 {

// tekst without every character that is not a digit.
QString tylkoCyfry(const QString& tekst);
// The port that the edit's text gives: a whole number 0..65535 of digits only;
// any other text (empty while retyped, too big, not a number) gives ostatni,
// the last valid port.
quint16 portZTekstu(const QString& tekst, quint16 ostatni);

}  // namespace qd72
