// The web page's rules in plain code: where it may listen, failed logins per peer over
// time (a clock of the test's own), password entries, and remembered logins.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include "qt_druk.h"
#include "www/dostep.h"
#include "www/hasla.h"
#include "www/opcje_www.h"

using namespace qd72;
using namespace std::chrono_literals;

TEST(AdresWww, FormsOfTheAddress) {
    struct Przypadek {
        const char* tekst;
        const char* adres;  // nullptr: refused
        int port;
    };
    const Przypadek przypadki[] = {
        {"8080", "127.0.0.1", 8080},        {"0", "127.0.0.1", 0},
        {"192.168.4.2:80", "192.168.4.2", 80}, {"[::1]:8080", "::1", 8080},
        {"65535", "127.0.0.1", 65535},      {"65536", nullptr, 0},
        {"-1", nullptr, 0},                 {"+80", nullptr, 0},
        {"::1:8080", nullptr, 0},           {"[::1]8080", nullptr, 0},
        {":8080", nullptr, 0},              {"localhost:80", nullptr, 0},
        {"[fe80::1%eth0]:80", nullptr, 0},
    };
    for (const Przypadek& p : przypadki) {
        OpcjeWww o;
        QString blad;
        const bool ok = czytajAdresWww(QString::fromLatin1(p.tekst), o, &blad);
        ASSERT_EQ(ok, p.adres != nullptr) << p.tekst << ": " << blad.toStdString();
        if (!ok) continue;
        EXPECT_EQ(o.adres, QHostAddress(QString::fromLatin1(p.adres))) << p.tekst;
        EXPECT_EQ(o.port, p.port) << p.tekst;
        EXPECT_TRUE(o.wlaczona);
    }
}

TEST(AdresWww, WhoMayListenWhere) {
    OpcjeWww o;
    o.adres = QHostAddress(QStringLiteral("::1"));
    EXPECT_FALSE(sprawdzDostepWww(o, false)) << "loopback needs nothing";
    o.adres = QHostAddress(QStringLiteral("192.168.4.2"));
    EXPECT_TRUE(sprawdzDostepWww(o, false));
    EXPECT_TRUE(sprawdzDostepWww(o, true)) << "no TLS";
    o.bezTls = true;
    EXPECT_FALSE(sprawdzDostepWww(o, true));
    o.bezTls = false;
    o.certyfikat = QStringLiteral("c.pem");
    EXPECT_TRUE(sprawdzDostepWww(o, true)) << "a certificate without its key";
    o.klucz = QStringLiteral("k.pem");
    EXPECT_FALSE(sprawdzDostepWww(o, true));
    EXPECT_EQ(adresStrony(QHostAddress(QStringLiteral("::1")), 8443, true), "https://[::1]:8443/");
}

// 5 failed logins per peer, one more back every 12 s; a line in the log for the first
// failure and then at most one a minute, with the failures since the last line.
TEST(LimitLogowan, FiveTriesOneBackEveryTwelveSecondsOneLogLineAMinute) {
    TLimitLogowan l;
    const TLimitLogowan::Chwila t0{};
    const QString a = QStringLiteral("192.0.2.1");
    int ile = -1;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(l.wolno(a, t0)) << i;
        EXPECT_EQ(l.nieudane(a, t0, &ile), i == 0) << i;
    }
    EXPECT_EQ(ile, 1);
    std::chrono::seconds czekaj{0};
    EXPECT_FALSE(l.wolno(a, t0, &czekaj));
    EXPECT_EQ(czekaj, 12s);
    EXPECT_TRUE(l.wolno(QStringLiteral("192.0.2.2"), t0)) << "another peer has its own tries";
    EXPECT_FALSE(l.wolno(a, t0 + 11s, &czekaj));
    EXPECT_EQ(czekaj, 1s);
    ASSERT_TRUE(l.wolno(a, t0 + 12s));
    EXPECT_FALSE(l.nieudane(a, t0 + 12s, &ile));
    EXPECT_FALSE(l.wolno(a, t0 + 12s));
    // The minute after the first line: the next failure is said, with all since it.
    ASSERT_TRUE(l.wolno(a, t0 + 60s));
    EXPECT_TRUE(l.nieudane(a, t0 + 60s, &ile));
    EXPECT_EQ(ile, 6);
}

TEST(Hasla, AnEntryTakesItsOwnPasswordOnly) {
    const WpisHasla w = nowyWpisHasla(QStringLiteral("ala"), "kot z Mazur", 1000);
    const WpisHasla w2 = nowyWpisHasla(QStringLiteral("ala"), "kot z Mazur", 1000);
    EXPECT_NE(w.sol, w2.sol) << "a random salt each time";
    EXPECT_NE(w.klucz, w2.klucz);
    EXPECT_EQ(w.sol.size(), 16);
    EXPECT_TRUE(hasloPasuje(w, "kot z Mazur"));
    for (const QByteArray& zle : {QByteArray("kot z mazur"), QByteArray("kot z Mazur "), QByteArray()})
        EXPECT_FALSE(hasloPasuje(w, zle)) << zle.constData();
    for (const char* n : {"", "a:b", "a b", "a\tb"}) EXPECT_TRUE(zlaNazwaUzytkownika(QString::fromUtf8(n))) << n;
    EXPECT_TRUE(zlaNazwaUzytkownika(QString(65, u'a')));
    EXPECT_FALSE(zlaNazwaUzytkownika(QString(64, u'a')));
    EXPECT_FALSE(zlaNazwaUzytkownika(QStringLiteral("żaneta")));
}

// A login once checked is remembered for a while, but only while the password file is the
// one it was checked against: a rewritten file (a password changed) is asked again at once.
// The entries here take 1,000 rounds: the rounds are the file's, not the program's.
TEST(Dostep, ARewrittenPasswordFileEndsARememberedLoginAtOnce) {
    QTemporaryDir katalog;
    const QString plik = katalog.filePath(QString::fromLatin1(plikHaselWww));
    ASSERT_FALSE(zapiszHaslo(plik, QStringLiteral("ala"), "kot z Mazur", 1000));
    TDostep dostep(plik, true, [](const QString&) {});
    const QByteArray naglowek = "Basic " + QByteArray("ala:kot z Mazur").toBase64();
    // The outcome, and whether it came at once (remembered) or after a check.
    const auto sprawdz = [&]() -> std::string {
        std::optional<TDostep::Wynik> wynik;
        const auto odRazu = dostep.sprawdz(naglowek, QStringLiteral("192.0.2.1"), [&](TDostep::Wynik w) { wynik = w; });
        const auto tekst = [](TDostep::Wynik w) {
            return w == TDostep::Wynik::wpuszczony ? "in" : w == TDostep::Wynik::odmowa ? "refused" : "other";
        };
        if (odRazu) return std::string(tekst(*odRazu)) + " at once";
        if (!QTest::qWaitFor([&] { return wynik.has_value(); }, 10000)) return "no answer";
        return std::string(tekst(*wynik)) + " after a check";
    };
    EXPECT_EQ(sprawdz(), "in after a check");
    EXPECT_EQ(sprawdz(), "in at once") << "remembered";
    ASSERT_FALSE(zapiszHaslo(plik, QStringLiteral("ala"), "nowe haslo", 1000));
    EXPECT_EQ(sprawdz(), "refused after a check") << "the old password after the file changed";
}
