// Several connections and floods of lines: hand-offs whole, in order, bounded per turn.
#include "link_tcp_wspolne.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <map>
#include <random>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qd72::test {
namespace {

// Line i of client k; lengths vary so that lines straddle the writes.
std::string liniaKlienta(int k, int i) {
    return "QD72K" + std::to_string(k) + " " + std::to_string(i) + " " +
           std::string(static_cast<std::size_t>(10 + (k * 37 + i * 101) % 300), static_cast<char>('a' + k % 26));
}

class WieluKlientow : public SerwerTcpTest, public ::testing::WithParamInterface<int> {};

TEST_P(WieluKlientow, LinesArriveWholeInOrderNoneLostOrDoubled) {
    const int ileKlientow = GetParam();
    const int ileLinii = 150;
    std::vector<std::unique_ptr<QTcpSocket>> klienci;
    std::vector<QByteArray> dane(static_cast<std::size_t>(ileKlientow));
    for (int k = 0; k < ileKlientow; ++k) {
        klienci.push_back(polacz());
        for (int i = 0; i < ileLinii; ++i)
            dane[static_cast<std::size_t>(k)] += QByteArray::fromStdString(liniaKlienta(k, i) + "\r");
    }
    // Interleave the clients' bytes in small uneven pieces.
    std::mt19937 los(7);
    std::vector<qsizetype> wyslane(static_cast<std::size_t>(ileKlientow), 0);
    bool cos = true;
    while (cos) {
        cos = false;
        for (int k = 0; k < ileKlientow; ++k) {
            auto& w = wyslane[static_cast<std::size_t>(k)];
            const auto& d = dane[static_cast<std::size_t>(k)];
            if (w >= d.size()) continue;
            const qsizetype n = std::min<qsizetype>(d.size() - w, 1 + static_cast<qsizetype>(los() % 700));
            klienci[static_cast<std::size_t>(k)]->write(d.constData() + w, n);
            klienci[static_cast<std::size_t>(k)]->flush();
            w += n;
            cos = true;
        }
        QCoreApplication::processEvents();
    }
    const auto razem = static_cast<std::size_t>(ileKlientow * ileLinii);
    ASSERT_TRUE(czekajNaLinie(razem)) << linie.size() << " of " << razem;

    std::vector<int> nastepna(static_cast<std::size_t>(ileKlientow), 0);
    for (const auto& l : linie) {
        int k = -1, i = -1;
        ASSERT_EQ(std::sscanf(l.c_str(), "QD72K%d %d", &k, &i), 2) << l;
        ASSERT_TRUE(k >= 0 && k < ileKlientow) << l;
        auto& n = nastepna[static_cast<std::size_t>(k)];
        ASSERT_EQ(i, n) << "client " << k << " out of order";
        ASSERT_EQ(l, liniaKlienta(k, i));
        ++n;
    }
    for (int k = 0; k < ileKlientow; ++k) EXPECT_EQ(nastepna[static_cast<std::size_t>(k)], ileLinii);
    EXPECT_EQ(linie.size(), razem);
    EXPECT_EQ(polaczen, ileKlientow);
}

INSTANTIATE_TEST_SUITE_P(Klienci, WieluKlientow, ::testing::Values(2, 20));

// Many loggers connect, send and leave before the program gets to accept any of
// them: every connection is still accepted and every line arrives.
TEST_F(SerwerTcpTest, BurstOfConnectionsBeforeAcceptLosesNothing) {
    const int ile = 120;
    {
        std::vector<std::unique_ptr<SurowyKlient>> klienci;
        for (int k = 0; k < ile; ++k) {
            klienci.push_back(std::make_unique<SurowyKlient>(serwer.port()));
            ASSERT_TRUE(klienci.back()->polaczony()) << k;
            ASSERT_TRUE(klienci.back()->wyslijWszystko(liniaKlienta(k, 0) + "\r" + liniaKlienta(k, 1) + "\r"));
        }
    }
    ASSERT_TRUE(czekajNaLinie(2 * ile)) << linie.size() << " of " << 2 * ile;
    std::sort(linie.begin(), linie.end());
    std::vector<std::string> oczekiwane;
    for (int k = 0; k < ile; ++k) {
        oczekiwane.push_back(liniaKlienta(k, 0));
        oczekiwane.push_back(liniaKlienta(k, 1));
    }
    std::sort(oczekiwane.begin(), oczekiwane.end());
    EXPECT_EQ(linie, oczekiwane);
    EXPECT_EQ(polaczen, ile);
}

// The system's count of SYNs dropped because a listening queue was full; -1 unreadable.
long long przepelnieniaKolejek() {
    std::ifstream f("/proc/net/netstat");
    std::string naglowek, wartosci;
    while (std::getline(f, naglowek) && std::getline(f, wartosci)) {
        if (naglowek.rfind("TcpExt:", 0) != 0) continue;
        std::istringstream n(naglowek), w(wartosci);
        std::string nazwa, liczba;
        while (n >> nazwa && w >> liczba)
            if (nazwa == "ListenOverflows") return std::stoll(liczba);
    }
    return -1;
}

// Loggers reconnect together when their access point comes back. The system holds a
// burst of 2,000 for the program: a SYN dropped at a full queue would cost its logger a
// second (then three, then seven) before it tries again.
TEST_F(SerwerTcpTest, ABurstOfTwoThousandConnectionsLosesNoSyn) {
    const int ile = 2000;
    int somaxconn = 0;
    std::ifstream("/proc/sys/net/core/somaxconn") >> somaxconn;
    podniesLimitDeskryptorow();
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const long long przed = przepelnieniaKolejek();
    if (somaxconn < ile || limit.rlim_cur < static_cast<rlim_t>(ile + 200) || przed < 0)
        GTEST_SKIP() << "somaxconn " << somaxconn << ", descriptors " << limit.rlim_cur;

    // The event loop does not run meanwhile: nothing is accepted, the system holds them all.
    std::vector<int> klienci;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(serwer.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < ile; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        klienci.push_back(fd);
        const int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        ASSERT_TRUE(r == 0 || errno == EINPROGRESS) << i;
    }
    // Every handshake completes, or the system drops a SYN.
    const auto polaczone = [&] {
        for (const int fd : klienci) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 0) != 1) return false;
        }
        return true;
    };
    QElapsedTimer zegar;
    zegar.start();
    while (!polaczone() && przepelnieniaKolejek() == przed && zegar.elapsed() < czekanieMs) ::poll(nullptr, 0, 5);
    EXPECT_EQ(przepelnieniaKolejek() - przed, 0);
    EXPECT_TRUE(polaczone());
    for (const int fd : klienci) ::close(fd);
}

// When the process runs out of descriptors the server cannot accept for a while;
// once descriptors are free again it takes the waiting logger.
TEST_F(SerwerTcpTest, AcceptingResumesAfterDescriptorsRanOut) {
    SurowyKlient k(serwer.port());
    ASSERT_TRUE(k.polaczony());
    ASSERT_TRUE(k.wyslijWszystko("QD72 po przerwie\r"));
    rlimit stary{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &stary), 0);
    const int wolny = ::dup(0);  // the lowest free descriptor: none at or above it may be opened
    ASSERT_GE(wolny, 0);
    ::close(wolny);
    rlimit niski = stary;
    niski.rlim_cur = static_cast<rlim_t>(wolny);
    // Run the wait once first: the checking runtime needs descriptors on first use.
    czekaj([] { return true; });
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &niski), 0);
    const bool przyjety = czekaj([&] { return polaczen > 0; }, 300);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &stary), 0);
    if (przyjety) GTEST_SKIP() << "the connection was accepted despite the limit";
    // Accepting paused after the failure instead of failing again and again at once.
    EXPECT_GE(serwer.bledyPrzyjecia(), 1u);
    EXPECT_LE(serwer.bledyPrzyjecia(), 3u);
    ASSERT_TRUE(czekajNaLinie(1));
    EXPECT_EQ(linie, std::vector<std::string>{"QD72 po przerwie"});
}

// The event loop gets a turn after a bounded batch of hand-offs, whether the lines
// are cheap or the receiver is slow.
struct PrzypadekPartii {
    int ile;       // lines sent
    int kosztMs;   // time the receiver spends per line
    int maxPartia; // most lines handed over before an event posted at the first one runs
};

class PartieTcp : public SerwerTcpTest, public ::testing::WithParamInterface<PrzypadekPartii> {};

TEST_P(PartieTcp, PostedEventRunsBetweenBatches) {
    const int ile = GetParam().ile;
    std::string dane;
    for (int i = 0; i < ile; ++i) dane += "QD72 " + std::to_string(i) + "\r";
    SurowyKlient k(serwer.port());
    ASSERT_TRUE(k.polaczony());
    ASSERT_TRUE(k.wyslijWszystko(dane));

    std::size_t przedZdarzeniem = 0;
    bool zdarzenie = false;
    przyLinii = [&](const std::string&) {
        if (linie.size() == 1)
            QMetaObject::invokeMethod(
                &serwer, [&] { zdarzenie = true; przedZdarzeniem = linie.size(); }, Qt::QueuedConnection);
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < GetParam().kosztMs) {
        }
    };
    ASSERT_TRUE(czekajNaLinie(static_cast<std::size_t>(ile)));
    ASSERT_TRUE(zdarzenie);
    EXPECT_GE(przedZdarzeniem, 1u);
    EXPECT_LE(przedZdarzeniem, static_cast<std::size_t>(GetParam().maxPartia));
    // A batch that ends inside what was read leaves the rest to the next, in order.
    for (int i = 0; i < ile; ++i) EXPECT_EQ(linie[static_cast<std::size_t>(i)], "QD72 " + std::to_string(i));
}

INSTANTIATE_TEST_SUITE_P(Partie, PartieTcp,
                         ::testing::Values(PrzypadekPartii{400, 0, TSerwerTcp::maxLiniiNaPrzebieg},
                                           PrzypadekPartii{40, 5, TSerwerTcp::maxCzasPrzebieguMs / 5 + 1}));

// A receiver that runs a local event loop (a dialog, a serial exchange) gets no
// second hand-off inside the first; the lines wait and then come in order.
TEST_F(SerwerTcpTest, HandOffsNeverNest) {
    std::string poczatek, reszta;
    for (int i = 0; i < 100; ++i) poczatek += "QD72L" + std::to_string(i) + "\r";
    for (int i = 100; i < 200; ++i) reszta += "QD72L" + std::to_string(i) + "\r";
    SurowyKlient k(serwer.port());
    ASSERT_TRUE(k.polaczony());
    ASSERT_TRUE(k.wyslijWszystko(poczatek));
    int glebokosc = 0, najglebiej = 0;
    przyLinii = [&](const std::string&) {
        ++glebokosc;
        najglebiej = std::max(najglebiej, glebokosc);
        if (linie.size() == 1) {
            // More lines come in (loopback: already queued when the send returns)
            // while the receiver turns its own event loop.
            EXPECT_TRUE(k.wyslijWszystko(reszta));
            for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        }
        --glebokosc;
    };
    ASSERT_TRUE(czekajNaLinie(200));
    EXPECT_EQ(najglebiej, 1);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(linie[static_cast<std::size_t>(i)], "QD72L" + std::to_string(i));
}

// While the receiver is busy, a sender that floods the server is held back by TCP
// flow control instead of filling the program's memory; nothing is lost afterwards.
TEST_F(SerwerTcpTest, BusyReceiverPushesBackOnSender) {
    SurowyKlient k(serwer.port());
    ASSERT_TRUE(k.polaczony());
    ASSERT_TRUE(k.wyslijWszystko("QD72start\r"));
    k.bezBlokowania();

    const std::string wzor(99, 'f');
    std::size_t linieWyslane = 0, wLinii = 0;  // wLinii: bytes of the current line already sent
    // Sends what the socket takes now; with dokoncz only the rest of the open line.
    auto wyslijCoSie = [&](bool dokoncz) {
        std::size_t razem = 0;
        while (!dokoncz || wLinii != 0) {
            const std::string l = "QD72" + std::to_string(linieWyslane % 10) + wzor.substr(1) + "\r";
            const std::size_t n = k.wyslijIle(l.data() + wLinii, l.size() - wLinii);
            if (n == 0) return razem;
            razem += n;
            wLinii += n;
            if (wLinii == l.size()) {
                wLinii = 0;
                ++linieWyslane;
            }
        }
        return razem;
    };
    const std::size_t limit = 64u * 1024 * 1024;
    std::size_t wyslaneBajty = 0;
    bool wstrzymany = false;
    przyLinii = [&](const std::string& l) {
        if (l != "QD72start") return;
        // Inside the first hand-off: the server may only buffer, not hand over.
        int bezPostepu = 0;
        while (wyslaneBajty < limit && bezPostepu < 50) {
            const std::size_t n = wyslijCoSie(false);
            wyslaneBajty += n;
            bezPostepu = n == 0 ? bezPostepu + 1 : 0;
            QCoreApplication::processEvents();
        }
        wstrzymany = bezPostepu >= 50;
    };
    ASSERT_TRUE(czekajNaLinie(1));
    EXPECT_TRUE(wstrzymany) << "sender was never held back after " << wyslaneBajty << " bytes";
    // Finish the open line and see every line arrive.
    while (wLinii != 0) {
        wyslijCoSie(true);
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(czekajNaLinie(1 + linieWyslane)) << linie.size() << " of " << 1 + linieWyslane;
    for (std::size_t i = 0; i < linieWyslane; ++i)
        ASSERT_EQ(linie[1 + i], "QD72" + std::to_string(i % 10) + wzor.substr(1)) << i;
}

}  // namespace
}  // namespace qd72::test

namespace qd72::test {
namespace {

// A peer that vanished without closing is given up within about two minutes.
TEST_F(SerwerTcpTest, KeepAliveGivesUpADeadPeerWithinTwoMinutes) {
    auto k = polacz();
    const auto d = serwer.deskryptoryPolaczen();
    ASSERT_EQ(d.size(), 1u);
    const auto opcja = [&](int poziom, int nazwa) {
        int v = -1;
        socklen_t n = sizeof v;
        EXPECT_EQ(::getsockopt(static_cast<int>(d[0]), poziom, nazwa, &v, &n), 0);
        return v;
    };
    EXPECT_EQ(opcja(SOL_SOCKET, SO_KEEPALIVE), 1);
    const int bezczynnosc = opcja(IPPROTO_TCP, TCP_KEEPIDLE);
    const int odstep = opcja(IPPROTO_TCP, TCP_KEEPINTVL);
    const int proby = opcja(IPPROTO_TCP, TCP_KEEPCNT);
    EXPECT_LE(bezczynnosc + odstep * proby, 120);
    EXPECT_GT(proby, 0);
}

}  // namespace
}  // namespace qd72::test
