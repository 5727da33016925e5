// Loading a measurement file on a worker thread: it completes with every record in the
// history store at its true instant (the repeated autumn hour too), it stops when
// cancelled, and it stops at its limit of values.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "chart/ladowanie.h"

namespace qd72 {
namespace {

// Adding 10 to each time field keeps it two digits wide without padding: i = 61 gives 10:11:21. L1
// carries i % 100, so a test can tell from its values which records were taken. The file is closed
// when f goes out of scope, before the caller opens it.
QString plikRekordow(const QTemporaryDir& katalog, int ile) {
    const QString sciezka = katalog.filePath("duzy.avd");
    QFile f(sciezka);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    QByteArray porcja;
    for (int i = 0; i < ile; ++i) {
        porcja += "QD72L4N7608 2026-12-14 " + QByteArray::number(10 + i / 3600 % 10) + ":" +
                  QByteArray::number(10 + i / 60 % 50) + ":" + QByteArray::number(10 + i % 50) + " L1 " +
                  QByteArray::number(i % 100) + " L2 -30.57 L3 -30.61 L4 -30.30\r\n";
        // Written out in pieces of about 1 MiB. 20,000 records come to some 1.4 MB, so one piece
        // goes out here and the rest after the loop; the smaller files are written entirely by
        // that last write.
        if (porcja.size() > (1 << 20)) {
            f.write(porcja);
            porcja.clear();
        }
    }
    f.write(porcja);
    return sciezka;
}

// Holds the worker after its first record until the test has cancelled it (10 s at most,
// so that a cancel that never comes fails the test rather than hangs it).
struct Przytrzymanie {
    // Atomic because the worker sets it while the test's thread polls it.
    std::atomic<bool> trzyma{false};
    void operator()(Postep& p) {
        trzyma = true;
        const auto koniec = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!p.anuluj.load() && std::chrono::steady_clock::now() < koniec)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
};

TEST(Ladowanie, CompletesInTheWorkerAndHandsTheResultBack) {
    QTemporaryDir katalog;
    const QString plik = plikRekordow(katalog, 20000);
    WynikWczytania wynik;
    TPracaWTle praca;
    bool zakonczono = false;
    // Connected before the start, so that the signal cannot be missed. qWaitFor below processes
    // events while it polls the flag, and wynik is read after the flag is set, when the worker has
    // finished writing it.
    QObject::connect(&praca, &TPracaWTle::zakonczono, [&] { zakonczono = true; });
    ASSERT_TRUE(praca.uruchom([&](Postep& p) { wynik = wczytajHistorie(plik, &p); }));
    EXPECT_FALSE(praca.uruchom([](Postep&) {})) << "one work at a time";
    ASSERT_TRUE(QTest::qWaitFor([&] { return zakonczono; }, 60000));
    EXPECT_FALSE(praca.trwa());
    EXPECT_EQ(praca.promile(), 1000);
    ASSERT_TRUE(wynik.ok);
    EXPECT_EQ(wynik.statystyka.rekordy, 20000);
    EXPECT_FALSE(wynik.statystyka.anulowano);
    const SystemSerii* s = wynik.magazyn->system("QD72L4N7608");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->serie.size(), 4u);
    // One L1 value a record, so the series must be as long as the file; a thinned series would be
    // shorter.
    EXPECT_EQ(s->serie[0]->seria.rozmiar(), 20000u) << "a history keeps every point";
}

TEST(Ladowanie, StopsWhenCancelled) {
    QTemporaryDir katalog;
    const QString plik = plikRekordow(katalog, 1000);
    Przytrzymanie przytrzymanie;
    OpcjeWczytania opcje;
    // By reference: the atomic member makes the hook impossible to copy, and the test has to poll
    // the same object that the worker sets.
    opcje.poPierwszymRekordzie = std::ref(przytrzymanie);
    WynikWczytania wynik;
    TPracaWTle praca;
    bool zakonczono = false;
    QObject::connect(&praca, &TPracaWTle::zakonczono, [&] { zakonczono = true; });
    ASSERT_TRUE(praca.uruchom([&](Postep& p) { wynik = wczytajHistorie(plik, &p, opcje); }));
    // Cancelling before the worker is in the hook could stop it with no record stored, and the
    // count of exactly 1 below would not hold.
    ASSERT_TRUE(QTest::qWaitFor([&] { return przytrzymanie.trzyma.load(); }, 10000));
    praca.anuluj();
    ASSERT_TRUE(QTest::qWaitFor([&] { return zakonczono; }, 10000));
    EXPECT_TRUE(wynik.statystyka.anulowano);
    EXPECT_EQ(wynik.wczytane, 1) << "nothing stored after the cancel";
    EXPECT_EQ(wynik.magazyn->system("QD72L4N7608")->serie[0]->seria.rozmiar(), 1u);
}

// No call to anuluj here: leaving the inner block destroys praca with the worker held in its hook.
// Everything the worker refers to is declared outside that block and so outlives it.
TEST(Ladowanie, AWorkerStillRunningIsStoppedWithItsOwner) {
    QTemporaryDir katalog;
    const QString plik = plikRekordow(katalog, 1000);
    bool anulowano = false;
    Przytrzymanie przytrzymanie;
    OpcjeWczytania opcje;
    opcje.poPierwszymRekordzie = std::ref(przytrzymanie);
    {
        TPracaWTle praca;
        praca.uruchom([&](Postep& p) { anulowano = wczytajHistorie(plik, &p, opcje).statystyka.anulowano; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return przytrzymanie.trzyma.load(); }, 10000));
    }
    // Read straight after the destructor, so the destructor has to cancel the work and also wait
    // for the worker to end.
    EXPECT_TRUE(anulowano);
}

TEST(Ladowanie, StopsAtItsLimitOfValues) {
    // Four values a record: a limit of 22 takes five records, not a part of the sixth.
    QTemporaryDir katalog;
    const QString plik = plikRekordow(katalog, 10);
    OpcjeWczytania opcje;
    // Five records make 20 values; the sixth would make 24, past 22, so it is left out whole.
    opcje.limitWartosci = 22;
    const WynikWczytania w = wczytajHistorie(plik, nullptr, opcje);
    ASSERT_TRUE(w.ok);
    EXPECT_TRUE(w.przyciety);
    EXPECT_FALSE(w.statystyka.anulowano);
    EXPECT_EQ(w.wczytane, 5);
    EXPECT_EQ(w.magazyn->wartosci(), 20u);
    const TSeria& l1 = w.magazyn->system("QD72L4N7608")->serie[0]->seria;
    EXPECT_EQ(l1.wartosci(), (std::vector<float>{0, 1, 2, 3, 4}));
    // ostatni is the time of the last record stored, here the fifth, not of the last one in the
    // file.
    EXPECT_EQ(std::chrono::system_clock::to_time_t(w.ostatni), l1.czasy().back());

    // Reaching the limit is not passing it: 10 records of 4 values fill 40 and nothing counts as
    // cut.
    opcje.limitWartosci = 40;  // exactly the file
    const WynikWczytania caly = wczytajHistorie(plik, nullptr, opcje);
    EXPECT_FALSE(caly.przyciety);
    EXPECT_EQ(caly.wczytane, 10);
}

// Record times are local: these tests read them in Warsaw's zone, whatever the machine's.
class StrefaWarszawska : public ::testing::Test {
protected:
    // The old value is copied into a string because setenv may invalidate the pointer from getenv.
    // tzset makes the C library take up the new zone; localtime_r is not required to do so itself.
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) poprzednia_ = tz;
        else bylaPusta_ = true;
        setenv("TZ", "Europe/Warsaw", 1);
        tzset();
    }
    // TZ belongs to the whole process, so tests run later would otherwise inherit Warsaw's zone. A
    // variable that was not set is removed again rather than set to something.
    void TearDown() override {
        if (bylaPusta_) unsetenv("TZ");
        else setenv("TZ", poprzednia_.c_str(), 1);
        tzset();
    }

private:
    std::string poprzednia_;
    bool bylaPusta_ = false;
};

// timegm reads the fields as UTC whatever TZ says, so the expected instants do not depend on the
// zone conversion under test. struct tm counts years from 1900 and months from 0: October 2026 is
// 126 and 9.
std::time_t utc(int rok, int miesiac, int dzien, int godzina, int minuta, int sekunda) {
    std::tm tm{};
    tm.tm_year = rok - 1900;
    tm.tm_mon = miesiac - 1;
    tm.tm_mday = dzien;
    tm.tm_hour = godzina;
    tm.tm_min = minuta;
    tm.tm_sec = sekunda;
    return timegm(&tm);
}

TEST_F(StrefaWarszawska, TheRepeatedAutumnHourIsResolvedInFileOrder) {
    // 2026-10-25: at 03:00 summer time (+02:00) the clocks go back to 02:00 (+01:00).
    struct {
        const char* lokalny;
        std::time_t utc;
    } rekordy[] = {
        {"2026-10-25 01:59:59", utc(2026, 10, 24, 23, 59, 59)},
        {"2026-10-25 02:00:00", utc(2026, 10, 25, 0, 0, 0)},     // first time round, +02:00
        {"2026-10-25 02:59:59", utc(2026, 10, 25, 0, 59, 59)},
        {"2026-10-25 02:00:01", utc(2026, 10, 25, 1, 0, 1)},     // after 02:59:59: the second, +01:00
        {"2026-10-25 02:30:00", utc(2026, 10, 25, 1, 30, 0)},
        {"2026-10-25 02:59:59", utc(2026, 10, 25, 1, 59, 59)},
        {"2026-10-25 03:00:00", utc(2026, 10, 25, 2, 0, 0)},
        {"2026-03-29 01:59:59", utc(2026, 3, 29, 0, 59, 59)},    // spring: 02:00 is skipped
        {"2026-03-29 03:00:00", utc(2026, 3, 29, 1, 0, 0)},
        {"2026-07-01 12:00:00", utc(2026, 7, 1, 10, 0, 0)},
    };
    // One object for the whole list, since the answer depends on the records before: 02:59:59
    // stands in it twice, first as 00:59:59 UTC and, after the clock has gone back, as 01:59:59
    // UTC. Reordering the rows changes what is expected.
    TCzasPliku czas;
    WidokRekordu w;
    for (const auto& r : rekordy) {
        SCOPED_TRACE(r.lokalny);
        ASSERT_TRUE(czytajRekord(std::string("QD72A ") + r.lokalny, w));
        EXPECT_EQ(std::chrono::system_clock::to_time_t(czas.czas(w.czas)), r.utc);
    }
}

TEST_F(StrefaWarszawska, AFileAcrossTheAutumnChangeIsDrawnWhole) {
    // A record a minute from 01:30 to 03:30 local: 181 records, two hours and a half apart
    // in true time, none on another's time.
    QTemporaryDir katalog;
    const QString sciezka = katalog.filePath("jesien.avd");
    QFile f(sciezka);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // 01:30 summer time. The 180 steps of a minute end at 02:30 UTC, which is 03:30 winter time:
    // three hours pass while the clock advances two.
    const std::time_t start = utc(2026, 10, 24, 23, 30, 0);
    for (int i = 0; i < 181; ++i) {
        const std::time_t t = start + 60 * i;
        std::tm tm{};
        // The local time is written without its offset, so the repeated hour is ambiguous in the
        // file: i = 30 and i = 90 both read 02:00:00.
        localtime_r(&t, &tm);
        char linia[64];
        std::strftime(linia, sizeof linia, "QD72L4N7608 %Y-%m-%d %H:%M:%S L1 ", &tm);
        f.write(QByteArray(linia) + QByteArray::number(i) + "\r\n");
    }
    // f is still in scope, so it is closed here to get its buffered data into the file before the
    // loader opens it.
    f.close();
    const WynikWczytania w = wczytajHistorie(sciezka, nullptr);
    ASSERT_TRUE(w.ok);
    const TSeria& s = w.magazyn->system("QD72L4N7608")->serie[0]->seria;
    ASSERT_EQ(s.rozmiar(), 181u);
    for (std::size_t i = 0; i < s.rozmiar(); ++i) {
        // Record 90 must lie 5,400 s after the start; taken for the first 02:00 it would land at
        // 1,800 s, on top of record 30.
        ASSERT_EQ(s.czasy()[i], start + 60 * static_cast<std::time_t>(i)) << i;
    }
    QList<QPointF> punkty;
    // More columns than points, so thinning has no cause to drop one; a break would add an entry
    // to the list and show in the count.
    s.decymuj(s.czasy().front(), s.czasy().back(), 1000, punkty);
    EXPECT_EQ(punkty.size(), 181) << "every record drawn, no break: they are a minute apart";
}

TEST(Ladowanie, AMissingFileIsAnError) {
    Postep p;
    // The failure comes back in the result, with ok false and a message in blad, so a caller has
    // to check ok before using the rest.
    const WynikWczytania w = wczytajHistorie(QStringLiteral("/nonexistent/x.avd"), &p);
    EXPECT_FALSE(w.ok);
    EXPECT_FALSE(w.blad.isEmpty());
}

}  // namespace
}  // namespace qd72
