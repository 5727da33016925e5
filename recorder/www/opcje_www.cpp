/*
 * Turns the text of --http into an address and port, decides whether the page may listen there,
 * and builds the URL shown for it. czytajAdresWww only parses and writes the options once the
 * whole text is good; sprawdzDostepWww then judges the complete set together with the presence of
 * a password file.
 */
#include "www/opcje_www.h"

#include "www/hasla.h"

namespace qd72 {

bool czytajAdresWww(const QString& tekst, OpcjeWww& o, QString* blad) {
    const auto zle = [&](const QString& powod) {
        if (blad) *blad = QStringLiteral("--http: ") + powod;
        return false;
    };
    QString adres;
    // Without a colon the whole text is the port and adres stays null, which below means the
    // default, loopback. An address that is given but empty, as in ":8080", is not null and is
    // refused.
    QString port = tekst;
    if (tekst.startsWith(u'[')) {
        const qsizetype koniec = tekst.indexOf(QStringLiteral("]:"));
        if (koniec < 0) return zle(QStringLiteral("adres IPv6 pisze się [ADRES]:PORT, np. [::1]:8080"));
        adres = tekst.mid(1, koniec - 1);
        port = tekst.mid(koniec + 2);
    } else if (const qsizetype dwukropek = tekst.lastIndexOf(u':'); dwukropek >= 0) {
        // Two colons outside brackets are ambiguous: "::1:8080" could be all address, so brackets
        // are demanded.
        if (tekst.indexOf(u':') != dwukropek) return zle(QStringLiteral("adres IPv6 pisze się [ADRES]:PORT, np. [::1]:8080"));
        adres = tekst.left(dwukropek);
        port = tekst.mid(dwukropek + 1);
    }
    bool ok = false;
    const uint p = port.toUInt(&ok, 10);
    // toUInt alone would take a leading sign or space, hence the test of the first character.
    // 65535 passes, 65536 does not.
    if (!ok || p > 65535 || port.isEmpty() || !port.front().isDigit())
        return zle(QStringLiteral("'%1' nie jest portem (0..65535)").arg(port));
    QHostAddress a(QHostAddress::LocalHost);
    if (!adres.isNull() && (adres.isEmpty() || !a.setAddress(adres) || !a.scopeId().isEmpty()))
        return zle(QStringLiteral("'%1' nie jest adresem IP").arg(adres));
    o.adres = a;
    o.port = static_cast<quint16>(p);
    o.wlaczona = true;
    return true;
}

std::optional<QString> sprawdzDostepWww(const OpcjeWww& o, bool jestPlikHasel) {
    if (o.certyfikat.isEmpty() != o.klucz.isEmpty())
        return QStringLiteral("--http-cert i --http-key podaje się razem");
    if (o.bezTls && !o.certyfikat.isEmpty()) return QStringLiteral("--http-insecure wyklucza --http-cert");
    // Loopback needs neither a password file nor TLS, but the certificate options above must agree
    // even there.
    if (o.adres.isLoopback()) return std::nullopt;
    const QString gdzie = o.adres.toString();
    if (!jestPlikHasel)
        return QStringLiteral("strona na %1 (nie tylko na tym komputerze) wymaga pliku haseł %2 "
                              "w folderze: qd72rec --http-passwd UŻYTKOWNIK")
            .arg(gdzie, QString::fromLatin1(plikHaselWww));
    if (o.certyfikat.isEmpty() && !o.bezTls)
        return QStringLiteral("strona na %1 wymaga TLS (--http-cert PLIK --http-key PLIK); bez szyfrowania "
                              "tylko z --http-insecure")
            .arg(gdzie);
    return std::nullopt;
}

QString adresStrony(const QHostAddress& adres, quint16 port, bool tls) {
    // An IPv6 address goes in brackets so that its colons are not taken for the one before the
    // port.
    const QString host = adres.protocol() == QAbstractSocket::IPv6Protocol ? QLatin1Char('[') + adres.toString() + QLatin1Char(']')
                                                                           : adres.toString();
    return QStringLiteral("%1://%2:%3/").arg(tls ? QStringLiteral("https") : QStringLiteral("http"), host).arg(port);
}

}  // namespace qd72
