// The health rows: overdue after more than twice the expected time between frames, which
// the caller may give per system; a system appears once it has sent a frame.
#include <gtest/gtest.h>

#include <optional>

#include "chart/zdrowie.h"

namespace qd72 {
namespace {

using namespace std::chrono;

const Czas ramka = system_clock::from_time_t(1'800'000'000);

TQD72 model(std::uint8_t wifi, const char* neTx, std::uint8_t aktywny = 1) {
    TQD72 m;
    TSystem& s = *m.zarejestrujSystem("QD72L4N7608");
    s.aktywny = aktywny;
    s.jestNeTx = wifi;
    s.neTx = neTx;
    s.czasOdbioru = ramka;
    s.napBaterii = "3.9";
    s.tempBaterii = "22.5";
    return m;
}

// The rule itself, at its edges: exactly twice the period is still on time, one
// millisecond more is overdue; no period expects nothing.
TEST(Zdrowie, TheOverdueRuleAtItsEdges) {
    struct Przypadek {
        milliseconds okres;
        nanoseconds poRamce;
        bool zalegly;
    } const przypadki[] = {
        {1000ms, 2000ms, false},         {1000ms, 2001ms, true},
        {1000ms, 1999ms, false},         {60000ms, 120000ms, false},
        {60000ms, 120001ms, true},       {60000ms, 120000ms + 1ns, true},
        {1ms, 2ms, false},               {1ms, 3ms, true},
        {0ms, hours(1000), false},       {-1000ms, hours(1000), false},
        {1000ms, -5000ms, false},  // a clock set back: not late
    };
    for (const auto& p : przypadki) {
        EXPECT_EQ(czyZalegly(p.okres, ramka, ramka + p.poRamce), p.zalegly)
            << "period " << p.okres.count() << " ms, " << p.poRamce.count() << " ns after the frame";
    }
}

TEST(Zdrowie, OverdueAfterMoreThanTwiceThePeriod) {
    struct Przypadek {
        const char* opis;
        std::uint8_t wifi;
        const char* neTx;
        milliseconds okresUsb;
        milliseconds poRamce;
        bool zalegly;
        milliseconds okres;
        std::optional<milliseconds> dany = std::nullopt;  // by the caller
    } przypadki[] = {
        {"WiFi, NeTx 1 min, at 2 min", 1, "00:01:00", 0ms, 120000ms, false, 60000ms},
        {"WiFi, NeTx 1 min, 1 ms past 2 min", 1, "00:01:00", 0ms, 120001ms, true, 60000ms},
        {"WiFi, NeTx 1:30:00, 3 h", 1, "1:30:00", 0ms, hours(3), false, 5400000ms},
        {"WiFi, NeTx 1:30:00, 3 h 1 s", 1, "1:30:00", 0ms, hours(3) + 1s, true, 5400000ms},
        {"WiFi, the USB period does not count", 1, "00:10:00", 1000ms, 1200s, false, 600000ms},
        {"WiFi, NeTx no time", 1, "----", 1000ms, hours(100), false, 0ms},
        {"WiFi, NeTx zero", 1, "00:00:00", 0ms, hours(100), false, 0ms},
        {"USB, period 5 min, at 10 min", 0, "----", 300000ms, 600000ms, false, 300000ms},
        {"USB, period 5 min, 1 ms past 10 min", 0, "----", 300000ms, 600001ms, true, 300000ms},
        {"USB, no periodic measurement", 0, "----", 0ms, hours(100), false, 0ms},
        // The caller knows better: the logger went over to USB, its last frame still says NeTx.
        {"given 5 min over NeTx 1 min, at 10 min", 1, "00:01:00", 0ms, 600000ms, false, 300000ms, 300000ms},
        {"given 5 min over NeTx 1 min, 1 ms past 10 min", 1, "00:01:00", 0ms, 600001ms, true, 300000ms, 300000ms},
        {"given none over NeTx 1 min", 1, "00:01:00", 0ms, hours(100), false, 0ms, 0ms},
        {"given 1 s over the USB period", 0, "----", 300000ms, 2001ms, true, 1000ms, 1000ms},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.opis);
        OkresySystemow okresy{{"QD72L4N7609", 1ms}};  // another system's
        if (p.dany) okresy["QD72L4N7608"] = *p.dany;
        const auto w = wierszeZdrowia(model(p.wifi, p.neTx), p.okresUsb, ramka + p.poRamce, okresy);
        ASSERT_EQ(w.size(), 1u);
        EXPECT_EQ(w[0].zalegly, p.zalegly);
        EXPECT_EQ(w[0].okres, p.okres);
        EXPECT_EQ(w[0].temu, p.poRamce);
        EXPECT_EQ(w[0].wifi, p.wifi == 1);
        EXPECT_TRUE(w[0].maRamke);
        EXPECT_EQ(w[0].ostatnia, ramka);
        EXPECT_EQ(w[0].bateria, "3.9");
        EXPECT_EQ(w[0].temperatura, "22.5");
    }
}

TEST(Zdrowie, ASystemAppearsWithItsFirstFrame) {
    TQD72 m;
    zarejestrujZnaneSystemy(m);  // "QD72L4N7608" and "QD72L4N7609", no frame yet
    EXPECT_TRUE(wierszeZdrowia(m, 1000ms, ramka).empty());

    const char* ramka9 = "QD72L4N7609  00:09:13  L1  -29.89 < Err000077 NeTx 00:01:00  T 22.2 Bat  4.0 >";
    m.parsujRamke(ramka9, true, ramka);
    auto w = wierszeZdrowia(m, 1000ms, ramka + hours(5));
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].system, "QD72L4N7609");
    EXPECT_TRUE(w[0].maRamke);
    EXPECT_TRUE(w[0].zalegly);

    // A new system registers with its first frame and shows, waiting for a frame with a time.
    m.parsujRamke("QD72NOWY  00:09:13  L1  1.0 < NeTx 00:01:00 >", true, ramka);
    m.parsujRamke("QD72L4N7608  00:09:13  L1  2.0 < NeTx 00:01:00 >", true, ramka + hours(5));
    w = wierszeZdrowia(m, 1000ms, ramka + hours(5));
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0].system, "QD72L4N7608") << "in the model's order";
    EXPECT_FALSE(w[0].zalegly);
    EXPECT_EQ(w[1].system, "QD72L4N7609");
    EXPECT_EQ(w[2].system, "QD72NOWY");
    EXPECT_FALSE(w[2].maRamke);
    EXPECT_FALSE(w[2].zalegly) << "no time yet: nothing to be late with";
}

TEST(Zdrowie, HowLongAgoInWords) {
    struct {
        milliseconds odstep;
        const char* tekst;
    } przypadki[] = {{0ms, "0 s"}, {59999ms, "59 s"}, {60s, "1 min 00 s"}, {3599s, "59 min 59 s"},
                     {3600s, "1 h 00 min"}, {86399s, "23 h 59 min"}, {86400s + 3 * 3600s, "1 d 3 h"},
                     {-5s, "0 s"}};
    for (const auto& p : przypadki) EXPECT_EQ(tekstOdstepu(p.odstep), p.tekst);
}

}  // namespace
}  // namespace qd72
