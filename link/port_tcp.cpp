/*
 * Reduces typed text to ASCII digits and reads a port number from it, falling back to the caller's
 * last valid one.
 */
#include "link/port_tcp.h"

namespace qd72 {

QString tylkoCyfry(const QString& tekst) {
    QString wynik;
    wynik.reserve(tekst.size());
    for (const QChar c : tekst)
        if (c >= u'0' && c <= u'9') wynik.append(c);
    return wynik;
}

quint16 portZTekstu(const QString& tekst, quint16 ostatni) {
    if (tekst.isEmpty()) return ostatni;
    unsigned wartosc = 0;
    for (const QChar c : tekst) {
        if (c < u'0' || c > u'9') return ostatni;
        wartosc = wartosc * 10 + static_cast<unsigned>(c.unicode() - u'0');
        // Tested after each digit, so long text cannot overflow wartosc: "65536" stops at 6553 *
        // 10 + 6.
        if (wartosc > 65535) return ostatni;
    }
    return static_cast<quint16>(wartosc);
}

}  // namespace qd72
