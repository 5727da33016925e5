// The dispatcher: a line is never processed while a handler holds it busy (a box open, a
// start-up, a zeroing, another line), waits in order and runs once the handler is over.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTcpSocket>
#include <QTest>

#include "link/tcp_serwer.h"
#include "recording/dyspozytor.h"

namespace qd72 {
namespace {

using Rodzaj = TDyspozytor::Rodzaj;

class DyspozytorTest : public ::testing::Test {
protected:
    void SetUp() override {
        d.ustawObsluge([this](Rodzaj, const std::string& l) {
            ++glebokosc;
            najglebiej = std::max(najglebiej, glebokosc);
            linie.push_back(l);
            if (przyLinii) przyLinii(l);
            --glebokosc;
        });
        d.podlaczSerwer(serwer);
        // The dispatcher's own gate, counting the times it told the server to wait.
        serwer.ustawBramke([this] {
            const bool wolno = d.przyjmij();
            if (!wolno) ++odmowy;
            return wolno;
        });
        serwer.ustawDomyslnyPort(0);
        ASSERT_TRUE(serwer.aktywuj());
        klient.connectToHost(QHostAddress::LocalHost, serwer.port());
        ASSERT_TRUE(klient.waitForConnected(5000));
    }
    // What a message box does to the handler that opened it: an event loop of its own,
    // here open until the server has offered a line and been told to wait.
    bool petlaDoOdmowy() {
        return QTest::qWaitFor([&] { return odmowy > 0; }, 5000);
    }

    TDyspozytor d;
    TSerwerTcp serwer;
    QTcpSocket klient;
    std::vector<std::string> linie;
    std::function<void(const std::string&)> przyLinii;
    int glebokosc = 0, najglebiej = 0;
    int odmowy = 0;
};

TEST_F(DyspozytorTest, LinesWaitWhileABoxIsOpenThenComeInOrder) {
    {
        const auto zajety = d.zajmij();
        klient.write("QD72A 1\rQD72B 2\r");
        d.podaj(Rodzaj::ramka, "QD72 serial 1");
        klient.write("QD72C 3\r");
        d.podaj(Rodzaj::ramka, "QD72 serial 2");
        ASSERT_TRUE(petlaDoOdmowy());  // the box stays open while the lines arrive
        EXPECT_TRUE(linie.empty());
    }
    // Not in the middle of the handler that held it: only once it is back in the event loop.
    EXPECT_TRUE(linie.empty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return linie.size() == 5; }, 5000)) << linie.size();
    // The serial lines kept their order; the TCP lines theirs.
    std::vector<std::string> serial, tcp;
    for (const auto& l : linie) (l.rfind("QD72 serial", 0) == 0 ? serial : tcp).push_back(l);
    EXPECT_EQ(serial, (std::vector<std::string>{"QD72 serial 1", "QD72 serial 2"}));
    EXPECT_EQ(tcp, (std::vector<std::string>{"QD72A 1", "QD72B 2", "QD72C 3"}));
}

TEST_F(DyspozytorTest, ALineIsNeverProcessedInsideAnother) {
    przyLinii = [&](const std::string& l) {
        if (l != "QD72 first") return;
        // The first line's processing opens a box; more lines come meanwhile.
        klient.write("QD72 second\rQD72 third\r");
        d.podaj(Rodzaj::ramka, "QD72 serial");
        EXPECT_TRUE(petlaDoOdmowy());
        EXPECT_EQ(linie.size(), 1u);
    };
    d.podaj(Rodzaj::ramka, "QD72 first");
    ASSERT_TRUE(QTest::qWaitFor([&] { return linie.size() == 4; }, 5000)) << linie.size();
    EXPECT_EQ(najglebiej, 1);
    EXPECT_EQ(linie[0], "QD72 first");
}

TEST_F(DyspozytorTest, FreeMeansAtOnce) {
    d.podaj(Rodzaj::ramka, "QD72 now");
    EXPECT_EQ(linie, std::vector<std::string>{"QD72 now"});
}

}  // namespace
}  // namespace qd72
