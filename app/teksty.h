// The operator's texts for the links' events: the status bar and the TCP labels.
#pragma once

#include <QString>
#include <QTime>

namespace qd72 {

// Status bar panel 1 and 2 during and after a serial exchange.
QString tekstPolaczony();     // "Polączony"
QString tekstRozlaczony();    // "Rozlączony"
QString tekstBladOtwarcia();  // "Błąd otwarcia com.."
QString tekstBladCom();       // "Błąd com.."

// After listening started (Label10): "Właczony serwer TCP: " and the time as hh:mm:ss.
QString tekstPoPowiazaniu(const QTime& czas);
// After listening started (Label11).
QString tekstPolaczeniaTcp();
// After a logger connected (Label10): "Połączony.." and the time as hh:mm:ss.zzz.
QString tekstPolaczono(const QTime& czas);

}  // namespace qd72
