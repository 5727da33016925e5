// Loading a measurement file on a worker thread: it completes with every record in the
// history store, and it stops when cancelled.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "chart/ladowanie.h"

namespace qd72 {
namespace {

QString plikRekordow(const QTemporaryDir& katalog, int ile) {
    const QString sciezka = katalog.filePath("duzy.avd");
    QFile f(sciezka);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    QByteArray porcja;
    for (int i = 0; i < ile; ++i) {
        porcja += "QD72L4N7608 2026-12-14 " + QByteArray::number(10 + i / 3600 % 10) + ":" +
                  QByteArray::number(10 + i / 60 % 50) + ":" + QByteArray::number(10 + i % 50) + " L1 " +
                  QByteArray::number(i % 100) + " L2 -30.57 L3 -30.61 L4 -30.30\r\n";
        if (porcja.size() > (1 << 20)) {
            f.write(porcja);
            porcja.clear();
        }
    }
    f.write(porcja);
    return sciezka;
}

TEST(Ladowanie, CompletesInTheWorkerAndHandsTheResultBack) {
    QTemporaryDir katalog;
    const QString plik = plikRekordow(katalog, 20000);
    TPracaWTle praca;
    WynikWczytania wynik;
    bool zakonczono = false;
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
    EXPECT_EQ(s->serie[0]->seria.rozmiar(), 20000u) << "a history keeps every point";
}

TEST(Ladowanie, StopsWhenCancelled) {
    QTemporaryDir katalog;
    const QString plik = plikRekordow(katalog, 300000);  // some 25 MB
    TPracaWTle praca;
    WynikWczytania wynik;
    bool zakonczono = false;
    QObject::connect(&praca, &TPracaWTle::zakonczono, [&] { zakonczono = true; });
    ASSERT_TRUE(praca.uruchom([&](Postep& p) { wynik = wczytajHistorie(plik, &p); }));
    praca.anuluj();
    ASSERT_TRUE(QTest::qWaitFor([&] { return zakonczono; }, 60000));
    EXPECT_TRUE(wynik.statystyka.anulowano);
    EXPECT_LT(wynik.statystyka.rekordy, 300000);
}

TEST(Ladowanie, AWorkerStillRunningIsStoppedWithItsOwner) {
    QTemporaryDir katalog;
    const QString plik = plikRekordow(katalog, 300000);
    bool anulowano = false;
    {
        TPracaWTle praca;
        praca.uruchom([&](Postep& p) { anulowano = wczytajHistorie(plik, &p).statystyka.anulowano; });
    }
    EXPECT_TRUE(anulowano);
}

TEST(Ladowanie, AMissingFileIsAnError) {
    Postep p;
    const WynikWczytania w = wczytajHistorie(QStringLiteral("/nonexistent/x.avd"), &p);
    EXPECT_FALSE(w.ok);
    EXPECT_FALSE(w.blad.isEmpty());
}

}  // namespace
}  // namespace qd72
