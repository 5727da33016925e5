// One command exchange with the logger: open the port, send the command, read
// the reply until it ends, cut it into lines, hand the lines on, close the port.
#pragma once

#include "link/port_com.h"

#include <QString>

#include <string>

namespace qd72 {

// What the exchange tells the window. Protocol lines are bytes as received;
// status texts are for the status bar.
class TOdbiorcaWymiany {
public:
    virtual ~TOdbiorcaWymiany() = default;
    // A line that begins with "QD72": the window stores it in odebranaLinia and
    // calls przetworzRamke.
    virtual void przekazRamke(const std::string& linia) = 0;
    // A line from the logger's memory (a blank and a working time first), with
    // leading and trailing blanks and control characters removed. It names no
    // system, so it must not go through the frame parser.
    virtual void przekazLiniePamieci(const std::string& linia) = 0;
    // A line for Memo1.
    virtual void dopiszDoMemo1(const std::string& linia) = 0;
    // Status bar panel 0, 1 or 2 gets a text.
    virtual void ustawPanel(int panel, const QString& tekst) = 0;
    // Repaint the status bar now.
    virtual void odswiezPasek() = 0;
};

// Status texts.
QString tekstPolaczony();       // "Polączony"
QString tekstRozlaczony();      // "Rozlączony"
QString tekstBladOtwarcia();    // "Błąd otwarcia com.."
QString tekstBladCom();         // "Błąd com.."

// The longest line handed on; a longer one is dropped up to its carriage return.
inline constexpr std::size_t maxDlugoscLinii = 16384;

// Panel 0 := nazwaPortu, panel 1 := the link state, then repaint.
void pokazStanPortu(const TPortCom& portCom, TOdbiorcaWymiany& okno);

// One exchange. The caller sets portCom.trybOdpowiedzi and portCom.polecenie
// first, and checks portCom.trwaWymiana: while an exchange waits for the logger
// the window goes on handling events, and an exchange asked for meanwhile
// returns at once without touching anything. Afterwards portCom.odebrane holds
// the last chunk read and portCom.polecenie is empty if the command went out.
void wymiana(TPortCom& portCom, TOdbiorcaWymiany& okno);

// The Memo1 line for a memory line: "YYYY-MM-DD HH:MM " and the first 300
// characters of the line as received.
std::string liniaZeZnacznikiem(const std::string& linia);

}  // namespace qd72
