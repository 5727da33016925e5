// The web page's options: where it listens, its TLS files, and the rules of who may listen
// where (a page reachable from elsewhere needs a password file and TLS).
#pragma once

#include <QHostAddress>
#include <QString>

#include <optional>

namespace qd72 {

struct OpcjeWww {
    bool wlaczona = false;                           // --http given
    QHostAddress adres{QHostAddress::LocalHost};     // --http [ADDRESS:]PORT
    quint16 port = 0;                                // 0: any free port (said in the log)
    QString certyfikat;                              // --http-cert FILE
    QString klucz;                                   // --http-key FILE
    bool bezTls = false;                             // --http-insecure
    int naAdres = 50;                                // --http-per-address N: connections of one peer address
};

// "PORT", "ADDRESS:PORT", "[IPv6]:PORT". False with *blad set when the text is none of
// these; the address is an IP address, the port 0..65535.
bool czytajAdresWww(const QString& tekst, OpcjeWww& o, QString* blad);

// Why the page may not listen so; nullopt when it may. A page on anything but loopback
// needs the password file, and TLS unless bezTls; a certificate needs its key and the
// other way round.
std::optional<QString> sprawdzDostepWww(const OpcjeWww& o, bool jestPlikHasel);

// "http://127.0.0.1:8080/", "https://[::1]:8443/".
QString adresStrony(const QHostAddress& adres, quint16 port, bool tls);

}  // namespace qd72
