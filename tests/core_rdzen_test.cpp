// The acquisition core without a window: what it says once, the health of the loggers
// across a switch of link, over a real pseudo-terminal to the simulated logger.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include "core/rdzen.h"
#include "folder_testowy.h"
#include "wolny_port.h"
#include "link_sim.h"
#include "mqtt_broker.h"

using namespace qd72;
using namespace std::chrono_literals;

namespace {

struct Uwaga {
    QString klucz, tekst;
    bool trwa;
};

class RdzenTest : public ::testing::Test {
protected:
    QTemporaryDir katalog;
    std::unique_ptr<TRdzen> r;
    std::vector<Uwaga> uwagi;
    std::vector<std::pair<std::string, bool>> zaleglosci;

    QString sciezka(const QString& n) const { return QDir(katalog.path()).filePath(n); }

    TRdzen& start(bool czujniki = true) {
        if (czujniki) test::zapiszCzujnik(katalog.path(), 1, "L1");
        r = std::make_unique<TRdzen>(katalog.path());
        QObject::connect(r.get(), &TRdzen::uwaga, [this](const QString& k, const QString& t, bool trwa) {
            uwagi.push_back({k, t, trwa});
        });
        QObject::connect(r.get(), &TRdzen::zaleglosc,
                         [this](const std::string& s, bool z) { zaleglosci.emplace_back(s, z); });
        UstawieniaZapisu u;
        u.folder = katalog.path();
        u.nazwa = "pomiary.avd";
        r->ustawZapis(u);
        {
            const auto z = r->wstrzymaj();
            r->przypiszCzujniki(r->wpisyCzujnikow());
            r->zarejestrujZnaneSystemy();
        }
        QCoreApplication::processEvents();
        return *r;
    }
    // A frame handed over as a link hands it, processed before this returns.
    void ramka(ZrodloLinii z, const std::string& l) {
        r->podajLinie(z, l);
        QCoreApplication::processEvents();
    }
    // The core's TCP server listening on a free loopback port; 0 when it cannot.
    static quint16 sluchaj(TRdzen& c) {
        const quint16 port = test::wolnyPort();
        c.ustawPortTcp(port);
        return c.aktywujSerwer() ? port : 0;
    }
    // A client connected to it.
    static std::unique_ptr<QTcpSocket> klient(quint16 port) {
        auto k = std::make_unique<QTcpSocket>();
        k->connectToHost(QHostAddress::LocalHost, port);
        EXPECT_TRUE(k->waitForConnected(5000));
        return k;
    }
    std::vector<Uwaga> uwagiO(const QString& poczatek) const {
        std::vector<Uwaga> w;
        for (const Uwaga& u : uwagi)
            if (u.klucz.startsWith(poczatek)) w.push_back(u);
        return w;
    }
};

}  // namespace

// Each cause of a value, a logger or a sensor not recorded is said once, not per frame.
TEST_F(RdzenTest, WhatIsNotRecordedIsSaidOncePerCause) {
    TRdzen& c = start();
    for (int i = 0; i < 3; ++i) {
        ramka(ZrodloLinii::tcp, "QD72L4N7608 00:00:01 L1 1.0 L7 2.0 < >");
        ramka(ZrodloLinii::tcp, "QD72L4N7609 00:00:01 L7 2.0 < >");
    }
    const auto kanaly = uwagiO("kanal:");
    ASSERT_EQ(kanaly.size(), 2u);
    EXPECT_EQ(kanaly[0].tekst, QString::fromUtf8("QD72L4N7608: kanał L7 nie ma czujnika; ani on, ani dalsze kanały "
                                                 "ramki nie są zapisywane."));
    EXPECT_TRUE(kanaly[1].tekst.startsWith("QD72L4N7609: kanał L7 "));

    // Ten systems fill the table: the eleventh is said, once however often it sends.
    for (int i = 0; i < 8; ++i) ramka(ZrodloLinii::tcp, "QD72S" + std::to_string(i) + " 00:00:01 L1 1 < >");
    ASSERT_EQ(c.model().iloscSystemow, 10);
    EXPECT_TRUE(uwagiO("tabela").empty());
    for (int i = 0; i < 3; ++i) ramka(ZrodloLinii::tcp, "QD72JEDENASTY 00:00:01 L1 1 < >");
    const auto tabela = uwagiO("tabela");
    ASSERT_EQ(tabela.size(), 1u);
    EXPECT_TRUE(tabela[0].tekst.contains("QD72JEDENASTY")) << tabela[0].tekst.toStdString();
    EXPECT_TRUE(tabela[0].tekst.contains("(10)"));
}

// Lines the TCP port drops (they hold no "QD72"): nothing is said while there are none;
// three of them are said once, with their count.
TEST_F(RdzenTest, DroppedTcpLinesAreSaidOnceWithTheirCount) {
    TRdzen& c = start();
    const quint16 port = test::wolnyPort();
    c.ustawPortTcp(port);
    ASSERT_TRUE(c.aktywujSerwer());
    // Health checks run: each asks the clock once while a logger is known, then looks at
    // the dropped lines.
    int przeglady = 0;
    c.zegar = [&] {
        ++przeglady;
        return std::chrono::system_clock::now();
    };
    QTcpSocket k;
    k.connectToHost(QHostAddress::LocalHost, port);
    k.write("QD72L4N7608 00:00:01 L1 1.0 < >\r");
    ASSERT_TRUE(QTest::qWaitFor([&] { return przeglady >= 1; }, 5000));
    EXPECT_TRUE(uwagiO("odrzucone").empty()) << uwagiO("odrzucone")[0].tekst.toStdString();
    k.write("junk 1\rGET / HTTP/1.1\rqd72 in lower case\r");
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.odrzuconeLinie() == 3; }, 5000));
    const int dotad = przeglady;
    ASSERT_TRUE(QTest::qWaitFor([&] { return przeglady > dotad; }, 5000));
    const auto u = uwagiO("odrzucone");
    ASSERT_EQ(u.size(), 1u);
    EXPECT_EQ(u[0].tekst, QString::fromUtf8("Port TCP: odrzucono 3 linii bez \"QD72\" (nie są ramkami)."));
}

// A count said once reaches its final figure: said again when it has grown, at most once a
// minute, and at the stop. Past 1,000 names the loggers are "more than 1000" and the count
// of their records goes on.
TEST_F(RdzenTest, ACountSaidOnceReachesItsFinalFigure) {
    TRdzen& c = start();
    auto teraz = std::chrono::steady_clock::now();
    c.zegarUwag = [&] { return teraz; };
    for (int i = 0; i < 8; ++i) ramka(ZrodloLinii::tcp, "QD72S" + std::to_string(i) + " 00:00:01 L1 1 < >");
    ASSERT_EQ(c.model().iloscSystemow, 10);
    for (int i = 0; i <= 1001; ++i) ramka(ZrodloLinii::tcp, "QD72X" + std::to_string(i) + " 00:00:01 L1 1 < >");
    for (int i = 0; i < 3; ++i) ramka(ZrodloLinii::tcp, "QD72X5 00:00:01 L1 1 < >");
    QTest::qWait(1500);  // the once-a-second check ran: still within the minute
    auto tabela = uwagiO("tabela");
    ASSERT_EQ(tabela.size(), 1u);
    EXPECT_EQ(tabela[0].tekst, QString::fromUtf8("Tabela systemów jest pełna (10): nie zarejestrowano 1 loggerów, ostatni "
                                                 "QD72X0; ich rekordy są bez wartości (1 rekordów)."));
    teraz += std::chrono::seconds(61);
    ASSERT_TRUE(QTest::qWaitFor([&] { return uwagiO("tabela").size() == 2; }, 5000));
    EXPECT_EQ(uwagiO("tabela")[1].tekst,
              QString::fromUtf8("Tabela systemów jest pełna (10): nie zarejestrowano ponad 1000 loggerów, ostatni QD72X5; "
                                "ich rekordy są bez wartości (1005 rekordów)."));
    for (int i = 0; i < 2; ++i) ramka(ZrodloLinii::tcp, "QD72Y 00:00:01 L1 1 < >");
    c.zatrzymaj();
    tabela = uwagiO("tabela");
    ASSERT_EQ(tabela.size(), 3u);
    EXPECT_EQ(tabela[2].tekst, QString::fromUtf8("Tabela systemów jest pełna (10): nie zarejestrowano ponad 1000 loggerów, "
                                                 "ostatni QD72Y; ich rekordy są bez wartości (1007 rekordów)."));
    EXPECT_TRUE(tabela[2].trwa);
}

TEST_F(RdzenTest, AMissingOrEmptySensorsFolderIsSaidWithItsName) {
    start(false);
    auto u = uwagiO("czujniki");
    ASSERT_EQ(u.size(), 1u);
    EXPECT_EQ(u[0].tekst, QString::fromUtf8("Brak folderu czujników %1: kanały ramek nie mają czujników, rekordy są "
                                            "bez wartości.")
                              .arg(sciezka("sensors")));
    uwagi.clear();
    ASSERT_TRUE(QDir(katalog.path()).mkdir("sensors"));
    start(false);
    u = uwagiO("czujniki");
    ASSERT_EQ(u.size(), 1u);
    EXPECT_TRUE(u[0].tekst.startsWith(QString::fromUtf8("Folder czujników %1 jest pusty").arg(sciezka("sensors"))));
}

// Records going to the start-up folder while the measurement folder is missing: said once,
// and said again when they go back.
TEST_F(RdzenTest, TheStartUpFolderStandingInIsSaidOnceAndItsEnd) {
    TRdzen& c = start();
    const QString pomiary = sciezka("pomiary");
    ASSERT_TRUE(QDir().mkpath(pomiary));
    UstawieniaZapisu u = c.zapis();
    u.folder = pomiary;
    c.ustawZapis(u);
    ramka(ZrodloLinii::tcp, "QD72L4N7608 00:00:01 L1 1.0 < >");
    ASSERT_TRUE(QDir(pomiary).removeRecursively());
    for (int i = 0; i < 3; ++i) ramka(ZrodloLinii::tcp, "QD72L4N7608 00:00:02 L1 2.0 < >");
    ASSERT_TRUE(QDir().mkpath(pomiary));
    ramka(ZrodloLinii::tcp, "QD72L4N7608 00:00:03 L1 3.0 < >");
    const auto f = uwagiO("folder");
    ASSERT_EQ(f.size(), 2u);
    EXPECT_TRUE(f[0].trwa);
    EXPECT_EQ(f[0].tekst, QString::fromUtf8("Folder pomiarów %1 nie istnieje: rekordy idą do folderu startowego %2.")
                              .arg(pomiary, katalog.path()));
    EXPECT_FALSE(f[1].trwa);
    QFile startowy(sciezka("pomiary.avd"));
    ASSERT_TRUE(startowy.open(QIODevice::ReadOnly));
    EXPECT_EQ(startowy.readAll().count("\r\n"), 3);
}

// The health of a logger follows its link: the known names appear once they send; over
// WiFi it is expected after its NeTx; after "Przełącz na USB" only by the USB cycle.
TEST_F(RdzenTest, HealthFollowsTheLoggersLink) {
    qd72test::TSymulator sim;
    ASSERT_TRUE(sim.uruchom());
    TRdzen& c = start();
    Czas teraz = std::chrono::system_clock::now();
    c.zegar = [&] { return teraz; };
    EXPECT_TRUE(c.zdrowie(teraz).empty());  // the two known names have sent nothing

    ramka(ZrodloLinii::tcp, "QD72L4N7608 00:00:01 L1 1.0 < NeTx 00:00:59 T 20 Bat 4.0 >");
    auto w = c.zdrowie(teraz);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].system, "QD72L4N7608");
    EXPECT_EQ(w[0].okres, 59s);

    // Quiet for more than twice its period: overdue, said once.
    teraz += 119s;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !zaleglosci.empty(); }, 3000));
    EXPECT_EQ(zaleglosci, (std::vector<std::pair<std::string, bool>>{{"QD72L4N7608", true}}));

    // Switched to USB: no cycle runs, so nothing is expected and it is not overdue.
    c.ustawPortCom(sim.sciezka);
    ASSERT_TRUE(c.wyslij(trybPolecenie, "WIFI OFF &"));
    ASSERT_EQ(c.portCom().odebrane, "WIFI OFF\n\r");
    w = c.zdrowie(teraz);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].okres, 0ms);
    EXPECT_FALSE(w[0].zalegly);
    ASSERT_TRUE(QTest::qWaitFor([&] { return zaleglosci.size() == 2; }, 3000));
    EXPECT_EQ(zaleglosci.back(), (std::pair<std::string, bool>{"QD72L4N7608", false}));
    // With a USB cycle of a minute it is expected by that.
    c.ustawOkresUsb(60000);
    EXPECT_EQ(c.zdrowie(teraz)[0].okres, 60000ms);
}

// A record's time is when its line was read, also when the line had to wait: frames sent a
// second and more apart while the core holds (start-up, zeroing) keep their own times.
TEST_F(RdzenTest, AHeldLineIsRecordedAtTheTimeItArrived) {
    TRdzen& c = start();
    const quint16 port = sluchaj(c);
    ASSERT_NE(port, 0);
    const auto k = klient(port);
    std::vector<Czas> czasy;
    QObject::connect(&c, &TRdzen::rekord, [&](const ZdarzenieRekordu& z) { czasy.push_back(z.w->czas); });
    std::vector<Czas> wyslane;
    {
        const auto z = c.wstrzymaj();
        for (int i = 0; i < 2; ++i) {
            wyslane.push_back(std::chrono::system_clock::now());
            k->write("QD72L4N7608 00:00:01 L1 1.0 < >\r");
            ASSERT_TRUE(k->waitForBytesWritten(5000));
            // Read off the socket while held, before the next is sent a second later.
            ASSERT_TRUE(QTest::qWaitFor([&] { return c.czekajace() == static_cast<std::size_t>(i + 1); }, 5000));
            QTest::qWait(1100);
        }
        EXPECT_TRUE(czasy.empty());
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return czasy.size() == 2; }, 5000));
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_GE(czasy[i], wyslane[i]);
        EXPECT_LT(czasy[i] - wyslane[i], std::chrono::milliseconds(900)) << i;
    }
    // In the file too: the two records carry different seconds.
    QFile f(sciezka("pomiary.avd"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> rekordy = f.readAll().split('\n');
    ASSERT_GE(rekordy.size(), 2);
    EXPECT_NE(rekordy[0].mid(12, 19), rekordy[1].mid(12, 19));
}

// The folder's allow-list: a peer not on it is closed at once and records nothing.
TEST_F(RdzenTest, OnlyTheAllowListsPeersMaySend) {
    QFile lista(sciezka("qd72dozwolone.txt"));
    ASSERT_TRUE(lista.open(QIODevice::WriteOnly));
    lista.write("# only the loggers' network\r\n10.0.0.0/8\r\nto nie adres\r\n");
    lista.close();
    TRdzen& c = start();
    const quint16 port = test::wolnyPort();
    c.ustawPortTcp(port);
    c.wczytajDozwolone();
    ASSERT_TRUE(c.aktywujSerwer());
    const auto zle = uwagiO("dozwolone:");
    ASSERT_EQ(zle.size(), 1u);
    EXPECT_TRUE(zle[0].tekst.startsWith("qd72dozwolone.txt, wiersz 3:")) << zle[0].tekst.toStdString();
    QTcpSocket k;
    k.connectToHost(QHostAddress::LocalHost, port);
    k.write("QD72L4N7608 00:00:01 L1 1.0 < >\r");
    // The server (in this thread's event loop) closes it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return k.state() == QAbstractSocket::UnconnectedState; }, 5000));
    EXPECT_EQ(c.serwer().odmowionePolaczenia(), 1u);
    EXPECT_FALSE(QFile::exists(sciezka("pomiary.avd")));
}

// Loggers with a folder of their own under sensors/ convert with it from their registering
// frame on; a name that may not map to a folder, and every other logger, use the shared
// files. The units are read per (system, label) from the set the system uses.
TEST_F(RdzenTest, ALoggersOwnSensorFolderIsBoundAtStartUp) {
    const QDir czujniki(sciezka("sensors"));
    ASSERT_TRUE(czujniki.mkpath("QD72B") && czujniki.mkpath("QD72.C"));
    const auto zapisz = [&](const QString& plik, const QByteArray& tresc) {
        QFile p(czujniki.filePath(plik));
        ASSERT_TRUE(p.open(QIODevice::WriteOnly));
        p.write(tresc);
    };
    zapisz("QD72B/L1.txt", "Chanel L1\r\nInput 1\r\nS_C 1\r\ns_b 10\r\nJednostka \xB5m/m\r\n");
    zapisz("QD72.C/L1.txt", "Chanel L1\r\nInput 1\r\nS_C 1\r\ns_b 100\r\n");
    zapisz("mm.txt", "Chanel L2\r\nInput 2\r\nS_C 0\r\ns_b 1\r\nJednostka mm\r\n");
    TRdzen& c = start();
    std::vector<std::string> linie;
    QObject::connect(&c, &TRdzen::rekord, [&](const ZdarzenieRekordu& z) { linie.push_back(z.w->linia); });
    // The records as MQTT carries them, on a real broker where there is one.
    const bool zBrokerem = !qd72test::programMosquitto().isEmpty();
    QTemporaryDir brokerDir;
    qd72test::TBroker broker(brokerDir.path().toStdString());
    std::optional<qd72test::TSubskrybent> sub;
    if (zBrokerem) {
        ASSERT_TRUE(broker.uruchom());
        sub.emplace(broker.port(), "qd72/+/record");
        ASSERT_TRUE(sub->czekajNaZapis());
        OpcjeMqtt o;
        std::string blad;
        std::vector<std::string> slowa{"--mqtt", broker.url()};
        ASSERT_TRUE(czytajArgumentyMqtt(slowa, o, blad)) << blad;
        ASSERT_TRUE(c.uruchomMqtt(o, blad)) << blad;
    }

    ramka(ZrodloLinii::tcp, "QD72B 00:00:01 L1 1.5 < >");  // registers: its own set at once
    ramka(ZrodloLinii::tcp, "QD72.C 00:00:01 L1 1.5 L2 2 < >");
    ramka(ZrodloLinii::tcp, "QD72L4N7608 00:00:01 L1 1.5 L2 2 < >");
    ramka(ZrodloLinii::tcp, "QD72B 00:00:02 L1 2 < >");
    ASSERT_EQ(linie.size(), 4u);
    EXPECT_NE(linie[0].find("    L1 5.0"), std::string::npos) << linie[0];
    EXPECT_NE(linie[1].find("    L1 1.5    L2 2"), std::string::npos) << linie[1];
    EXPECT_NE(linie[2].find("    L1 1.5    L2 2"), std::string::npos) << linie[2];
    EXPECT_NE(linie[3].find("   L1 10.0"), std::string::npos) << linie[3];

    EXPECT_EQ(c.zestawCzujnikow("QD72B"), "QD72B");
    EXPECT_EQ(c.zestawCzujnikow("QD72.C"), "");
    EXPECT_EQ(c.zestawCzujnikow("QD72L4N7608"), "");
    EXPECT_EQ(c.jednostka("QD72B", "L1"), "\xC2\xB5m/m");  // UTF-8
    EXPECT_EQ(c.jednostka("QD72B", "L2"), "");            // its own set has no L2
    EXPECT_EQ(c.jednostka("QD72L4N7608", "L2"), "mm");
    EXPECT_EQ(c.jednostka("QD72L4N7608", "L1"), "");
    EXPECT_EQ(c.jednostka("QD72NIEZNANY", "L2"), "mm");
    if (zBrokerem) {
        // Each record carries the units of the set it was converted with.
        ASSERT_TRUE(QTest::qWaitFor([&] { return sub->ile() >= 4; }, 10000));
        std::vector<std::string> jednostki;
        for (const qd72test::TWiadomosc& m : sub->wiadomosci()) {
            const std::size_t i = m.tresc.find("\"units\"");
            jednostki.push_back(m.temat + " " + (i == std::string::npos ? "-" : m.tresc.substr(i, m.tresc.find('}', i) + 1 - i)));
        }
        EXPECT_EQ(jednostki, (std::vector<std::string>{
                                 "qd72/QD72B/record \"units\": {\"L1\": \"\xC2\xB5m/m\"}",
                                 "qd72/QD72.C/record \"units\": {\"L2\": \"mm\"}",
                                 "qd72/QD72L4N7608/record \"units\": {\"L2\": \"mm\"}",
                                 "qd72/QD72B/record \"units\": {\"L1\": \"\xC2\xB5m/m\"}",
                             }));
        c.zatrzymajMqtt();
    }

    // The health rows say which set each logger uses.
    std::map<std::string, bool> wlasne;
    for (const WierszZdrowia& w : c.zdrowie(std::chrono::system_clock::now())) wlasne[w.system] = w.czujnikiWlasne;
    EXPECT_EQ(wlasne, (std::map<std::string, bool>{{"QD72B", true}, {"QD72.C", false}, {"QD72L4N7608", false}}));
}

// qd72rec's limit: the table takes as many loggers as its owner says, the health rows list
// every one of them, and the notice of a full table names that count.
TEST_F(RdzenTest, TheTableFollowsTheLimitAndTheHealthListsEveryLogger) {
    TRdzen& c = start();
    c.ustawLimitSystemow(1000);
    // The two known loggers and 998 more.
    for (int i = 0; i < 998; ++i) ramka(ZrodloLinii::tcp, "QD72S" + std::to_string(i) + " 00:00:01 L1 1 < >");
    ASSERT_EQ(c.model().iloscSystemow, 1000);
    EXPECT_TRUE(uwagiO("tabela").empty());
    EXPECT_EQ(c.zdrowie(std::chrono::system_clock::now()).size(), 998u);  // the two known ones sent nothing
    ramka(ZrodloLinii::tcp, "QD72S998 00:00:01 L1 1 < >");
    EXPECT_EQ(c.model().iloscSystemow, 1000);
    const auto tabela = uwagiO("tabela");
    ASSERT_EQ(tabela.size(), 1u);
    EXPECT_TRUE(tabela[0].tekst.contains("(1000)")) << tabela[0].tekst.toStdString();
    EXPECT_TRUE(tabela[0].tekst.contains("QD72S998"));
}

// Alarms follow every logger the table may take, set before the rules are read (as
// qd72rec does) and raised after.
TEST_F(RdzenTest, AlarmsFollowEveryLoggerTheLimitAllows) {
    TRdzen& c = start();
    c.ustawLimitSystemow(1200);
    QFile plik(sciezka("alarmy.txt"));
    ASSERT_TRUE(plik.open(QIODevice::WriteOnly));
    plik.write("* L1 - - 0 -\n");
    plik.close();
    ASSERT_TRUE(c.wczytajAlarmy().isEmpty());
    for (int i = 0; i < 1100; ++i) ramka(ZrodloLinii::tcp, "QD72S" + std::to_string(i) + " 00:00:01 L1 1 < >");
    EXPECT_EQ(c.aktywneAlarmy().size(), 1100u);
    c.ustawLimitSystemow(1400);
    for (int i = 1100; i < 1300; ++i) ramka(ZrodloLinii::tcp, "QD72S" + std::to_string(i) + " 00:00:01 L1 1 < >");
    EXPECT_EQ(c.aktywneAlarmy().size(), 1300u);
}

// Trigger levels: off without alarmy.txt; with it, every frame's converted values are
// evaluated before the record goes out, and a quiet logger is an alarm of its own.
TEST_F(RdzenTest, AlarmsFollowTheFramesAndAQuietLogger) {
    TRdzen& c = start();
    std::vector<ZdarzenieAlarmu> alarmy;
    QObject::connect(&c, &TRdzen::alarm, [&](const ZdarzenieAlarmu& z) { alarmy.push_back(z); });
    std::vector<PoziomAlarmu> przyRekordzie;
    QObject::connect(&c, &TRdzen::rekord, [&](const ZdarzenieRekordu&) {
        przyRekordzie.push_back(c.poziomAlarmu("QD72L4N7608", "L1"));
    });
    EXPECT_TRUE(c.wczytajAlarmy().isEmpty());
    EXPECT_FALSE(c.maAlarmy());
    ramka(ZrodloLinii::tcp, "QD72L4N7608 00:00:01 L1 99.0 < >");
    EXPECT_TRUE(alarmy.empty());

    QFile plik(sciezka("alarmy.txt"));
    ASSERT_TRUE(plik.open(QIODevice::WriteOnly));
    plik.write("* L1 - - 30 35 1\r\nQD72L4N7608 L1 - 30\r\n");
    plik.close();
    EXPECT_EQ(c.wczytajAlarmy(),
              QStringList{QString::fromUtf8("alarmy.txt, wiersz 2: za mało kolumn: logger, kanał, cztery progi (\"-\" "
                                            "gdy nieużywany) i histereza (\"QD72L4N7608 L1 - 30\"): pominięty.")});
    Czas teraz = std::chrono::system_clock::now();
    c.zegar = [&] { return teraz; };
    ramka(ZrodloLinii::tcp, "QD72L4N7608 00:00:01 L1 31.0 < NeTx 00:00:59 >");
    ramka(ZrodloLinii::tcp, "QD72L4N7608 00:00:02 L1 36.0 < NeTx 00:00:59 >");
    ramka(ZrodloLinii::tcp, "QD72L4N7608 00:00:03 L1 abc < NeTx 00:00:59 >");  // no reading: nothing changes
    ASSERT_EQ(alarmy.size(), 2u);
    EXPECT_EQ(alarmy[0].poziom, PoziomAlarmu::ostrzezenie);
    EXPECT_EQ(alarmy[0].wartosc, 31.0f);
    EXPECT_EQ(alarmy[1].poziom, PoziomAlarmu::alarm);
    EXPECT_EQ(alarmy[1].etykieta, "L1");
    EXPECT_EQ(przyRekordzie, (std::vector<PoziomAlarmu>{PoziomAlarmu::brak, PoziomAlarmu::ostrzezenie,
                                                        PoziomAlarmu::alarm, PoziomAlarmu::alarm}));

    teraz += 119s;
    ASSERT_TRUE(QTest::qWaitFor([&] { return alarmy.size() == 3; }, 3000));
    EXPECT_EQ(alarmy[2].strona, StronaAlarmu::cisza);
    EXPECT_TRUE(alarmy[2].wejscie());
    const auto aktywne = c.aktywneAlarmy(QStringLiteral("QD72L4N7608"));
    ASSERT_EQ(aktywne.size(), 2u);
    EXPECT_EQ(aktywne[0].strona, StronaAlarmu::cisza);
    EXPECT_EQ(aktywne[1].poziom, PoziomAlarmu::alarm);
    EXPECT_TRUE(c.aktywneAlarmy(QStringLiteral("QD72L4N7609")).empty());

    ramka(ZrodloLinii::tcp, "QD72L4N7608 00:00:04 L1 20.0 < NeTx 00:00:59 >");
    ASSERT_EQ(alarmy.size(), 5u);
    EXPECT_EQ(alarmy[3].strona, StronaAlarmu::cisza);
    EXPECT_FALSE(alarmy[3].wejscie());
    EXPECT_EQ(alarmy[4].poziom, PoziomAlarmu::brak);
    EXPECT_TRUE(c.aktywneAlarmy().empty());
    EXPECT_EQ(c.ostatnieAlarmy().size(), 5u);
}

// An alarm meets and says the value as its record shows it: a reading of 1109.1000 at the
// scale 0.1 is the float 110.909996, recorded as 110.9100, which is not below 110.91.
TEST_F(RdzenTest, AnAlarmComparesAndSaysTheValueAsItsRecordShowsIt) {
    QDir(katalog.path()).mkpath("sensors");
    QFile czujnik(sciezka("sensors/L1.txt"));
    ASSERT_TRUE(czujnik.open(QIODevice::WriteOnly));
    czujnik.write("Chanel L1\r\nInput 1\r\nS_C 0\r\ns_b 0.1\r\n");
    czujnik.close();
    QFile plik(sciezka("alarmy.txt"));
    ASSERT_TRUE(plik.open(QIODevice::WriteOnly));
    plik.write("* L1 - 110.91 200 -\n");
    plik.close();
    TRdzen& c = start(false);
    ASSERT_TRUE(c.wczytajAlarmy().isEmpty());
    std::vector<ZdarzenieAlarmu> alarmy;
    QObject::connect(&c, &TRdzen::alarm, [&](const ZdarzenieAlarmu& z) { alarmy.push_back(z); });
    std::vector<std::string> rekordy;
    QObject::connect(&c, &TRdzen::rekord, [&](const ZdarzenieRekordu& z) { rekordy.push_back(z.w->linia); });

    ramka(ZrodloLinii::tcp, "QD72L4N7608 00:00:01 L1 1109.1000 < >");
    ramka(ZrodloLinii::tcp, "QD72L4N7608 00:00:02 L1 1109.0990 < >");
    ASSERT_EQ(rekordy.size(), 2u);
    EXPECT_TRUE(QString::fromStdString(rekordy[0]).endsWith(" L1 110.9100")) << rekordy[0];
    EXPECT_TRUE(QString::fromStdString(rekordy[1]).endsWith(" L1 110.9099")) << rekordy[1];
    ASSERT_EQ(alarmy.size(), 1u);  // the second record only
    EXPECT_EQ(tekstZdarzenia(alarmy[0]), "QD72L4N7608 L1: ostrzeżenie dolne (próg 110.91), wartość 110.9099");
    EXPECT_NE(jsonZdarzeniaAlarmu(alarmy[0]).find("\"value\": 110.9099, "), std::string::npos);
    const auto aktywne = c.aktywneAlarmy(QStringLiteral("QD72L4N7608"));
    ASSERT_EQ(aktywne.size(), 1u);
    EXPECT_NE(jsonAktywnychAlarmow("QD72L4N7608", alarmy[0].czas, aktywne).find("\"value\": 110.9099, "),
              std::string::npos);
}

// Alarms on a real broker: each system's levels that last, retained on PREFIX/<system>/alarm
// from its first frame on, and every change as an event on PREFIX/<system>/alarm/event.
TEST_F(RdzenTest, AlarmsGoToTheBrokerRetainedAndAsEvents) {
    if (qd72test::programMosquitto().isEmpty()) GTEST_SKIP() << "the mosquitto broker is not installed";
    QTemporaryDir brokerDir;
    qd72test::TBroker broker(brokerDir.path().toStdString());
    ASSERT_TRUE(broker.uruchom());
    qd72test::TSubskrybent sub(broker.port(), "site1/+/alarm/#");
    ASSERT_TRUE(sub.czekajNaZapis());

    TRdzen& c = start();
    QFile plik(sciezka("alarmy.txt"));
    ASSERT_TRUE(plik.open(QIODevice::WriteOnly));
    plik.write("* L1 - - 30 - 0\n");
    plik.close();
    ASSERT_TRUE(c.wczytajAlarmy().isEmpty());
    QStringList mqtt;
    QObject::connect(&c, &TRdzen::stanMqtt, [&](const QString& t) { mqtt << t; });
    OpcjeMqtt o;
    std::string blad;
    std::vector<std::string> slowa{"--mqtt", broker.url(), "--mqtt-topic", "site1"};
    ASSERT_TRUE(czytajArgumentyMqtt(slowa, o, blad)) << blad;
    ASSERT_TRUE(c.uruchomMqtt(o, blad)) << blad;
    ASSERT_TRUE(QTest::qWaitFor([&] { return mqtt.join('\n').contains(QString::fromUtf8("połączono")); }, 10000));

    const auto tresci = [&](qd72test::TSubskrybent& s, const std::string& temat) {
        std::vector<std::string> t;
        for (const qd72test::TWiadomosc& m : s.wiadomosci())
            if (m.temat == temat) t.push_back(m.tresc);
        return t;
    };
    const std::string tematAlarmu = "site1/QD72L4N7608/alarm", tematZdarzen = "site1/QD72L4N7608/alarm/event";
    const auto aktywne = [](const std::string& json) { return json.substr(json.find("\"active\"")); };
    ramka(ZrodloLinii::tcp, "QD72L4N7608 00:00:01 L1 20.0 < >");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !tresci(sub, tematAlarmu).empty(); }, 10000));
    EXPECT_EQ(tresci(sub, tematAlarmu)[0].rfind("{\"system\": \"QD72L4N7608\", \"time\": \"20", 0), 0u);
    EXPECT_EQ(aktywne(tresci(sub, tematAlarmu)[0]), "\"active\": []}");

    ramka(ZrodloLinii::tcp, "QD72L4N7608 00:00:02 L1 31.0 < >");
    ASSERT_TRUE(QTest::qWaitFor([&] { return tresci(sub, tematZdarzen).size() == 1 && tresci(sub, tematAlarmu).size() == 2; },
                                10000));
    const std::string wejscie = tresci(sub, tematZdarzen)[0];
    EXPECT_EQ(wejscie.substr(wejscie.find("\"system\"")),
              "\"system\": \"QD72L4N7608\", \"channel\": \"L1\", \"side\": \"high\", \"level\": \"warning\", "
              "\"state\": \"entered\", \"now\": \"warning\", \"value\": 31.0, \"threshold\": 30}");
    {
        // A subscriber that comes later gets the levels that last, retained.
        qd72test::TSubskrybent pozny(broker.port(), tematAlarmu);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !pozny.wiadomosci().empty(); }, 10000));
        const qd72test::TWiadomosc m = pozny.wiadomosci()[0];
        EXPECT_TRUE(m.zachowana);
        const std::string a = aktywne(m.tresc);
        EXPECT_EQ(a.rfind("\"active\": [{\"channel\": \"L1\", \"side\": \"high\", \"level\": \"warning\", \"since\": \"", 0), 0u)
            << a;
        EXPECT_EQ(a.substr(a.find("\"value\"")), "\"value\": 31.0, \"threshold\": 30}]}");  // as the record shows it
    }

    ramka(ZrodloLinii::tcp, "QD72L4N7608 00:00:03 L1 29.0 < >");
    ASSERT_TRUE(QTest::qWaitFor([&] { return tresci(sub, tematZdarzen).size() == 2 && tresci(sub, tematAlarmu).size() == 3; },
                                10000));
    EXPECT_NE(tresci(sub, tematZdarzen)[1].find("\"state\": \"left\", \"now\": \"none\", \"value\": 29.0,"),
              std::string::npos);
    EXPECT_EQ(aktywne(tresci(sub, tematAlarmu)[2]), "\"active\": []}");
    for (const qd72test::TWiadomosc& m : sub.wiadomosci())
        if (m.temat == tematZdarzen) {
            EXPECT_FALSE(m.zachowana);
        }
}

// qd72rec's batches: the frames of a turn of the TCP server are recorded together. None is
// lost, the file keeps the frames' order, each event (a record's, an alarm's) goes out after
// its record is in the file, and new settings given in a handler meanwhile take only the
// frames after it.
TEST_F(RdzenTest, RecordsWrittenInBatchesAreAllWrittenInOrderBeforeTheirEvents) {
    const auto liniePliku = [&](const QString& nazwa) {
        QFile f(sciezka(nazwa));
        if (!f.open(QIODevice::ReadOnly)) return QList<QByteArray>{};
        QList<QByteArray> l = f.readAll().split('\n');
        l.removeLast();  // after the last CR LF
        return l;
    };
    const auto ramka = [](const char* system, int i) {
        return QByteArray(system) + " 00:00:0" + QByteArray::number(i) + " L1 " + QByteArray::number(i) + " < >";
    };
    // A1 A2 A3, then logger B registers, then A4: one write, one turn.
    const QByteArray wyslane = ramka("QD72A", 1) + "\r" + ramka("QD72A", 2) + "\r" + ramka("QD72A", 3) + "\r" +
                               ramka("QD72B", 1) + "\r" + ramka("QD72A", 4) + "\r";
    struct Przypadek {
        const char* wRejestracji;  // what a handler does when B registers
        std::function<void(TRdzen&)> zrob;
        int wPomiarach;  // records in pomiary.avd; the rest go to inne.avd
    };
    const std::vector<Przypadek> przypadki{
        {"nothing", [](TRdzen&) {}, 5},
        {"new settings",
         [](TRdzen& c) {
             UstawieniaZapisu u = c.zapis();
             u.nazwa = "inne.avd";
             c.ustawZapis(u);
         },
         4},
    };
    for (const Przypadek& p : przypadki) {
        SCOPED_TRACE(p.wRejestracji);
        QFile::remove(sciezka("pomiary.avd"));
        QFile::remove(sciezka("inne.avd"));
        QFile reguly(sciezka("alarmy.txt"));
        ASSERT_TRUE(reguly.open(QIODevice::WriteOnly));
        reguly.write("* L1 - - 3.5 -\n");  // A4 only
        reguly.close();
        TRdzen& c = start();
        ASSERT_TRUE(c.wczytajAlarmy().isEmpty());
        c.ustawZapisPartiami(true);
        int alarmy = 0;
        QObject::connect(&c, &TRdzen::alarm, [&](const ZdarzenieAlarmu&) {
            ++alarmy;
            const QList<QByteArray> w = liniePliku("pomiary.avd") + liniePliku("inne.avd");
            ASSERT_FALSE(w.isEmpty());
            EXPECT_TRUE(w.back().startsWith("QD72A") && w.back().endsWith("L1 4.0\r")) << w.back().toStdString();
        });
        const quint16 port = test::wolnyPort();
        c.ustawPortTcp(port);
        ASSERT_TRUE(c.aktywujSerwer());
        QObject::connect(&c, &TRdzen::systemZarejestrowany, [&](const std::string& s) {
            if (s == "QD72B") p.zrob(c);
        });
        std::vector<std::string> zdarzenia;
        QObject::connect(&c, &TRdzen::rekord, [&](const ZdarzenieRekordu& z) {
            EXPECT_TRUE(z.w->zapisany());
            EXPECT_TRUE(liniePliku(z.w->plikNazwa).contains(QByteArray::fromStdString(z.w->linia + "\r")))
                << z.w->linia;
            zdarzenia.push_back(z.w->linia);
        });
        QTcpSocket k;
        k.connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(k.waitForConnected(5000));
        k.write(wyslane);
        ASSERT_TRUE(QTest::qWaitFor([&] { return zdarzenia.size() == 5; }, 5000));
        EXPECT_EQ(alarmy, 1);
        QList<QByteArray> w = liniePliku("pomiary.avd") + liniePliku("inne.avd");
        ASSERT_EQ(w.size(), 5);
        EXPECT_EQ(liniePliku("pomiary.avd").size(), p.wPomiarach);
        const char* kolejnosc[] = {"QD72A", "QD72A", "QD72A", "QD72B", "QD72A"};
        const char* wartosci[] = {"L1 1.0", "L1 2.0", "L1 3.0", "L1 1.0", "L1 4.0"};
        for (int i = 0; i < 5; ++i) {
            EXPECT_TRUE(w[i].startsWith(kolejnosc[i]) && w[i].endsWith(QByteArray(wartosci[i]) + "\r")) << w[i].toStdString();
            EXPECT_EQ(zdarzenia[static_cast<std::size_t>(i)] + "\r", w[i].toStdString());
        }
        r.reset();
    }
}

// Settings line 7 holds for a turn's batch too: with every third frame a record tick, frames
// 3 and 6 of six are written, whether the six come over one connection (one turn) or over six
// (a turn each), and a frame that is no record is never said to have failed. The same when
// the core goes while its batch still waits.
TEST_F(RdzenTest, ABatchWritesOnlyTheFramesWhoseTickCame) {
    const auto ramka = [](int i) {
        return "QD72A 00:00:0" + QByteArray::number(i) + " L1 " + QByteArray::number(i) + " < >\r";
    };
    enum class Jak { jednoPolaczenie, szescPolaczen, koniecRdzeniaWTurze };
    for (const Jak jak : {Jak::jednoPolaczenie, Jak::szescPolaczen, Jak::koniecRdzeniaWTurze}) {
        SCOPED_TRACE(static_cast<int>(jak));
        QFile::remove(sciezka("pomiary.avd"));
        TRdzen& c = start();
        UstawieniaZapisu u = c.zapis();
        u.co = 3;
        c.ustawZapis(u);
        c.ustawZapisPartiami(true);
        const quint16 port = sluchaj(c);
        ASSERT_NE(port, 0);
        int zdarzen = 0;
        std::vector<std::string> bledy;
        QObject::connect(&c, &TRdzen::rekord, [&](const ZdarzenieRekordu& z) {
            ++zdarzen;
            EXPECT_EQ(z.w->doPliku, zdarzen % 3 == 0) << zdarzen;
            if (z.w->doPliku && z.w->blad) bledy.push_back(z.w->plikNazwa.toStdString() + ": " + z.w->blad->opis());
        });
        // After the core has taken the line: the sixth frame of the turn is in the batch.
        int linii = 0;
        QObject::connect(&c.serwer(), &TSerwerTcp::odebranoLinie, [&] {
            if (++linii == 6 && jak == Jak::koniecRdzeniaWTurze) r.reset();
        });
        std::vector<std::unique_ptr<QTcpSocket>> klienci;
        if (jak == Jak::szescPolaczen) {
            for (int i = 1; i <= 6; ++i) {
                klienci.push_back(klient(port));
                klienci.back()->write(ramka(i));
                ASSERT_TRUE(QTest::qWaitFor([&] { return zdarzen == i; }, 5000)) << i;
            }
        } else {
            klienci.push_back(klient(port));
            klienci.back()->write(ramka(1) + ramka(2) + ramka(3) + ramka(4) + ramka(5) + ramka(6));
            ASSERT_TRUE(QTest::qWaitFor([&] { return linii == 6 && (zdarzen == 6 || r == nullptr); }, 5000));
        }
        EXPECT_TRUE(bledy.empty()) << bledy.front();
        QFile f(sciezka("pomiary.avd"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QList<QByteArray> w = f.readAll().split('\n');
        ASSERT_EQ(w.size(), 3) << f.fileName().toStdString();
        EXPECT_TRUE(w[0].startsWith("QD72A ") && w[0].endsWith(" L1 3.0\r")) << w[0].toStdString();
        EXPECT_TRUE(w[1].startsWith("QD72A ") && w[1].endsWith(" L1 6.0\r")) << w[1].toStdString();
        EXPECT_EQ(w[2], "");
        klienci.clear();
        r.reset();
    }
}

// A control byte in a frame's name or text up to its trailer makes it no frame on either
// link (nor a memory line): nothing of it is recorded, and the count is said per link. One
// after the trailer (a module's LF, a NUL after ">") changes nothing. No control byte ever
// reaches the file.
TEST_F(RdzenTest, AFrameWithAControlByteInItsTextIsNoFrameOnEitherLink) {
    TRdzen& c = start();
    // Serial: a forged name, an escape before the trailer, a DEL in a memory line, then a
    // clean frame and the reply's end.
    QTemporaryDir pliki;
    ASSERT_TRUE(pliki.isValid());
    QFile odpowiedz(pliki.filePath("odpowiedz"));
    ASSERT_TRUE(odpowiedz.open(QIODevice::WriteOnly));
    odpowiedz.write("QD72X\tY 00:00:01 L1 1 < >\r"
                    "QD72L4N7608 00:00:01 L1 1\x1b[2J < >\r"
                    " 00:10:00  L1 \x7f" "5\r"
                    "QD72L4N7608 00:00:02 L1 2 < >\r\n\r");
    odpowiedz.close();
    qd72test::TSymulator sim;
    ASSERT_TRUE(sim.uruchom({"--reply-file", odpowiedz.fileName()}));
    c.ustawPortCom(sim.sciezka);
    ASSERT_TRUE(c.wyslij(trybSerwis, "?MEM &"));

    // TCP: an LF that would split the record into a forged logger's, a NUL before "QD72", a
    // bell in the channel part; and frames whose controls come after their trailer.
    const quint16 port = sluchaj(c);
    ASSERT_NE(port, 0);
    const auto k = klient(port);
    static const char tcp[] = "QD72X\nQD72FORGED 00:00:01 L1 9 < >\r"
                              "\0QD72L4N7609 00:00:01 L1 9 < >\r"
                              "QD72L4N7609 00:00:01 L1 9\a < >\r"
                              "QD72L4N7609 00:00:03 L1 3 < >\n\r"
                              "QD72L4N7609 00:00:04 L1 4 < >\0\r";
    k->write(tcp, sizeof tcp - 1);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return c.odrzuconeSterujace() == 6 && uwagiO("sterujace:tcp").size() == 1 && uwagiO("sterujace:usb").size() == 1; },
        10000))
        << c.odrzuconeSterujace();
    EXPECT_EQ(uwagiO("sterujace:tcp")[0].tekst,
              "Port TCP: odrzucono 3 linii z bajtem sterującym w nazwie lub przed końcem ramki (nie są ramkami).");
    EXPECT_EQ(uwagiO("sterujace:usb")[0].tekst,
              "Port szeregowy: odrzucono 3 linii z bajtem sterującym w nazwie lub przed końcem ramki (nie są ramkami).");
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.model().znajdzSystem("QD72L4N7609")->iloscPomiarow == 2; }, 5000));

    QFile f(sciezka("pomiary.avd"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray tresc = f.readAll();
    const QList<QByteArray> w = tresc.split('\n');
    ASSERT_EQ(w.size(), 4) << tresc.toStdString();
    EXPECT_TRUE(w[0].startsWith("QD72L4N7608 ") && w[0].endsWith(" L1 2.0\r")) << w[0].toStdString();
    EXPECT_TRUE(w[1].startsWith("QD72L4N7609 ") && w[1].endsWith(" L1 3.0\r")) << w[1].toStdString();
    EXPECT_TRUE(w[2].startsWith("QD72L4N7609 ") && w[2].endsWith(" L1 4.0\r")) << w[2].toStdString();
    for (const QByteArray& l : w)
        for (qsizetype i = 0; i + 1 < l.size(); ++i)
            EXPECT_GE(static_cast<unsigned char>(l[i]), 0x20) << l.toStdString();
    EXPECT_EQ(c.model().iloscSystemow, 2);  // no forged logger registered
    EXPECT_FALSE(QFileInfo::exists(sciezka("pomiary_pamiec.txt")));
}
