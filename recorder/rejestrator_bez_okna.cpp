/*
 * Runs the recording core without a window: it gives the core the folder's settings, opens the TCP
 * server, polls the serial link if asked, and turns the core's signals into log lines. The
 * constructor connects the signals, so start() can already be followed in the log; zatrzymaj()
 * ends the work and may be called again. Troubles that repeat are counted in members instead of
 * logged one by one. A serial fault or a failing write gets a line when it begins and one when it
 * ends, and connections are summed up once a minute.
 */
#include "recorder/rejestrator_bez_okna.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>

#include <algorithm>

#include "files/kodowanie.h"
#include "recording/tekst_qt.h"

namespace qd72 {

// folder_ is made absolute, so a later change of the current directory does not move it. rdzen_ is
// built from folder_, and members are initialised in the order of their declaration, so folder_
// has to stay declared before rdzen_.
TRejestratorBezOkna::TRejestratorBezOkna(const QString& folder, Dziennik dziennik, QObject* rodzic)
    : QObject(rodzic), folder_(QDir(folder).absolutePath()), dziennik_(std::move(dziennik)), rdzen_(folder_) {
    // Nothing here shows a frame before its record is written: a turn's records go together.
    rdzen_.ustawZapisPartiami(true);
    connect(&rdzen_, &TRdzen::rekord, this, &TRejestratorBezOkna::rekord);
    connect(&rdzen_, &TRdzen::liniaPamieciZapisana, this, [this](const WynikZapisu& w, const std::string&) {
        if (gadatliwy_) dziennik_(tekstQt(w.linia));
    });
    // Only counted here; podsumujPolaczenia() writes the line, so many short connections do not
    // fill the log.
    connect(&rdzen_, &TRdzen::polaczono, this, [this](const QString& skad) {
        ++polaczen_;
        ostatniePolaczenie_ = skad;
    });
    connect(&rdzen_, &TRdzen::statusCzujnikow, this,
            [this](const std::string& t) { dziennik_(QStringLiteral("czujniki: ") + QString::fromStdString(t)); });
    connect(&rdzen_, &TRdzen::uwaga, this, [this](const QString&, const QString& t, bool) {
        if (!t.isEmpty()) dziennik_(t);
    });
    connect(&rdzen_, &TRdzen::zaleglosc, this, [this](const std::string& system, bool zalegly) {
        dziennik_(zalegly ? QStringLiteral("logger %1 milczy dłużej niż dwa swoje okresy").arg(tekstQt(system))
                          : QStringLiteral("logger %1 znów nadaje").arg(tekstQt(system)));
    });
    // The text is built when the signal comes, so it names the port from the settings that start()
    // read.
    connect(&rdzen_, &TRdzen::bladWysylania, this, [this] {
        awariaUsb(QStringLiteral("portu %1 nie można otworzyć albo zapisać (błędy otwarcia %2, zapisu %3)")
                      .arg(u_.portCom)
                      .arg(rdzen_.portCom().bledyOtwarcia)
                      .arg(rdzen_.portCom().bledyZapisu),
                  true);
    });
    // A failed read marks the link as down but is not added to the count of failed questions; the
    // failed send above and the missing frame below are.
    connect(&rdzen_, &TRdzen::bladOdczytu, this,
            [this] { awariaUsb(QStringLiteral("odczyt z %1 nieudany (urządzenie odłączone?)").arg(u_.portCom), false); });
    connect(&rdzen_, &TRdzen::brakRamki, this,
            [this] { awariaUsb(QStringLiteral("brak ramki z %1 w ciągu 5 s").arg(u_.portCom), true); });
    connect(&rdzen_, &TRdzen::alarm, this, [this](const ZdarzenieAlarmu& z) {
        dziennik_(QStringLiteral("alarm: ") + QString::fromStdString(tekstZdarzenia(z)));
    });
    connect(&rdzen_, &TRdzen::stanMqtt, this, [this](const QString& t) { dziennik_(t); });
    polaczeniaTimer_.setInterval(60 * 1000);
    connect(&polaczeniaTimer_, &QTimer::timeout, this, &TRejestratorBezOkna::podsumujPolaczenia);
}

// A second stop, after an explicit one, finds the counters cleared and repeats none of their
// lines.
TRejestratorBezOkna::~TRejestratorBezOkna() { zatrzymaj(); }

void TRejestratorBezOkna::ustawMaxLoggerow(int n) {
    // The two loggers registered in advance (QD72L4N7608, QD72L4N7609) take no place of the
    // N: a site with N loggers of other names has them all registered.
    constexpr int znaneZgory = 2;
    // Zero or a negative number becomes 1.
    maxLoggerow_ = std::max(n, 1);
    rdzen_.ustawLimitSystemow(maxLoggerow_ + znaneZgory);
    // Every logger keeps its connection: a new one never pushes out a logger that sent a
    // frame while fewer than N are connected; the margin is for browsers and scanners.
    const auto n_ = static_cast<std::size_t>(maxLoggerow_);
    // For N = 1000 the wanted number is 1000 + 200 + 64 = 1264, or domyslnySufit if that is
    // larger. The server may end up with fewer, which start() reports.
    rdzen_.serwer().ustawMaxPolaczen(
        TSerwerTcp::domyslnyLimitPolaczen(std::max(TSerwerTcp::domyslnySufit, n_ + n_ / 5 + 64)));
}

// Applies the settings first and opens the server after them, so a refused setting returns before
// anything listens. doPoprawki stands for what has to be edited, doPonowienia for a port that
// could not be opened.
TRejestratorBezOkna::Start TRejestratorBezOkna::start(bool odpytujUsb, const QString& adres) {
    dziennik_(QStringLiteral("uruchomiono w ") + folder_);
    const QString plik = QDir(folder_).filePath(plikUstawien);
    {
        // Nothing is processed until the sensors are bound and the known systems registered.
        const auto zajety = rdzen_.wstrzymaj();
        const OdczytUstawien o = czytajUstawienia(folder_);
        // A file that exists but can't be read stops the start, so that recording does not go on
        // with first-run settings in place of the user's own. A missing file is accepted and only
        // logged.
        if (!o.zPliku && QFileInfo::exists(plik)) {
            dziennik_((o.bledy.empty() ? QStringLiteral("nie można odczytać pliku ustawień ") + plik : o.bledy.front().powod) +
                      QStringLiteral(": popraw go albo usuń (wtedy ustawienia pierwszego uruchomienia)"));
            return Start::doPoprawki;
        }
        for (const ZlaLiniaUstawien& b : o.bledy)
            if (b.nr != 3) dziennik_(QStringLiteral("ustawienia, wiersz %1: %2").arg(b.nr).arg(b.powod));
        if (!o.zPliku) dziennik_(QStringLiteral("brak %1: ustawienia pierwszego uruchomienia").arg(plikUstawien));
        u_ = o.u;
        const auto port = portTcpZTekstu(u_.portTcp);
        if (!port) {
            dziennik_(QStringLiteral("ustawienia, wiersz 3: '%1' nie jest portem TCP (1..65535): popraw %2 "
                                     "(qd72rec --set tcp-port=N)")
                          .arg(u_.portTcp, plik));
            return Start::doPoprawki;
        }
        // What, where and under which name to write comes from the settings; writing to a file is
        // always on here.
        UstawieniaZapisu z;
        z.co = u_.co;
        z.doPliku = true;
        z.folder = u_.folder;
        z.nazwa = u_.plik;
        z.wszystkie = u_.wszystkie;
        rdzen_.ustawZapis(z);
        rdzen_.ustawPortCom(u_.portCom.toStdString());
        rdzen_.ustawPortTcp(*port);
        rdzen_.przypiszCzujniki(rdzen_.wpisyCzujnikow());
        // Taken right after the binding, so that what it had to say about the sensors is in the
        // log before the systems are registered.
        for (const Komunikat& k : rdzen_.wezKomunikaty()) dziennik_(QStringLiteral("czujniki: ") + QString::fromStdString(k.tekst));
        rdzen_.zarejestrujZnaneSystemy();
        for (const QString& b : rdzen_.wczytajAlarmy()) dziennik_(b);
    }
    if (!adres.isEmpty()) {
        QHostAddress a;
        // setAddress() takes only a literal IP address, so a host name is refused here.
        if (!a.setAddress(adres)) {
            dziennik_(QStringLiteral("--listen: '%1' nie jest adresem IP").arg(adres));
            return Start::doPoprawki;
        }
        rdzen_.serwer().ustawAdres(a);
    }
    // Read before the server opens, so it is in place for the first connection.
    rdzen_.wczytajDozwolone();
    QString blad;
    if (!rdzen_.aktywujSerwer(&blad)) {
        dziennik_(QStringLiteral("nie można słuchać na porcie TCP %1: %2").arg(rdzen_.serwer().domyslnyPort()).arg(blad));
        return Start::doPonowienia;
    }
    polaczeniaTimer_.start();
    dziennik_(QStringLiteral("nasłuch na porcie TCP %1 (najwyżej %2 połączeń, %3 loggerów); zapis do %4")
                  .arg(rdzen_.serwer().port())
                  .arg(rdzen_.serwer().maxPolaczen())
                  .arg(maxLoggerow_)
                  .arg(rdzen_.sciezkaPliku()));
    // Only a warning: with room for 800 connections and 1000 loggers the recorder still starts.
    if (rdzen_.serwer().maxPolaczen() < static_cast<std::size_t>(maxLoggerow_))
        dziennik_(QStringLiteral("limit otwartych plików pozwala na %1 połączeń, mniej niż %2 loggerów: "
                                 "podnieś go (ulimit -n, LimitNOFILE) albo zmniejsz --max-loggers")
                      .arg(rdzen_.serwer().maxPolaczen())
                      .arg(maxLoggerow_));
    // The serial link is served only when asked: said at the start either way.
    const int ms = u_.okres.isValid() ? u_.okres.msecsSinceStartOfDay() : 0;
    // An invalid period counts as 0, and 0 turns polling off even with --poll-usb. A period of
    // 00:00:10 gives 10000 ms, logged as 10 s.
    if (!odpytujUsb) {
        dziennik_(QStringLiteral("USB: nie odpytywany (brak --poll-usb)"));
    } else if (ms <= 0) {
        dziennik_(QStringLiteral("USB: nie odpytywany: okres pomiarów (wiersz 5 ustawień) wynosi 0"));
    } else {
        dziennik_(QStringLiteral("USB: pytanie %1 o ramkę co %2 s").arg(u_.portCom).arg(ms / 1000.0));
        rdzen_.uruchomCykl(ms);
    }
    return Start::ok;
}

// Stops the core and reports what is still open: connections since the last summary, a serial link
// still down, records still not written. Each count is cleared once said, so the destructor can
// call this after the stop handler.
void TRejestratorBezOkna::zatrzymaj() {
    polaczeniaTimer_.stop();
    podsumujPolaczenia();
    // Comes before the two reports below, so that a record handled during the stop is still
    // reflected in them.
    rdzen_.zatrzymaj();
    if (!awariaUsb_.isEmpty()) {
        dziennik_(QStringLiteral("łącze: %1 nadal nie działa przy zatrzymaniu (%2 nieudanych pytań)").arg(u_.portCom).arg(nieudanychPytan_));
        awariaUsb_.clear();
        nieudanychPytan_ = 0;
    }
    // Still failing at the end: the count would otherwise be said only when writing works again.
    if (niezapisanych_ > 0) {
        dziennik_(QStringLiteral("zapis nadal nieudany przy zatrzymaniu (%1 rekordów niezapisanych)").arg(niezapisanych_));
        niezapisanych_ = 0;  // said once, whoever stops it again
    }
}

// A non-empty awariaUsb_ means that the link is down. Only the first fault is logged and its text
// kept; three missing frames in a row give one line and a count of 3, which rekord() or
// zatrzymaj() reports and clears.
void TRejestratorBezOkna::awariaUsb(const QString& tekst, bool koniecPytania) {
    if (koniecPytania) ++nieudanychPytan_;
    if (!awariaUsb_.isEmpty()) return;
    awariaUsb_ = tekst;
    dziennik_(QStringLiteral("łącze: %1; dalsze nieudane pytania są liczone do powrotu łącza").arg(tekst));
}

void TRejestratorBezOkna::podsumujPolaczenia() {
    // A quiet minute leaves no line.
    if (polaczen_ == 0) return;
    dziennik_(QStringLiteral("połączenia: %1 od ostatniego podsumowania, ostatnie z %2").arg(polaczen_).arg(ostatniePolaczenie_));
    polaczen_ = 0;
}

// Called for each record signalled by the core, whether its write succeeded or not. It closes an
// open serial fault, keeps the count of failed writes and, when verbose, logs the record's line.
void TRejestratorBezOkna::rekord(const ZdarzenieRekordu& z) {
    const WynikZapisu& w = *z.w;
    // Only a record that came over USB proves the link works again; one from the TCP server says
    // nothing about it.
    if (z.zrodlo == ZrodloLinii::usb && !awariaUsb_.isEmpty()) {
        dziennik_(QStringLiteral("łącze: %1 znów działa (%2 nieudanych pytań)").arg(u_.portCom).arg(nieudanychPytan_));
        awariaUsb_.clear();
        nieudanychPytan_ = 0;
    }
    // A full disk fails every record: one line when it starts, one when it ends.
    if (w.doPliku && w.blad) {
        // The old value is tested, so only the first failure is logged. Five failed records and
        // then a good one give this line once, then the line below with 5.
        if (niezapisanych_++ == 0)
            dziennik_(QStringLiteral("zapis nieudany: %1 (%2); dalsze błędy są liczone").arg(w.plikNazwa, w.bladOpis()));
    } else if (w.doPliku && niezapisanych_ > 0) {
        // The first successful write to the file ends the run of failures and reports its length.
        dziennik_(QStringLiteral("zapis znów działa: %1 (%2 rekordów niezapisanych)").arg(w.plikNazwa).arg(niezapisanych_));
        niezapisanych_ = 0;
    }
    if (gadatliwy_) dziennik_(tekstQt(w.linia));
}

}  // namespace qd72
