// The simulated logger as users and the other tests rely on it: its options show
// in the frames, and its WiFi side sends frames to a TCP server.
#include "link/polecenia.h"
#include "link/wymiana.h"
#include "link_sim.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTcpSocket>

#include <memory>

using namespace qd72;
using qd72test::TSymulator;
using qd72test::TZapisOkna;

namespace {

// Every test starts its own simulators and talks to them with wymiana over the pseudo-terminal.
// jednaRamka sends polecenieDAT in measurement mode and returns the recorded frame, or an empty
// string unless exactly one came, so a failed exchange shows as a mismatch in the caller. The WiFi
// test instead checks command replies in portCom.odebrane and collects frames from the socket that
// the simulator opens to sim.serwer.
std::string jednaRamka(TSymulator& sim) {
    TPortCom portCom;
    portCom.nazwaPortu = sim.sciezka;
    portCom.trybOdpowiedzi = trybPomiar;
    portCom.polecenie = std::string(polecenieDAT);
    TZapisOkna okno;
    wymiana(portCom, okno);
    return okno.ramki.size() == 1 ? okno.ramki[0] : std::string();
}

TEST(Symulator, OptionsShapeTheFrame) {
    TSymulator sim;
    ASSERT_TRUE(sim.uruchom({"--name", "QD72X1", "--labels", "L7,L10", "--base", "1.5,-2", "--decimals", "1",
                             "--battery", "3.7", "--temperature", "19.5", "--error", "777707",
                             "--start-time", "01:00:00", "--memory-period", "00:05:00"}));
    const QString ramka = QString::fromStdString(jednaRamka(sim));
    // The last digit of the working time is left open, so the frame may be taken up to nine
    // seconds after the 01:00:00 start. One decimal turns the base -2 into -2.0.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^QD72X1  01:00:0\\d  L7  1\\.5 L10  -2\\.0 < Err777707 "
                                                  "M_S 00:05:00  T 19\\.5 Bat  3\\.7 >$"))
                    .match(ramka)
                    .hasMatch())
        << ramka.toStdString();
}

// Both simulators get the same seed because uruchom adds --seed 1 to the options.
TEST(Symulator, SameSeedSameNoise) {
    const QStringList opcje{"--noise", "5", "--drift", "0.25"};
    TSymulator a;
    TSymulator b;
    ASSERT_TRUE(a.uruchom(opcje));
    ASSERT_TRUE(b.uruchom(opcje));
    // Working times aside, the values repeat.
    const auto wartosci = [](const std::string& r) { return r.substr(r.find("L1")); };
    const std::string pierwszaA = jednaRamka(a);
    // In an empty string find gives npos, and substr would then throw.
    ASSERT_FALSE(pierwszaA.empty());
    EXPECT_EQ(wartosci(pierwszaA), wartosci(jednaRamka(b)));
    EXPECT_NE(wartosci(pierwszaA), wartosci(jednaRamka(a)));  // noise and drift move on
}

TEST(Symulator, WifiSideSendsFramesUntilSwitchedOff) {
    TSymulator sim;
    ASSERT_TRUE(sim.uruchom({"--reconnect-ms", "100"}));
    // Declared after sim, so the socket is destroyed before the server that is its parent.
    std::unique_ptr<QTcpSocket> polaczenie;
    QByteArray dane;
    QObject::connect(&sim.serwer, &QTcpServer::newConnection, [&] {
        polaczenie.reset(sim.serwer.nextPendingConnection());
        QObject::connect(polaczenie.get(), &QTcpSocket::readyRead, [&] { dane += polaczenie->readAll(); });
    });

    TPortCom portCom;
    portCom.nazwaPortu = sim.sciezka;
    TZapisOkna okno;
    portCom.trybOdpowiedzi = trybPolecenie;
    // A period of one second, seen below as NeTx 00:00:01.
    portCom.polecenie = polecenieOkresu(0, 0, 1);
    wymiana(portCom, okno);
    ASSERT_TRUE(odpowiedzOkresuOK(portCom.odebrane));

    // One frame at once, the next one a period later.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dane.count('\r') >= 2; }, 10000));
    // Two CRs have arrived, so the first piece is a whole frame.
    const QList<QByteArray> ramki = dane.split('\r');
    EXPECT_TRUE(ramki[0].startsWith("QD72L4N7608  "));
    EXPECT_TRUE(ramki[0].contains(" NeTx 00:00:01  T ")) << ramki[0].toStdString();
    EXPECT_FALSE(ramki[0].contains("M_S"));

    // A lost connection is made again.
    polaczenie->abort();
    // Old bytes must go, or their CRs would satisfy the wait without a new connection.
    dane.clear();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dane.count('\r') >= 1; }, 10000));

    portCom.trybOdpowiedzi = trybPolecenie;
    portCom.polecenie = std::string(polecenieWifiOff);
    wymiana(portCom, okno);
    ASSERT_TRUE(odpowiedzWifiOffOK(portCom.odebrane));
    EXPECT_TRUE(QTest::qWaitFor([&] { return polaczenie->state() == QAbstractSocket::UnconnectedState; }, 5000));
}

}  // namespace
