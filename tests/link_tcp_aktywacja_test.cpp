// Activation, ports, address families and the texts the window shows.
#include "link_tcp_wspolne.h"
#include "wolny_port.h"

#include <QCoreApplication>
#include <QTcpServer>

namespace qd72::test {
namespace {

// A port that was free a moment ago.

bool odmowa(const QHostAddress& adres, quint16 port) {
    QTcpSocket k;
    k.connectToHost(adres, port);
    EXPECT_TRUE(czekaj([&] { return k.state() == QAbstractSocket::UnconnectedState; }));
    return k.error() == QAbstractSocket::ConnectionRefusedError;
}

TEST_F(SerwerTcpTest, SignalsOncePerActivationAndPerConnection) {
    EXPECT_EQ(powiazan, 1);
    EXPECT_TRUE(serwer.aktywuj());  // already active: nothing happens
    EXPECT_EQ(powiazan, 1);
    auto a = polacz();
    auto b = polacz();
    EXPECT_EQ(polaczen, 2);
    EXPECT_TRUE(linie.empty());
}

TEST_F(SerwerTcpTest, PortChangeAppliesAtNextActivation) {
    const quint16 stary = serwer.port();
    const quint16 nowy = wolnyPort();
    ASSERT_NE(stary, nowy);
    serwer.ustawDomyslnyPort(nowy);
    EXPECT_TRUE(serwer.aktywuj());
    EXPECT_EQ(serwer.port(), stary);
    auto k = polacz();
    wyslij(*k, "QD72stary\r");
    ASSERT_TRUE(czekajNaLinie(1));

    serwer.dezaktywuj();
    ASSERT_TRUE(serwer.aktywuj());
    EXPECT_EQ(serwer.port(), nowy);
    EXPECT_EQ(powiazan, 2);
    EXPECT_TRUE(odmowa(QHostAddress(QHostAddress::LocalHost), stary));
    auto n = polacz();
    wyslij(*n, "QD72nowy\r");
    ASSERT_TRUE(czekajNaLinie(2));
    EXPECT_EQ(linie, (std::vector<std::string>{"QD72stary", "QD72nowy"}));
}

TEST_F(SerwerTcpTest, DeactivationClosesEveryConnection) {
    auto a = polacz();
    auto b = polacz();
    const quint16 port = serwer.port();
    serwer.dezaktywuj();
    EXPECT_FALSE(serwer.aktywny());
    EXPECT_EQ(serwer.port(), 0);
    EXPECT_EQ(serwer.liczbaPolaczen(), 0u);
    EXPECT_TRUE(czekaj([&] {
        return a->state() == QAbstractSocket::UnconnectedState && b->state() == QAbstractSocket::UnconnectedState;
    }));
    EXPECT_TRUE(odmowa(QHostAddress(QHostAddress::LocalHost), port));
    EXPECT_TRUE(linie.empty());
}

// A stop hands over, as one turn, the frames the connections hold before it closes them:
// frames a logger sent and the server had not read yet are not lost to it.
TEST_F(SerwerTcpTest, AStopHandsOverWhatTheConnectionsHold) {
    SurowyKlient a(serwer.port());
    ASSERT_TRUE(a.wyslijWszystko("QD72A 1\r"));
    ASSERT_TRUE(czekajNaLinie(1));
    int tur = 0;
    QObject::connect(&serwer, &TSerwerTcp::koniecTury, &serwer, [&] { ++tur; });
    // Sent while the event loop stands: nothing of it has been read when the stop comes.
    ASSERT_TRUE(a.wyslijWszystko("QD72A 2\rQD72A 3\rQD72A 4 unfinished"));
    serwer.dezaktywuj(true);
    EXPECT_EQ(linie, (std::vector<std::string>{"QD72A 1", "QD72A 2", "QD72A 3"}));
    EXPECT_EQ(tur, 1);
    EXPECT_EQ(serwer.liczbaPolaczen(), 0u);
    EXPECT_TRUE(czekaj([&] { return a.zamkniety(); }));
}

// A port another program holds: activation reports it and leaves the server inactive;
// once the port is free, activation works.
TEST(SerwerTcp, ActivationOnTakenPortFailsAndReports) {
    for (const auto& zajety : {QHostAddress(QHostAddress::Any), QHostAddress(QHostAddress::LocalHost)}) {
        auto blokada = std::make_unique<QTcpServer>();
        ASSERT_TRUE(blokada->listen(zajety, 0));
        const quint16 port = blokada->serverPort();
        TSerwerTcp serwer;
        int powiazan = 0;
        QObject::connect(&serwer, &TSerwerTcp::poPowiazaniu, &serwer, [&] { ++powiazan; });
        serwer.ustawDomyslnyPort(port);
        QString blad;
        EXPECT_FALSE(serwer.aktywuj(&blad)) << zajety.toString().toStdString();
        EXPECT_FALSE(blad.isEmpty());
        EXPECT_FALSE(serwer.aktywny());
        EXPECT_EQ(powiazan, 0);
        blokada.reset();
        EXPECT_TRUE(serwer.aktywuj(&blad)) << blad.toStdString();
        EXPECT_EQ(serwer.port(), port);
        EXPECT_EQ(powiazan, 1);
    }
}

TEST_F(SerwerTcpTest, ReachableOverIPv4AndIPv6Loopback) {
    {
        QTcpServer proba;
        if (!proba.listen(QHostAddress::LocalHostIPv6, 0)) GTEST_SKIP() << "no IPv6 on this system";
    }
    auto v6 = polacz(QHostAddress(QHostAddress::LocalHostIPv6));
    auto v4 = polacz(QHostAddress(QHostAddress::LocalHost));
    wyslij(*v6, "QD72 przez v6\r");
    ASSERT_TRUE(czekajNaLinie(1));
    wyslij(*v4, "QD72 przez v4\r");
    ASSERT_TRUE(czekajNaLinie(2));
    EXPECT_EQ(linie, (std::vector<std::string>{"QD72 przez v6", "QD72 przez v4"}));
}

}  // namespace
}  // namespace qd72::test

namespace qd72::test {
namespace {

// The receiver may stop or even destroy the server inside a hand-off: no further
// hand-off follows and nothing is touched afterwards.
TEST(SerwerTcp, ReceiverStopsOrDestroysServerInHandOff) {
    for (const bool niszcz : {false, true}) {
        auto serwer = std::make_unique<TSerwerTcp>();
        TSerwerTcp* s = serwer.get();
        int linie = 0;
        QObject::connect(s, &TSerwerTcp::odebranoLinie, s, [&](const std::string&) {
            ++linie;
            if (niszcz)
                serwer.reset();
            else
                s->dezaktywuj();
        });
        ASSERT_TRUE(s->aktywuj());
        std::string dane;
        for (int i = 0; i < 50; ++i) dane += "QD72L" + std::to_string(i) + "\r";
        SurowyKlient a(s->port()), b(s->port());
        ASSERT_TRUE(a.wyslijWszystko(dane));
        ASSERT_TRUE(b.wyslijWszystko(dane));
        ASSERT_TRUE(czekaj([&] { return linie > 0; }));
        for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(linie, 1) << "destroyed: " << niszcz;
        EXPECT_EQ(serwer == nullptr, niszcz);
    }
}

}  // namespace
}  // namespace qd72::test

namespace qd72::test {
namespace {

// A connection's fate: accepted and its frame handed over, or closed unread.
bool ramkaDociera(TSerwerTcp& serwer, std::vector<std::string>& linie, const QHostAddress& skad) {
    const std::size_t bylo = linie.size();
    QTcpSocket k;
    k.connectToHost(skad, serwer.port());
    if (!czekaj([&] { return k.state() == QAbstractSocket::ConnectedState; })) return false;
    k.write("QD72 " + skad.toString().toLatin1() + "\r");
    return czekaj([&] { return linie.size() > bylo || k.state() == QAbstractSocket::UnconnectedState; }) &&
           linie.size() > bylo;
}

class DozwoloneTest : public SerwerTcpTest {
protected:
    void SetUp() override {
        {
            QTcpServer proba;
            if (!proba.listen(QHostAddress::LocalHostIPv6, 0)) GTEST_SKIP() << "no IPv6 on this system";
        }
        SerwerTcpTest::SetUp();
    }
};

// With an allow-list, a peer from elsewhere is closed at once and counted; nothing it
// sent is read. IPv4 peers reach the dual-stack socket as IPv6 and still match IPv4 networks.
TEST_F(DozwoloneTest, OnlyListedPeersAreServed) {
    const QHostAddress v4(QHostAddress::LocalHost), v6(QHostAddress::LocalHostIPv6);
    // Without a list everyone, as always.
    EXPECT_TRUE(ramkaDociera(serwer, linie, v4));
    EXPECT_TRUE(ramkaDociera(serwer, linie, v6));

    serwer.ustawDozwolone(std::vector<TSiec>{*czytajSiec("127.0.0.0/8")});
    EXPECT_TRUE(ramkaDociera(serwer, linie, v4));
    EXPECT_FALSE(ramkaDociera(serwer, linie, v6));
    EXPECT_EQ(serwer.odmowionePolaczenia(), 1u);

    serwer.ustawDozwolone(std::vector<TSiec>{*czytajSiec("::1")});
    EXPECT_FALSE(ramkaDociera(serwer, linie, v4));
    EXPECT_TRUE(ramkaDociera(serwer, linie, v6));
    EXPECT_EQ(serwer.odmowionePolaczenia(), 2u);

    EXPECT_EQ(linie.size(), 4u);
    EXPECT_EQ(polaczen, 4);  // refused ones are no connections of a logger
    EXPECT_EQ(serwer.odrzuconeLinie(), 0u);

    serwer.ustawDozwolone(std::nullopt);
    EXPECT_TRUE(ramkaDociera(serwer, linie, v6));
}

// Listening on one address only: the other is not reached at all.
TEST(SerwerTcp, ListensOnTheAddressGiven) {
    {
        QTcpServer proba;
        if (!proba.listen(QHostAddress::LocalHostIPv6, 0)) GTEST_SKIP() << "no IPv6 on this system";
    }
    for (const auto& [adres, inny] : {std::pair{QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)},
                                       std::pair{QHostAddress(QHostAddress::LocalHostIPv6), QHostAddress(QHostAddress::LocalHost)}}) {
        TSerwerTcp serwer;
        EXPECT_EQ(serwer.adres(), QHostAddress(QHostAddress::Any));
        serwer.ustawAdres(adres);
        ASSERT_TRUE(serwer.aktywuj());
        int linie = 0;
        QObject::connect(&serwer, &TSerwerTcp::odebranoLinie, &serwer, [&] { ++linie; });
        EXPECT_TRUE(odmowa(inny, serwer.port())) << inny.toString().toStdString();
        QTcpSocket k;
        k.connectToHost(adres, serwer.port());
        ASSERT_TRUE(czekaj([&] { return k.state() == QAbstractSocket::ConnectedState; }));
        k.write("QD72 tu\r");
        EXPECT_TRUE(czekaj([&] { return linie == 1; }));
    }
}

}  // namespace
}  // namespace qd72::test
