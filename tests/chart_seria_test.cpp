// Series, decimation and the store: every pixel column keeps its lowest and highest point,
// the live store stays bounded and keeps the extremes, records go to their system and label.
#include <gtest/gtest.h>

#include <algorithm>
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
            ASSERT_LE(wynik.size(), 2 * z.kolumny + 2);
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

TEST(Magazyn, RecordsGoToTheirSystemAndLabelInLabelOrder) {
    TMagazynSerii m(true);
    for (const char* l : {"QD72A 2026-12-14 09:30:00 L3 1 T 20.5 L1 2", "QD72B 2026-12-14 09:30:00 L12 1",
                          "QD72A 2026-12-14 09:30:01 L13 5 L2 7 L1 NAN L10 x", "QD72A 2026-12-14 09:30:02",
                          "QD72C 2026-12-14 09:30:03 L1 junk", "QD72A 2026-12-14 09:30:03 L1 3"})
        ASSERT_TRUE(m.dodajLinie(l)) << l;
    EXPECT_FALSE(m.dodajLinie("QD72A  00:09:13  L1  -29.89"));
    ASSERT_EQ(m.systemy().size(), 2u) << "a system with no number among its values is not plotted";
    const SystemSerii* a = m.system("QD72A");
    ASSERT_NE(a, nullptr);
    std::vector<std::string> etykiety;
    for (const auto& e : a->serie) etykiety.push_back(e->etykieta);
    EXPECT_EQ(etykiety, (std::vector<std::string>{"L1", "L2", "L3", "T", "L13"}));
    EXPECT_EQ(a->serie[0]->seria.wartosci(), (std::vector<float>{2, 3}));
    EXPECT_EQ(a->najnowszy - a->najstarszy, 3u);
    EXPECT_EQ(m.system("QD72B")->serie[0]->seria.rozmiar(), 1u);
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
