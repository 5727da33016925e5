// Series, decimation and the store: every pixel column keeps its lowest and highest point,
// a gap in the records breaks the line, the live store stays bounded and keeps the
// extremes, records go to their system and label at their instant.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "chart/magazyn.h"

namespace qd72 {
namespace {

// Points with several per second and runs of equal times, values random with spikes.
TSeria losowa(std::size_t ile, unsigned ziarno) {
    TSeria s;
    std::mt19937 los(ziarno);
    std::uniform_real_distribution<float> wartosc(-10.0f, 10.0f);
    std::uint32_t t = 1'700'000'000;
    for (std::size_t i = 0; i < ile; ++i) {
        if (los() % 3 == 0) t += static_cast<std::uint32_t>(los() % 4);
        s.dodaj(t, i % 997 == 0 ? wartosc(los) * 100.0f : wartosc(los));
    }
    return s;
}

TEST(Decymacja, EveryColumnKeepsItsLowestAndHighestPoint) {
    for (const bool zamrozona : {false, true}) {
        TSeria s = losowa(200000, 7);
        if (zamrozona) s.zamroz();  // whole blocks through their summaries
        const auto& t = s.czasy();
        const auto& v = s.wartosci();
        struct Zakres {
            double od, do_;
            int kolumny;
        } zakresy[] = {
            {static_cast<double>(t.front()), static_cast<double>(t.back()), 997},
            {t.front() + 1000.5, t.front() + 20000.25, 300},
            {t.front() + 5000.0, t.front() + 5000.0 + 400.0, 1},
        };
        for (const Zakres& z : zakresy) {
            SCOPED_TRACE(testing::Message() << zamrozona << " " << z.od << ".." << z.do_ << " / " << z.kolumny);
            QList<QPointF> wynik;
            s.decymuj(z.od, z.do_, z.kolumny, wynik);
            ASSERT_LE(wynik.size(), 2 * z.kolumny + 2) << "no breaks: these points are at most 3 s apart";
            ASSERT_TRUE(std::is_sorted(wynik.begin(), wynik.end(),
                                       [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); }));
            // Each column's lowest and highest point, found here by one plain pass.
            const double szer = (z.do_ - z.od) / z.kolumny;
            std::vector<std::size_t> iMin(static_cast<std::size_t>(z.kolumny), SIZE_MAX), iMax = iMin;
            std::size_t c = 0;
            for (std::size_t i = 0; i < t.size(); ++i) {
                if (t[i] < z.od || t[i] > z.do_) continue;
                while (c + 1 < iMin.size() && t[i] >= z.od + static_cast<double>(c + 1) * szer) ++c;
                if (iMin[c] == SIZE_MAX || v[i] < v[iMin[c]]) iMin[c] = i;
                if (iMax[c] == SIZE_MAX || v[i] > v[iMax[c]]) iMax[c] = i;
            }
            const auto jest = [&](std::size_t i) {
                return std::any_of(wynik.begin(), wynik.end(), [&](const QPointF& p) {
                    return p.x() == t[i] * 1000.0 && p.y() == static_cast<double>(v[i]);
                });
            };
            for (std::size_t k = 0; k < iMin.size(); ++k) {
                if (iMin[k] == SIZE_MAX) continue;
                EXPECT_TRUE(jest(iMin[k])) << "column " << k << " min";
                EXPECT_TRUE(jest(iMax[k])) << "column " << k << " max";
            }
            // The line goes on past each edge where the data does.
            if (t.front() < z.od) {
                EXPECT_LT(wynik.front().x(), z.od * 1000.0);
            }
            if (t.back() > z.do_) {
                EXPECT_GT(wynik.back().x(), z.do_ * 1000.0);
            }
        }
    }
}

TEST(Decymacja, FewPointsAreAllKept) {
    TSeria s;
    for (std::uint32_t i = 0; i < 10; ++i) s.dodaj(100 + i, static_cast<float>(i));
    QList<QPointF> wynik;
    s.decymuj(102, 105, 800, wynik);
    ASSERT_EQ(wynik.size(), 6);  // 101..106: one point beyond each end
    EXPECT_EQ(wynik.front(), QPointF(101000.0, 1.0));
    EXPECT_EQ(wynik.back(), QPointF(106000.0, 6.0));
    s.decymuj(200, 300, 800, wynik);
    ASSERT_EQ(wynik.size(), 1);  // nothing in range: the last point before it
    float mn = 0, mx = 0;
    EXPECT_FALSE(s.zakresWartosci(200, 300, mn, mx));
    EXPECT_TRUE(s.zakresWartosci(102, 105, mn, mx));
    EXPECT_EQ(mn, 2.0f);
    EXPECT_EQ(mx, 5.0f);
}

TEST(Decymacja, OneThinningStepKeepsEachGroupsLowestAndHighest) {
    const ParametryDecymacji p{8, 8, 4, 2};
    TSeria s(&p);
    const float v[] = {5, 9, 1, 6, 7, 3, 3, 8, 4};
    for (std::uint32_t i = 0; i < 9; ++i) s.dodaj(i, v[i]);
    // The oldest half (0..3) became its lowest (t 2) and highest (t 1), in time order.
    EXPECT_EQ(s.czasy(), (std::vector<std::uint32_t>{1, 2, 4, 5, 6, 7, 8}));
    EXPECT_EQ(s.wartosci(), (std::vector<float>{9, 1, 7, 3, 3, 8, 4}));
}

TEST(Decymacja, LiveSeriesStaysBoundedAndKeepsItsExtremes) {
    const ParametryDecymacji p{256, 128, 4, 4};
    TSeria s(&p);
    std::mt19937 los(3);
    std::uniform_real_distribution<float> wartosc(-1.0f, 1.0f);
    std::size_t najwiecej = 0;
    for (std::uint32_t i = 0; i < 200000; ++i) {
        float x = wartosc(los);
        if (i == 1234) x = 50.0f;   // an early peak, thinned many times over
        if (i == 99999) x = -40.0f;
        s.dodaj(1000 + i, x);
        najwiecej = std::max(najwiecej, s.rozmiar());
    }
    EXPECT_LE(najwiecej, 256u + 3 * 128u + 2);
    EXPECT_TRUE(std::is_sorted(s.czasy().begin(), s.czasy().end()));
    // Both peaks, at their own times.
    const auto iMax = std::max_element(s.wartosci().begin(), s.wartosci().end()) - s.wartosci().begin();
    const auto iMin = std::min_element(s.wartosci().begin(), s.wartosci().end()) - s.wartosci().begin();
    EXPECT_EQ(s.wartosci()[static_cast<std::size_t>(iMax)], 50.0f);
    EXPECT_EQ(s.czasy()[static_cast<std::size_t>(iMax)], 1000u + 1234);
    EXPECT_EQ(s.wartosci()[static_cast<std::size_t>(iMin)], -40.0f);
    EXPECT_EQ(s.czasy()[static_cast<std::size_t>(iMin)], 1000u + 99999);
    // The newest points are as they came.
    EXPECT_EQ(s.czasy().back(), 1000u + 199999);
    EXPECT_EQ(s.czasy()[s.rozmiar() - 100], 1000u + 199900);
}

// Records every 10 s in runs of 2,000, with these times between the runs.
std::vector<std::uint32_t> czasyZPrzerwami(const std::vector<std::uint32_t>& przerwy) {
    std::vector<std::uint32_t> t;
    std::uint32_t czas = 1'700'000'000;
    for (std::size_t run = 0; run <= przerwy.size(); ++run) {
        for (int i = 0; i < 2000; ++i) {
            if (i > 0) czas += 10;
            t.push_back(czas);
        }
        if (run < przerwy.size()) czas += przerwy[run];
    }
    return t;
}

// Between every two points drawn, a break where and only where two records as they came
// between them lie more than prog apart. Returns the breaks.
int sprawdzPrzerwy(const QList<QPointF>& wynik, const std::vector<std::uint32_t>& t, double prog) {
    int przerw = 0;
    const QPointF* poprzedni = nullptr;
    bool byla = false;
    for (const QPointF& p : wynik) {
        if (jestPrzerwa(p)) {
            EXPECT_NE(poprzedni, nullptr) << "a break before the first point";
            EXPECT_FALSE(byla) << "two breaks in a row";
            byla = true;
            ++przerw;
            continue;
        }
        if (poprzedni) {
            const double a = poprzedni->x() / 1000.0, b = p.x() / 1000.0;
            bool powinna = false;
            for (auto i = std::lower_bound(t.begin(), t.end(), a); i + 1 < t.end() && *(i + 1) <= b; ++i)
                powinna = powinna || *(i + 1) - *i > prog;
            EXPECT_EQ(byla, powinna) << "between " << a << " and " << b;
        }
        poprzedni = &p;
        byla = false;
    }
    EXPECT_FALSE(byla) << "a break after the last point";
    return przerw;
}

TEST(Przerwy, ALineBreaksWhereRecordsAreMoreThanThreeUsualSpacingsApart) {
    // 10 s apart as a rule: 30 s is not a gap, 31 s is; with an expected period of 100 s,
    // 301 s is and 300 s is not. Six hours always are.
    const std::vector<std::uint32_t> przerwy = {30, 31, 300, 301, 6 * 3600, 25};
    const std::vector<std::uint32_t> t = czasyZPrzerwami(przerwy);
    const ParametryDecymacji cienka{256, 128, 4, 4};  // a live series thins the early gaps many times over
    enum class Rodzaj { historia, zamrozona, zywa };
    struct Przypadek {
        const char* opis;
        Rodzaj rodzaj;
        double okres;
        int kolumny;
        double od, do_;  // seconds after the first record; do_ 0: to the last
        int przerw;  // a live series: at least (gaps thinned away with their points merge)
    } przypadki[] = {
        {"history, a column per 1,000 s", Rodzaj::historia, 0, 100, 0, 0, 4},
        {"frozen history, a column per 1,000 s", Rodzaj::zamrozona, 0, 100, 0, 0, 4},
        {"frozen history, every point", Rodzaj::zamrozona, 0, 100000, 0, 0, 4},
        {"frozen history, around the 31 s gap", Rodzaj::zamrozona, 0, 50, 39000, 41000, 1},
        {"expected period 100 s", Rodzaj::zamrozona, 100, 100, 0, 0, 2},
        {"live, thinned", Rodzaj::zywa, 0, 100, 0, 0, 1},
        {"live, thinned, every point", Rodzaj::zywa, 0, 100000, 0, 0, 1},
        {"live, expected period 100 s", Rodzaj::zywa, 100, 100000, 0, 0, 1},
    };
    for (const Przypadek& p : przypadki) {
        SCOPED_TRACE(p.opis);
        TSeria s(p.rodzaj == Rodzaj::zywa ? &cienka : nullptr);
        for (std::size_t i = 0; i < t.size(); ++i) s.dodaj(t[i], static_cast<float>(i % 17));
        if (p.rodzaj == Rodzaj::zamrozona) s.zamroz();
        EXPECT_EQ(s.zwyklyOdstep(), 10.0);
        QList<QPointF> wynik;
        const double od = t.front() + p.od, doCzasu = p.do_ > 0 ? t.front() + p.do_ : t.back();
        s.decymuj(od, doCzasu, p.kolumny, wynik, p.okres);
        const int przerw = sprawdzPrzerwy(wynik, t, 3 * (p.okres > 0 ? p.okres : 10.0));
        if (p.rodzaj == Rodzaj::zywa) EXPECT_GE(przerw, p.przerw);
        else EXPECT_EQ(przerw, p.przerw);
    }
}

TEST(Przerwy, AThinnedSeriesKeepsItsGapsWithinItsBound) {
    // Every fifth record comes late: 20,000 gaps, most of them thinned away with their
    // points. Those left still break the line where they lie.
    const ParametryDecymacji cienka{256, 128, 4, 4};
    TSeria s(&cienka);
    std::vector<std::uint32_t> t;
    std::uint32_t czas = 1'700'000'000;
    for (int i = 0; i < 100000; ++i) {
        czas += i % 5 == 4 ? 100 : 10;
        t.push_back(czas);
        s.dodaj(czas, static_cast<float>(i % 13));
    }
    EXPECT_LT(s.bajty(), 64u * 1024) << "gaps of thinned points merged, not kept one by one (240 kB)";
    QList<QPointF> wynik;
    for (const int kolumny : {100000, 100}) {
        s.decymuj(t.front(), t.back(), kolumny, wynik);
        EXPECT_GT(sprawdzPrzerwy(wynik, t, 30.0), 0) << kolumny;
    }
}

TEST(Magazyn, RecordsGoToTheirSystemAndLabelInLabelOrder) {
    TMagazynSerii m(true);
    // The instants decide, not the times written in the lines.
    const Czas t0 = std::chrono::system_clock::from_time_t(1'800'000'000);
    const char* linie[] = {"QD72A 2026-12-14 09:30:00 L3 1 T 20.5 L1 2", "QD72B 2026-12-14 09:30:00 L12 1",
                           "QD72A 2026-12-14 09:30:01 L13 5 L2 7 L1 NAN L10 x", "QD72A 2026-12-14 09:30:02",
                           "QD72C 2026-12-14 09:30:03 L1 junk",
                           // A label twice: its first value counts, a number or not (as in the CSV).
                           "QD72A 2026-12-14 09:30:03 L1 3 L1 99 L2 NAN L2 8 L5 x L5 6"};
    int sekunda = 0;
    for (const char* l : linie) ASSERT_TRUE(m.dodajLinie(l, t0 + std::chrono::seconds(10 * sekunda++))) << l;
    EXPECT_FALSE(m.dodajLinie("QD72A  00:09:13  L1  -29.89", t0));
    ASSERT_EQ(m.systemy().size(), 2u) << "a system with no number among its values is not plotted";
    const SystemSerii* a = m.system("QD72A");
    ASSERT_NE(a, nullptr);
    std::vector<std::string> etykiety;
    for (const auto& e : a->serie) etykiety.push_back(e->etykieta);
    EXPECT_EQ(etykiety, (std::vector<std::string>{"L1", "L2", "L3", "T", "L13"}));
    EXPECT_EQ(a->serie[0]->seria.wartosci(), (std::vector<float>{2, 3}));
    EXPECT_EQ(a->serie[0]->seria.czasy(), (std::vector<std::uint32_t>{1'800'000'000, 1'800'000'050}));
    EXPECT_EQ(a->serie[1]->seria.wartosci(), (std::vector<float>{7}));
    EXPECT_EQ(a->najnowszy - a->najstarszy, 50u);
    EXPECT_EQ(m.system("QD72B")->serie[0]->seria.rozmiar(), 1u);
    EXPECT_EQ(m.wartosci(), 7u);
}

TEST(OstatnieLinie, KeepsTheNewestWithinItsLimit) {
    TOstatnieLinie r(2000);
    for (int i = 0; i < 1000; ++i) r.dodaj("QD72 2026-12-14 09:30:00 L1 " + std::to_string(i));
    EXPECT_LE(r.bajty(), 2000u);
    EXPECT_GT(r.ile(), 5u);
    EXPECT_EQ(r.kopia().back(), "QD72 2026-12-14 09:30:00 L1 999");
}

}  // namespace
}  // namespace qd72
