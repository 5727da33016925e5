// The connection ceiling and the descriptors: who is pushed out, that a logger's frame
// never goes with it, and that the program's own files always find a descriptor.
#include "link_tcp_wspolne.h"
#include "wolny_port.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

namespace qd72::test {
namespace {

// A client at the ceiling: the count of connections does not grow, the accept shows.
std::unique_ptr<QTcpSocket> polaczPrzySuficie(quint16 port, const int& polaczen) {
    const int bylo = polaczen;
    auto k = std::make_unique<QTcpSocket>();
    k->connectToHost(QHostAddress::LocalHost, port);
    EXPECT_TRUE(czekaj([&] { return k->state() == QAbstractSocket::ConnectedState && polaczen > bylo; }));
    return k;
}


bool wyslijSurowo(int fd, const std::string& dane) {
    return ::send(fd, dane.data(), dane.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(dane.size());
}

std::size_t otwarteDeskryptory() {
    std::size_t n = 0;
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return 0;
    while (const dirent* w = ::readdir(d))
        if (w->d_name[0] != '.') ++n;
    ::closedir(d);
    return n - 1;
}

// The soft descriptor limit for a test, put back afterwards.
class LimitDeskryptorow {
public:
    LimitDeskryptorow() { ::getrlimit(RLIMIT_NOFILE, &stary_); }
    ~LimitDeskryptorow() { ::setrlimit(RLIMIT_NOFILE, &stary_); }
    bool ustaw(rlim_t miekki) {
        rlimit r = stary_;
        r.rlim_cur = miekki;
        return miekki <= stary_.rlim_max && ::setrlimit(RLIMIT_NOFILE, &r) == 0;
    }

private:
    rlimit stary_{};
};

// Idle clients beyond the ceiling push out idle clients, never a logger that sends.
TEST_F(SerwerTcpTest, CeilingKeepsTheLoggerAndDropsIdleClients) {
    serwer.ustawMaxPolaczen(4);
    auto logger = polacz();
    wyslij(*logger, "QD72L4N7608 1\r");
    ASSERT_TRUE(czekajNaLinie(1));
    std::vector<std::unique_ptr<SurowyKlient>> bezczynni;
    for (int i = 0; i < 10; ++i) {
        bezczynni.push_back(std::make_unique<SurowyKlient>(serwer.port()));
        ASSERT_TRUE(czekaj([&] { return polaczen == 2 + i; })) << i;
        EXPECT_LE(serwer.liczbaPolaczen(), 4u);
    }
    EXPECT_EQ(serwer.usunietePolaczenia(), 7u);
    wyslij(*logger, "QD72L4N7608 2\r");
    ASSERT_TRUE(czekajNaLinie(2));
    EXPECT_EQ(linie[1], "QD72L4N7608 2");
    EXPECT_EQ(logger->state(), QAbstractSocket::ConnectedState);
}

// When every connection is a logger, a new one holding a frame takes the place of the one
// silent longest (not the one that connected first); a new one that says nothing takes
// nobody's place and goes itself.
TEST_F(SerwerTcpTest, AtACeilingFullOfLoggersOnlyALoggerTakesAPlace) {
    serwer.ustawMaxPolaczen(2);
    auto a = polacz();
    auto b = polacz();
    wyslij(*a, "QD72A 1\r");
    ASSERT_TRUE(czekajNaLinie(1));
    wyslij(*b, "QD72B 1\r");
    ASSERT_TRUE(czekajNaLinie(2));
    wyslij(*a, "QD72A 2\r");
    ASSERT_TRUE(czekajNaLinie(3));

    SurowyKlient cichy(serwer.port());
    ASSERT_TRUE(czekaj([&] { return cichy.zamkniety(); }));
    EXPECT_EQ(serwer.usunietePolaczenia(), 1u);
    EXPECT_EQ(a->state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(b->state(), QAbstractSocket::ConnectedState);

    SurowyKlient c(serwer.port());
    ASSERT_TRUE(c.wyslijWszystko("QD72C 1\r"));
    ASSERT_TRUE(czekaj([&] { return b->state() == QAbstractSocket::UnconnectedState; }));
    ASSERT_TRUE(czekajNaLinie(4));
    EXPECT_EQ(linie.back(), "QD72C 1");
    EXPECT_EQ(serwer.usunietePolaczenia(), 2u);
    wyslij(*a, "QD72A 3\r");
    ASSERT_TRUE(czekajNaLinie(5));
    EXPECT_EQ(linie.back(), "QD72A 3");
    EXPECT_EQ(a->state(), QAbstractSocket::ConnectedState);
    EXPECT_FALSE(c.zamkniety());
}

// A line that is no frame does not make a logger: the web client goes, not the logger.
TEST_F(SerwerTcpTest, OnlyAFrameMakesALogger) {
    serwer.ustawMaxPolaczen(2);
    auto logger = polacz();
    wyslij(*logger, "QD72L4N7608 1\r");
    ASSERT_TRUE(czekajNaLinie(1));
    auto przegladarka = polacz();
    wyslij(*przegladarka, "GET / HTTP/1.1\r");
    ASSERT_TRUE(czekaj([&] { return serwer.odrzuconeLinie() == 1; }));
    auto trzeci = polaczPrzySuficie(serwer.port(), polaczen);
    ASSERT_TRUE(czekaj([&] { return przegladarka->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_EQ(logger->state(), QAbstractSocket::ConnectedState);
    wyslij(*logger, "QD72L4N7608 2\r");
    ASSERT_TRUE(czekajNaLinie(2));
    EXPECT_EQ(linie.back(), "QD72L4N7608 2");
}

// A logger whose frame has come but was not read yet is the oldest connection when the
// ceiling is reached: it is read first, found to be a logger and stays; its frame arrives.
TEST_F(SerwerTcpTest, UnreadFrameIsReadBeforeAConnectionIsPushedOut) {
    serwer.ustawMaxPolaczen(2);
    // All three wait for the server before it takes the first.
    SurowyKlient logger(serwer.port());
    ASSERT_TRUE(logger.wyslijWszystko("QD72L4N7608 unread\r"));
    SurowyKlient b(serwer.port());
    SurowyKlient c(serwer.port());
    ASSERT_TRUE(czekaj([&] { return polaczen == 3 && serwer.usunietePolaczenia() == 1; }));
    ASSERT_TRUE(czekajNaLinie(1));
    EXPECT_EQ(linie, std::vector<std::string>{"QD72L4N7608 unread"});
    ASSERT_TRUE(czekaj([&] { return b.zamkniety(); }));
    EXPECT_FALSE(logger.zamkniety());
    EXPECT_FALSE(c.zamkniety());
}

// A flood of idle connections and of connections that close at once, while loggers
// connect and each send one numbered frame: not one frame is lost.
TEST_F(SerwerTcpTest, FloodOfIdleConnectionsLosesNoLoggersFrame) {
    serwer.ustawMaxPolaczen(16);
    const int bezczynnych = 1500;
    const int loggerow = 100;
    const quint16 port = serwer.port();
    std::atomic<bool> koniec{false};
    std::atomic<int> bledy{0};
    std::thread zalew([&] {
        std::vector<int> fds;
        int nr = 0;
        for (int i = 0; i < bezczynnych; ++i) {
            fds.push_back(qd72::test::polaczLoopback(port));
            if (i % 3 == 0) ::close(qd72::test::polaczLoopback(port));  // connect and close
            // The frame goes out before the next connection: a logger can only be pushed
            // out once it holds its frame.
            if (i % 15 == 7 && nr < loggerow) {
                const int l = qd72::test::polaczLoopback(port);
                if (l < 0 || !wyslijSurowo(l, "QD72L" + std::to_string(nr) + " 00:00:01 L1 1 <>\r")) ++bledy;
                fds.push_back(l);
                ++nr;
            }
        }
        while (!koniec) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (const int fd : fds)
            if (fd >= 0) ::close(fd);
    });
    const bool wszystkie = czekajNaLinie(loggerow);
    koniec = true;
    zalew.join();
    ASSERT_EQ(bledy, 0);
    ASSERT_TRUE(wszystkie) << linie.size() << " of " << loggerow;
    std::set<std::string> rozne(linie.begin(), linie.end());
    EXPECT_EQ(rozne.size(), static_cast<std::size_t>(loggerow));
    EXPECT_LE(serwer.liczbaPolaczen(), 16u);
    EXPECT_GE(serwer.usunietePolaczenia(), static_cast<std::uint64_t>(bezczynnych - 16));
}

// Connections waiting to be accepted by the hundred do not hold up a logger's lines: the
// server takes a few of them at a time and reads in between, so the logger's frame comes
// after a few of them, not after all (a flood faster than the server would otherwise starve
// every logger, and its lines would be stamped late).
TEST_F(SerwerTcpTest, AFloodOfConnectionsDoesNotHoldUpALoggersLines) {
    SurowyKlient logger(serwer.port());
    ASSERT_TRUE(logger.wyslijWszystko("QD72L4N7608 1\r"));
    ASSERT_TRUE(czekajNaLinie(1));
    // Made while the event loop stands: all of them wait when the next frame comes.
    std::vector<int> zalew;
    for (int i = 0; i < 300; ++i) zalew.push_back(qd72::test::polaczLoopback(serwer.port()));
    ASSERT_TRUE(logger.wyslijWszystko("QD72L4N7608 2\r"));
    const int bylo = polaczen;
    int przedRamka = -1;
    przyLinii = [&](const std::string&) {
        if (linie.size() == 2) przedRamka = polaczen - bylo;
    };
    ASSERT_TRUE(czekajNaLinie(2));
    EXPECT_LT(przedRamka, 100) << "connections taken before the logger's frame";
    ASSERT_TRUE(czekaj([&] { return polaczen - bylo == 300; }));
    for (const int fd : zalew)
        if (fd >= 0) ::close(fd);
}

// The ceiling that a descriptor limit gives.
TEST(SerwerTcpLimit, CeilingFromTheDescriptorLimit) {
    const struct {
        std::uint64_t limit;
        std::size_t sufit;
    } przypadki[] = {
        {1u << 20, 1200}, {4096, 1200}, {1024, 672}, {256, 96}, {64, 24}, {8, 3}, {2, 1}, {0, 1},
    };
    for (const auto& p : przypadki) EXPECT_EQ(TSerwerTcp::limitPolaczen(p.limit), p.sufit) << p.limit;

    // Taken from the process's soft limit.
    LimitDeskryptorow limit;
    for (const auto& [miekki, sufit] : {std::pair<rlim_t, std::size_t>{4096, 1200}, {1024, 672}}) {
        if (!limit.ustaw(miekki)) GTEST_SKIP() << "hard limit below " << miekki;
        EXPECT_EQ(TSerwerTcp::domyslnyLimitPolaczen(), sufit) << miekki;
        TSerwerTcp s;
        EXPECT_EQ(s.maxPolaczen(), sufit) << miekki;
    }
}

// A child process of loggers; each batch of connections sends one numbered frame per
// connection and holds it until the child is told to end.
class Loggery {
public:
    explicit Loggery(quint16 port) {
        int doDziecka[2], odDziecka[2];
        if (::pipe(doDziecka) != 0 || ::pipe(odDziecka) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(doDziecka[1]);
            ::close(odDziecka[0]);
            int nr = 0;
            char ile[8];
            // "nnnn": open nnnn more connections; end of the pipe: close them all.
            while (::read(doDziecka[0], ile, 4) == 4) {
                ile[4] = 0;
                for (int i = std::atoi(ile); i > 0; --i) {
                    const int fd = qd72::test::polaczLoopback(port);
                    if (fd >= 0) wyslijSurowo(fd, "QD72D" + std::to_string(nr++) + " x\r");
                }
                if (::write(odDziecka[1], "d", 1) != 1) break;
            }
            ::_exit(0);
        }
        ::close(doDziecka[0]);
        ::close(odDziecka[1]);
        do_ = doDziecka[1];
        od_ = odDziecka[0];
    }
    ~Loggery() {
        if (do_ >= 0) ::close(do_);
        if (od_ >= 0) ::close(od_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    bool dziala() const { return pid_ > 0; }
    bool otworz(int ile) {
        char t[8];
        std::snprintf(t, sizeof t, "%04d", ile);
        return ::write(do_, t, 4) == 4;
    }
    // Waits (without the event loop) until the batch is done: every connection then waits
    // for the server with its frame already sent.
    bool gotowe() {
        pollfd p{od_, POLLIN, 0};
        char c = 0;
        return ::poll(&p, 1, 20000) == 1 && ::read(od_, &c, 1) == 1;
    }

private:
    pid_t pid_ = -1;
    int do_ = -1;
    int od_ = -1;
};

// At a low descriptor limit the server shrinks its ceiling and, with descriptors short,
// pauses accepting: a file can still be opened and appended at every moment (with its
// temporary file and folder beside it), and no logger's frame is lost.
TEST_F(SerwerTcpTest, ProgramsFilesAlwaysFindADescriptor) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string plik = folder.filePath(QStringLiteral("pomiary.avd")).toStdString();
    const std::string tymczasowy = folder.filePath(QStringLiteral("x.tmp")).toStdString();
    const std::string sciezkaFolderu = folder.path().toStdString();
    int proby = 0, nieudane = 0;
    QTimer zapis;
    QObject::connect(&zapis, &QTimer::timeout, [&] {
        ++proby;
        const int f = ::open(plik.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        const int t = ::open(tymczasowy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int d = ::open(sciezkaFolderu.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool ok = f >= 0 && t >= 0 && d >= 0 && ::write(f, "rekord\r\n", 8) == 8;
        nieudane += ok ? 0 : 1;
        for (const int x : {f, t, d})
            if (x >= 0) ::close(x);
    });
    Loggery loggery(serwer.port());
    ASSERT_TRUE(loggery.dziala());
    QCoreApplication::processEvents();

    LimitDeskryptorow limit;
    ASSERT_TRUE(limit.ustaw(otwarteDeskryptory() + 60));
    zapis.start(2);

    // 1: 200 loggers against room for about 25 connections: the ceiling shrinks.
    ASSERT_TRUE(loggery.otworz(200));
    ASSERT_TRUE(loggery.gotowe());
    ASSERT_TRUE(czekajNaLinie(200)) << linie.size();
    EXPECT_LT(serwer.liczbaPolaczen(), 60u - TSerwerTcp::rezerwaDeskryptorow);

    // 2: the rest of the program takes all but the reserve and one, the server's
    // descriptors included. The server stops accepting rather than take one of the reserve;
    // the loggers' connections it holds stay (a new logger takes the place of one, one for
    // one), so the files find the descriptors the server's connections left.
    const std::size_t loggerow = serwer.liczbaPolaczen();
    std::vector<int> zajete;
    rlimit r{};
    ::getrlimit(RLIMIT_NOFILE, &r);
    while (otwarteDeskryptory() - serwer.liczbaPolaczen() + TSerwerTcp::rezerwaDeskryptorow + 1 < r.rlim_cur) {
        const int fd = ::dup(0);
        ASSERT_GE(fd, 0);
        zajete.push_back(fd);
    }
    ASSERT_TRUE(loggery.otworz(30));
    ASSERT_TRUE(loggery.gotowe());
    ASSERT_TRUE(czekaj([&] { return serwer.brakDeskryptorow(); }));
    EXPECT_EQ(serwer.liczbaPolaczen(), loggerow);
    const int probyPrzed = proby;
    ASSERT_TRUE(czekaj([&] { return proby > probyPrzed + 5; }));

    // Descriptors come free: accepting goes on and every frame arrives.
    for (const int fd : zajete) ::close(fd);
    ASSERT_TRUE(czekajNaLinie(230)) << linie.size();
    zapis.stop();
    EXPECT_EQ(nieudane, 0) << proby;
    std::set<std::string> rozne(linie.begin(), linie.end());
    EXPECT_EQ(rozne.size(), 230u);
}

}  // namespace
}  // namespace qd72::test
