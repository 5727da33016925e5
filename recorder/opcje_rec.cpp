/*
 * Turns the recorder's command line into one checked OpcjeRec, supplies the help text, and applies
 * single KEY=VALUE changes to the settings. czytajOpcjeRec parses first and then checks the
 * options in a fixed order, stopping at the first problem with one sentence for the user. The
 * order matters: options such as --csv, --set and --http-passwd each claim the run's mode, and
 * later checks look at the mode claimed so far. For --set only the form is checked during parsing;
 * zastosujUstawienie judges the key and the value against a Ustawienia object.
 */
#include "recorder/opcje_rec.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>

#include "files/kodowanie.h"
#include "recorder/sterowanie.h"
#include "recording/ustawienia.h"
#include "www/hasla.h"

namespace qd72 {

namespace {

// Used twice below, to register the options and to hand their values over, so a name added here
// must also be one that ustawOpcjeMqtt accepts with "--" in front. Each of them takes a value.
const char* const opcjeMqtt[] = {"mqtt", "mqtt-topic", "mqtt-ca", "mqtt-auth", "keep-sent"};

}  // namespace

// Returns the options, or nullopt with the reason in blad, which may be null. Nothing is printed
// and the program is not ended here; that is left to the caller.
std::optional<OpcjeRec> czytajOpcjeRec(const QStringList& argumenty, QString* blad) {
    const auto zle = [&](const QString& powod) -> std::optional<OpcjeRec> {
        if (blad) *blad = powod;
        return std::nullopt;
    };
    QCommandLineParser p;
    // The descriptions are empty because the help text is written by hand in pomocRec, so a new
    // option has to be added there as well. A third argument, such as DIR, is what makes an option
    // take a value.
    const QCommandLineOption pomoc({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption wersja(QStringLiteral("version"), QString());
    const QCommandLineOption folder(QStringLiteral("folder"), QString(), QStringLiteral("DIR"));
    const QCommandLineOption odpytuj(QStringLiteral("poll-usb"), QString());
    const QCommandLineOption gadatliwy(QStringLiteral("verbose"), QString());
    const QCommandLineOption csv(QStringLiteral("csv"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption sep(QStringLiteral("sep"), QString(), QStringLiteral("SEP"));
    const QCommandLineOption ustaw(QStringLiteral("set"), QString(), QStringLiteral("KEY=VALUE"));
    const QCommandLineOption nasluch(QStringLiteral("listen"), QString(), QStringLiteral("ADDRESS"));
    const QCommandLineOption maxLoggerow(QStringLiteral("max-loggers"), QString(), QStringLiteral("N"));
    const QCommandLineOption jednostki(QStringLiteral("units"), QString());
    const QCommandLineOption naAlarm(QStringLiteral("on-alarm"), QString(), QStringLiteral("PROGRAM"));
    const QCommandLineOption limitNaAlarm(QStringLiteral("on-alarm-limit"), QString(), QStringLiteral("SECONDS"));
    const QCommandLineOption http(QStringLiteral("http"), QString(), QStringLiteral("ADDRESS:PORT"));
    const QCommandLineOption httpCert(QStringLiteral("http-cert"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption httpKey(QStringLiteral("http-key"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption httpInsecure(QStringLiteral("http-insecure"), QString());
    const QCommandLineOption httpPasswd(QStringLiteral("http-passwd"), QString(), QStringLiteral("USER"));
    const QCommandLineOption httpNaAdres(QStringLiteral("http-per-address"), QString(), QStringLiteral("N"));
    const QCommandLineOption zero(QStringLiteral("zero"), QString(), QStringLiteral("LOGGER:KANAŁY"));
    const QCommandLineOption ustawKalibracje(QStringLiteral("set-calibration"), QString(), QStringLiteral("LOGGER:KANAŁ:KLUCZ=WARTOŚĆ"));
    const QCommandLineOption kalibracja(QStringLiteral("calibration"), QString());
    p.addOptions({pomoc, wersja, folder, odpytuj, gadatliwy, csv, sep, ustaw, nasluch, maxLoggerow, jednostki, naAlarm,
                  limitNaAlarm, http, httpCert, httpKey, httpInsecure, httpPasswd, httpNaAdres, zero, ustawKalibracje,
                  kalibracja});
    for (const char* m : opcjeMqtt) p.addOption(QCommandLineOption(QString::fromLatin1(m), QString(), QStringLiteral("V")));
    // The parser takes the first entry for the program name and skips it, so one is put in front;
    // without it the first real argument would be lost. parse reports an error, where process
    // would end the program.
    if (!p.parse(QStringList{QStringLiteral("qd72rec")} + argumenty)) return zle(p.errorText() + QStringLiteral(" (zob. --help)"));
    if (!p.positionalArguments().isEmpty())
        return zle(QStringLiteral("nieoczekiwany argument: ") + p.positionalArguments().first() + QStringLiteral(" (zob. --help)"));

    OpcjeRec o;
    // Help and then version win over everything that follows, so "--help --sep x" still shows the
    // help. An unknown option or a stray argument has already been refused above.
    if (p.isSet(pomoc)) {
        o.tryb = OpcjeRec::Tryb::pomoc;
        return o;
    }
    if (p.isSet(wersja)) {
        o.tryb = OpcjeRec::Tryb::wersja;
        return o;
    }
    o.odpytujUsb = p.isSet(odpytuj);
    o.gadatliwy = p.isSet(gadatliwy);
    if (p.isSet(folder)) {
        o.folder = p.value(folder);
        // Catches "--folder=" with nothing after it, which the parser accepts as a value. When an
        // option is repeated, value gives the last one.
        if (o.folder.isEmpty()) return zle(QStringLiteral("--folder wymaga folderu"));
    }
    if (p.isSet(csv)) {
        o.plikCsv = p.value(csv);
        if (o.plikCsv.isEmpty()) return zle(QStringLiteral("--csv wymaga pliku pomiarów"));
        o.tryb = OpcjeRec::Tryb::csv;
    }
    if (p.isSet(jednostki)) {
        // Looks at the mode, so it has to stay after the --csv block. The order on the command
        // line does not matter: "--units --csv F" passes too.
        if (o.tryb != OpcjeRec::Tryb::csv) return zle(QStringLiteral("--units idzie tylko z --csv"));
        o.jednostkiCsv = true;
    }
    if (p.isSet(sep)) {
        const QString v = p.value(sep);
        // Exactly one of the two characters passes, so taking v[0] below cannot run past an empty
        // string.
        if (v != QStringLiteral(",") && v != QStringLiteral(";")) return zle(QStringLiteral("--sep przyjmuje ',' albo ';'"));
        o.separator = v[0];
    }
    // values returns each occurrence in the order given, and that order is kept. Only the "=" is
    // checked here; an unknown key is found by zastosujUstawienie.
    for (const QString& v : p.values(ustaw)) {
        if (!v.contains(u'=')) return zle(QStringLiteral("--set wymaga KLUCZ=WARTOŚĆ"));
        o.ustaw << v;
    }
    if (!o.ustaw.isEmpty()) {
        // Both options claim the mode, and without this test --set would silently replace --csv.
        if (o.tryb == OpcjeRec::Tryb::csv) return zle(QStringLiteral("--csv i --set nie idą razem"));
        o.tryb = OpcjeRec::Tryb::ustawienia;
    }
    if (p.isSet(nasluch)) {
        o.nasluch = p.value(nasluch);
        if (o.nasluch.isEmpty()) return zle(QStringLiteral("--listen wymaga adresu"));
        if (QHostAddress a; !a.setAddress(o.nasluch))
            return zle(QStringLiteral("--listen: '%1' nie jest adresem IP").arg(o.nasluch));
    }
    if (p.isSet(maxLoggerow)) {
        bool ok = false;
        const int n = p.value(maxLoggerow).toInt(&ok);
        // toInt sets ok to false for text, for an empty value and for numbers too large for an
        // int, so "1e3" and "" are both refused along with 0.
        if (!ok || n < 1 || n > najwiecejLoggerow)
            return zle(QStringLiteral("--max-loggers przyjmuje liczbę od 1 do %1").arg(najwiecejLoggerow));
        o.maxLoggerow = n;
    }
    if (p.isSet(naAlarm)) {
        o.naAlarm = p.value(naAlarm);
        if (o.naAlarm.isEmpty()) return zle(QStringLiteral("--on-alarm wymaga programu"));
    }
    if (p.isSet(limitNaAlarm)) {
        bool ok = false;
        // Kept in seconds here, while TObslugaAlarmow::Limity counts in milliseconds, so 30 here
        // corresponds to czasMs = 30000.
        o.limitNaAlarmS = p.value(limitNaAlarm).toInt(&ok);
        if (!ok || o.limitNaAlarmS < 1 || o.limitNaAlarmS > 3600)
            return zle(QStringLiteral("--on-alarm-limit przyjmuje liczbę sekund 1..3600"));
        // Relies on the --on-alarm block above having filled naAlarm. A limit without a program is
        // an error rather than being ignored.
        if (o.naAlarm.isEmpty()) return zle(QStringLiteral("--on-alarm-limit wymaga --on-alarm"));
    }
    if (p.isSet(http)) {
        QString b;
        if (!czytajAdresWww(p.value(http), o.www, &b)) return zle(b);
    }
    // value gives an empty string for an option that was not set, so these fields can be filled
    // without asking first.
    o.www.certyfikat = p.value(httpCert);
    o.www.klucz = p.value(httpKey);
    o.www.bezTls = p.isSet(httpInsecure);
    // Must follow the --http block, which is where the address is read. "--http-cert a.pem" alone
    // is refused, so nobody believes a page is being served when it is not.
    if (!o.www.wlaczona && (p.isSet(httpCert) || p.isSet(httpKey) || o.www.bezTls || p.isSet(httpNaAdres)))
        return zle(QStringLiteral("--http-cert, --http-key, --http-insecure i --http-per-address działają tylko z --http"));
    if (p.isSet(httpNaAdres)) {
        bool ok = false;
        o.www.naAdres = p.value(httpNaAdres).toInt(&ok);
        // The upper bound equals the 400 page connections named in the help, as one address cannot
        // use more than all of them.
        if (!ok || o.www.naAdres < 1 || o.www.naAdres > 400)
            return zle(QStringLiteral("--http-per-address przyjmuje liczbę od 1 do 400"));
    }
    if (o.www.wlaczona) {
        // Whether the password file exists is known only in the folder; this is what the
        // options alone decide.
        if (const auto b = sprawdzDostepWww(o.www, true)) return zle(*b);
    }
    if (p.isSet(httpPasswd)) {
        // A mode other than rejestracja means --csv or --set has already claimed the run. Setting
        // haslo below in turn makes the calibration options further down refuse to join.
        if (o.tryb != OpcjeRec::Tryb::rejestracja) return zle(QStringLiteral("--http-passwd nie idzie razem z --csv ani --set"));
        o.uzytkownikWww = p.value(httpPasswd);
        // Here a returned value is the reason for refusal, and an empty optional means the name
        // was accepted.
        if (const auto b = zlaNazwaUzytkownika(o.uzytkownikWww)) return zle(QStringLiteral("--http-passwd: ") + *b);
        o.tryb = OpcjeRec::Tryb::haslo;
    }
    // Calibration of the running recorder: one request, alone.
    for (const QString& v : p.values(zero)) {
        // The parsed result is thrown away: this call only checks the form, so that a mistake is
        // reported with the other option errors. The text itself is kept in o.zeruj, so whoever
        // uses it has to parse it again.
        ZerowanieRec z;
        QString b;
        if (!rozbierzZerowanie(v, z, &b)) return zle(b);
        o.zeruj << v;
    }
    for (const QString& v : p.values(ustawKalibracje)) {
        UstawienieRec u;
        QString b;
        // As with --zero, only the original text is kept. The option may be repeated, and one bad
        // entry refuses the whole command line.
        if (!rozbierzUstawienie(v, u, &b)) return zle(b);
        o.kalibracja << v;
    }
    o.tabelaKalibracji = p.isSet(kalibracja);
    // Counts the kinds of request, not how often each is given. Three --set-calibration options
    // make 1 and pass; one --zero with --calibration makes 2 and is refused.
    const int sterowan = (o.zeruj.isEmpty() ? 0 : 1) + (o.kalibracja.isEmpty() ? 0 : 1) + (o.tabelaKalibracji ? 1 : 0);
    if (sterowan > 1) return zle(QStringLiteral("--zero, --set-calibration i --calibration idą osobno"));
    if (sterowan == 1) {
        // By now --csv, --set and --http-passwd have each set their mode, so this one comparison
        // covers them all. The block has to stay after theirs.
        if (o.tryb != OpcjeRec::Tryb::rejestracja) return zle(QStringLiteral("--zero, --set-calibration i --calibration nie idą razem z --csv, --set ani --http-passwd"));
        o.tryb = OpcjeRec::Tryb::sterowanie;
    }
    // The MQTT options go through the one setter that the folder's qd72mqtt.txt uses too.
    for (const char* m : opcjeMqtt) {
        // The loop goes through the table, not the command line, so values are applied in a fixed
        // order. The "--" is put back because the setter expects the name in that form.
        const QString nazwa = QString::fromLatin1(m);
        if (!p.isSet(nazwa)) continue;
        // Tells the caller that at least one MQTT option came from the command line, since by the
        // help qd72mqtt.txt counts only when there are none.
        o.mqttZLinii = true;
        std::string b;
        if (!ustawOpcjeMqtt(o.mqtt, "--" + nazwa.toStdString(), p.value(nazwa).toStdString(), b))
            return zle(QString::fromStdString(b));
    }
    // The set is checked as a whole once all values are in, so an option that depends on another
    // is not judged too early. Without MQTT options the check is left out.
    if (o.mqttZLinii) {
        std::string b;
        if (!sprawdzOpcjeMqtt(o.mqtt, b)) return zle(QString::fromStdString(b));
    }
    return o;
}

// The numbers in this text are typed in, not taken from the code. The 4 handlers at once and the
// 30 seconds repeat the defaults in TObslugaAlarmow::Limity, and the list of keys for --set
// repeats the table in zastosujUstawienie, so a change in either place has to be made here too.
QString pomocRec() {
    return QStringLiteral(
        "qd72rec: rejestrator loggerów QD72 bez okna, w folderze urządzonym jak folder programu qd72.\n"
        "\n"
        "  qd72rec [--folder DIR] [--poll-usb] [--verbose] [--listen ADRES] [opcje MQTT] [opcje strony]\n"
        "      Pracuje w DIR (domyślnie w bieżącym folderze) na plikach okna: czyta jego\n"
        "      12-wierszowy qd72progconfig.txt, przypisuje czujniki z DIR/sensors, słucha na\n"
        "      porcie TCP z ustawień i zapisuje każdą ramkę do pliku pomiarów z ustawień, tak\n"
        "      jak okno. Każde zdarzenie to jeden wiersz na stderr.\n"
        "  --poll-usb          co okres pomiarów (wiersz 5 ustawień) pyta \"?DAT  &\" przez port\n"
        "                      szeregowy z ustawień\n"
        "  --verbose           wypisuje też każdy rekord\n"
        "  --listen ADRES      słucha tylko na tym adresie (np. 192.168.4.2 albo ::1);\n"
        "                      domyślnie na wszystkich\n"
        "  --max-loggers N     rejestruje najwyżej N loggerów oprócz dwóch znanych z góry\n"
        "                      (domyślnie 1000; okno: 10 razem z nimi);\n"
        "                      tyle też połączeń TCP przyjmuje naraz (i zapas), o ile\n"
        "                      pozwala limit otwartych plików\n"
        "  --mqtt URL          publikuje każdy rekord w brokerze MQTT (mqtt://host:port,\n"
        "                      mqtts://host:port); --mqtt-topic PREFIKS (domyślnie qd72),\n"
        "                      --mqtt-ca PLIK (TLS), --mqtt-auth PLIK (wiersz użytkownika i hasła).\n"
        "                      Bez nich liczy się plik qd72mqtt.txt folderu (te same opcje,\n"
        "                      jedna na wiersz).\n"
        "  --keep-sent DNI     rekordy potwierdzone przez broker zostają w kolejce DNI dni\n"
        "                      (domyślnie 7; razem z kolejką najwyżej 256 MiB, najstarsze\n"
        "                      odchodzą pierwsze), by qd72hub mógł poprosić o nie ponownie\n"
        "  --on-alarm PROGRAM  przy każdym wejściu w próg i wyjściu z niego (reguły z pliku\n"
        "                      alarmy.txt folderu) uruchamia PROGRAM bez powłoki z argumentami\n"
        "                      STAN POZIOM LOGGER KANAŁ WARTOŚĆ PRÓG CZAS i zdarzeniem jako JSON\n"
        "                      na standardowym wejściu; najwyżej 4 naraz, dalsze czekają\n"
        "  --on-alarm-limit S  PROGRAM działający dłużej niż S sekund (domyślnie 30) jest\n"
        "                      przerywany razem z tym, co uruchomił\n"
        "\n"
        "  --http [ADRES:]PORT  strona do oglądania (tylko GET) na tym porcie; adres domyślnie\n"
        "                      127.0.0.1, IPv6 jako [::1]:PORT. Na adresie innym niż lokalny\n"
        "                      wymaga pliku haseł qd72www-hasla.txt w folderze oraz TLS:\n"
        "                      --http-cert PLIK --http-key PLIK (PEM), albo --http-insecure\n"
        "                      (bez szyfrowania, np. za odwrotnym proxy). Gdy plik haseł jest,\n"
        "                      każde żądanie wymaga logowania, także lokalne.\n"
        "  --http-per-address N  najwyżej N z 400 połączeń strony z jednego adresu (domyślnie\n"
        "                      50; adresy lokalne, np. odwrotnego proxy, bez tego limitu)\n"
        "\n"
        "  qd72rec [--folder DIR] --http-passwd UŻYTKOWNIK\n"
        "      Dopisuje użytkownika strony (albo zmienia jego hasło) w DIR/qd72www-hasla.txt;\n"
        "      hasło czyta ze standardowego wejścia (nigdy z wiersza poleceń).\n"
        "\n"
        "  qd72rec --csv PLIK.avd [--sep ';'] [--units [--folder DIR]]\n"
        "      Wypisuje plik pomiarów jako CSV na stdout (';' daje też przecinek dziesiętny,\n"
        "      dla arkuszy ustawionych po polsku). --units: nagłówek z jednostkami z wiersza\n"
        "      \"Jednostka\" czujników DIR/sensors i DIR/sensors/<system> (\"L1 [mm]\").\n"
        "\n"
        "  qd72rec [--folder DIR] --zero LOGGER:KANAŁ[,KANAŁ...]\n"
        "  qd72rec [--folder DIR] --set-calibration LOGGER:KANAŁ:S_C=ZERO|s_b=SKALA [...]\n"
        "  qd72rec [--folder DIR] --calibration\n"
        "      Kalibracja działającego qd72rec folderu DIR, przez jego gniazdo sterowania:\n"
        "      --zero bierze bieżący odczyt kanałów loggera jako ich zero (S_C), --set-calibration\n"
        "      wpisuje zero albo skalę (s_b) kanału; do pliku czujnika, w kolumnę, którą kanał\n"
        "      czyta, z wierszem w qd72zerowanie.txt (kto, było -> jest). Kanał loggera bez\n"
        "      własnego folderu czujników jest w zestawie wspólnym: zmiana dotyczy każdego\n"
        "      takiego loggera. Działa, gdy wiersz 12 ustawień (lock-zeroing) nie blokuje\n"
        "      zerowania. --calibration wypisuje tabelę kanałów (bez działającego qd72rec: z plików).\n"
        "      Bez działającego qd72rec w DIR: jeden wiersz i kod 1.\n"
        "\n"
        "  qd72rec [--folder DIR] --set KLUCZ=WARTOŚĆ [--set KLUCZ=WARTOŚĆ ...]\n"
        "      Zmienia plik ustawień DIR i kończy. Klucze: port, folder, tcp-port, file,\n"
        "      period (hh:mm:ss), all, every, lines, remember, user, server, lock-zeroing\n"
        "      (yes/no dla pól wyboru). Wartość, której nie przyjąłby odczyt ustawień, jest\n"
        "      odrzucana: kod 2, plik bez zmian.\n"
        "\n"
        "Każda opcja z wartością działa jako \"--opcja WARTOŚĆ\" i \"--opcja=WARTOŚĆ\".\n"
        "SIGTERM, SIGINT i SIGHUP kończą pracę porządnie (kod 0). Każdy błąd startu to jeden\n"
        "wiersz z powodem i kod wyjścia:\n"
        "  1   co może minąć samo (port TCP zajęty, brak folderu, kolejka MQTT zajęta);\n"
        "  2   zła opcja w wierszu poleceń;\n"
        "  78  co naprawi tylko poprawka: plik ustawień, qd72mqtt.txt, pliki TLS albo haseł,\n"
        "      program lub plik wskazany opcją (usługa: opcje w /etc/default/qd72rec).\n");
}

// Applies one KEY=VALUE to u and returns true, or returns false with the reason in blad, which may
// be null. An unknown key, a value of several lines or a bad yes/no is refused before u is
// touched.
bool zastosujUstawienie(Ustawienia& u, const QString& kluczWartosc, QString* blad) {
    // The key ends at the first "=" and loses surrounding spaces. The value is everything after
    // it, unchanged, so "folder=a=b" sets the folder to "a=b".
    const QString klucz = kluczWartosc.section(u'=', 0, 0).trimmed();
    QString v = kluczWartosc.section(u'=', 1);
    const auto zle = [&](const QString& powod) {
        if (blad) *blad = powod;
        return false;
    };
    // Each key is one line of the settings file; its value goes through the reader's own
    // check, so --set takes exactly what a start-up would take.
    static const std::pair<const char*, int> klucze[] = {
        {"port", 1}, {"folder", 2}, {"tcp-port", 3}, {"file", 4}, {"period", 5}, {"all", 6},
        {"every", 7}, {"lines", 8}, {"remember", 9}, {"user", 10}, {"server", 11}, {"lock-zeroing", 12},
    };
    // The table's numbers begin at 1, which leaves 0 to mean that no key matched. Case counts:
    // "Port" is unknown.
    int nr = 0;
    for (const auto& [nazwa, n] : klucze)
        if (klucz == QLatin1String(nazwa)) nr = n;
    if (nr == 0) return zle(QStringLiteral("nieznany klucz ustawień: ") + klucz);
    // The settings are told apart by line number alone, so a line end inside a value would shift
    // every setting after it.
    if (v.contains(QChar(0)) || v.contains(u'\n') || v.contains(u'\r')) return zle(klucz + QStringLiteral(": wartość to jeden wiersz"));
    // The yes/no fields: all, remember, server and lock-zeroing. A new field of that kind has to
    // be added here, or its "yes" would go on to the check as plain text.
    const bool pole = nr == 6 || nr == 9 || nr == 11 || nr == 12;
    if (pole) {
        // Several spellings are reduced to two: "true" for yes and an empty line for no. So
        // "lock-zeroing=no" and "lock-zeroing=" both give an empty line, while "YES" is refused
        // because case counts.
        if (v == "yes" || v == "true" || v == "1") v = QStringLiteral("true");
        else if (v == "no" || v == "false" || v == "0" || v.isEmpty()) v.clear();
        else return zle(klucz + QStringLiteral(" przyjmuje yes albo no"));
    }
    // toStdString gives UTF-8, which utf8NaCp1250 converts before the check sees it. A returned
    // text is the reason for refusal and gets the key in front, so that with several --set options
    // the user can tell which one failed.
    if (const auto powod = zastosujLinieUstawien(u, nr, utf8NaCp1250(v.toStdString())))
        return zle(klucz + QStringLiteral(": ") + *powod);
    return true;
}

}  // namespace qd72
