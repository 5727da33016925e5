// The health rows: overdue after more than twice the expected time between frames.
#include <gtest/gtest.h>

#include "chart/zdrowie.h"

namespace qd72 {
namespace {

using namespace std::chrono;

const Czas ramka = system_clock::from_time_t(1'800'000'000);

TQD72 model(std::uint8_t wifi, const char* neTx, std::uint8_t aktywny = 1) {
    TQD72 m;
    m.iloscSystemow = 1;
    TSystem& s = m.systemy[0];
    s.nazwaSystemu = "QD72L4N7608";
    s.aktywny = aktywny;
    s.jestNeTx = wifi;
    s.neTx = neTx;
    s.czasOdbioru = ramka;
    s.napBaterii = "3.9";
    s.tempBaterii = "22.5";
    return m;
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
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.opis);
        const auto w = wierszeZdrowia(model(p.wifi, p.neTx), p.okresUsb, ramka + p.poRamce);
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

TEST(Zdrowie, EveryRegisteredSystemInOrderEvenWithoutFrames) {
    TQD72 m = model(1, "00:01:00");
    m.systemy[1].nazwaSystemu = "QD72L4N7609";  // registered, no frame matched yet
    m.iloscSystemow = 2;
    const auto w = wierszeZdrowia(m, 1000ms, ramka + hours(5));
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].system, "QD72L4N7608");
    EXPECT_TRUE(w[0].zalegly);
    EXPECT_EQ(w[1].system, "QD72L4N7609");
    EXPECT_FALSE(w[1].maRamke);
    EXPECT_FALSE(w[1].zalegly) << "no frame yet: nothing to be late with";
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
