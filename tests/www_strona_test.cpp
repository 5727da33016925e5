// qd72rec's web page as a process fed by the simulated logger over TCP: what the page
// shows (JSON, the live stream, and the page itself in headless Chromium), the history of
// the measurement file, the CSV, logins and the limits of a public port.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <sys/stat.h>

#include "chromium.h"
#include "core/rdzen.h"
#include "www/serwer_www.h"
#include "qt_druk.h"
#include "folder_testowy.h"
#include "link_sim.h"
#include "wolny_port.h"
#include "www/hasla.h"

using namespace qd72;
using namespace qd72::test;

namespace {

const QString nazwaSystemu = QStringLiteral("QD72L4N7608");

struct Odpowiedz {
    int status = 0;
    QByteArray naglowki;
    QByteArray tresc;
    QByteArray naglowek(const QByteArray& nazwa) const {
        for (const QByteArray& l : naglowki.split('\n'))
            if (l.toLower().startsWith(nazwa.toLower() + ':')) return l.mid(nazwa.size() + 1).trimmed();
        return {};
    }
    QJsonObject json() const { return QJsonDocument::fromJson(tresc).object(); }
};

// One request as bytes, from the loopback address skad when given; the answer read until
// its length is whole or the server closes.
Odpowiedz zadanie(quint16 port, const QByteArray& surowe, const QHostAddress& skad = {}) {
    Odpowiedz o;
    QTcpSocket s;
    if (!skad.isNull() && !s.bind(skad)) return o;
    s.connectToHost(QHostAddress::LocalHost, port);
    if (!s.waitForConnected(5000)) return o;
    s.write(surowe);
    QByteArray dane;
    (void)QTest::qWaitFor(
        [&] {
            dane += s.readAll();
            const qsizetype k = dane.indexOf("\r\n\r\n");
            if (k >= 0) {
                o.naglowki = dane.left(k);
                bool ok = false;
                const qsizetype dl = o.naglowek("Content-Length").toLongLong(&ok);
                if (ok && dane.size() - k - 4 >= dl) return true;
            }
            return s.state() != QAbstractSocket::ConnectedState;
        },
        15000);
    dane += s.readAll();
    const qsizetype k = dane.indexOf("\r\n\r\n");
    if (k < 0) return o;
    o.naglowki = dane.left(k);
    o.tresc = dane.mid(k + 4);
    o.status = dane.mid(9, 3).toInt();
    return o;
}

Odpowiedz get(quint16 port, const QByteArray& sciezka, const QByteArray& naglowki = {}, const QHostAddress& skad = {}) {
    return zadanie(port, "GET " + sciezka + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n" + naglowki +
                             "Connection: close\r\n\r\n",
                   skad);
}

// A viewer of the live stream that reads everything it is sent.
struct Widz {
    QTcpSocket s;
    QByteArray dane;
    void polacz(quint16 port) {
        QObject::connect(&s, &QTcpSocket::readyRead, &s, [this] { dane += s.readAll(); });
        s.connectToHost(QHostAddress::LocalHost, port);
        s.write("GET /api/zdarzenia HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n");
    }
};

// n viewers of the stream on port; empty when not all of them had the first state within ms.
std::vector<std::unique_ptr<Widz>> widzowie(int n, quint16 port, int ms) {
    std::vector<std::unique_ptr<Widz>> w;
    for (int i = 0; i < n; ++i) {
        w.push_back(std::make_unique<Widz>());
        w.back()->polacz(port);
    }
    if (!QTest::qWaitFor([&] { return std::all_of(w.begin(), w.end(), [](const auto& x) { return x->dane.contains("event: stan"); }); },
                         ms))
        w.clear();
    return w;
}

// qd72rec in a folder of its own, with the TCP server on for the simulated logger.
struct Strona : ::testing::Test {
    QTemporaryDir katalog;
    QProcess rec;
    QString wyjscie;
    quint16 portTcp = 0;
    quint16 portWww = 0;

    QString sciezka(const QString& n) const { return QDir(katalog.path()).filePath(n); }
    void SetUp() override {
        portTcp = wolnyPort();
        zapiszUstawieniaTestowe(katalog.path(), QString::number(portTcp), true);
        for (int i = 1; i <= 2; ++i) zapiszCzujnik(katalog.path(), i, "L" + QString::number(i));
    }
    void TearDown() override {
        if (rec.state() != QProcess::NotRunning) zatrzymaj();
    }
    bool uruchom(QStringList opcje = {}) {
        if (opcje.isEmpty()) {
            portWww = wolnyPort();
            opcje = QStringList{"--http", "127.0.0.1:" + QString::number(portWww)};
        }
        rec.setProcessChannelMode(QProcess::MergedChannels);
        rec.start(QStringLiteral(QD72_BIN_DIR "/qd72rec"), QStringList{"--folder", katalog.path()} + opcje);
        return rec.waitForStarted(10000) && czekajNaLog(QStringLiteral("nasłuch na porcie TCP"));
    }
    bool czekajNaLog(const QString& tekst, int ms = 15000) {
        return QTest::qWaitFor(
            [&] {
                wyjscie += QString::fromUtf8(rec.readAll());
                return wyjscie.contains(tekst) || rec.state() == QProcess::NotRunning;
            },
            ms) &&
               wyjscie.contains(tekst);
    }
    int zatrzymaj() {
        ::kill(static_cast<pid_t>(rec.processId()), SIGTERM);
        EXPECT_TRUE(rec.waitForFinished(10000));
        wyjscie += QString::fromUtf8(rec.readAll());
        return rec.exitStatus() == QProcess::NormalExit ? rec.exitCode() : -1;
    }
    // The last record line of the measurement file.
    QStringList ostatniRekord() {
        QFile f(sciezka("pomiary.avd"));
        if (!f.open(QIODevice::ReadOnly)) return {};
        const QList<QByteArray> linie = f.readAll().split('\n');
        for (auto it = linie.rbegin(); it != linie.rend(); ++it)
            if (!it->trimmed().isEmpty()) return QString::fromLatin1(it->trimmed()).split(u' ', Qt::SkipEmptyParts);
        return {};
    }
    int rekordy() {
        QFile f(sciezka("pomiary.avd"));
        return f.open(QIODevice::ReadOnly) ? static_cast<int>(f.readAll().count("\r\n")) : 0;
    }
    bool symulator(qd72test::TSymulator& sim, const QStringList& opcje = {}) {
        return sim.uruchom(QStringList{"--wifi", "--host", "127.0.0.1", "--channels", "2", "--base", "10,20", "--drift",
                                       "0.25"} +
                               opcje,
                           false);
    }
    QStringList tcpSim() const { return {"--tcp-port", QString::number(portTcp)}; }
};

// The measurement file of the week before the start, as the recorder writes it.
QByteArray linia(const QDateTime& t, double l1, double l2) {
    return nazwaSystemu.toLatin1() + ' ' + t.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toLatin1() + " L1 " +
           QByteArray::number(l1, 'f', 2) + " L2 " + QByteArray::number(l2, 'f', 2) + "\r\n";
}

}  // namespace

// The page's values are the last records; a logger that stops turns red; the page is live
// and never reloads itself. The browser reads what a person sees.
TEST_F(Strona, ShowsTheLastRecordsLiveAndAnOverdueLoggerInRed) {
    ASSERT_TRUE(uruchom()) << wyjscie.toStdString();
    ASSERT_TRUE(czekajNaLog(QStringLiteral("www: strona na http://127.0.0.1:%1/ (bez logowania, bez TLS)").arg(portWww)))
        << wyjscie.toStdString();
    qd72test::TSymulator sim;
    ASSERT_TRUE(symulator(sim, tcpSim() + QStringList{"--period", "00:00:01"}));
    // The browser starts while the first records come.
    std::unique_ptr<TChromium> b;
    if (!TChromium::program().isEmpty()) {
        b = std::make_unique<TChromium>();
        QString blad;
        ASSERT_TRUE(b->uruchom(&blad)) << blad.toStdString();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return rekordy() >= 1; }, 10000));

    // JSON: the last record's values and the overview's row.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QStringList r = ostatniRekord();
            const QJsonObject o = get(portWww, "/api/logger?system=" + nazwaSystemu.toLatin1()).json();
            const QJsonArray k = o.value("kanaly").toArray();
            return r.size() == 7 && k.size() == 2 && o.value("czasTekst").toString() == r[1] + ' ' + r[2] &&
                   k[0].toObject().value("etykieta").toString() == "L1" && k[0].toObject().value("wartosc").toString() == r[4] &&
                   k[1].toObject().value("wartosc").toString() == r[6] && k[0].toObject().value("czujnik").toString() == "L1.txt";
        },
        5000))
        << get(portWww, "/api/logger?system=" + nazwaSystemu.toLatin1()).tresc.toStdString();
    const QJsonObject wiersz = get(portWww, "/api/przeglad").json().value("przeglad").toArray().at(0).toObject();
    EXPECT_EQ(wiersz.value("system").toString(), nazwaSystemu);
    EXPECT_EQ(wiersz.value("stan").toString(), "ok");
    EXPECT_EQ(wiersz.value("okres").toInt(), 1000);
    EXPECT_EQ(wiersz.value("bateria").toString(), "4.0");
    EXPECT_EQ(wiersz.value("temperatura").toString(), "22.2");
    EXPECT_EQ(wiersz.value("alarmy").toArray().size(), 0);

    if (!b) {
        sim.zatrzymaj();
        GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it): the page itself was not checked";
    }
    b->idz(QStringLiteral("http://127.0.0.1:%1/#logger/%2").arg(portWww).arg(nazwaSystemu));
    ASSERT_TRUE(QTest::qWaitFor([&] { return b->tekst("document.readyState") == "complete"; }, 10000));
    b->ocen("window.znacznikTestu = 1");
    const QString wartosci = "Array.from(document.querySelectorAll('#kanaly tbody tr')).map(r => r.cells[0].textContent + '=' + "
                             "r.cells[1].textContent).join(' ')";
    // A newer record comes while the page is open: it shows it, in place.
    const int przed = rekordy();
    ASSERT_TRUE(QTest::qWaitFor([&] { return rekordy() > przed; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QStringList r = ostatniRekord();
            return r.size() == 7 && b->tekst(wartosci) == "L1=" + r[4] + " L2=" + r[6];
        },
        3000))
        << b->tekst(wartosci).toStdString() << " vs " << ostatniRekord().join(' ').toStdString();
    EXPECT_EQ(b->ocen("window.znacznikTestu").toInt(), 1) << "the page reloaded itself";
    EXPECT_EQ(b->tekst("document.getElementById('polaczenie').textContent"), "na żywo");

    b->idz(QStringLiteral("http://127.0.0.1:%1/").arg(portWww));
    const QString stan = "(r => r ? r.className + '|' + r.querySelector('.stan').textContent + '|' + "
                         "getComputedStyle(r.cells[0]).backgroundColor : '')(document.querySelector('#przeglad tbody tr'))";
    ASSERT_TRUE(QTest::qWaitFor([&] { return b->tekst(stan).startsWith("ok|OK|"); }, 5000)) << b->tekst(stan).toStdString();
    EXPECT_EQ(b->tekst("Array.from(document.querySelectorAll('#przeglad th')).map(c => c.textContent).join(' ')"),
              "Logger Łącze Ostatnia ramka Od ostatniej Okres Stan Bateria Temperatura Alarmy");
    // Overdue past twice its 1 s period: red, without the page asking again.
    sim.zatrzymaj();
    ASSERT_TRUE(QTest::qWaitFor([&] { return b->tekst(stan).startsWith("zalegly|"); }, 6000)) << b->tekst(stan).toStdString();
    EXPECT_EQ(b->tekst(stan), "zalegly|SPÓŹNIONY|rgb(220, 40, 40)");
    EXPECT_EQ(get(portWww, "/api/przeglad").json().value("przeglad").toArray().at(0).toObject().value("stan").toString(),
              "zalegly");
    EXPECT_EQ(zatrzymaj(), 0);
}

// An alarm appears: a level that lasts on the overview (in its colour) and on the logger's
// page, and a logger gone quiet is an alarm of its own.
TEST_F(Strona, AlarmsShowOnTheOverviewAndTheLoggersPage) {
    QFile r(sciezka("alarmy.txt"));
    ASSERT_TRUE(r.open(QIODevice::WriteOnly));
    r.write("* L1 - - 5 - 0\n");  // L1 starts at 10: above its warning level at once
    r.close();
    ASSERT_TRUE(uruchom()) << wyjscie.toStdString();
    qd72test::TSymulator sim;
    ASSERT_TRUE(symulator(sim, tcpSim() + QStringList{"--period", "00:00:01"}));
    const auto wiersz = [&] { return get(portWww, "/api/przeglad").json().value("przeglad").toArray().at(0).toObject(); };
    ASSERT_TRUE(QTest::qWaitFor([&] { return wiersz().value("alarmy").toArray().size() == 1; }, 10000));
    EXPECT_EQ(wiersz().value("alarmy").toArray().at(0).toString(), QString::fromUtf8("L1: ostrzeżenie górne"));
    EXPECT_EQ(wiersz().value("poziomAlarmu").toString(), "ostrzezenie");
    const QJsonArray lista = get(portWww, "/api/logger?system=" + nazwaSystemu.toLatin1()).json().value("alarmy").toArray();
    ASSERT_EQ(lista.size(), 2);  // the level that lasts, then its entry
    EXPECT_EQ(lista[0].toObject().value("kanal").toString(), "L1");
    EXPECT_EQ(lista[0].toObject().value("poziom").toString(), QString::fromUtf8("ostrzeżenie górne"));
    EXPECT_EQ(lista[0].toObject().value("stan").toString(), "trwa");
    EXPECT_EQ(lista[1].toObject().value("stan").toString(), QString::fromUtf8("wejście"));
    // The value that entered, as its record (the first) shows it.
    QFile plik(sciezka("pomiary.avd"));
    ASSERT_TRUE(plik.open(QIODevice::ReadOnly));
    const QStringList pierwszy = QString::fromLatin1(plik.readLine().trimmed()).split(u' ', Qt::SkipEmptyParts);
    ASSERT_GE(pierwszy.size(), 5);
    EXPECT_EQ(lista[1].toObject().value("wartosc").toString(), pierwszy[4]);

    if (!TChromium::program().isEmpty()) {
        TChromium b;
        QString blad;
        ASSERT_TRUE(b.uruchom(&blad)) << blad.toStdString();
        b.idz(QStringLiteral("http://127.0.0.1:%1/").arg(portWww));
        const QString komorka = "(c => c ? c.textContent + '|' + getComputedStyle(c).backgroundColor : '')"
                                "(document.querySelector('#przeglad tbody td.alarmy'))";
        ASSERT_TRUE(QTest::qWaitFor([&] { return b.tekst(komorka).startsWith("L1"); }, 5000)) << b.tekst(komorka).toStdString();
        EXPECT_EQ(b.tekst(komorka), QString::fromUtf8("L1: ostrzeżenie górne|rgb(255, 191, 0)"));
    }
    // Quiet past twice its 1 s period: the logger's own alarm, in red.
    sim.zatrzymaj();
    ASSERT_TRUE(QTest::qWaitFor([&] { return wiersz().value("alarmy").toArray().size() == 2; }, 6000));
    EXPECT_TRUE(wiersz().value("alarmy").toArray().contains(QStringLiteral("logger milczy")));
    EXPECT_EQ(wiersz().value("poziomAlarmu").toString(), "alarm");
    EXPECT_EQ(zatrzymaj(), 0);
}

// At start the page has the file's last week (and not what is older), the chart's lines
// break where records are missing, a window shows its own span; the CSV is the range asked.
TEST_F(Strona, ChartHoldsTheFilesWeekAndTheCsvItsRange) {
    // Records carry whole seconds.
    const QDateTime teraz = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
    const QDateTime poczatekDoby = teraz.addSecs(-23 * 3600);
    QByteArray plik;
    std::vector<QDateTime> wDobie;
    for (int i = 0; i < 5; ++i) plik += linia(teraz.addDays(-8).addSecs(i * 60), 99, 99);  // older than a week
    for (int i = 0; i < 10; ++i) plik += linia(teraz.addDays(-3).addSecs(i * 60), 50 + i, 60);
    for (int i = 0; i < 23 * 60 - 2; ++i) {
        // A gap of two hours: from the 600th minute on, 120 minutes without records.
        if (i >= 600 && i < 720) continue;
        const QDateTime t = poczatekDoby.addSecs(i * 60);
        wDobie.push_back(t);
        plik += linia(t, i % 100, -(i % 50) - 0.5);
    }
    {
        QFile f(sciezka("pomiary.avd"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(plik);
    }
    // Units from the sensor files' "Jednostka" row (Windows-1250 bytes in the file).
    for (const auto& [n, j] : {std::pair<int, QByteArray>{1, "mm"}, {2, "\xB0" "C"}}) {
        QFile f(sciezka("sensors/L" + QString::number(n) + ".txt"));
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("Jednostka " + j + "\r\n");
    }
    ASSERT_TRUE(uruchom()) << wyjscie.toStdString();
    const int wTygodniu = 10 + static_cast<int>(wDobie.size());
    ASSERT_TRUE(czekajNaLog(QStringLiteral("www: wykresy mają %1 rekordów ostatniego tygodnia").arg(wTygodniu)))
        << wyjscie.toStdString();
    const QJsonArray kanaly = get(portWww, "/api/logger?system=" + nazwaSystemu.toLatin1()).json().value("kanaly").toArray();
    ASSERT_EQ(kanaly.size(), 2);
    EXPECT_EQ(kanaly[0].toObject().value("jednostka").toString(), "mm");
    EXPECT_EQ(kanaly[1].toObject().value("jednostka").toString(), QString::fromUtf8("°C"));

    const auto czasy = [&](const QByteArray& okno) {
        const QJsonObject o = get(portWww, "/api/wykres?system=" + nazwaSystemu.toLatin1() + "&okno=" + okno + "&kolumny=4000").json();
        std::vector<qint64> t;
        for (const QJsonValue s : o.value("serie").toArray())
            if (s.toObject().value("etykieta").toString() == "L1")
                for (const QJsonValue v : s.toObject().value("t").toArray()) t.push_back(v.isNull() ? -1 : v.toInteger());
        return t;
    };
    const std::vector<qint64> doba = czasy("doba");
    const auto indeks = [&](const std::vector<qint64>& t, const QDateTime& c) {
        return std::find(t.begin(), t.end(), c.toMSecsSinceEpoch()) - t.begin();
    };
    for (const QDateTime& c : wDobie) ASSERT_LT(indeks(doba, c), static_cast<long>(doba.size())) << c.toString().toStdString();
    // The last point before the gap and the first after it, with a break between them.
    const auto przedPrzerwa = indeks(doba, wDobie[599]);
    EXPECT_EQ(doba[static_cast<std::size_t>(przedPrzerwa) + 1], -1);
    EXPECT_EQ(indeks(doba, wDobie[600]), przedPrzerwa + 2);
    EXPECT_EQ(indeks(doba, teraz.addDays(-3)), static_cast<long>(doba.size())) << "3 days back is not in the day's window";
    const std::vector<qint64> tydzien = czasy("tydzien");
    EXPECT_LT(indeks(tydzien, teraz.addDays(-3)), static_cast<long>(tydzien.size()));
    EXPECT_EQ(indeks(tydzien, teraz.addDays(-8)), static_cast<long>(tydzien.size())) << "8 days back is not loaded";

    // CSV: both ends of the range in, a second past them out; ';' gives decimal commas.
    const QString od = wDobie[10].toString(QStringLiteral("yyyy-MM-ddThh:mm:ss"));
    const QString do_ = wDobie[12].toString(QStringLiteral("yyyy-MM-ddThh:mm:ss"));
    const Odpowiedz csv = get(portWww, "/api/csv?system=" + nazwaSystemu.toLatin1() + "&od=" + od.toLatin1() + "&do=" +
                                           do_.toLatin1() + "&sep=%3B");
    ASSERT_EQ(csv.status, 200) << csv.tresc.toStdString();
    const auto wiersz = [&](int i) {
        return nazwaSystemu + ';' + wDobie[static_cast<std::size_t>(i)].toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) + ';' +
               QString::number(i) + ",00;-" + QString::number(i % 50) + ",50\r\n";
    };
    EXPECT_EQ(QString::fromUtf8(csv.tresc), "system;time;L1;L2\r\n" + wiersz(10) + wiersz(11) + wiersz(12));
    EXPECT_TRUE(csv.naglowek("Content-Type").startsWith("text/csv"));
    EXPECT_TRUE(csv.naglowek("Content-Disposition").startsWith("attachment; filename=\"" + nazwaSystemu.toLatin1() + "_"));
    const QString poSekundzie = wDobie[12].addSecs(-1).toString(QStringLiteral("yyyy-MM-ddThh:mm:ss"));
    EXPECT_EQ(get(portWww, "/api/csv?system=" + nazwaSystemu.toLatin1() + "&od=" + od.toLatin1() + "&do=" +
                               poSekundzie.toLatin1())
                  .tresc.count("\r\n"),
              3);

    if (TChromium::program().isEmpty()) GTEST_SKIP() << "chromium is not installed: the chart itself was not checked";
    // The page draws the day's points; the picture of the README is this page.
    qd72test::TSymulator sim;
    ASSERT_TRUE(symulator(sim, tcpSim() + QStringList{"--period", "00:00:01"}));
    TChromium b;
    QString blad;
    ASSERT_TRUE(b.uruchom(&blad)) << blad.toStdString();
    b.zrzut(1100, 1000);  // the window's size before the page lays out its chart
    b.idz(QStringLiteral("http://127.0.0.1:%1/#logger/%2").arg(portWww).arg(nazwaSystemu));
    ASSERT_TRUE(QTest::qWaitFor([&] { return b.ocen("Number(document.getElementById('wykres').dataset.punkty)").toInt() >= 2 * static_cast<int>(wDobie.size()); }, 10000))
        << b.tekst("document.getElementById('wykres').dataset.punkty").toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return b.tekst("document.getElementById('polaczenie').textContent") == "na żywo"; }, 5000));
    if (const QByteArray zapis = qgetenv("QD72_ZRZUT_WWW"); !zapis.isEmpty()) {
        QFile f(QString::fromLocal8Bit(zapis));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(b.zrzut(1100, 1000));
    }
    sim.zatrzymaj();
    EXPECT_EQ(zatrzymaj(), 0);
}

namespace {

// The TCP ports a process listens on, from /proc: its socket inodes among the listening
// sockets of the system.
QSet<int> portySluchajace(qint64 pid) {
    QSet<QByteArray> inody;
    const QDir fd(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& n : fd.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files | QDir::AllEntries)) {
        const QString cel = QFile::symLinkTarget(fd.filePath(n));
        const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("socket:\\[(\\d+)\\]")).match(cel);
        if (m.hasMatch()) inody.insert(m.captured(1).toLatin1());
    }
    QSet<int> porty;
    for (const char* plik : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile f(QString::fromLatin1(plik));
        if (!f.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray& l : f.readAll().split('\n')) {
            const QList<QByteArray> p = l.simplified().split(' ');
            if (p.size() < 10 || p[3] != "0A" || !inody.contains(p[9])) continue;  // 0A: LISTEN
            porty.insert(p[1].split(':').last().toInt(nullptr, 16));
        }
    }
    return porty;
}

QByteArray basic(const QByteArray& uzytkownik, const QByteArray& haslo) {
    return "Authorization: Basic " + (uzytkownik + ':' + haslo).toBase64() + "\r\n";
}

}  // namespace

// Without --http the recorder listens on its TCP port alone; with it, on the page's too.
TEST_F(Strona, NothingListensWithoutHttp) {
    ASSERT_TRUE(uruchom({"--verbose"})) << wyjscie.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !portySluchajace(rec.processId()).isEmpty(); }, 5000));
    EXPECT_EQ(portySluchajace(rec.processId()), QSet<int>{portTcp});
    EXPECT_FALSE(wyjscie.contains("www:")) << wyjscie.toStdString();
    EXPECT_EQ(zatrzymaj(), 0);
    ASSERT_TRUE(uruchom()) << wyjscie.toStdString();
    ASSERT_TRUE(czekajNaLog("www: strona na"));
    EXPECT_EQ(portySluchajace(rec.processId()), (QSet<int>{portTcp, portWww}));
}

// With the password file every request needs the login, on loopback too; failures are
// limited per peer and logged once; the file is its owner's alone, else refused.
TEST_F(Strona, LoginsAreCheckedAndFailuresLimited) {
    QProcess haslo;
    haslo.start(QStringLiteral(QD72_BIN_DIR "/qd72rec"), {"--folder", katalog.path(), "--http-passwd", "ala"});
    ASSERT_TRUE(haslo.waitForStarted(5000));
    haslo.write("kot z Mazur\n");
    haslo.closeWriteChannel();
    ASSERT_TRUE(haslo.waitForFinished(30000));
    ASSERT_EQ(haslo.exitCode(), 0) << haslo.readAllStandardError().toStdString();
    const QString plik = sciezka("qd72www-hasla.txt");
    struct stat st {};
    ASSERT_EQ(::stat(plik.toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    QFile f(plik);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray tresc = f.readAll();
    f.close();
    EXPECT_TRUE(tresc.startsWith("ala:pbkdf2-sha256:310000:")) << tresc.toStdString();
    EXPECT_FALSE(tresc.contains("kot")) << "the password itself is never stored";
    // The logins below are checked against an entry of 1,000 rounds, written by the
    // program's own code: an entry keeps the count it was written with.
    ASSERT_FALSE(zapiszHaslo(plik, QStringLiteral("ala"), "kot z Mazur", 1000));

    ASSERT_TRUE(uruchom()) << wyjscie.toStdString();
    ASSERT_TRUE(czekajNaLog("(z logowaniem, bez TLS)")) << wyjscie.toStdString();
    struct Przypadek {
        const char* nazwa;
        QByteArray naglowek;
        int status;
    };
    const Przypadek przypadki[] = {
        {"no login", {}, 401},
        {"right login", basic("ala", "kot z Mazur"), 200},
        {"unknown user", basic("ola", "kot z Mazur"), 401},
        {"unknown user with the password of the stand-in entry", basic("ola", "-"), 401},
        {"wrong password", basic("ala", "kot z mazur"), 401},
        {"not Basic", "Authorization: Bearer abc\r\n", 401},
    };
    for (const Przypadek& p : przypadki) {
        const Odpowiedz o = get(portWww, "/api/przeglad", p.naglowek);
        EXPECT_EQ(o.status, p.status) << p.nazwa;
        if (p.status == 401) {
            EXPECT_EQ(o.naglowek("WWW-Authenticate"), "Basic realm=\"qd72rec\", charset=\"UTF-8\"") << p.nazwa;
        }
    }
    EXPECT_EQ(get(portWww, "/", basic("ala", "kot z Mazur")).status, 200);
    // Another peer has 5 tries of its own: a wrong password and four logins that are no
    // Basic use them up, then even a login never checked waits.
    const QHostAddress inny(QStringLiteral("127.0.0.2"));
    EXPECT_EQ(get(portWww, "/", basic("ala", "zle"), inny).status, 401);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(get(portWww, "/", "Authorization: Basic !\r\n", inny).status, 401) << i;
    const Odpowiedz limit = get(portWww, "/", basic("ala", "zle2"), inny);
    EXPECT_EQ(limit.status, 429);
    EXPECT_GE(limit.naglowek("Retry-After").toInt(), 1);
    EXPECT_EQ(get(portWww, "/api/przeglad", basic("ola", "kot z Mazur"), inny).status, 429);
    EXPECT_EQ(get(portWww, "/", basic("ala", "zle2")).status, 401) << "the first peer still has a try";
    ASSERT_TRUE(czekajNaLog("www: nieudane logowanie z 127.0.0.2"));
    EXPECT_EQ(zatrzymaj(), 0);
    EXPECT_EQ(wyjscie.count("www: nieudane logowanie z 127.0.0.1"), 1) << wyjscie.toStdString();
    EXPECT_EQ(wyjscie.count("www: nieudane logowanie z 127.0.0.2"), 1) << wyjscie.toStdString();

    // A file others may read is refused at start: only a chmod mends it (exit code 78).
    ASSERT_EQ(::chmod(plik.toLocal8Bit().constData(), 0644), 0);
    wyjscie.clear();
    rec.start(QStringLiteral(QD72_BIN_DIR "/qd72rec"), {"--folder", katalog.path(), "--http", "127.0.0.1:" + QString::number(portWww)});
    ASSERT_TRUE(rec.waitForFinished(10000));
    wyjscie += QString::fromUtf8(rec.readAll());
    EXPECT_EQ(rec.exitCode(), 78);
    EXPECT_TRUE(wyjscie.contains("dostępny nie tylko dla właściciela (prawa 644)")) << wyjscie.toStdString();
}

// Where the page may listen: a page reachable from elsewhere needs the password file and
// TLS (or --http-insecure); the refusals come before anything listens.
TEST(StronaOpcje, APublicPageNeedsPasswordsAndTls) {
    QTemporaryDir katalog;
    zapiszUstawieniaTestowe(katalog.path(), QString::number(wolnyPort()), false);
    struct Przypadek {
        const char* nazwa;
        QStringList opcje;
        bool plikHasel;
        const char* powod;
        int kod = 2;
    };
    const Przypadek przypadki[] = {
        // Only a password file mends it: an edit, exit 78.
        {"public without passwords", {"--http", "0.0.0.0:1", "--http-insecure"}, false, "wymaga pliku haseł qd72www-hasla.txt", 78},
        {"public without TLS", {"--http", "[::]:1"}, true, "wymaga TLS (--http-cert PLIK --http-key PLIK)"},
        {"certificate without key", {"--http", "127.0.0.1:1", "--http-cert", "c.pem"}, false, "--http-cert i --http-key podaje się razem"},
        {"TLS options without --http", {"--http-insecure"}, false, "działają tylko z --http"},
        {"no port", {"--http", "127.0.0.1:"}, false, "nie jest portem"},
        {"port too big", {"--http", "65536"}, false, "'65536' nie jest portem"},
        {"bare IPv6", {"--http", "::1:8080"}, false, "[ADRES]:PORT"},
        {"a name", {"--http", "localhost:8080"}, false, "'localhost' nie jest adresem IP"},
    };
    for (const Przypadek& p : przypadki) {
        QFile::remove(QDir(katalog.path()).filePath("qd72www-hasla.txt"));
        if (p.plikHasel) {
            QProcess h;
            h.start(QStringLiteral(QD72_BIN_DIR "/qd72rec"), {"--folder", katalog.path(), "--http-passwd", "ala"});
            h.write("x\n");
            h.closeWriteChannel();
            ASSERT_TRUE(h.waitForFinished(30000));
        }
        QProcess rec;
        rec.setProcessChannelMode(QProcess::MergedChannels);
        rec.start(QStringLiteral(QD72_BIN_DIR "/qd72rec"), QStringList{"--folder", katalog.path()} + p.opcje);
        ASSERT_TRUE(rec.waitForFinished(10000)) << p.nazwa;
        const QString w = QString::fromUtf8(rec.readAll());
        EXPECT_EQ(rec.exitCode(), p.kod) << p.nazwa;
        EXPECT_TRUE(w.contains(QString::fromUtf8(p.powod))) << p.nazwa << ": " << w.toStdString();
        EXPECT_FALSE(w.contains("nasłuch")) << p.nazwa;
    }
}

// The page's connections in the recorder's own event loop: "Connection: close" and HTTP/1.0
// end with their answer (not 15 s later), a kept connection takes a second request, and
// one peer address holds at most --http-per-address of them. Loopback is exempt in use
// (a reverse proxy); here the test seam counts it.
TEST(StronaPolaczenia, CloseIsHonouredAndOneAddressHasItsShare) {
    QTemporaryDir katalog;
    TRdzen rdzen(katalog.path());
    OpcjeWww o;
    o.wlaczona = true;
    o.naAdres = 3;
    TSerwerWww w(rdzen, o, katalog.path(), [](const QString&) {});
    QString blad;
    ASSERT_TRUE(w.uruchom(&blad)) << blad.toStdString();
    const quint16 port = w.port();
    const auto odpowiedz = [](QTcpSocket& s, QByteArray& dane) {
        return QTest::qWaitFor(
            [&] {
                dane += s.readAll();
                const qsizetype k = dane.indexOf("\r\n\r\n");
                const auto m = QRegularExpression(R"(Content-Length: (\d+))").match(QString::fromLatin1(dane.left(k)));
                return k >= 0 && m.hasMatch() && dane.size() >= k + 4 + m.captured(1).toLongLong();
            },
            5000);
    };
    const struct {
        const char* nazwa;
        QByteArray zadanie;
        bool zamyka;
        QByteArray polaczenie;
    } przypadki[] = {
        {"1.1 close", "GET /api/przeglad HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", true, "Connection: close"},
        {"1.0", "GET /api/przeglad HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n", true, "Connection: close"},
        {"1.0 keep-alive", "GET /api/przeglad HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: Keep-Alive\r\n\r\n", false,
         "Connection: keep-alive"},
        {"1.1", "GET /api/przeglad HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false, ""},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.nazwa);
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(QTest::qWaitFor([&] { return s.state() == QAbstractSocket::ConnectedState; }, 5000));
        s.write(p.zadanie);
        QByteArray dane;
        ASSERT_TRUE(odpowiedz(s, dane)) << dane.toStdString();
        EXPECT_TRUE(dane.startsWith("HTTP/1.1 200 OK\r\n")) << dane.left(200).toStdString();
        EXPECT_EQ(dane.contains("\r\nConnection: "), !p.polaczenie.isEmpty());
        if (!p.polaczenie.isEmpty()) {
            EXPECT_TRUE(dane.contains("\r\n" + p.polaczenie + "\r\n")) << dane.left(600).toStdString();
        }
        if (p.zamyka) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return s.state() == QAbstractSocket::UnconnectedState; }, 3000))
                << "the connection was held after the answer";
        } else {
            dane.clear();
            s.write(p.zadanie);
            EXPECT_TRUE(odpowiedz(s, dane)) << "a kept connection takes a second request";
            EXPECT_TRUE(dane.startsWith("HTTP/1.1 200 OK\r\n"));
        }
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.polaczenia() == 0; }, 20000));

    // Three from one address; the fourth is closed unread, and gets in once one has gone.
    w.limitTezNaLoopback = true;
    std::vector<std::unique_ptr<QTcpSocket>> k;
    const auto polacz = [&] {
        k.push_back(std::make_unique<QTcpSocket>());
        k.back()->connectToHost(QHostAddress::LocalHost, port);
        return k.back().get();
    };
    for (int i = 0; i < 3; ++i) polacz();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.polaczeniaZ(QHostAddress::LocalHost) == 3; }, 5000));
    QTcpSocket* czwarty = polacz();
    EXPECT_TRUE(QTest::qWaitFor([&] { return czwarty->state() == QAbstractSocket::UnconnectedState; }, 5000));
    EXPECT_EQ(w.polaczeniaZ(QHostAddress::LocalHost), 3);
    k.front()->abort();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.polaczeniaZ(QHostAddress::LocalHost) == 2; }, 5000));
    QTcpSocket* piaty = polacz();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.polaczeniaZ(QHostAddress::LocalHost) == 3; }, 5000));
    EXPECT_EQ(piaty->state(), QAbstractSocket::ConnectedState);

    // Loopback as it is used: a reverse proxy brings everyone's requests from it.
    w.limitTezNaLoopback = false;
    for (int i = 0; i < 2; ++i) polacz();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.polaczeniaZ(QHostAddress::LocalHost) == 5; }, 5000));
    w.zatrzymaj();
}

// What a public port gets: only GET, only the page's own files, bounded requests, a known
// Host, the security headers, and no caching of data.
TEST_F(Strona, RefusesWhatAPublicPortMustRefuse) {
    ASSERT_TRUE(uruchom()) << wyjscie.toStdString();
    ASSERT_TRUE(czekajNaLog("www: strona na"));
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(portWww) + "\r\n";
    struct Przypadek {
        const char* nazwa;
        QByteArray zadanie;
        int status;
    };
    const Przypadek przypadki[] = {
        {"POST", "POST /api/przeglad HTTP/1.1\r\n" + host + "Content-Length: 2\r\n\r\n{}", 405},
        {"a path up", "GET /../qd72progconfig.txt HTTP/1.1\r\n" + host + "\r\n", 404},
        {"a path up, escaped", "GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\n" + host + "\r\n", 404},
        {"a resource path", "GET /:/www/index.html HTTP/1.1\r\n" + host + "\r\n", 404},
        {"another host name", "GET / HTTP/1.1\r\nHost: strona.example:80\r\n\r\n", 421},
        {"no system", "GET /api/logger HTTP/1.1\r\n" + host + "\r\n", 400},
        {"unknown logger", "GET /api/logger?system=QD72NIKT HTTP/1.1\r\n" + host + "\r\n", 404},
        {"bad window", "GET /api/wykres?system=QD72NIKT&okno=rok HTTP/1.1\r\n" + host + "\r\n", 400},
        {"bad CSV range", "GET /api/csv?system=A&od=2026-12-15T10:00&do=2026-12-15T09:00 HTTP/1.1\r\n" + host + "\r\n", 400},
        {"headers too big", "GET / HTTP/1.1\r\n" + host + "X-Duzo: " + QByteArray(17000, 'a') + "\r\n\r\n", 431},
    };
    for (const Przypadek& p : przypadki) EXPECT_EQ(zadanie(portWww, p.zadanie).status, p.status) << p.nazwa;

    for (const char* sciezka : {"/", "/strona.js", "/api/przeglad"}) {
        const Odpowiedz o = get(portWww, sciezka);
        EXPECT_EQ(o.status, 200) << sciezka;
        const QByteArray csp = o.naglowek("Content-Security-Policy");
        EXPECT_TRUE(csp.contains("script-src 'self'")) << csp.constData();
        EXPECT_FALSE(csp.contains("unsafe-inline")) << csp.constData();
        EXPECT_EQ(o.naglowek("X-Content-Type-Options"), "nosniff");
        EXPECT_EQ(o.naglowek("Cache-Control"), "no-store");
    }
    // The page has no script of its own inside: CSP would stop it.
    const QByteArray strona = get(portWww, "/").tresc;
    EXPECT_TRUE(strona.contains("<script src=\"/strona.js\""));
    EXPECT_EQ(strona.count("<script"), 1);
    EXPECT_EQ(zatrzymaj(), 0);
}

// 100 live viewers at once (and a browser) each get every update within a second of the
// record; a viewer that stops reading does not hold the others up.
TEST_F(Strona, AHundredViewersGetEveryRecord) {
    ASSERT_TRUE(uruchom({"--http", "127.0.0.1:" + QString::number(portWww = wolnyPort()), "--verbose"})) << wyjscie.toStdString();
    ASSERT_TRUE(czekajNaLog("www: strona na"));
    const std::vector<std::unique_ptr<Widz>> wszyscy = widzowie(100, portWww, 10000);
    ASSERT_FALSE(wszyscy.empty());
    std::unique_ptr<TChromium> b;
    if (!TChromium::program().isEmpty()) {
        b = std::make_unique<TChromium>();
        QString blad;
        ASSERT_TRUE(b->uruchom(&blad)) << blad.toStdString();
        b->idz(QStringLiteral("http://127.0.0.1:%1/").arg(portWww));
        ASSERT_TRUE(QTest::qWaitFor([&] { return b->tekst("document.getElementById('polaczenie').textContent") == "na żywo"; }, 10000));
    }
    // One record at a time, its time as the marker every viewer must get.
    qd72test::TSymulator sim;
    ASSERT_TRUE(symulator(sim, tcpSim() + QStringList{"--period", "00:00:01"}));
    for (int n = 0; n < 3; ++n) {
        const int przed = rekordy();
        ASSERT_TRUE(QTest::qWaitFor([&] { return rekordy() > przed; }, 5000));
        const QStringList r = ostatniRekord();
        ASSERT_EQ(r.size(), 7);
        const QByteArray znacznik = "\"c\":\"" + (r[1] + ' ' + r[2]).toLatin1() + "\"";
        QElapsedTimer zegar;
        zegar.start();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return std::all_of(wszyscy.begin(), wszyscy.end(), [&](const auto& w) { return w->dane.contains(znacznik); });
            },
            3000));
        EXPECT_LT(zegar.elapsed(), 1000) << "record " << n;
    }
    for (const auto& w : wszyscy) EXPECT_EQ(w->s.state(), QAbstractSocket::ConnectedState);
    if (b) {
        const QStringList r = ostatniRekord();
        ASSERT_TRUE(QTest::qWaitFor([&] { return b->tekst("document.querySelector('#przeglad tbody tr').cells[2].textContent") == r[1] + ' ' + r[2]; }, 3000));
    }
    sim.zatrzymaj();
    EXPECT_EQ(zatrzymaj(), 0);
}

// With a certificate the page is served over TLS only, and says so to the browser (HSTS).
TEST_F(Strona, ServesOverTlsWithACertificate) {
    if (QStandardPaths::findExecutable("openssl").isEmpty()) GTEST_SKIP() << "openssl is not installed";
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1",
                              "-subj", "/CN=127.0.0.1", "-keyout", sciezka("klucz.pem"), "-out", sciezka("cert.pem")});
    ASSERT_TRUE(openssl.waitForFinished(30000));
    ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
    portWww = wolnyPort();
    ASSERT_TRUE(uruchom({"--http", "127.0.0.1:" + QString::number(portWww), "--http-cert", sciezka("cert.pem"), "--http-key",
                         sciezka("klucz.pem")}))
        << wyjscie.toStdString();
    ASSERT_TRUE(czekajNaLog(QStringLiteral("www: strona na https://127.0.0.1:%1/ (bez logowania, TLS)").arg(portWww)))
        << wyjscie.toStdString();

    QSslSocket s;
    s.setPeerVerifyMode(QSslSocket::VerifyNone);  // self-signed for the test
    s.connectToHostEncrypted("127.0.0.1", portWww);
    ASSERT_TRUE(s.waitForEncrypted(10000)) << s.errorString().toStdString();
    s.write("GET /api/przeglad HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray dane;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            dane += s.readAll();
            return dane.contains("\"przeglad\"");
        },
        10000))
        << dane.toStdString();
    EXPECT_TRUE(dane.startsWith("HTTP/1.1 200 ")) << dane.toStdString();
    EXPECT_TRUE(dane.contains("\r\nStrict-Transport-Security: max-age=")) << dane.toStdString();
    // Plain HTTP on the TLS port gets no page.
    EXPECT_EQ(get(portWww, "/").status, 0);
    EXPECT_EQ(zatrzymaj(), 0);
}

// Viewers are capped at 200: the next one is told to come back later.
TEST_F(Strona, ViewersPastTheCapAreToldToComeBack) {
    ASSERT_TRUE(uruchom()) << wyjscie.toStdString();
    ASSERT_TRUE(czekajNaLog("www: strona na"));
    const std::vector<std::unique_ptr<Widz>> wszyscy = widzowie(200, portWww, 15000);
    ASSERT_FALSE(wszyscy.empty());
    const Odpowiedz o = get(portWww, "/api/zdarzenia");
    EXPECT_EQ(o.status, 503);
    EXPECT_EQ(o.naglowek("Retry-After"), "30");
    EXPECT_EQ(get(portWww, "/api/przeglad").status, 200) << "the page's data still come";
    for (const auto& w : wszyscy) EXPECT_TRUE(w->dane.startsWith("HTTP/1.1 200 OK\r\n"));
}
