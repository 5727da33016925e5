// The page's live viewers against the limits of a public port, the server in this process
// over a core that the test feeds, with small limits set by the test: a viewer that stops
// reading is let go once it lags by more than its cap, and a live viewer is no idle
// connection, however long it listens. Each over plain HTTP and over TLS.
#include <gtest/gtest.h>

#include <QProcess>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "core/rdzen.h"
#include "folder_testowy.h"
#include "qt_druk.h"
#include "www/serwer_www.h"

using namespace qd72;
using namespace std::chrono_literals;

namespace {

// A self-signed certificate for 127.0.0.1, made once; empty without openssl.
const QTemporaryDir* certyfikat() {
    static std::unique_ptr<QTemporaryDir> k;
    static bool zrobiony = false;
    if (!zrobiony) {
        zrobiony = true;
        if (QStandardPaths::findExecutable("openssl").isEmpty()) return nullptr;
        auto d = std::make_unique<QTemporaryDir>();
        QProcess openssl;
        openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                                  "-days", "1", "-subj", "/CN=127.0.0.1", "-keyout", d->filePath("klucz.pem"), "-out",
                                  d->filePath("cert.pem")});
        if (openssl.waitForFinished(30000) && openssl.exitCode() == 0) k = std::move(d);
    }
    return k.get();
}

// The page's server over a core, in this process; loggers' frames handed to the core.
struct TStrona {
    QTemporaryDir katalog;
    std::unique_ptr<TRdzen> rdzen;
    std::unique_ptr<TSerwerWww> serwer;
    QStringList dziennik;
    bool tls = false;

    // False when TLS is asked for and there is no certificate.
    bool uruchom(bool zTls, qint64 buforWidza, std::chrono::milliseconds bezczynnosc) {
        tls = zTls;
        test::zapiszCzujnik(katalog.path(), 1, "L1");
        test::zapiszCzujnik(katalog.path(), 2, "L2");
        rdzen = std::make_unique<TRdzen>(katalog.path());
        UstawieniaZapisu u;
        u.folder = katalog.path();
        u.nazwa = "pomiary.avd";
        rdzen->ustawZapis(u);
        rdzen->ustawLimitSystemow(1000);
        {
            const auto z = rdzen->wstrzymaj();
            rdzen->przypiszCzujniki(rdzen->wpisyCzujnikow());
        }
        OpcjeWww o;
        o.wlaczona = true;
        if (zTls) {
            const QTemporaryDir* c = certyfikat();
            if (!c) return false;
            o.certyfikat = c->filePath("cert.pem");
            o.klucz = c->filePath("klucz.pem");
        }
        serwer = std::make_unique<TSerwerWww>(*rdzen, o, katalog.path(), [this](const QString& l) { dziennik << l; });
        // As shipped, before the test makes them small.
        EXPECT_EQ(serwer->buforWidza, 1024 * 1024);
        EXPECT_EQ(serwer->limitBezczynnosci, 15s);
        serwer->buforWidza = buforWidza;
        serwer->limitBezczynnosci = bezczynnosc;
        QString blad;
        EXPECT_TRUE(serwer->uruchom(&blad)) << blad.toStdString();
        return true;
    }
    ~TStrona() {
        serwer.reset();
        rdzen.reset();
    }

    // One frame of each of n loggers, with the working time t.
    void ramki(int n, int t) {
        const std::string czas = "00:00:" + std::string(t < 10 ? "0" : "") + std::to_string(t % 60);
        for (int i = 0; i < n; ++i)
            rdzen->podajLinie(ZrodloLinii::tcp, "QD72S" + std::to_string(1000 + i) + " " + czas + " L1 " +
                                                    std::to_string(i) + ".25 L2 -30.57 < NeTx 00:01:00 T 22.2 Bat 4.0 >");
    }

    // A connection to the page, plain or TLS. waski: its socket takes little at a time and
    // its segments are an Ethernet's, so that the server's socket holds what a real
    // network's would (loopback's 64 KiB segments let it hold megabytes).
    std::unique_ptr<QTcpSocket> polacz(bool waski = false) const {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (waski) {
            const int rcvbuf = 4096, mss = 1460;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
            ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &mss, sizeof mss);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(serwer->port());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return nullptr;
        }
        if (!tls) {
            auto s = std::make_unique<QTcpSocket>();
            s->setSocketDescriptor(fd);
            return s;
        }
        auto s = std::make_unique<QSslSocket>();
        s->setPeerVerifyMode(QSslSocket::VerifyNone);  // self-signed for the test
        s->setSocketDescriptor(fd);
        s->startClientEncryption();
        return s;
    }
};

// A viewer of the live stream: it reads what it is sent, or (staje) stops reading after
// its first bytes.
struct TWidz {
    std::unique_ptr<QTcpSocket> s;
    QByteArray dane;
    TWidz(const TStrona& strona, bool staje) : s(strona.polacz(staje)) {
        if (!s) return;
        if (auto* tls = qobject_cast<QSslSocket*>(s.get()); staje && tls)
            QObject::connect(tls, &QSslSocket::encrypted, tls, [tls] { tls->setReadBufferSize(1); });
        else if (staje)
            s->setReadBufferSize(1);
        else QObject::connect(s.get(), &QTcpSocket::readyRead, s.get(), [this] { dane += s->readAll(); });
        s->write("GET /api/zdarzenia HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n");
    }
    int aktualizacje() const { return static_cast<int>(dane.count("event: stan")); }
};

}  // namespace

// A viewer that stops reading is let go once what it has not taken passes the cap (here
// 56 KiB, an update of 200 loggers being some 43 KiB); one that reads stays.
TEST(WidzowieWww, AViewerThatStopsReadingIsLetGoPastTheCap) {
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain HTTP");
        TStrona strona;
        if (!strona.uruchom(tls, 56 * 1024, 15s)) {
            std::printf("openssl is not installed: the viewers over TLS were not checked\n");
            continue;
        }
        strona.ramki(200, 0);  // every update carries the overview of them all
        TWidz czyta(strona, false), stoi(strona, true);
        ASSERT_TRUE(QTest::qWaitFor([&] { return strona.serwer->widzowie() == 2 && czyta.aktualizacje() >= 1; }, 10000))
            << strona.serwer->widzowie() << " viewers";
        int runda = 1;
        for (; runda <= 20 && strona.serwer->widzowie() == 2; ++runda) {
            const int przed = czyta.aktualizacje();
            strona.ramki(1, runda);
            ASSERT_TRUE(QTest::qWaitFor([&] { return czyta.aktualizacje() > przed; }, 5000)) << "round " << runda;
        }
        EXPECT_EQ(strona.serwer->widzowie(), 1) << "after " << runda - 1 << " rounds";
        EXPECT_EQ(czyta.s->state(), QAbstractSocket::ConnectedState);
        qint64 najwieksza = 0;
        for (const QByteArray& l : czyta.dane.split('\n')) najwieksza = std::max<qint64>(najwieksza, l.size());
        EXPECT_LT(najwieksza, 56 * 1024) << "an update fits the cap";
        EXPECT_GT(najwieksza, 32 * 1024) << "an update is a good part of the cap";
        EXPECT_TRUE(strona.dziennik.contains("www: rozłączono widzów, którzy nie odbierali danych: 1"))
            << strona.dziennik.join(u'\n').toStdString();
    }
}

// A live viewer sends nothing after its request: it is no idle connection and stays past
// the idle limit (here 300 ms), which a connection that says nothing meets.
TEST(WidzowieWww, ALiveViewerStaysPastTheIdleLimit) {
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain HTTP");
        TStrona strona;
        if (!strona.uruchom(tls, 1024 * 1024, 300ms)) {
            std::printf("openssl is not installed: the viewers over TLS were not checked\n");
            continue;
        }
        TWidz widz(strona, false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return widz.aktualizacje() >= 1; }, 10000));
        const auto cichy = strona.polacz();
        ASSERT_TRUE(cichy);
        ASSERT_TRUE(QTest::qWaitFor([&] { return cichy->state() == QAbstractSocket::UnconnectedState; }, 10000))
            << "a connection that says nothing is closed after the idle limit";
        EXPECT_EQ(strona.serwer->widzowie(), 1);
        const int przed = widz.aktualizacje();
        strona.ramki(1, 1);
        EXPECT_TRUE(QTest::qWaitFor([&] { return widz.aktualizacje() > przed; }, 5000)) << "the viewer still gets updates";
        EXPECT_EQ(widz.s->state(), QAbstractSocket::ConnectedState);
    }
}
