// qd72rec: the recorder without a window.
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "chart/csv.h"
#include "core/rdzen.h"
#include "core/proces.h"
#include "core/tlumaczenia.h"
#include "files/dziennik.h"
#include "recorder/obsluga_alarmow.h"
#include "recorder/opcje_rec.h"
#include "recorder/rejestrator_bez_okna.h"
#include "recorder/sterowanie.h"
#include "www/hasla.h"
#include "www/serwer_www.h"

namespace {

// Everything said on stderr goes through the process's log: a reader that does not read
// never holds up recording.
void doDziennika(const QString& t) {
    // The string_view below only points into this buffer, so the bytes need a named local that
    // lives until pisz returns.
    const QByteArray l = t.toUtf8();
    qd72::dziennikProcesu().pisz(std::string_view(l.constData(), static_cast<std::size_t>(l.size())));
}

// Puts the local date and time before the line. It is also the log callback handed to the
// recorder, the web server, the alarm handler and the control socket, so their lines share one
// form.
void wypisz(const QString& t) {
    doDziennika(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss ")) + t);
}

// Also carries results, such as the CSV row count or the path of the password file, because in CSV
// mode stdout holds the data itself.
void blad(const QString& t) { doDziennika(QStringLiteral("qd72rec: ") + t); }

// A line about the options: under the packaged service, where they are kept.
QString oOpcjach(const QString& t) {
    // Only the presence of the variable counts, not its value.
    return qEnvironmentVariableIsSet(qd72::zmiennaOpcjiUslugi)
               ? t + QStringLiteral(" (opcje usługi: %1)").arg(QString::fromLatin1(qd72::plikOpcjiUslugi))
               : t;
}

// Applies the --set options in the order given to the folder's settings in memory and writes them
// once at the end. A refused key or value returns before the write, so the options before it leave
// no half-applied change in the file.
int ustawienia(const qd72::OpcjeRec& o) {
    const QString folder = o.folder.isEmpty() ? QDir::currentPath() : o.folder;
    const qd72::OdczytUstawien odczyt = qd72::czytajUstawienia(folder);
    qd72::Ustawienia u = odczyt.u;
    for (const QString& kv : o.ustaw) {
        QString powod;
        if (!qd72::zastosujUstawienie(u, kv, &powod)) {
            blad(powod);
            return qd72::kodZlejOpcji;
        }
    }
    if (const auto b = qd72::zapiszUstawienia(folder, u)) {
        blad(QStringLiteral("nie można zapisać %1: %2").arg(QString::fromStdString(b->sciezka), QString::fromStdString(b->opis())));
        return 1;
    }
    return 0;
}

// Writes the CSV to stdout and everything else to the log. The exit code is 0 only when at least
// one record was converted; a failed read, a failed write and a file without records all give 1.
int csv(const qd72::OpcjeRec& o) {
    qd72::OpcjeCsv opcje;
    opcje.separator = static_cast<char>(o.separator.toLatin1());
    if (o.jednostkiCsv) {
        // The units as a recorder in that folder would bind them; its messages do not matter here.
        qd72::TRdzen rdzen(o.folder.isEmpty() ? QDir::currentPath() : o.folder);
        rdzen.przypiszCzujniki(rdzen.wpisyCzujnikow());
        // make_shared builds an object of its own, which the options keep after rdzen is destroyed
        // at the end of this block.
        opcje.jednostki = std::make_shared<const qd72::JednostkiKanalow>(rdzen.jednostki());
    }
    qd72::StatystykaAvd s;
    QString powod;
    if (!qd72::avdNaCsv(o.plikCsv, std::cout, opcje, &powod, &s)) {
        // Rows already converted go out before the reason for stopping is logged.
        std::cout.flush();
        blad(o.plikCsv + QStringLiteral(": ") + powod);
        return 1;
    }
    std::cout.flush();
    // Tested after the flush because a buffered write, to a full disk for example, may fail only
    // then.
    if (!std::cout) return 1;
    // What was read, so that an empty result is never taken for an empty file.
    blad(QStringLiteral("%1: przeczytano %2 wierszy: %3 rekordów, %4 pominiętych (nie są rekordami)%5")
             .arg(o.plikCsv)
             .arg(s.rekordy + s.pominiete)
             .arg(s.rekordy)
             .arg(s.pominiete)
             .arg(s.rekordy == 0 ? QStringLiteral("; nie ma w nim żadnego rekordu") : QString()));
    // With 120 records and 3 skipped rows the line above says 123 and the code is 0; with 0
    // records and 3 skipped it says 3 and the code is 1.
    return s.rekordy > 0 ? 0 : 1;
}

// One line of stdin without its line end; on a terminal without echo.
bool czytajHaslo(const char* pytanie, std::string& haslo) {
    // From a pipe or a file there is no prompt and no change of terminal mode: one line is read as
    // it comes.
    const bool terminal = ::isatty(STDIN_FILENO) != 0;
    termios stary{};
    if (terminal) {
        std::fputs(pytanie, stderr);
        std::fflush(stderr);
        ::tcgetattr(STDIN_FILENO, &stary);
        // Only the copy is changed; stary keeps the modes to put back after reading.
        termios bezEcha = stary;
        bezEcha.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &bezEcha);
    }
    // The result is kept, not returned at once, so that the echo is restored at end of input too.
    // A last line without a line end still counts as read.
    const bool ok = static_cast<bool>(std::getline(std::cin, haslo));
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &stary);
        // The user's Enter was not echoed, so the cursor is moved to the next line here.
        std::fputs("\n", stderr);
    }
    while (!haslo.empty() && (haslo.back() == '\r' || haslo.back() == '\n')) haslo.pop_back();
    // True does not mean a password was typed: an empty line is read successfully too, so the
    // caller tests for it separately.
    return ok;
}

// Reads the password from stdin, never from the command line, and stores it for the given user in
// the folder's password file.
int hasloWww(const qd72::OpcjeRec& o) {
    const QString folder = o.folder.isEmpty() ? QDir::currentPath() : o.folder;
    std::string haslo, powtorzone;
    if (!czytajHaslo("Hasło: ", haslo) || haslo.empty()) {
        blad(QStringLiteral("--http-passwd: puste hasło (czytane ze standardowego wejścia)"));
        return qd72::kodZlejOpcji;
    }
    // The repeat is asked for only on a terminal, where a typing mistake can't be seen. Piped
    // input needs just one line.
    if (::isatty(STDIN_FILENO) && (!czytajHaslo("Powtórz hasło: ", powtorzone) || powtorzone != haslo)) {
        blad(QStringLiteral("--http-passwd: hasła się różnią"));
        return qd72::kodZlejOpcji;
    }
    const QString plik = QDir(folder).filePath(QString::fromLatin1(qd72::plikHaselWww));
    if (const auto b = qd72::zapiszHaslo(plik, o.uzytkownikWww, QByteArray::fromStdString(haslo))) {
        blad(*b);
        return 1;
    }
    blad(QStringLiteral("hasło użytkownika %1 zapisane w %2").arg(o.uzytkownikWww, plik));
    return 0;
}

// Picks the mode, then for recording sets up the parts in order: folder, MQTT options, recorder,
// alarm program, stop signal, web page rules, and only then the listening sockets. Each failure on
// the way returns an exit code that tells a service manager whether another try makes sense.
int uruchom(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qd72rec"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QD72_WERSJA));
    qd72::zaladujTlumaczeniaQt(app);
    QString powod;
    const auto o = qd72::czytajOpcjeRec(QCoreApplication::arguments().mid(1), &powod);
    if (!o) {
        blad(oOpcjach(powod));
        return qd72::kodZlejOpcji;
    }
    // Every mode but rejestracja finishes inside the switch, before the recording folder is
    // checked or a recorder is created.
    switch (o->tryb) {
        case qd72::OpcjeRec::Tryb::pomoc: std::fputs(qd72::pomocRec().toUtf8().constData(), stdout); return 0;
        case qd72::OpcjeRec::Tryb::wersja: std::printf("qd72rec %s\n", QD72_WERSJA); return 0;
        case qd72::OpcjeRec::Tryb::ustawienia: return ustawienia(*o);
        case qd72::OpcjeRec::Tryb::csv: return csv(*o);
        case qd72::OpcjeRec::Tryb::haslo: return hasloWww(*o);
        case qd72::OpcjeRec::Tryb::sterowanie: return qd72::sterujRec(*o);
        case qd72::OpcjeRec::Tryb::rejestracja: break;
    }
    const QString folder = o->folder.isEmpty() ? QDir::currentPath() : o->folder;
    // A folder not there may be a disk not mounted yet: the service tries again.
    if (!QFileInfo(folder).isDir()) {
        blad(QStringLiteral("nie ma folderu ") + folder);
        return qd72::kodPonowienia;
    }
    // MQTT: the command line's options, else the folder's qd72mqtt.txt (as the window reads it).
    qd72::OpcjeMqtt mqtt = o->mqtt;
    // One MQTT option on the command line is enough for the file not to be read at all: the two
    // sources are not merged.
    if (!o->mqttZLinii) {
        bool jest = false;
        std::string b;
        // The options are checked only when the file was there; a successful read with jest false
        // goes on with mqtt as it stands.
        if (!qd72::czytajPlikMqtt(folder.toStdString(), mqtt, jest, b) || (jest && !qd72::sprawdzOpcjeMqtt(mqtt, b))) {
            blad(QString::fromStdString(b) + QStringLiteral(": popraw %1").arg(QDir(folder).filePath(QStringLiteral("qd72mqtt.txt"))));
            return qd72::kodPoprawki;
        }
    }

    qd72::TZatrzymanie zatrzymanie;
    // Declared before www, naAlarm and sterowanie, which are tied to it: locals are destroyed in
    // reverse order, so the recorder outlives them.
    qd72::TRejestratorBezOkna rec(folder, wypisz);
    rec.ustawGadatliwy(o->gadatliwy);
    rec.ustawMaxLoggerow(o->maxLoggerow);
    // Declared ahead of the stop handler, which captures it by reference; it stays null without
    // --http.
    std::unique_ptr<qd72::TSerwerWww> www;
    if (mqtt.wlaczone) {
        std::string b;
        bool przejsciowy = false;
        if (!rec.rdzen().uruchomMqtt(mqtt, b, &przejsciowy)) {
            // A failure that may pass gets code 1 and no hint about options; any other gets the
            // hint and code 78.
            blad(przejsciowy ? QString::fromStdString(b) : oOpcjach(QString::fromStdString(b)));
            return przejsciowy ? qd72::kodPonowienia : qd72::kodPoprawki;
        }
        wypisz(QStringLiteral("publikacja rekordów do %1 pod %2/")
                   .arg(QString::fromStdString(qd72::adresMqtt(mqtt)), QString::fromStdString(mqtt.prefiks)));
    }
    std::unique_ptr<qd72::TObslugaAlarmow> naAlarm;
    if (!o->naAlarm.isEmpty()) {
        // A name with a slash, like ./alarm.sh, is checked as a path; a bare alarm.sh is looked up
        // in PATH.
        const bool sciezka = o->naAlarm.contains(u'/');
        if (sciezka ? !QFileInfo(o->naAlarm).isExecutable() : QStandardPaths::findExecutable(o->naAlarm).isEmpty()) {
            blad(oOpcjach(QStringLiteral("--on-alarm: %1 nie jest programem do uruchomienia").arg(o->naAlarm)));
            return qd72::kodPoprawki;
        }
        qd72::TObslugaAlarmow::Limity l;
        // The option is in seconds, the limit in milliseconds: the default 30 becomes 30000.
        l.czasMs = o->limitNaAlarmS * 1000;
        naAlarm = std::make_unique<qd72::TObslugaAlarmow>(o->naAlarm, wypisz, l);
        // Connected before rec.start(), so an alarm raised while the recorder starts reaches the
        // program too.
        QObject::connect(&rec.rdzen(), &qd72::TRdzen::alarm, naAlarm.get(), &qd72::TObslugaAlarmow::zdarzenie);
        wypisz(QStringLiteral("--on-alarm: %1 przy każdym zdarzeniu alarmu (najwyżej %2 s, %3 naraz)")
                   .arg(o->naAlarm)
                   .arg(o->limitNaAlarmS)
                   .arg(l.naRaz));
    }
    // The web page is stopped before the recorder whose core it reads, and quit() comes last: it
    // makes exec() below return, after which MQTT is closed.
    QObject::connect(&zatrzymanie, &qd72::TZatrzymanie::zatrzymaj, &app, [&](int s) {
        wypisz(QStringLiteral("zatrzymywanie (sygnał %1)").arg(s));
        if (www) www->zatrzymaj();
        rec.zatrzymaj();
        QCoreApplication::quit();
    });
    // The web page: its rules (password file, TLS files) are checked before anything
    // listens; it reads the measurement file named by the settings that start() reads.
    if (o->www.wlaczona) {
        www = std::make_unique<qd72::TSerwerWww>(rec.rdzen(), o->www, folder, wypisz);
        QString b;
        if (!www->przygotuj(&b)) {
            blad(oOpcjach(b));
            return qd72::kodPoprawki;
        }
    }
    // start() has logged the reason for a refusal itself, so only the exit code is chosen here.
    switch (rec.start(o->odpytujUsb, o->nasluch)) {
        case qd72::TRejestratorBezOkna::Start::ok: break;
        case qd72::TRejestratorBezOkna::Start::doPoprawki: return qd72::kodPoprawki;
        case qd72::TRejestratorBezOkna::Start::doPonowienia: return qd72::kodPonowienia;
    }
    // Calibration from a shell (--zero, --set-calibration), through the folder's control socket.
    qd72::TSterowanie sterowanie(rec, folder, wypisz);
    sterowanie.uruchom();
    if (www) {
        QString b;
        if (!www->uruchom(&b)) {
            wypisz(b);
            // The recorder is already listening at this point, so it is stopped before the return.
            rec.zatrzymaj();
            return qd72::kodPonowienia;
        }
    }
    // quit() ends the loop with 0, the code of a clean stop.
    const int kod = QCoreApplication::exec();
    rec.rdzen().zatrzymajMqtt();  // "offline", the last acknowledgements, the queue's state
    wypisz(QStringLiteral("zatrzymano"));
    return kod;
}

}  // namespace

int main(int argc, char** argv) {
    qd72::przygotujProces();
    // A function of its own, so that its locals are destroyed before zakonczProces(): the
    // recorder's destructor calls zatrzymaj(), which can still write log lines.
    const int kod = uruchom(argc, argv);
    qd72::zakonczProces();
    return kod;
}
