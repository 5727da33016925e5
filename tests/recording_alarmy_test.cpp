// The rules of alarmy.txt and their evaluation: lines good and bad, levels crossed at
// their exact edges, hysteresis, a logger going quiet and coming back.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "recording/alarmy.h"

namespace qd72 {
namespace {

using P = PoziomAlarmu;
using S = StronaAlarmu;

// Moments are whole seconds on a fixed base 57 years of 365 days after the clock's epoch, so
// chwila(1) and chwila(4) differ by three seconds and a test can tell which event set a stored
// time.
Czas chwila(int sekunda) { return Czas{} + std::chrono::hours(24 * 365 * 57) + std::chrono::seconds(sekunda); }

// One text holds good and bad lines together, because line numbers and the rejection of repeats
// depend on what came before. The number at the end of each literal is the line number the parser
// must report.
TEST(AlarmyPlik, GoodAndBadLinesWithTheirNumbers) {
    const std::string tekst =
        "# logger channel alarm_low warning_low warning_high alarm_high hysteresis\r\n"  // 1
        "\r\n"                                                                          // 2
        "QD72L4N7608 L1 - -5 30 35 0.5\r\n"                                             // 3
        "*  L2\t-10 - - 40   # no hysteresis: 0\n"                                      // 4
        "* L3 - - 30\n"                                                                  // 5
        "* L4 - - 30 35 1 2\n"                                                           // 6
        "* L5 - - 3,5 35\n"                                                              // 7
        "* L6 - - - - 1\n"                                                               // 8
        "* L7 - - 40 35\n"                                                               // 9
        "* L8 5 - 5 -\n"                                                                 // 10
        "* L9 1 1 2 2\n"                                                                 // 11
        "* L10 - - 30 35 -1\n"                                                           // 12
        "QD72L4N7608 L1 - - 1 2\n"                                                       // 13
        "* L1 - - 20 -\n"                                                                // 14
        "\xA3\xF3" "d\x9F L1 - - 1 2\n"                                                  // 15 Windows-1250
        "\xC5\x81\xC3\xB3" "d\xC5\xBA L2 - - 1 2\n"                                      // 16 UTF-8
        "* L11 - - x 2 h\n"                                                              // 17
        "* L12 - 3 2 -";                                                                 // 18, no line end
    // A bad line does not stop the reading: it goes to bledy with its reason, and the lines after
    // it still give rules.
    const ZbiorRegul z = czytajAlarmy(tekst);

    struct Dobra {
        int nr;
        std::string system, etykieta;
    };
    const std::vector<Dobra> dobre{{3, "QD72L4N7608", "L1"}, {4, "*", "L2"}, {11, "*", "L9"}, {14, "*", "L1"},
                                   {15, "\xA3\xF3" "d\x9F", "L1"}, {16, "\xA3\xF3" "d\x9F", "L2"}};
    // The sizes must match before the loop, which indexes both lists by the same i.
    ASSERT_EQ(z.reguly.size(), dobre.size());
    for (std::size_t i = 0; i < dobre.size(); ++i) {
        EXPECT_EQ(z.reguly[i].nrLinii, dobre[i].nr);
        EXPECT_EQ(z.reguly[i].system, dobre[i].system) << dobre[i].nr;
        EXPECT_EQ(z.reguly[i].etykieta, dobre[i].etykieta) << dobre[i].nr;
    }
    const RegulaAlarmu& r = z.reguly[0];
    // A "-" in a level's column is stored as NaN. It needs isnan, because NaN compares unequal
    // even to itself.
    EXPECT_TRUE(std::isnan(r.alarmNisko));
    EXPECT_EQ(r.ostrzezenieNisko, -5.0);
    EXPECT_EQ(r.ostrzezenieWysoko, 30.0);
    EXPECT_EQ(r.alarmWysoko, 35.0);
    EXPECT_EQ(r.histereza, 0.5);
    EXPECT_EQ(z.reguly[1].alarmNisko, -10.0);
    EXPECT_EQ(z.reguly[1].alarmWysoko, 40.0);
    EXPECT_EQ(z.reguly[1].histereza, 0.0);

    struct Zla {
        int nr;
        std::string powod;  // a part of the reason
    };
    const std::vector<Zla> zle{{5, "za mało kolumn"},
                               {6, "za dużo kolumn"},
                               {7, "\"3,5\" nie jest liczbą"},
                               {8, "żaden próg"},
                               {9, "progi muszą rosnąć"},
                               {10, "progi muszą rosnąć"},
                               {12, "histereza nie może być ujemna"},
                               {13, "pierwsza w wierszu 3"},
                               {17, "\"x\" nie jest liczbą"},
                               {18, "progi muszą rosnąć"}};
    ASSERT_EQ(z.bledy.size(), zle.size());
    for (std::size_t i = 0; i < zle.size(); ++i) {
        EXPECT_EQ(z.bledy[i].nrLinii, zle[i].nr);
        EXPECT_NE(z.bledy[i].powod.find(zle[i].powod), std::string::npos) << zle[i].nr << ": " << z.bledy[i].powod;
    }
    // The error keeps the line's own text without its line end.
    EXPECT_EQ(z.bledy[0].tekst, "* L3 - - 30");
}

// One channel's values in turn and the events each one brings.
struct Krok {
    // The steps use quarters, which a float holds exactly and two decimals show in full, so
    // neither storage nor rounding moves a value across a level.
    float v;
    std::vector<ZdarzenieAlarmu> oczekiwane;  // strona, poziom, poprzedni, prog only
};

// prog is the level that was crossed: the one entered on the way in, the one left on the way out.
// Falling from alarm to warning therefore carries 35, and from warning to none 30.
ZdarzenieAlarmu z(S s, P poziom, P poprzedni, double prog) {
    ZdarzenieAlarmu e;
    e.strona = s;
    e.poziom = poziom;
    e.poprzedni = poprzedni;
    e.prog = prog;
    return e;
}

// With h = 2 the high warning starts above 30 and ends below 28, and the high alarm starts above
// 35 and ends below 33. The low warning starts below 0 and ends above 2, and the low alarm starts
// below -10 and ends above -8. A value equal to any of these limits changes nothing on that limit.
TEST(AlarmyOcena, LevelsAreEnteredPastTheLevelAndLeftPastTheHysteresis) {
    // alarm low -10, warning low 0, warning high 30, alarm high 35, hysteresis 2
    const auto regula = czytajAlarmy("* L1 -10 0 30 35 2").reguly;
    ASSERT_EQ(regula.size(), 1u);
    struct Przypadek {
        const char* nazwa;
        std::vector<Krok> kroki;
    };
    // The expected state carries from step to step. In the second case 27.5 is below both 33 and
    // 28, so alarm and warning end in one event with the alarm's 35. In the last case -11 ends the
    // high side before it enters the low one, and the events must come in that order.
    const std::vector<Przypadek> przypadki{
        {"high warning: on the level is not above it; left below level - h",
         {{30.0f, {}},
          {30.25f, {z(S::wysoko, P::ostrzezenie, P::brak, 30)}},
          {28.0f, {}},
          {27.75f, {z(S::wysoko, P::brak, P::ostrzezenie, 30)}},
          {30.0f, {}}}},
        {"a jump into the alarm is one event; back through the warning",
         {{36.0f, {z(S::wysoko, P::alarm, P::brak, 35)}},
          {33.0f, {}},
          {32.75f, {z(S::wysoko, P::ostrzezenie, P::alarm, 35)}},
          {35.0f, {}},
          {35.25f, {z(S::wysoko, P::alarm, P::ostrzezenie, 35)}},
          {27.5f, {z(S::wysoko, P::brak, P::alarm, 35)}}}},
        {"low side mirrored: below the level, left above level + h",
         {{0.0f, {}},
          {-0.25f, {z(S::nisko, P::ostrzezenie, P::brak, 0)}},
          {2.0f, {}},
          {2.25f, {z(S::nisko, P::brak, P::ostrzezenie, 0)}},
          {-10.0f, {z(S::nisko, P::ostrzezenie, P::brak, 0)}},
          {-10.25f, {z(S::nisko, P::alarm, P::ostrzezenie, -10)}},
          {-8.0f, {}},
          {-7.75f, {z(S::nisko, P::ostrzezenie, P::alarm, -10)}}}},
        {"from high alarm to low alarm in one record: both sides change",
         {{40.0f, {z(S::wysoko, P::alarm, P::brak, 35)}},
          {-11.0f, {z(S::wysoko, P::brak, P::alarm, 35), z(S::nisko, P::alarm, P::brak, -10)}}}},
    };
    for (const Przypadek& p : przypadki) {
        SCOPED_TRACE(p.nazwa);
        // Each case gets a fresh evaluator, so it starts with no level active; within the case the
        // same one is kept, as hysteresis depends on the previous level.
        TAlarmy a(regula);
        int t = 0;
        for (const Krok& k : p.kroki) {
            SCOPED_TRACE(k.v);
            std::vector<ZdarzenieAlarmu> zd;
            // The last field is the number of decimals the record shows, and the third says
            // whether the reading converted.
            const TAlarmy::Wartosc w{"L1", k.v, true, 2};
            a.ocen("QD72A", &w, 1, chwila(++t), zd);
            ASSERT_EQ(zd.size(), k.oczekiwane.size());
            for (std::size_t i = 0; i < zd.size(); ++i) {
                EXPECT_EQ(zd[i].strona, k.oczekiwane[i].strona);
                EXPECT_EQ(zd[i].poziom, k.oczekiwane[i].poziom);
                EXPECT_EQ(zd[i].poprzedni, k.oczekiwane[i].poprzedni);
                EXPECT_EQ(zd[i].prog, k.oczekiwane[i].prog);
                EXPECT_EQ(zd[i].wartosc, k.v);
                EXPECT_EQ(zd[i].system, "QD72A");
                EXPECT_EQ(zd[i].etykieta, "L1");
                EXPECT_EQ(zd[i].czas, chwila(t));
            }
        }
    }
}

// A level meets the value as its record shows it: 35.004 shown with two decimals is 35.00,
// not above 35; with three it is; and 34.9999 shown as 35.000 has not yet left it.
TEST(AlarmyOcena, LevelsMeetTheValueAsItsRecordShowsIt) {
    // The rule has a low alarm at -10, a high warning at 35 and no hysteresis, so the warning ends
    // as soon as the shown value is below 35.
    TAlarmy a(czytajAlarmy("* L1 -10 - 35 -").reguly);
    // All rows run through one evaluator. The first three round to 35.00 or -10.00 and sit on a
    // level, the fourth enters at 35.004, the fifth is still 35.000, and 34.99 leaves.
    struct {
        float v;
        std::int32_t przecinek;
        std::size_t zdarzen;
    } const kroki[] = {{35.004f, 2, 0}, {-10.004f, 2, 0}, {35.0049f, 2, 0}, {35.004f, 3, 1},
                   {34.9999f, 3, 0}, {34.99f, 2, 1}};
    int t = 0;
    for (const auto& k : kroki) {
        SCOPED_TRACE(testing::Message() << k.v << " / " << k.przecinek);
        std::vector<ZdarzenieAlarmu> zd;
        const TAlarmy::Wartosc w{"L1", k.v, true, k.przecinek};
        a.ocen("QD72A", &w, 1, chwila(++t), zd);
        EXPECT_EQ(zd.size(), k.zdarzen);
    }
}

TEST(AlarmyOcena, RuleChoiceChannelOrderAndReadingsThatFailed) {
    // The rule for every logger stands before QD72A's own, so the choice cannot come from the
    // order in the file.
    TAlarmy a(czytajAlarmy("* L1 - - 30 -\nQD72A L1 - - 50 -\n* L3 - - 30 -").reguly);
    std::vector<ZdarzenieAlarmu> zd;
    // The logger's own rule, not the one for every logger.
    const TAlarmy::Wartosc r1[]{{"L1", 40.0f, true, 1}, {"L2", 99.0f, true, 1}};
    // 40 is below QD72A's own level of 50. L2 has no rule, so its 99 brings nothing.
    a.ocen("QD72A", r1, 2, chwila(1), zd);
    EXPECT_TRUE(zd.empty());
    // QD72B has no rule of its own and falls back to the one at 30, which the same 40 exceeds.
    a.ocen("QD72B", r1, 2, chwila(1), zd);
    ASSERT_EQ(zd.size(), 1u);
    EXPECT_EQ(zd[0].system, "QD72B");
    // ocen adds to the vector and does not empty it, so it is cleared before events are counted
    // anew.
    zd.clear();
    // Labels in another order than the last frame's: each value still meets its own rule.
    const TAlarmy::Wartosc r2[]{{"L3", 40.0f, true, 1}, {"L1", 10.0f, true, 1}};
    // L3 enters at 40 while L1 falls from 40 to 10 and leaves. The events follow the order of the
    // values passed in, not that of the rules.
    a.ocen("QD72B", r2, 2, chwila(2), zd);
    ASSERT_EQ(zd.size(), 2u);
    EXPECT_EQ(zd[0].etykieta, "L3");
    EXPECT_TRUE(zd[0].wejscie());
    EXPECT_EQ(zd[1].etykieta, "L1");
    EXPECT_FALSE(zd[1].wejscie());
    zd.clear();
    // A reading that did not convert changes nothing.
    const TAlarmy::Wartosc r3[]{{"L3", 0.0f, false, 1}};
    // Taken as a number, 0.0 would end L3's warning; with the flag false the level stays.
    a.ocen("QD72B", r3, 1, chwila(3), zd);
    EXPECT_TRUE(zd.empty());
    EXPECT_EQ(a.poziom("QD72B", "L3"), P::ostrzezenie);
}

TEST(AlarmyOcena, ActiveLevelsAndQuietLogger) {
    // zd is not cleared between the first calls, so index 0 is the L1 alarm and index 1 the
    // silence.
    TAlarmy a(czytajAlarmy("* L1 - - 30 35 1").reguly);
    std::vector<ZdarzenieAlarmu> zd;
    const TAlarmy::Wartosc w1{"L1", 36.0f, true, 1};
    a.ocen("QD72A", &w1, 1, chwila(1), zd);
    // Silence is kept for a logger that has had no record evaluated.
    a.cisza("QD72B", true, chwila(2), zd);
    a.cisza("QD72B", true, chwila(3), zd);  // still quiet: no second event
    ASSERT_EQ(zd.size(), 2u);
    EXPECT_EQ(zd[1].strona, S::cisza);
    EXPECT_EQ(zd[1].poziom, P::alarm);
    EXPECT_TRUE(zd[1].wejscie());

    auto aktywne = a.aktywne();
    ASSERT_EQ(aktywne.size(), 2u);
    EXPECT_EQ(aktywne[0].system, "QD72A");
    EXPECT_EQ(aktywne[0].poziom, P::alarm);
    EXPECT_EQ(aktywne[1].system, "QD72B");
    // The time is that of the first report of silence, not of the repeat at 3.
    EXPECT_EQ(aktywne[1].czas, chwila(2));

    // Down from the alarm: the warning shows, entered with the jump and at its own level.
    const TAlarmy::Wartosc w2{"L1", 33.0f, true, 1};
    // With hysteresis 1 the alarm ends below 34 and the warning below 29, so 33 leaves only the
    // alarm.
    a.ocen("QD72A", &w2, 1, chwila(4), zd);
    aktywne = a.aktywne("QD72A");
    ASSERT_EQ(aktywne.size(), 1u);
    EXPECT_EQ(aktywne[0].poziom, P::ostrzezenie);
    EXPECT_EQ(aktywne[0].prog, 30.0);
    EXPECT_EQ(aktywne[0].czas, chwila(1));

    zd.clear();
    a.cisza("QD72B", false, chwila(5), zd);
    ASSERT_EQ(zd.size(), 1u);
    EXPECT_FALSE(zd[0].wejscie());
    // After leaving, the level itself is none; poziomZmiany still tells which level ended.
    EXPECT_EQ(zd[0].poziomZmiany(), P::alarm);
    EXPECT_TRUE(a.aktywne("QD72B").empty());
}

// 1,000 loggers are followed unless the owner allows more; each record finds its own
// logger among them, and loggers beyond the limit are not kept.
TEST(AlarmyOcena, AsManyLoggersAsTheOwnerAllows) {
    // Zero stands for not setting a limit, which tests the default.
    for (const std::size_t limit : {std::size_t{0}, std::size_t{1500}}) {
        TAlarmy a(czytajAlarmy("* L1 - - 30 35").reguly);
        if (limit) a.ustawLimitSystemow(limit);
        const std::size_t followed = limit ? 1500 : 1000;
        std::vector<ZdarzenieAlarmu> zd;
        const TAlarmy::Wartosc w{"L1", 36.0f, true, 1};
        // 1600 loggers overrun both limits, and those that came first are the ones kept.
        for (int i = 0; i < 1600; ++i) a.ocen("QD72K" + std::to_string(i), &w, 1, chwila(1), zd);
        EXPECT_EQ(a.aktywne().size(), followed) << limit;
        // The last logger within the limit and the first beyond it, for example QD72K999 and
        // QD72K1000, pin the edge. Asking for one that is not kept gives no level.
        EXPECT_EQ(a.poziom("QD72K" + std::to_string(followed - 1), "L1"), P::alarm) << limit;
        EXPECT_EQ(a.poziom("QD72K" + std::to_string(followed), "L1"), P::brak) << limit;
        // Down again, a logger in the middle: its own state, found among the others.
        const TAlarmy::Wartosc spokoj{"L1", 20.0f, true, 1};
        zd.clear();
        a.ocen("QD72K700", &spokoj, 1, chwila(2), zd);
        ASSERT_EQ(zd.size(), 1u);
        EXPECT_EQ(zd[0].system, "QD72K700");
        EXPECT_FALSE(zd[0].wejscie());
        EXPECT_EQ(a.aktywne().size(), followed - 1) << limit;
    }
}

TEST(AlarmyTeksty, LogLineAndJson) {
    // The JSON time is local time with its offset, so the zone is fixed before any text is made;
    // otherwise +00:00 would depend on the machine. The setting lasts for the rest of the process.
    setenv("TZ", "UTC", 1);
    tzset();
    ZdarzenieAlarmu e = z(S::wysoko, P::alarm, P::brak, 35);
    e.czas = std::chrono::system_clock::from_time_t(1797327000);  // 2026-12-15 09:30:00 UTC
    e.system = "QD72L4N7608";
    e.etykieta = "L1";
    e.wartosc = 35.5f;
    e.przecinek = 1;
    EXPECT_EQ(tekstZdarzenia(e), "QD72L4N7608 L1: alarm górny (próg 35), wartość 35.5");
    EXPECT_EQ(jsonZdarzeniaAlarmu(e),
              "{\"time\": \"2026-12-15T09:30:00+00:00\", \"system\": \"QD72L4N7608\", \"channel\": \"L1\", "
              "\"side\": \"high\", \"level\": \"alarm\", \"state\": \"entered\", \"now\": \"alarm\", "
              "\"value\": 35.5, \"threshold\": 35}");
    // On a partial exit the text names the level that ended, with its threshold, and then the
    // warning that remains.
    e.poprzedni = P::alarm;
    e.poziom = P::ostrzezenie;
    e.wartosc = 32.0f;
    e.przecinek = 0;
    EXPECT_EQ(tekstZdarzenia(e), "QD72L4N7608 L1: koniec alarmu górnego (próg 35), wartość 32; trwa ostrzeżenie");

    // The value as its record shows it, also where the record's pattern leaves out the 0
    // before the point: JSON has it.
    struct {
        float v;
        std::int32_t przecinek;
        const char* tekst;
        const char* json;
    } const wartosci[] = {
        {110.909996f, 4, "110.9100", "110.9100"}, {-0.5f, 1, "-.5", "-0.5"}, {0.25f, 3, ".250", "0.250"},
        {7.0f, 0, "7", "7"},
    };
    for (const auto& w : wartosci) {
        // The event stays the exit from alarm to warning; only the value and its decimals change
        // from row to row.
        e.wartosc = w.v;
        e.przecinek = w.przecinek;
        EXPECT_EQ(tekstWartosci(e), w.tekst);
        EXPECT_NE(tekstZdarzenia(e).find(std::string("wartość ") + w.tekst), std::string::npos) << tekstZdarzenia(e);
        // The comma after the number makes the match end there, so 7 would not be found in 7.0.
        EXPECT_NE(jsonZdarzeniaAlarmu(e).find(std::string("\"value\": ") + w.json + ","), std::string::npos)
            << jsonZdarzeniaAlarmu(e);
    }

    // A silence has no channel, value or threshold. Those fields keep their defaults and must come
    // out as null in the JSON.
    ZdarzenieAlarmu c;
    c.czas = e.czas;
    // The name goes in as Windows-1250 bytes and must come out as UTF-8 in both the text and the
    // JSON.
    c.system = "\xA3\xF3" "d\x9F";
    c.strona = S::cisza;
    c.poziom = P::alarm;
    EXPECT_EQ(tekstZdarzenia(c), "Łódź: alarm, logger milczy");
    EXPECT_EQ(jsonAktywnychAlarmow(c.system, c.czas, {c}),
              "{\"system\": \"Łódź\", \"time\": \"2026-12-15T09:30:00+00:00\", \"active\": [{\"channel\": null, "
              "\"side\": \"quiet\", \"level\": \"alarm\", \"since\": \"2026-12-15T09:30:00+00:00\", "
              "\"value\": null, \"threshold\": null}]}");
}

}  // namespace
}  // namespace qd72
