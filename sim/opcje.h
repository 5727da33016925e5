// Command line of the simulated logger.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace qd72sim {

struct TOpcje {
    // serial side
    QString tty;                       // empty: a new pseudo-terminal
    // the logger
    QByteArray nazwa = "QD72L4N7608";
    QStringList etykiety;              // channel labels, in frame order
    std::vector<double> bazy;          // base value per channel
    double dryf = 0.0;                 // added per generated line
    double szum = 0.0;                 // uniform noise amplitude
    int miejsca = 2;                   // decimals of the channel values
    double bateria = 4.0;
    double temperatura = 22.2;
    QByteArray blad = "000000";
    int czasStartuS = 0;               // working time at start
    int okresMs = 60000;               // WiFi transmission period
    int okresPamieciS = 600;           // "M_S": period of saving to memory
    int liniePamieci = 5;              // lines of "?MEM"
    bool koniecPoCR = false;           // LF CR after the last line's CR, not in its place
    std::uint32_t ziarno = 0;
    bool ziarnoPodane = false;
    // WiFi side
    bool wifiNaStarcie = false;
    QString host = QStringLiteral("127.0.0.1");
    quint16 portTcp = 8011;
    int ponownieMs = 1000;
    int ilosc = 0;                     // frames sent at full speed, then exit (0: periodic)
    // faults
    bool bezOdpowiedzi = false;
    int opoznienieMs = 0;              // before every reply
    int kawalek = 0;                   // split replies into chunks of this many bytes (0: whole)
    int przerwaKawalkowMs = 50;
    std::optional<int> znakKoncaNa;    // a 0x1A byte at this offset of every reply
    QByteArray smieci;                 // bytes before every reply
    int dlugaLinia = 0;                // a line this long before every reply
    std::optional<int> rozlaczPo;      // hang up after this many bytes of the next reply
    std::vector<QByteArray> kawalkiOdpowiedzi;  // every reply is these pieces instead, in order
};

// Parses the command line; prints help or an error and exits on bad input.
TOpcje czytajOpcje(const QStringList& argumenty);

// "hh:mm:ss" into seconds; -1 when malformed.
int sekundy(const QString& hhmmss);
// Seconds as "hh:mm:ss".
QByteArray hhmmss(int sekundy);
// C-style escapes (\r \n \t \\ \xNN) into bytes.
QByteArray rozwinEscape(const QString& tekst);
// Bytes as printable text: \r \n \t \\ and \xNN for the rest.
QByteArray escape(const QByteArray& bajty);

}  // namespace qd72sim
