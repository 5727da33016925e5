/*
 * Plays the device: it keeps the settings that commands change and builds the texts sent over the
 * serial and WiFi sides. polecenie turns one command into a reply and flags that ask the caller to
 * switch WiFi; it does not change wifi_ itself. Frames and memory listings both take their values
 * from pomiary, which advances the drift counter, so reading out the memory also moves the later
 * readings on.
 */
#include "sim/logger_sym.h"

#include <QRegularExpression>

namespace qd72sim {

namespace {

QByteArray liczbaTekst(double v, int miejsca) {
    // QByteArray::number is locale-free: "." always.
    QByteArray t = QByteArray::number(v, 'f', miejsca);
    // Rounding can leave a negative zero: -0.004 with 2 decimals gives "-0.00". Its 3 zeros and 1
    // point make up all 5 characters but the sign, so the sign is dropped.
    if (t.startsWith("-") && t.count('0') + t.count('.') == t.size() - 1) t.remove(0, 1);
    return t;
}

}  // namespace

// The settings that commands may change are copied out of o_, which stays as given so that "CLR_S
// &" can go back to it. A given seed makes the noise repeatable.
TLoggerSym::TLoggerSym(const TOpcje& opcje)
    : o_(opcje),
      los_(opcje.ziarnoPodane ? opcje.ziarno : std::random_device{}()),
      okresMs_(opcje.okresMs),
      okresPamieciS_(opcje.okresPamieciS),
      liniePamieci_(opcje.liniePamieci),
      wifi_(opcje.wifiNaStarcie) {
    start_.start();
}

int TLoggerSym::czasPracyS() const {
    return o_.czasStartuS + static_cast<int>(start_.elapsed() / 1000);
}

// "  L1  -29.89 L2  -30.57 ..." (with a leading blank before the first label).
QByteArray TLoggerSym::pomiary() {
    std::uniform_real_distribution<double> szum(-1.0, 1.0);
    QByteArray t;
    for (qsizetype i = 0; i < o_.etykiety.size(); ++i) {
        const auto k = static_cast<std::size_t>(i);
        // The last base serves all further channels: with 4 bases, the channels at index 4 and 5
        // both use bazy[3]. bazy must not be empty, or size() - 1 would wrap round.
        const double baza = o_.bazy[std::min(k, o_.bazy.size() - 1)];
        double v = baza + o_.dryf * static_cast<double>(licznik_);
        if (o_.szum != 0.0) v += o_.szum * szum(los_);
        t += (i == 0 ? "  " : " ") + o_.etykiety[i].toLatin1() + "  " + liczbaTekst(v, o_.miejsca);
    }
    // Stepped once per line, after its values are made, so all channels of a line share one step
    // and the first line has no drift.
    ++licznik_;
    return t;
}

QByteArray TLoggerSym::ramka(bool przezWifi) {
    QByteArray r = o_.nazwa + "  " + hhmmss(czasPracyS()) + pomiary();
    r += " < Err" + o_.blad;
    if (przezWifi)
        r += " NeTx " + hhmmss((okresMs_ + 999) / 1000);
    else
        r += " M_S " + hhmmss(okresPamieciS_);
    r += "  T " + liczbaTekst(o_.temperatura, 1) + " Bat  " + liczbaTekst(o_.bateria, 1) + " >\r";
    return r;
}

// Lines of a list end with CR; LF CR ends the list, either in place of the last
// line's CR or after it.
QByteArray TLoggerSym::zakonczListe(QByteArray linie) const {
    if (!o_.koniecPoCR && linie.endsWith('\r')) linie.chop(1);
    return linie + "\n\r";
}

QByteArray TLoggerSym::liniePamieci() {
    QByteArray t;
    // A period of 0 would give every line the same time, so it counts as 1 s here.
    const int krok = okresPamieciS_ > 0 ? okresPamieciS_ : 1;
    for (int i = 1; i <= liniePamieci_; ++i) t += " " + hhmmss(i * krok) + pomiary() + "\r";
    return zakonczListe(t);
}

QByteArray TLoggerSym::konfiguracja() const {
    QByteArray t = "SYS " + o_.nazwa + "\r";
    t += "M_SP " + hhmmss(okresMs_ / 1000) + "\r";
    t += "M_S " + hhmmss(okresPamieciS_) + "\r";
    t += QByteArray(pamiecWlaczona_ ? "MEM ON" : "MEM OFF") + "\r";
    t += QByteArray(wifi_ ? "WIFI ON" : "WIFI OFF") + "\r";
    return zakonczListe(t);
}

TLoggerSym::TOdpowiedz TLoggerSym::polecenie(const QByteArray& tekst) {
    static const QRegularExpression okres(
        QStringLiteral("^M_SP (\\d\\d:[0-5]\\d:[0-5]\\d) +(WIFI ON +)?&$"));
    // The patterns admit only times that sekundy accepts, so the branches below use its result
    // without a test for -1.
    static const QRegularExpression pamiec(QStringLiteral("^M_S (\\d\\d:[0-5]\\d:[0-5]\\d) +&$"));
    TOdpowiedz w;
    if (tekst == "?DAT  &") {
        w.tekst = ramka(false);
    } else if (tekst == "WIFI ON &") {
        w.tekst = "WIFI ON\n\r";
        w.wifiWlacz = true;
    } else if (tekst == "WIFI OFF &") {
        w.tekst = "WIFI OFF\n\r";
        w.wifiWylacz = true;
    } else if (tekst == "?MEM &") {
        w.tekst = liniePamieci();
    } else if (tekst == "?B_U &") {
        w.tekst = konfiguracja();
    } else if (tekst == "CLR_MEM &") {
        liniePamieci_ = 0;
        w.tekst = "CLR_MEM\n\r";
    } else if (tekst == "MEM_ON &" || tekst == "MEM_OFF &") {
        pamiecWlaczona_ = tekst == "MEM_ON &";
        w.tekst = tekst.chopped(2) + "\n\r";
    } else if (tekst == "CLR_S &") {
        // Only the periods and the memory switch go back; lines removed by "CLR_MEM &" stay
        // removed and WiFi is left as it is.
        okresMs_ = o_.okresMs;
        okresPamieciS_ = o_.okresPamieciS;
        pamiecWlaczona_ = true;
        w.tekst = "CLR_S\n\r";
    } else if (tekst == "SAVEM &" || tekst == "CLR_WW &" || tekst == "CLR_WIFI &" || tekst == "ZERO &") {
        // These commands are only acknowledged: the text without its closing " &" is sent back and
        // no setting changes.
        w.tekst = tekst.chopped(2) + "\n\r";
    } else if (const auto m = okres.match(QString::fromLatin1(tekst)); m.hasMatch()) {
        okresMs_ = sekundy(m.captured(1)) * 1000;
        w.tekst = "M_SP " + m.captured(1).toLatin1();
        if (m.capturedLength(2) > 0) {
            w.tekst += " WIFI ON";
            w.wifiWlacz = true;
        }
        w.tekst += "\n\r";
    } else if (const auto m2 = pamiec.match(QString::fromLatin1(tekst)); m2.hasMatch()) {
        okresPamieciS_ = sekundy(m2.captured(1));
        w.tekst = "M_S " + m2.captured(1).toLatin1() + "\n\r";
    } else {
        w.tekst = "ERR\n\r";
    }
    return w;
}

}  // namespace qd72sim
