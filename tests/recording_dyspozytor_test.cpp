// The dispatcher: a line is never processed while code holds it (start-up, zeroing) or
// inside another line; held lines wait in order with their stamps, and the TCP server
// reads into that memory up to its bound, then flow control holds the sender.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include "link/tcp_serwer.h"
#include "recording/dyspozytor.h"
#include "wolny_port.h"

namespace qd72 {
namespace {

using Rodzaj = TDyspozytor::Rodzaj;
using namespace std::chrono_literals;

Czas chwila(int s) { return Czas{} + std::chrono::seconds(s); }

// Runs the event loop until warunek holds or 20 s are up. Wakes on every event, so a
// flood of small socket reads is not slowed by pauses between turns.
bool czekaj(const std::function<bool()>& warunek) {
    QElapsedTimer zegar;
    zegar.start();
    QTimer budzik;
    budzik.start(10);
    while (!warunek()) {
        if (zegar.elapsed() > 20000) return warunek();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// A few full turns of the event loop: a marker posted now runs after everything that is
// already due (socket notifications included), twice over.
void kilkaObrotow() {
    for (int i = 0; i < 3; ++i) {
        bool byl = false;
        QMetaObject::invokeMethod(qApp, [&] { byl = true; }, Qt::QueuedConnection);
        ASSERT_TRUE(czekaj([&] { return byl; }));
    }
}

// A plain non-blocking socket to 127.0.0.1, so the test can send as much as the system
// takes without waiting on the event loop.
class Nadawca {
public:
    explicit Nadawca(quint16 port) {
        fd_ = qd72::test::polaczLoopback(port);
        if (fd_ >= 0) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }
    ~Nadawca() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool polaczony() const { return fd_ >= 0; }
    std::size_t wyslij(const char* dane, std::size_t n) {
        const ssize_t w = ::send(fd_, dane, n, MSG_NOSIGNAL);
        return w > 0 ? static_cast<std::size_t>(w) : 0;
    }

private:
    int fd_ = -1;
};

struct Przetworzona {
    Rodzaj rodzaj;
    std::string linia;
    Czas czas;
};

class DyspozytorTest : public ::testing::Test {
protected:
    explicit DyspozytorTest(std::size_t limit = TDyspozytor::domyslnyLimitBajtow) : d(nullptr, limit) {}

    void SetUp() override {
        d.ustawObsluge([this](Rodzaj r, const std::string& l, Czas c) {
            ++glebokosc;
            najglebiej = std::max(najglebiej, glebokosc);
            linie.push_back(l);
            przetworzone.push_back({r, l, c});
            if (przyLinii) przyLinii(l);
            --glebokosc;
        });
        d.podlaczSerwer(serwer);
        serwer.ustawDomyslnyPort(0);
        ASSERT_TRUE(serwer.aktywuj());
        klient.connectToHost(QHostAddress::LocalHost, serwer.port());
        ASSERT_TRUE(klient.waitForConnected(5000));
    }

    TDyspozytor d;
    TSerwerTcp serwer;
    QTcpSocket klient;
    std::vector<std::string> linie;
    std::vector<Przetworzona> przetworzone;
    std::function<void(const std::string&)> przyLinii;
    int glebokosc = 0, najglebiej = 0;
};

TEST_F(DyspozytorTest, HeldLinesWaitReadAndStampedThenComeInOrder) {
    {
        const auto zajety = d.zajmij();
        klient.write("QD72A 1\rQD72B 2\r");
        d.podaj(Rodzaj::ramka, "QD72 serial 1", chwila(1));
        klient.write("QD72C 3\r");
        d.podaj(Rodzaj::liniaPamieci, "00:10:00 L1 1", chwila(2));
        // The server goes on reading while held: the lines are here, not in the socket.
        ASSERT_TRUE(czekaj([&] { return d.czekajace() == 5; })) << d.czekajace();
        EXPECT_EQ(d.bajtyCzekajacych(), 7u + 7u + 13u + 7u + 13u);
        EXPECT_TRUE(linie.empty());
    }
    // Not in the middle of the code that held it: only once it is back in the event loop.
    EXPECT_TRUE(linie.empty());
    ASSERT_TRUE(czekaj([&] { return linie.size() == 5; })) << linie.size();
    EXPECT_EQ(d.bajtyCzekajacych(), 0u);
    // The serial lines kept their order and stamps; the TCP lines theirs.
    std::vector<std::string> serial, tcp;
    for (const auto& p : przetworzone) (p.rodzaj == Rodzaj::ramkaTcp ? tcp : serial).push_back(p.linia);
    EXPECT_EQ(serial, (std::vector<std::string>{"QD72 serial 1", "00:10:00 L1 1"}));
    EXPECT_EQ(tcp, (std::vector<std::string>{"QD72A 1", "QD72B 2", "QD72C 3"}));
    for (const auto& p : przetworzone) {
        if (p.linia == "QD72 serial 1") {
            EXPECT_EQ(p.czas, chwila(1));
        }
        if (p.linia == "00:10:00 L1 1") {
            EXPECT_EQ(p.czas, chwila(2));
            EXPECT_EQ(p.rodzaj, Rodzaj::liniaPamieci);
        }
    }
}

// The order check of podaj: a line handed over right after the release, before the
// waiting ones ran, goes behind them, and nothing runs inside the call.
TEST_F(DyspozytorTest, LineAfterReleaseGoesBehindTheWaitingOnes) {
    {
        const auto zajety = d.zajmij();
        d.podaj(Rodzaj::ramka, "QD72 first", chwila(1));
    }
    d.podaj(Rodzaj::ramka, "QD72 second", chwila(2));
    EXPECT_TRUE(linie.empty());
    ASSERT_TRUE(czekaj([&] { return linie.size() == 2; }));
    EXPECT_EQ(linie, (std::vector<std::string>{"QD72 first", "QD72 second"}));
}

TEST_F(DyspozytorTest, ALineIsNeverProcessedInsideAnother) {
    przyLinii = [&](const std::string& l) {
        if (l != "QD72 first") return;
        // The first line's processing runs an event loop; more lines come meanwhile.
        klient.write("QD72 second\rQD72 third\r");
        d.podaj(Rodzaj::ramka, "QD72 serial", chwila(3));
        EXPECT_EQ(d.czekajace(), 1u);
        // An event loop inside this processing, long enough for the TCP lines to arrive:
        // the server hands none over inside a hand-off (nothing here can be awaited, as
        // the lines must stay unread).
        QEventLoop p;
        QTimer::singleShot(300, &p, &QEventLoop::quit);
        p.exec();
        EXPECT_EQ(linie.size(), 1u);
    };
    klient.write("QD72 first\r");
    ASSERT_TRUE(czekaj([&] { return linie.size() == 4; })) << linie.size();
    EXPECT_EQ(najglebiej, 1);
    EXPECT_EQ(linie[0], "QD72 first");
}

TEST_F(DyspozytorTest, FreeMeansAtOnceWithTheLinesStamp) {
    d.podaj(Rodzaj::ramka, "QD72 now", chwila(7));
    ASSERT_EQ(linie, std::vector<std::string>{"QD72 now"});
    EXPECT_EQ(przetworzone[0].czas, chwila(7));
}

// A TCP line carries the moment it was read off the socket, not the moment it was processed.
TEST_F(DyspozytorTest, TcpLineIsStampedWhenRead) {
    std::optional<TDyspozytor::Zajetosc> zajety;
    zajety.emplace(d.zajmij());
    const Czas wyslana = std::chrono::system_clock::now();
    klient.write("QD72 stamp\r");
    ASSERT_TRUE(czekaj([&] { return d.czekajace() == 1; }));
    const Czas przeczytana = std::chrono::system_clock::now();
    // Let the clock move on before the release.
    ASSERT_TRUE(czekaj([&] { return std::chrono::system_clock::now() > przeczytana + 20ms; }));
    zajety.reset();
    ASSERT_TRUE(czekaj([&] { return linie.size() == 1; }));
    EXPECT_GE(przetworzone[0].czas, wyslana);
    EXPECT_LE(przetworzone[0].czas, przeczytana);
}

// A small bound: past it the server stops reading; what stays in the socket comes once
// the waiting lines were processed, in order.
class DyspozytorLimitTest : public DyspozytorTest {
protected:
    DyspozytorLimitTest() : DyspozytorTest(100) {}
};

TEST_F(DyspozytorLimitTest, PastTheBoundTheServerStopsReadingUntilTheLinesAreProcessed) {
    std::string dane;
    std::vector<std::string> wyslane;
    for (int i = 0; i < 10; ++i) {
        wyslane.push_back("QD72 " + std::to_string(i) + std::string(54, 'x'));  // 60 bytes each
        dane += wyslane.back() + "\r";
    }
    {
        const auto zajety = d.zajmij();
        klient.write(dane.data(), static_cast<qint64>(dane.size()));
        ASSERT_TRUE(klient.waitForBytesWritten(5000));
        // 60 is within the bound, so a second line is read; 120 is past it: no third.
        ASSERT_TRUE(czekaj([&] { return d.czekajace() >= 2; }));
        kilkaObrotow();
        EXPECT_EQ(d.czekajace(), 2u);
        EXPECT_EQ(d.bajtyCzekajacych(), 120u);
        EXPECT_TRUE(linie.empty());
    }
    ASSERT_TRUE(czekaj([&] { return linie.size() == 10; })) << linie.size();
    EXPECT_EQ(linie, wyslane);
}

// The real bound: 64 MiB of waiting lines, read over loopback while held; the sender is
// then held back by TCP flow control, and nothing is lost after the release.
TEST_F(DyspozytorTest, DefaultBoundIs64MiBThenFlowControlHoldsTheSender) {
    const std::size_t granica = std::size_t{64} << 20;
    ASSERT_EQ(d.limitBajtow(), granica);
    Nadawca n(serwer.port());
    ASSERT_TRUE(n.polaczony());
    const std::string tresc(16000 - 12, 'w');
    auto linia = [&](std::size_t i) {
        char nr[16];
        std::snprintf(nr, sizeof nr, "QD72%08zu", i);
        return std::string(nr) + tresc;  // 16000 bytes
    };
    std::size_t wyslaneLinie = 0, wLinii = 0;
    std::string biezaca = linia(0) + "\r";
    // Sends what the socket takes now, or with tylkoBiezaca only the rest of the open
    // line; true when it took nothing.
    auto wyslijCoSie = [&](bool tylkoBiezaca = false) {
        bool nic = true;
        for (;;) {
            const std::size_t w = n.wyslij(biezaca.data() + wLinii, biezaca.size() - wLinii);
            if (w == 0) return nic;
            nic = false;
            wLinii += w;
            if (wLinii == biezaca.size()) {
                wLinii = 0;
                biezaca = linia(++wyslaneLinie) + "\r";
                if (tylkoBiezaca) return nic;
            }
        }
    };
    {
        const auto zajety = d.zajmij();
        const auto start = std::chrono::steady_clock::now();
        while (d.bajtyCzekajacych() <= granica && std::chrono::steady_clock::now() - start < 60s) {
            wyslijCoSie();
            QCoreApplication::processEvents();
        }
        ASSERT_GT(d.bajtyCzekajacych(), granica);
        // Past the bound by at most the line that crossed it; then the server reads no
        // more, however much the sender still has for it, and the sender is held back.
        const std::size_t czekajace = d.bajtyCzekajacych();
        EXPECT_LE(czekajace, granica + 16384);
        // The socket's own read buffer (16 KiB) may still take bytes in the turns after
        // that; once it is full the sender is held back. A buffer without a bound would
        // take more at every turn.
        bool zatrzymany = false;
        for (int runda = 0; runda < 8 && !zatrzymany; ++runda) {
            wyslijCoSie();
            kilkaObrotow();
            zatrzymany = wyslijCoSie();
        }
        EXPECT_TRUE(zatrzymany) << "the sender was not held back";
        kilkaObrotow();
        EXPECT_EQ(d.bajtyCzekajacych(), czekajace);
        EXPECT_TRUE(linie.empty());
    }
    // Finish the open line and see every line arrive, in order.
    while (wLinii != 0) {
        wyslijCoSie(true);
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(czekaj([&] { return linie.size() == wyslaneLinie; })) << linie.size() << " of " << wyslaneLinie;
    for (std::size_t i = 0; i < wyslaneLinie; ++i) ASSERT_EQ(linie[i], linia(i)) << i;
    EXPECT_EQ(d.bajtyCzekajacych(), 0u);
}

}  // namespace
}  // namespace qd72
