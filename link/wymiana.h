// One command exchange with the logger: open the port, send the command, read
// the reply until it ends, cut it into lines, hand the lines on, close the port.
#pragma once

#include "link/linie.h"
#include "link/port_com.h"
#include "logger/model.h"

#include <string>

namespace qd72 {

// What the exchange tells whoever runs it (the window, the recorder). Protocol lines
// are bytes as received; czas is when the read pass that brought the line ended.
class TOdbiorcaWymiany {
public:
    virtual ~TOdbiorcaWymiany() = default;
    // A line that begins with "QD72": a measurement frame for the recording pipeline.
    virtual void ramka(const std::string& linia, Czas czas) = 0;
    // A line from the logger's memory (a blank and a working time first), with leading
    // and trailing blanks and control characters removed. It names no system, so it
    // must not go through the frame parser.
    virtual void liniaPamieci(const std::string& linia, Czas czas) = 0;
    // The memory line as the service log shows it: "YYYY-MM-DD HH:MM " and the line.
    virtual void liniaSerwisowa(const std::string& linia) = 0;
    // A frame or memory line dropped for a control byte in its text (maBajtSterujacy).
    virtual void liniaOdrzucona() = 0;
    // The port's name and whether it is open and usable now; to be shown at once.
    virtual void stanPortu(const std::string& nazwaPortu, bool otwarty) = 0;
    // The port could not be used or the command not sent: nothing is read.
    virtual void bladWysylania() = 0;
    // A read failed (the device went away): the reply ends.
    virtual void bladOdczytu() = 0;
};

// Tells the receiver the port's name and state.
void pokazStanPortu(const TPortCom& portCom, TOdbiorcaWymiany& odbiorca);

// One exchange. The caller sets portCom.trybOdpowiedzi and portCom.polecenie
// first, and checks portCom.trwaWymiana: while an exchange waits for the logger
// the window goes on handling events, and an exchange asked for meanwhile
// returns at once without touching anything. Afterwards portCom.odebrane holds
// the last chunk read and portCom.polecenie is empty if the command went out.
// portCom.przerwij() ends it after the read pass that runs.
void wymiana(TPortCom& portCom, TOdbiorcaWymiany& odbiorca);

// The Memo1 line for a memory line: "YYYY-MM-DD HH:MM " (local time of czas) and the
// first 300 characters of the line as received.
std::string liniaZeZnacznikiem(const std::string& linia, Czas czas = std::chrono::system_clock::now());

}  // namespace qd72
