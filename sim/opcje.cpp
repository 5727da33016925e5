/*
 * Turns the command line into a TOpcje and holds the time and escape helpers that go with it.
 * czytajOpcje declares the options with their defaults, lets Qt parse the arguments, and reads the
 * values mostly through liczba, rzeczywista and czas. These end the process through zle at the
 * first value they reject, so the caller gets either a checked set of options or no return at all.
 * Defaults are texts as well and pass the same checks as typed values.
 */
#include "sim/opcje.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <cstdlib>

namespace qd72sim {

namespace {

// Printed by --help. The command list repeats what TLoggerSym::polecenie accepts, so a change to
// one needs the same change in the other.
const char* const opis =
    "Simulated QD72 logger.\n\n"
    "Serial side: opens a pseudo-terminal (or the --tty device) and prints its device\n"
    "path as the first line of standard output. Commands end with \"&\"; replies are\n"
    "lines ending with CR; short answers and lists end with LF CR. Understood:\n"
    "\"?DAT  &\", \"WIFI ON &\", \"WIFI OFF &\", \"M_SP hh:mm:ss [WIFI ON] &\",\n"
    "\"M_S hh:mm:ss &\", \"SAVEM &\", \"CLR_WW &\", \"CLR_WIFI &\", \"?B_U &\", \"CLR_S &\",\n"
    "\"CLR_MEM &\", \"?MEM &\", \"MEM_ON &\", \"MEM_OFF &\", \"ZERO &\". Any other text is\n"
    "answered with \"ERR\" LF CR. Every received command is logged on standard output\n"
    "as \"RX <text>\" (control bytes escaped).\n\n"
    "WiFi side: after \"WIFI ON &\" or \"M_SP ... WIFI ON &\" (or with --wifi) it connects\n"
    "to --host:--tcp-port and sends a frame with \"NeTx\" at once and every period,\n"
    "until \"WIFI OFF &\"; it connects again while the server is not there. With --count\n"
    "it sends that many frames instead, as fast as the connection takes them, then closes\n"
    "the connection and exits; values step by --drift per frame, so with --base 0\n"
    "--drift 1 the first channel numbers the frames from 0.";

// Exit status 2 tells bad arguments apart from the 1 that main returns when the port does not
// open. Since this never returns, code after a failed check does not run.
[[noreturn]] void zle(const QString& tekst) {
    std::fprintf(stderr, "qd72sim: %s\n", tekst.toLocal8Bit().constData());
    std::exit(2);
}

// Both bounds are inclusive. toInt also fails on an empty text and on a number too large for int.
// An option without a default gives an empty text when absent, so such options must be tested with
// isSet before they come here.
int liczba(const QCommandLineParser& p, const QString& nazwa, int min, int max) {
    bool ok = false;
    const int v = p.value(nazwa).toInt(&ok);
    if (!ok || v < min || v > max)
        zle(QStringLiteral("--%1 wants a whole number from %2 to %3").arg(nazwa).arg(min).arg(max));
    return v;
}

double rzeczywista(const QCommandLineParser& p, const QString& nazwa) {
    bool ok = false;
    const double v = p.value(nazwa).toDouble(&ok);
    if (!ok) zle(QStringLiteral("--%1 wants a number").arg(nazwa));
    return v;
}

int czas(const QCommandLineParser& p, const QString& nazwa) {
    const int s = sekundy(p.value(nazwa));
    if (s < 0) zle(QStringLiteral("--%1 wants a time hh:mm:ss").arg(nazwa));
    return s;
}

}  // namespace

// Gives the seconds of a time "hh:mm:ss", or -1 when the text does not fit. Hours may go up to 99,
// so the largest result is 359999, which still fits an int when a caller turns it into
// milliseconds.
int sekundy(const QString& t) {
    const QStringList cz = t.split(QLatin1Char(':'));
    if (cz.size() != 3) return -1;
    int wynik = 0;
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        const int v = cz[i].toInt(&ok);
        // Each part must have exactly two characters, so "1:00:00" is refused; the limit of 59
        // applies to minutes and seconds only.
        if (!ok || v < 0 || cz[i].size() != 2 || (i > 0 && v > 59)) return -1;
        // Each step moves the sum up by one unit: "01:02:03" gives 1, then 62, then 3723.
        wynik = wynik * 60 + v;
    }
    return wynik;
}

QByteArray hhmmss(int s) {
    if (s < 0) s = 0;
    char buf[16];
    // Hours wrap at 100 to keep the field two digits wide: 360000 s prints as 00:00:00. Up to
    // 359999 s, sekundy reads the text back as the same number.
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", (s / 3600) % 100, (s / 60) % 60, s % 60);
    return QByteArray(buf);
}

QByteArray rozwinEscape(const QString& tekst) {
    const QByteArray t = tekst.toUtf8();
    QByteArray w;
    for (qsizetype i = 0; i < t.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (t[i] != '\\' || i + 1 >= t.size()) {
            w += t[i];
            continue;
        }
        const char c = t[++i];
        if (c == 'r') w += '\r';
        else if (c == 'n') w += '\n';
        else if (c == 't') w += '\t';
        else if (c == '0') w += '\0';
        else if (c == 'x' && i + 2 < t.size()) {
            bool ok = false;
            // Here i stands on the "x", and the two characters after it are the digits: "1A" gives
            // the byte 26. Adding 2 to i then leaves it on the last digit, and the loop steps past
            // it. An "x" with fewer than two characters after it is copied as a plain letter.
            const int v = t.mid(i + 1, 2).toInt(&ok, 16);
            if (!ok) zle(QStringLiteral("bad \\x escape in \"%1\"").arg(tekst));
            w += static_cast<char>(v);
            i += 2;
        } else w += c;
    }
    return w;
}

// Makes any bytes printable ASCII on a single line. The backslash is doubled, so the result is
// unambiguous and rozwinEscape turns it back into the same bytes.
QByteArray escape(const QByteArray& b) {
    QByteArray w;
    for (const char c : b) {
        // Unsigned, so that a byte such as 0xFF is tested as 255 and printed as "\xff" instead of
        // as a negative number.
        const auto u = static_cast<unsigned char>(c);
        if (c == '\r') w += "\\r";
        else if (c == '\n') w += "\\n";
        else if (c == '\t') w += "\\t";
        else if (c == '\\') w += "\\\\";
        else if (u < 32 || u >= 127) w += "\\x" + QByteArray::number(u, 16).rightJustified(2, '0');
        else w += c;
    }
    return w;
}

TOpcje czytajOpcje(const QStringList& argumenty) {
    QCommandLineParser p;
    p.setApplicationDescription(QString::fromLatin1(opis));
    p.addHelpOption();
    const QList<QCommandLineOption> lista{
        {"tty", "Use this serial device instead of a new pseudo-terminal.", "path"},
        {"name", "System name, \"QD72\" and the logger's identifier.", "name", "QD72L4N7608"},
        {"channels", "Channel count (labels L1..Ln).", "n", "4"},
        {"labels", "Channel labels in frame order, comma separated (overrides --channels).", "list"},
        {"base", "Base values, comma separated; the last one repeats.", "list",
         "-29.89,-30.57,-30.61,-30.30"},
        {"drift", "Change of every value per generated line.", "x", "0"},
        {"noise", "Uniform noise amplitude added to every value.", "x", "0"},
        {"decimals", "Decimals of the channel values.", "n", "2"},
        {"battery", "Battery voltage.", "volts", "4.0"},
        {"temperature", "Temperature.", "celsius", "22.2"},
        {"error", "Error code after \"Err\".", "code", "000000"},
        {"start-time", "Working time at start.", "hh:mm:ss", "00:00:00"},
        {"period", "WiFi transmission period.", "hh:mm:ss", "00:01:00"},
        {"period-ms", "WiFi transmission period in ms (overrides --period until M_SP).", "ms"},
        {"memory-period", "Period of saving to memory (\"M_S\").", "hh:mm:ss", "00:10:00"},
        {"memory-lines", "Lines that \"?MEM &\" reads out.", "n", "5"},
        {"end-after-cr", "End lists (\"?MEM &\", \"?B_U &\") with LF CR after the last line's CR "
                         "instead of in its place."},
        {"seed", "Seed of the noise (default: random).", "n"},
        {"wifi", "Start in WiFi mode (connect at once)."},
        {"host", "TCP server to send WiFi frames to.", "address", "127.0.0.1"},
        {"tcp-port", "TCP server port.", "port", "8011"},
        {"reconnect-ms", "Pause before connecting again.", "ms", "1000"},
        {"count", "Load: send this many frames at full speed once connected, then exit.", "n", "0"},
        {"no-answer", "Fault: never answer on the serial side."},
        {"reply-delay", "Fault: wait this long before every reply.", "ms", "0"},
        {"split", "Fault: send replies in chunks of this many bytes.", "bytes", "0"},
        {"split-delay", "Pause between chunks.", "ms", "50"},
        {"sub-at", "Fault: put a 0x1A byte at this offset of every reply.", "offset"},
        {"junk", "Fault: bytes sent before every reply (escapes \\r \\n \\t \\0 \\xNN).", "text"},
        {"long-line", "Fault: before every reply a line of this many characters (\"QD72\" and \"X\"s).",
         "n", "0"},
        {"hangup-after", "Fault: after this many bytes of the next reply wait 200 ms and exit.", "bytes"},
        {"reply-file", "Answer every command with this file's bytes instead; given again, the files "
                       "go out one after another, --split-delay apart.", "path"},
    };
    p.addOptions(lista);
    // For --help, an unknown option or a missing value, process prints its text and ends the
    // program itself.
    p.process(argumenty);
    if (!p.positionalArguments().isEmpty()) zle(QStringLiteral("unexpected argument; see --help"));

    TOpcje o;
    o.tty = p.value("tty");
    o.nazwa = p.value("name").toLatin1();
    // ramka puts the name first and blanks after it, so a blank inside the name would look like
    // the start of the next field.
    if (!o.nazwa.startsWith("QD72") || o.nazwa.contains(' ')) zle(QStringLiteral("--name must start with QD72 and have no blank"));
    if (p.isSet("labels")) {
        // Empty parts are skipped, so "A,,B" gives two labels. --channels is not even checked when
        // labels are given.
        o.etykiety = p.value("labels").split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (o.etykiety.isEmpty() || o.etykiety.size() > 128) zle(QStringLiteral("--labels wants 1 to 128 labels"));
    } else {
        const int n = liczba(p, "channels", 1, 12);
        for (int i = 1; i <= n; ++i) o.etykiety << QStringLiteral("L%1").arg(i);
    }
    for (const QString& b : p.value("base").split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        o.bazy.push_back(b.toDouble(&ok));
        if (!ok) zle(QStringLiteral("--base wants numbers"));
    }
    // An empty list can still come from --base "" or ",", and TLoggerSym::pomiary needs at least
    // one base.
    if (o.bazy.empty()) o.bazy.push_back(0.0);
    o.dryf = rzeczywista(p, "drift");
    o.szum = rzeczywista(p, "noise");
    o.miejsca = liczba(p, "decimals", 0, 6);
    o.bateria = rzeczywista(p, "battery");
    o.temperatura = rzeczywista(p, "temperature");
    o.blad = p.value("error").toLatin1();
    o.czasStartuS = czas(p, "start-time");
    o.okresMs = czas(p, "period") * 1000;
    // Replaces the value from --period, which has been checked all the same. The upper limit is
    // 100 hours in milliseconds and fits an int.
    if (p.isSet("period-ms")) o.okresMs = liczba(p, "period-ms", 0, 360000000);
    o.okresPamieciS = czas(p, "memory-period");
    o.liniePamieci = liczba(p, "memory-lines", 0, 1000000);
    o.koniecPoCR = p.isSet("end-after-cr");
    if (p.isSet("seed")) {
        o.ziarno = static_cast<std::uint32_t>(liczba(p, "seed", 0, 2147483647));
        // 0 is a valid seed, so a separate flag records that one was given.
        o.ziarnoPodane = true;
    }
    o.wifiNaStarcie = p.isSet("wifi");
    o.host = p.value("host");
    o.portTcp = static_cast<quint16>(liczba(p, "tcp-port", 1, 65535));
    o.ponownieMs = liczba(p, "reconnect-ms", 10, 3600000);
    o.ilosc = liczba(p, "count", 0, 2000000000);
    o.bezOdpowiedzi = p.isSet("no-answer");
    o.opoznienieMs = liczba(p, "reply-delay", 0, 3600000);
    o.kawalek = liczba(p, "split", 0, 100000000);
    o.przerwaKawalkowMs = liczba(p, "split-delay", 0, 3600000);
    // Offset 0 is a real request, so only isSet can tell that the option is absent; the member
    // then keeps its initial value. --hangup-after works the same way.
    if (p.isSet("sub-at")) o.znakKoncaNa = liczba(p, "sub-at", 0, 100000000);
    o.smieci = rozwinEscape(p.value("junk"));
    o.dlugaLinia = liczba(p, "long-line", 0, 100000000);
    if (p.isSet("hangup-after")) o.rozlaczPo = liczba(p, "hangup-after", 0, 100000000);
    // The files are read whole at startup, in the order given, so an unreadable one stops the
    // program before main opens the port. An empty file still adds an empty piece.
    for (const QString& sciezka : p.values("reply-file")) {
        QFile plik(sciezka);
        if (!plik.open(QIODevice::ReadOnly)) zle(QStringLiteral("--reply-file: cannot read %1").arg(sciezka));
        o.kawalkiOdpowiedzi.push_back(plik.readAll());
    }
    return o;
}

}  // namespace qd72sim
