#include "recorder/opcje_rec.h"

#include "recording/panel_stanu.h"
#include "recording/ustawienia.h"

namespace qd72 {

std::optional<OpcjeRec> czytajOpcjeRec(const QStringList& argumenty, QString* blad) {
    OpcjeRec o;
    const auto zle = [&](const QString& powod) -> std::optional<OpcjeRec> {
        if (blad) *blad = powod;
        return std::nullopt;
    };
    for (qsizetype i = 0; i < argumenty.size(); ++i) {
        const QString& a = argumenty[i];
        // An option with its value, "--name VALUE" or "--name=VALUE".
        const auto wartosc = [&](const QString& nazwa, QString& cel) {
            if (a.startsWith(nazwa + u'=')) {
                cel = a.mid(nazwa.size() + 1);
                return true;
            }
            if (a != nazwa) return false;
            if (i + 1 >= argumenty.size()) return false;
            cel = argumenty[++i];
            return true;
        };
        QString v;
        if (a == "--help" || a == "-h") {
            o.tryb = OpcjeRec::Tryb::pomoc;
        } else if (a == "--poll-usb") {
            o.odpytujUsb = true;
        } else if (a == "--verbose") {
            o.gadatliwy = true;
        } else if (a.startsWith("--folder")) {
            if (!wartosc("--folder", o.folder) || o.folder.isEmpty()) return zle("--folder needs a folder");
        } else if (a.startsWith("--csv")) {
            if (!wartosc("--csv", o.plikCsv) || o.plikCsv.isEmpty()) return zle("--csv needs a measurement file");
            o.tryb = OpcjeRec::Tryb::csv;
        } else if (a.startsWith("--sep")) {
            if (!wartosc("--sep", v) || (v != "," && v != ";")) return zle("--sep takes ',' or ';'");
            o.separator = v[0];
        } else if (a.startsWith("--set")) {
            if (!wartosc("--set", v) || !v.contains(u'=')) return zle("--set needs KEY=VALUE");
            o.ustaw << v;
            o.tryb = OpcjeRec::Tryb::ustawienia;
        } else if (a.startsWith("--mqtt")) {
            // Handed to the publisher whole: its own parser knows these.
            const QString nazwa = a.section(u'=', 0, 0);
            if (!a.contains(u'=')) {
                if (i + 1 >= argumenty.size()) return zle(nazwa + " needs a value");
                o.mqtt << a << argumenty[++i];
            } else {
                o.mqtt << a;
            }
        } else {
            return zle("unknown option: " + a + " (see --help)");
        }
    }
    if (!o.plikCsv.isEmpty() && !o.ustaw.isEmpty()) return zle("--csv and --set do not go together");
    return o;
}

QString pomocRec() {
    return QStringLiteral(
        "qd72rec: records QD72 loggers without a window, in a folder set up as the window's.\n"
        "\n"
        "  qd72rec [--folder DIR] [--poll-usb] [--verbose] [MQTT options]\n"
        "      Works in DIR (default: the current folder) with the window's own files: reads\n"
        "      its 12-line qd72progconfig.txt, binds the sensors of DIR/sensors, listens on\n"
        "      the settings' TCP port and records every frame into the settings' measurement\n"
        "      file, as the window does. One line per event goes to stderr.\n"
        "  --poll-usb        ask \"?DAT  &\" over the settings' serial port every measurement\n"
        "                    period (settings line 5)\n"
        "  --verbose         also print every record line\n"
        "  --mqtt URL        publish every record to an MQTT broker (mqtt://host:port,\n"
        "                    mqtts://host:port); --mqtt-topic PREFIX (default qd72),\n"
        "                    --mqtt-ca FILE (TLS), --mqtt-auth FILE (user and password lines)\n"
        "\n"
        "  qd72rec --csv FILE.avd [--sep ';']\n"
        "      Writes the measurement file as CSV to stdout (';' also makes ',' the decimal\n"
        "      point, for spreadsheets set to Polish).\n"
        "\n"
        "  qd72rec [--folder DIR] --set KEY=VALUE [--set KEY=VALUE ...]\n"
        "      Changes DIR's settings file and exits. Keys: port, folder, tcp-port, file,\n"
        "      period (hh:mm:ss), all, every, lines, remember, user, server, lock-zeroing\n"
        "      (yes/no for the boxes).\n"
        "\n"
        "SIGTERM, SIGINT and SIGHUP stop it cleanly (exit code 0). A bad option or an\n"
        "unreadable settings file ends it at once with a one-line reason (exit code 2 or 1).\n");
}

bool zastosujUstawienie(Ustawienia& u, const QString& kluczWartosc, QString* blad) {
    const QString klucz = kluczWartosc.section(u'=', 0, 0).trimmed();
    const QString v = kluczWartosc.section(u'=', 1);
    const auto zle = [&](const QString& powod) {
        if (blad) *blad = powod;
        return false;
    };
    const auto tak = [&](bool& cel) {
        if (v == "yes" || v == "true" || v == "1") cel = true;
        else if (v == "no" || v == "false" || v == "0" || v.isEmpty()) cel = false;
        else return zle(klucz + " takes yes or no");
        return true;
    };
    const auto liczba = [&](int& cel, int od, int doo) {
        bool ok = false;
        const int n = v.toInt(&ok);
        if (!ok || n < od || n > doo) return zle(klucz + QStringLiteral(" takes a whole number %1..%2").arg(od).arg(doo));
        cel = n;
        return true;
    };
    if (v.contains(QChar(0)) || v.contains(u'\n') || v.contains(u'\r')) return zle(klucz + ": a value is one line");
    if (klucz == "port") u.portCom = v;
    else if (klucz == "folder") u.folder = v;
    else if (klucz == "tcp-port") u.portTcp = v;
    else if (klucz == "file") u.plik = v;
    else if (klucz == "user") u.uzytkownik = v;
    else if (klucz == "period") {
        std::chrono::seconds s{};
        if (!naCzasDnia(v.toStdString(), s)) return zle("period takes a time hh:mm:ss");
        u.okres = QTime(0, 0).addSecs(static_cast<int>(s.count()));
    } else if (klucz == "all") return tak(u.wszystkie);
    else if (klucz == "every") return liczba(u.co, 1, 100);
    else if (klucz == "lines") return liczba(u.maxLinii, 1, 9999);
    else if (klucz == "remember") return tak(u.pamietajEdytor);
    else if (klucz == "server") return tak(u.serwerNaStarcie);
    else if (klucz == "lock-zeroing") return tak(u.blokujZerowanie);
    else return zle("unknown settings key: " + klucz);
    return true;
}

}  // namespace qd72
