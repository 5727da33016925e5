#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "logger/liczby.h"
#include "logger/model.h"
#include "logger/tekst.h"

using namespace qd72;

namespace {

const char* const ramka7609 =
    "QD72L4N7609  00:01:12 L1 -2.34 L2 -12.5 L10 -00 L7  -9.21  < Err777707 NeTx 00:00:59  T  22.5 Bat  3.9 >";
const char* const ramka7608 =
    "QD72L4N7608  00:09:13  L1  -29.89 L2  -30.57 L3  -30.61 L4  -30.30 < Err000077 NeTx 00:00:59  T 22.2 Bat  4.0 >";
const char* const ramka7610 =
    "QD72L4N7610  00:09:23  L7  -29.89 L8  -30.57 L9  -30.61 L10  -30.30 < Err000077 NeTx 00:00:59  T 22.2 Bat  4.0 >";

// A model as start-up leaves it: the two known systems and the given labels bound.
struct Model : TQD72 {
    explicit Model(std::initializer_list<std::pair<int, const char*>> etykiety = {}) {
        zarejestrujZnaneSystemy(*this);
        for (auto [i, e] : etykiety) kanaly[static_cast<std::size_t>(i)].etykieta = e;
    }
    TPomiar& kanal(int i) { return kanaly[static_cast<std::size_t>(i)]; }
};

}  // namespace

TEST(ZnaneSystemy, TwoLoggersKnownFromTheStart) {
    TQD72 m;
    zarejestrujZnaneSystemy(m);
    EXPECT_EQ(m.iloscSystemow, 2);
    EXPECT_EQ(m.systemy[0].nazwaSystemu, "QD72L4N7608");
    EXPECT_EQ(m.systemy[1].nazwaSystemu, "QD72L4N7609");
    for (const TSystem& s : {m.systemy[0], m.systemy[1]}) {
        EXPECT_EQ(s.iloscPomiarow, 0);
        EXPECT_EQ(s.aktywny, 0);
        EXPECT_EQ(s.nrSystemu, 0);
        EXPECT_TRUE(s.napBaterii.empty());
    }
    EXPECT_EQ(m.systemy.size(), 2u);
}

TEST(Tekst, PrimitivesAreOneBased) {
    EXPECT_EQ(pozycja("abc", 'a'), 1u);
    EXPECT_EQ(pozycja("abc", 'x'), 0u);
    EXPECT_EQ(pozycja("xxQD72", "QD72"), 3u);
    EXPECT_EQ(glowa("abc", 0), "");
    EXPECT_EQ(glowa("abc", 9), "abc");
    EXPECT_EQ(kawalek("abcdef", 2, 3), "bcd");
    EXPECT_EQ(kawalek("abc", 4, 3), "");
    EXPECT_EQ(przytnij(std::string("\x01 a b\t\x20\0", 8)), "a b");
    EXPECT_EQ(przytnij("\x7f"), "\x7f");  // only codes 0..32 are trimmed
}

TEST(Liczby, AcceptsDecimalTextsOnly) {
    struct Przypadek { const char* tekst; bool liczba; float wartosc; };
    const Przypadek tabela[] = {
        {"-2.34", true, -2.34f}, {"12.5", true, 12.5f},  {"-00", true, -0.0f},   {".5", true, 0.5f},
        {"5.", true, 5.0f},      {"+3", true, 3.0f},     {"1e3", true, 1000.0f}, {"-1.5E-2", true, -0.015f},
        {"", false, 0},          {"+", false, 0},        {"-", false, 0},        {".", false, 0},
        {"inf", false, 0},       {"nan", false, 0},      {"0x10", false, 0},     {"1,5", false, 0},
        {" 1", false, 0},        {"1 ", false, 0},       {"1 2", false, 0},      {"1e", false, 0},
        {"1e+", false, 0},       {"--1", false, 0},      {"1e99", false, 0},     {"abc", false, 0},
        {"1e-99", true, 0.0f},
    };
    for (const auto& p : tabela) {
        float v = 123.0f;
        EXPECT_EQ(naFloat(p.tekst, v), p.liczba) << p.tekst;
        if (p.liczba) EXPECT_EQ(v, p.wartosc) << p.tekst;
        else EXPECT_EQ(v, 123.0f) << p.tekst;
    }
    int n = 0;
    EXPECT_TRUE(naInt("-12", n));
    EXPECT_EQ(n, -12);
    EXPECT_FALSE(naInt("12.0", n));
    EXPECT_FALSE(naInt("", n));
    EXPECT_FALSE(naInt("99999999999", n));
}

TEST(Formatowanie, PatternsRoundHalfAwayAndDropNegativeZeroSign) {
    struct Przypadek { float v; int przecinek; const char* tekst; };
    const Przypadek tabela[] = {
        {12.5f, 1, "12.5"},      {-2.34f, 2, "-2.34"},     {-30.3f, 2, "-30.30"},   {0.5f, 1, ".5"},
        {7.0f, 0, "7"},          {1.23456f, 4, "1.2346"},  {0.0f, 0, "0"},          {0.0f, 1, ".0"},
        {0.0f, 2, "0.00"},       {0.0f, 3, ".000"},        {0.05f, 2, "0.05"},      {-0.5f, 1, "-.5"},
        {0.5f, 0, "1"},          {2.5f, 0, "3"},           {-2.5f, 0, "-3"},        {0.125f, 2, "0.13"},
        {-0.125f, 2, "-0.13"},   {-0.0f, 2, "0.00"},       {-0.001f, 2, "0.00"},    {-0.001f, 1, ".0"},
        {0.96f, 1, "1.0"},       {999.99f, 1, "1000.0"},   {1234567.0f, 0, "1234567"},
        {16777216.0f, 2, "16777216.00"},                   {1.0e10f, 0, "10000000000"},
        {3.4028235e38f, 0, "340282346638528859811704183484516925440"},
        {1.0e-40f, 5, ".00000"}, {1.0e-5f, 5, ".00001"}, {0.375f, 2, "0.38"}, {-0.25f, 1, "-.3"},  {-9.21f, 2, "-9.21"},    {4.0f, 1, "4.0"},
        {std::numeric_limits<float>::infinity(), 1, "INF"}, {std::nanf(""), 2, "NAN"},
    };
    for (const auto& p : tabela) {
        TPomiar k;
        k.wartosc = p.v;
        k.przecinek = p.przecinek;
        EXPECT_EQ(k.formatujWartosc(), p.tekst) << p.v << " with " << p.przecinek;
    }
}

TEST(Model, FreshModelHoldsTheDefaults) {
    TQD72 m;
    EXPECT_EQ(m.iloscSystemow, 0);
    EXPECT_EQ(m.szerokoscPola, 10);
    for (const auto& k : m.kanaly) {
        EXPECT_EQ(k.max, -9999999.0f);
        EXPECT_EQ(k.min, 9999999.0f);
        EXPECT_EQ(k.mnoznik, 1.0f);
        EXPECT_EQ(k.zero, 0.0f);
        EXPECT_EQ(k.poprawny, 0);
        EXPECT_TRUE(k.etykieta.empty());
    }
    EXPECT_EQ(TPomiar::formaty[2], "0.#0");
}

// Header fields of single frames: name, working time, channel part, error, next transmission.
TEST(Naglowek, FieldsAndPlaceholders) {
    struct Przypadek {
        std::string ramka, nazwa, czas, pomiary, error, neTx;
        int jestNeTx;
    };
    const Przypadek tabela[] = {
        {ramka7609, "QD72L4N7609", "00:01:12", "L1 -2.34 L2 -12.5 L10 -00 L7  -9.21", "777707", "00:00:59", 1},
        {ramka7608, "QD72L4N7608", "00:09:13", "L1  -29.89 L2  -30.57 L3  -30.61 L4  -30.30", "000077", "00:00:59", 1},
        {ramka7610, "QD72L4N7610", "00:09:23", "L7  -29.89 L8  -30.57 L9  -30.61 L10  -30.30", "000077", "00:00:59", 1},
        // text in front of the prefix is ignored
        {std::string("junk\x01 ") + ramka7608, "QD72L4N7608", "00:09:13", "L1  -29.89 L2  -30.57 L3  -30.61 L4  -30.30",
         "000077", "00:00:59", 1},
        // no blank at all: empty name
        {"QD72ABC", "", "--:--:--", "", "----", "----", 0},
        // time without seconds: not a working time; channel part runs from after the name to "<"
        {"QD72X 00:01 L1 5 < Err1 >", "QD72X", "--:--:--", "00:01 L1 5", "1", "----", 0},
        // colons as third but not sixth character: not a working time either
        {"QD72X 00:01x2 L1 5 < >", "QD72X", "--:--:--", "00:01x2 L1 5", "----", "----", 0},
        // a channel label in place of the time
        {"QD72X L1 5 L2 6 < >", "QD72X", "--:--:--", "L1 5 L2 6", "----", "----", 0},
        // no "<": empty channel part
        {"QD72X 00:00:01 L1 5 L2 6", "QD72X", "00:00:01", "", "----", "----", 0},
        // "Err" directly followed by a blank: empty code; no blank after the code: empty
        {"QD72X 00:00:01 L1 5 < Err NeTx 00:00:10 >", "QD72X", "00:00:01", "L1 5", "", "00:00:10", 1},
        {"QD72X 00:00:01 < Err12", "QD72X", "00:00:01", "", "", "----", 0},
        // M_S in place of NeTx; both: NeTx wins
        {"QD72X 00:00:01 < M_S 00:10:00 >", "QD72X", "00:00:01", "", "----", "00:10:00", 0},
        {"QD72X 00:00:01 < M_S 00:10:00 NeTx 00:00:30 >", "QD72X", "00:00:01", "", "----", "00:00:30", 1},
        // keyword or token not followed by a blank: empty
        {"QD72X 00:00:01 < NeTx", "QD72X", "00:00:01", "", "----", "", 1},
        {"QD72X 00:00:01 < NeTx 00:00:30", "QD72X", "00:00:01", "", "----", "", 1},
        // a line that starts with a working time: the time becomes the name
        {"00:09:13  L1  -29.89 L2  -30.57", "00:09:13", "--:--:--", "", "----", "----", 0},
        // empty line
        {"", "", "--:--:--", "", "----", "----", 0},
        // only blanks and NULs
        {std::string(" \0 \0", 4), "", "--:--:--", "", "----", "----", 0},
    };
    for (const auto& p : tabela) {
        TQD72 m;
        m.pomiary = "L1 99";  // a previous frame's channel part must not survive
        EXPECT_EQ(m.parsujNaglowek(p.ramka), p.nazwa) << p.ramka;
        EXPECT_EQ(m.czasSystemu, p.czas) << p.ramka;
        EXPECT_EQ(m.pomiary, p.pomiary) << p.ramka;
        EXPECT_EQ(m.error, p.error) << p.ramka;
        EXPECT_EQ(m.neTx, p.neTx) << p.ramka;
        EXPECT_EQ(m.jestNeTx, p.jestNeTx) << p.ramka;
    }
}

TEST(Naglowek, ReadsOnly500CharactersFromThePrefix) {
    TQD72 m;
    const std::string ramka = "QD72X 00:00:01 L1 5 <" + std::string(480, ' ') + "Err42 >";
    m.parsujNaglowek(ramka);
    EXPECT_EQ(m.error, "----");
    m.parsujNaglowek("QD72X 00:00:01 L1 5 <" + std::string(400, ' ') + "Err42 >");
    EXPECT_EQ(m.error, "42");
}

TEST(WartoscPo, WholeWordsOnly) {
    struct Przypadek { const char* ramka; const char* klucz; const char* wynik; };
    const Przypadek tabela[] = {
        {ramka7609, "Bat", "3.9"}, {ramka7609, "T", "22.5"}, {ramka7608, "Bat", "4.0"}, {ramka7608, "T", "22.2"},
        {"QD72X 00:00:01 < T 1 Bat  4.1>", "Bat", ""},      // value against ">": not read
        {"QD72X 00:00:01 < Tx 5 >", "T", ""},              // key absent
        {"QD72X 00:00:01 < Bat ", "Bat", ""},              // key without value
        {"QD72X 00:00:01 < Bat 3.3 Bat 4.4 >", "Bat", "3.3"},  // first occurrence
    };
    for (const auto& p : tabela) EXPECT_EQ(TQD72::wartoscPo(p.ramka, p.klucz), p.wynik) << p.ramka << " / " << p.klucz;
}

TEST(Parser, WorkedExample) {
    Model m({{1, "L1"}, {2, "L2"}, {3, "L3"}, {4, "L4"}});
    EXPECT_EQ(m.parsujRamke(ramka7608, true), 0);
    EXPECT_EQ(m.ostatniWynik, " L1 -29.89 L2 -30.57 L3 -30.61 L4 -30.30");
    EXPECT_EQ(m.systemy[0].pomiaryWynik, m.ostatniWynik);
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(m.kanal(i).k, i);
        EXPECT_EQ(m.kanal(i).poprawny, 1);
        EXPECT_EQ(m.kanal(i).przecinek, 2);
    }
    EXPECT_EQ(m.kanal(1).wynik, "L1 -29.89");
    EXPECT_EQ(m.kanal(4).strWart, "-30.30");
    const TSystem& s = m.systemy[0];
    EXPECT_EQ(s.aktywny, 1);
    EXPECT_EQ(s.iloscPomiarow, 1);
    EXPECT_EQ(s.napBaterii, "4.0");
    EXPECT_EQ(s.tempBaterii, "22.2");
    EXPECT_EQ(s.czasSystemu, "00:09:13");
    EXPECT_EQ(s.error, "000077");
    EXPECT_EQ(s.neTx, "00:00:59");
    EXPECT_EQ(s.jestNeTx, 1);
    EXPECT_NE(s.czasOdbioru, Czas{});
}

TEST(Parser, UnknownLabelEndsThePass) {
    Model m({{1, "L1"}, {2, "L2"}, {7, "L7"}});
    m.kanal(7).strWart = "old";
    EXPECT_EQ(m.parsujRamke(ramka7609, true), 1);
    EXPECT_EQ(m.ostatniWynik, "  L1 -2.34  L2 -12.5");
    EXPECT_EQ(m.kanal(7).strWart, "old");
    EXPECT_EQ(m.kanal(7).k, 0);
    const TSystem& s = m.systemy[1];
    EXPECT_EQ(s.napBaterii, "3.9");
    EXPECT_EQ(s.tempBaterii, "22.5");
    EXPECT_EQ(s.error, "777707");

    Model z({{1, "L1"}, {2, "L2"}, {7, "L7"}, {10, "L10"}});
    z.parsujRamke(ramka7609, true);
    EXPECT_EQ(z.kanal(10).strWart, "-00");
    EXPECT_EQ(z.kanal(10).przecinek, 3);
    EXPECT_EQ(z.kanal(10).wynik, "L10 .000");
    EXPECT_EQ(z.kanal(7).k, 4);
    EXPECT_EQ(z.kanal(7).wynik, "L7 -9.21");
}

TEST(Parser, ZeroAndScaleRoundedToFloat) {
    struct Przypadek { float zero, mnoznik; const char* wart; float wynik; const char* tekst; };
    const Przypadek tabela[] = {
        {1.5f, 2.0f, "3.5", 4.0f, "L1 4.0"},
        {0.0f, 1.0f, "1.23456", 1.23456f, "L1 1.23456"},   // five decimals
        {0.0f, 1.0f, "1.234567", 1.234567f, "L1 1.23457"}, // six: shown with five
        {0.0f, 1.0f, "12345", 12345.0f, "L1 12345.00000"}, // no point: every character counts
        {0.0f, 1.0f, "123456", 123456.0f, "L1 123456.00000"},
        {0.1f, 3.0f, "0.3", (0.3f - 0.1f) * 3.0f, "L1 .6"},
        {0.0f, 1.0f, "abc", 0.0f, "L1 .000"},           // not a number: value 0, 3 decimals from its length
        {2.0f, -1.5f, "x", (0.0f - 2.0f) * -1.5f, "L1 3.0"},  // failed conversion still gets zero and scale
    };
    for (const auto& p : tabela) {
        Model m({{1, "L1"}});
        m.kanal(1).zero = p.zero;
        m.kanal(1).mnoznik = p.mnoznik;
        m.parsujRamke(std::string("QD72L4N7608 00:00:01 L1 ") + p.wart + " < >", true);
        EXPECT_EQ(m.kanal(1).wartosc, p.wynik) << p.wart;
        EXPECT_EQ(m.kanal(1).wynik, p.tekst) << p.wart;
        float liczba = 0.0f;
        EXPECT_EQ(m.kanal(1).poprawny, naFloat(p.wart, liczba) ? 1 : 0) << p.wart;
    }
}

TEST(Parser, AValueKeepsAtMostFiveDecimals) {
    struct Przypadek { const char* wart; int przecinek; const char* wynik; } przypadki[] = {
        {"1.2345", 4, " L1 1.2345"},
        {"1.23456", 5, " L1 1.23456"},
        {"1.234567", 5, " L1 1.23457"},
        {"-0.000001", 5, " L1 .00000"},
    };
    for (const auto& p : przypadki) {
        Model m({{1, "L1"}});
        m.parsujRamke(std::string("QD72L4N7608 00:00:01 L1 ") + p.wart + " < >", true);
        EXPECT_EQ(m.kanal(1).przecinek, p.przecinek) << p.wart;
        EXPECT_EQ(m.ostatniWynik, p.wynik) << p.wart;
    }
}

TEST(Parser, ChannelPassEdges) {
    // last token a label with no value
    {
        Model m({{1, "L1"}, {2, "L2"}});
        m.parsujRamke("QD72L4N7608 00:00:01 L1 5 L2 < >", true);
        EXPECT_EQ(m.kanal(2).strWart, "");
        EXPECT_EQ(m.kanal(2).poprawny, 0);
        EXPECT_EQ(m.kanal(2).k, 2);
        EXPECT_EQ(m.kanal(0).k, 0);  // unlabelled records untouched
        EXPECT_EQ(m.ostatniWynik, "    L1 5.0     L2 0");
    }
    // empty channel part
    {
        Model m({{1, "L1"}});
        m.kanal(1).strWart = "keep";
        m.parsujRamke("QD72L4N7608 00:00:01 < >", true);
        EXPECT_EQ(m.kanal(1).strWart, "keep");
        EXPECT_EQ(m.ostatniWynik, "");
    }
    // last value without a blank after it: at most 20 characters
    {
        Model m({{1, "L1"}});
        m.parsujRamke("QD72L4N7608 00:00:01 L1 1234567890123456789012345 <", true);
        EXPECT_EQ(m.kanal(1).strWart, "12345678901234567890");
    }
    // 180 characters from the blank after the first label are read: a value ending on the
    // last of them is read, one ending a character later is not (its label still is)
    {
        struct Przypadek { std::size_t blankow; const char* wart; int poprawny; } przypadki[] = {
            {174, "2", 1},  // "L1 1" + 174 blanks + "L2 2": the "2" is character 182, the 180th from 3
            {175, "", 0},
        };
        for (const auto& p : przypadki) {
            Model m({{1, "L1"}, {2, "L2"}});
            m.parsujRamke("QD72L4N7608 00:00:01 L1 1" + std::string(p.blankow, ' ') + "L2 2 < >", true);
            EXPECT_EQ(m.kanal(2).strWart, p.wart) << p.blankow;
            EXPECT_EQ(m.kanal(2).poprawny, p.poprawny) << p.blankow;
            EXPECT_EQ(m.kanal(2).k, 2) << p.blankow;
        }
    }
    // the same label twice in the table: the first record takes every pair, the pass goes on
    {
        Model m({{1, "L1"}, {5, "L1"}, {2, "L2"}});
        m.parsujRamke("QD72L4N7608 00:00:01 L1 1.5 L2 2.5 < >", true);
        EXPECT_EQ(m.kanal(1).strWart, "1.5");
        EXPECT_EQ(m.kanal(5).strWart, "");
        EXPECT_EQ(m.kanal(2).strWart, "2.5");
        EXPECT_EQ(m.kanal(2).k, 2);
    }
    // The window bounds the pairs of a frame: with the shortest pairs ("a 1 ") the 45th is
    // the last read whole, the 46th label comes without its value, nothing after it is read.
    // (The 128-pair limit cannot be reached through a 180-character window.)
    {
        Model m({{1, "a"}, {2, "b"}});
        std::string ramka = "QD72L4N7608 00:00:01 ";
        for (int i = 1; i <= 45; ++i) ramka += "a " + std::to_string(i % 10) + " ";
        m.parsujRamke(ramka + "a 7 b 8 <", true);
        EXPECT_EQ(m.kanal(1).k, 46);
        EXPECT_EQ(m.kanal(1).strWart, "");
        EXPECT_EQ(m.kanal(2).k, 0);
    }
    // max/min follow values; wynik widths: 1 to 5 blanks
    {
        Model m({{1, "L1"}, {2, "L123456789"}});
        m.parsujRamke("QD72L4N7608 00:00:01 L1 -5.0 < >", true);
        m.parsujRamke("QD72L4N7608 00:00:01 L1 -7.0 L123456789 1 < >", true);
        EXPECT_EQ(m.kanal(1).max, -5.0f);
        EXPECT_EQ(m.kanal(1).min, -7.0f);
        EXPECT_EQ(m.ostatniWynik, "   L1 -7.0 L123456789 1.0");
    }
}

// A label is looked for in the whole table, in index order: at the first and the last record,
// past a record whose label differs only inside, and the same label twice in one frame.
TEST(Parser, LabelsAnywhereInTheTable) {
    Model m({{0, "L3"}, {3, "L1"}, {40, "L1"}, {61, "LAB1"}, {62, "LXB1"}, {127, "L2"}});
    m.parsujRamke("QD72L4N7608 00:00:01 L1 1 L2 2 L3 3 LXB1 4 LAB1 5 L1 6 < >", true);
    EXPECT_EQ(m.ostatniWynik, "    L1 1.0    L2 2.0    L3 3.0  LXB1 4.0  LAB1 5.0    L1 6.0");
    const struct { int rekord; const char* strWart; int k; } oczekiwane[] = {
        {0, "3", 3}, {3, "6", 6}, {40, "", 0}, {61, "5", 5}, {62, "4", 4}, {127, "2", 2},
    };
    for (const auto& o : oczekiwane) {
        EXPECT_EQ(m.kanal(o.rekord).strWart, o.strWart) << o.rekord;
        EXPECT_EQ(m.kanal(o.rekord).k, o.k) << o.rekord;
    }
}

// Labels bound, moved or removed between two frames count from the next frame on.
TEST(Parser, LabelsBoundBetweenFramesCountAtOnce) {
    Model m({{1, "L1"}, {2, "L2"}});
    m.parsujRamke("QD72L4N7608 00:00:01 L1 1 L2 2 < >", true);
    m.kanal(0).etykieta = "L1";  // an earlier record now carries L1
    m.kanal(2).etykieta = "L9";
    m.kanal(5).etykieta = "L2";  // L2 moved from record 2 to record 5
    m.parsujRamke("QD72L4N7608 00:00:02 L1 3 L2 4 < >", true);
    EXPECT_EQ(m.ostatniWynik, "    L1 3.0    L2 4.0");
    EXPECT_EQ(m.kanal(0).strWart, "3");
    EXPECT_EQ(m.kanal(1).strWart, "1");
    EXPECT_EQ(m.kanal(2).strWart, "2");
    EXPECT_EQ(m.kanal(5).strWart, "4");

    m.kanal(5).etykieta.clear();
    m.parsujRamke("QD72L4N7608 00:00:03 L1 5 L2 6 < >", true);
    EXPECT_EQ(m.etykietaBezKanalu, "L2");
    EXPECT_EQ(m.kanal(5).strWart, "4");
    EXPECT_EQ(m.ostatniWynik, "    L1 5.0");
}

// A results line of several hundred characters (a label of 300) keeps every entry, in order.
TEST(Parser, LongResultsLineKeepsEveryEntry) {
    Model m({{2, "L1"}});
    const std::string dluga(300, 'A');
    m.kanal(1).etykieta = dluga;
    std::string ramka = "QD72L4N7608 00:00:01 " + dluga + " 1234567";
    std::string oczekiwany = " " + dluga + " 1234567.00000";
    for (int i = 0; i < 14; ++i) {
        ramka += " L1 1234567";
        oczekiwany += " L1 1234567.00000";
    }
    m.parsujRamke(ramka + " < >", true);
    EXPECT_EQ(m.ostatniWynik, oczekiwany);
    EXPECT_EQ(m.systemy[0].pomiaryWynik, oczekiwany);
    EXPECT_EQ(m.kanal(2).k, 15);
}

TEST(Parser, RegistrationUpToTenSystems) {
    Model m({{1, "L1"}});
    m.ostatniWynik = "stale";
    // the first frame of a new system registers it and its own channels are read: its
    // measurement is not lost, and never another frame's results go under its name
    EXPECT_EQ(m.parsujRamke("QD72A 00:00:01 L1 1.5 < Bat 4.0 T 20 >", true), -1);
    EXPECT_EQ(m.iloscSystemow, 3);
    EXPECT_EQ(m.systemy[2].nazwaSystemu, "QD72A");
    EXPECT_EQ(m.systemy[2].iloscPomiarow, 1);
    EXPECT_EQ(m.systemy[2].aktywny, 0);
    EXPECT_EQ(m.systemy[2].napBaterii, "4.0");
    EXPECT_EQ(m.systemy[2].czasOdbioru, Czas{});
    EXPECT_EQ(m.kanal(1).k, 1);
    EXPECT_EQ(m.kanal(1).strWart, "1.5");
    EXPECT_EQ(m.ostatniWynik, "    L1 1.5");
    EXPECT_EQ(m.systemy[2].pomiaryWynik, "    L1 1.5");
    // second frame is matched and reads channels
    EXPECT_EQ(m.parsujRamke("QD72A 00:00:02 L1 1 L9 2 < >", true), 2);
    EXPECT_EQ(m.systemy[2].aktywny, 1);
    EXPECT_EQ(m.systemy[2].iloscPomiarow, 2);
    EXPECT_EQ(m.kanal(1).strWart, "1");
    EXPECT_EQ(m.etykietaBezKanalu, "L9");  // the pass stopped there: said, not silent
    m.parsujRamke("QD72A 00:00:03 L1 1 < >", true);
    EXPECT_EQ(m.etykietaBezKanalu, "");

    for (int i = 0; i < 7; ++i) m.parsujRamke("QD72S" + std::to_string(i) + " 00:00:01 L1 1 < >", true);
    EXPECT_EQ(m.iloscSystemow, 10);
    m.ostatniWynik = "stale";
    m.kanal(1).strWart = "keep";
    EXPECT_EQ(m.parsujRamke("QD72ELEVEN 00:00:09 L1 2 < Err5 >", true), -1);
    EXPECT_EQ(m.iloscSystemow, 10);
    EXPECT_EQ(m.nazwaSystemu, "QD72ELEVEN");
    EXPECT_EQ(m.error, "5");
    EXPECT_EQ(m.kanal(1).strWart, "keep");
    EXPECT_EQ(m.ostatniWynik, "");
    // without dodawaj nothing registers
    TQD72 bez;
    EXPECT_EQ(bez.parsujRamke("QD72A 00:00:01 < >", false), -1);
    EXPECT_EQ(bez.iloscSystemow, 0);
}

TEST(Parser, EmptyLinesRegisterOneEmptyNamedSystem) {
    Model m;
    m.parsujRamke("", true);
    ASSERT_EQ(m.iloscSystemow, 3);
    EXPECT_EQ(m.systemy[2].nazwaSystemu, "");
    EXPECT_EQ(m.systemy[2].czasSystemu, "--:--:--");
    EXPECT_EQ(m.systemy[2].error, "----");
    EXPECT_EQ(m.systemy[2].neTx, "----");
    EXPECT_EQ(m.parsujRamke("", true), 2);
    EXPECT_EQ(m.iloscSystemow, 3);
}

// The short-text fast path must give exactly what a correctly rounded conversion gives.
TEST(Liczby, FastPathMatchesCorrectRounding) {
    std::uint32_t stan = 12345;
    auto los = [&stan] { stan = stan * 1664525u + 1013904223u; return stan >> 8; };
    for (int i = 0; i < 200000; ++i) {
        const std::string cyfry = std::to_string(los() % 10000000u);
        const std::size_t kropka = los() % (cyfry.size() + 1);
        std::string tekst = (los() & 1 ? "-" : "") + cyfry.substr(0, kropka) + "." + cyfry.substr(kropka);
        float szybko = 0, dokladnie = 0;
        ASSERT_TRUE(naFloat(tekst, szybko)) << tekst;
        ASSERT_TRUE(naFloat(tekst + "e0", dokladnie)) << tekst;  // the exponent takes the general path
        ASSERT_EQ(szybko, dokladnie) << tekst;
    }
}

// A logger with a channel table of its own converts with it, from its registering frame on;
// every other logger keeps the shared one, and the last frame's table is the one it used.
TEST(Parser, ALoggerWithItsOwnTableConvertsWithIt) {
    Model m({{1, "L1"}, {2, "L2"}});
    m.kanal(2).zero = 1.0f;
    TabelaKanalow& wlasne = m.kanalyWlasne("QD72B");
    wlasne[5].etykieta = "L2";
    wlasne[5].mnoznik = 10.0f;
    wlasne[5].zero = 0.5f;
    EXPECT_EQ(m.kanalyWlasneSystemu("QD72B"), &wlasne);
    EXPECT_EQ(m.kanalyWlasneSystemu("QD72L4N7608"), nullptr);

    // Registering frame: converted with its own table at once.
    EXPECT_EQ(m.parsujRamke("QD72B 00:00:01 L2 2.5 < >", true), -1);
    EXPECT_EQ(m.ostatniWynik, "   L2 20.0");
    EXPECT_EQ(wlasne[5].strWart, "2.5");
    EXPECT_EQ(wlasne[5].poprawny, 1);
    EXPECT_EQ(&m.kanalyRamki(), &wlasne);
    EXPECT_EQ(m.kanal(2).strWart, "");  // the shared L2 untouched

    // A label its own table lacks stops the pass, even though the shared table has it.
    EXPECT_EQ(m.parsujRamke("QD72B 00:00:02 L2 1.5 L1 7 < >", true), 2);
    EXPECT_EQ(m.ostatniWynik, "   L2 10.0");
    EXPECT_EQ(m.etykietaBezKanalu, "L1");
    EXPECT_EQ(wlasne[5].k, 1);
    EXPECT_EQ(wlasne[5].max, 20.0f);
    EXPECT_EQ(wlasne[5].min, 10.0f);

    // Another logger: the shared table.
    EXPECT_EQ(m.parsujRamke("QD72L4N7608 00:00:03 L2 2.5 L1 7 < >", true), 0);
    EXPECT_EQ(m.ostatniWynik, "    L2 1.5    L1 7.0");
    EXPECT_EQ(&m.kanalyRamki(), &m.kanaly);
    EXPECT_EQ(wlasne[5].strWart, "1.5");
    EXPECT_EQ(m.kanal(2).systemWart, 0);

    // A table made for a logger registered already is found by its next frame.
    TabelaKanalow& pozniej = m.kanalyWlasne("QD72L4N7609");
    pozniej[1].etykieta = "L1";
    pozniej[1].mnoznik = -1.0f;
    m.parsujRamke("QD72L4N7609 00:00:04 L1 3 < >", true);
    EXPECT_EQ(m.ostatniWynik, "   L1 -3.0");
    EXPECT_EQ(&m.kanalySystemu(*m.znajdzSystem("QD72L4N7609")), &pozniej);
    EXPECT_EQ(m.kanal(1).strWart, "7");
}

// The owner sets how many systems register: the last one in, the next one out, and a
// table of a thousand finds each by name.
TEST(Parser, TheOwnerSetsTheSystemLimit) {
    TQD72 m;
    EXPECT_EQ(m.limitSystemow(), 10);
    m.ustawLimitSystemow(1000);
    m.kanaly[0].etykieta = "L1";
    for (int i = 0; i < 1000; ++i) m.parsujRamke("QD72N" + std::to_string(i) + " 00:00:01 L1 1 < >", true);
    ASSERT_EQ(m.iloscSystemow, 1000);
    EXPECT_EQ(m.parsujRamke("QD72N1000 00:00:01 L1 2 < >", true), -1);
    EXPECT_EQ(m.iloscSystemow, 1000);
    EXPECT_EQ(m.ostatniWynik, "");
    EXPECT_EQ(m.zarejestrujSystem("QD72N1000"), nullptr);
    EXPECT_EQ(m.parsujRamke("QD72N999 00:00:02 L1 3 < >", true), 999);
    EXPECT_EQ(m.parsujRamke("QD72N0 00:00:02 L1 4 < >", true), 0);
    EXPECT_EQ(m.systemy[999].nazwaSystemu, "QD72N999");
    EXPECT_EQ(m.znajdzSystem("QD72N500"), &m.systemy[500]);
    EXPECT_EQ(m.znajdzSystem("QD72N50"), &m.systemy[50]);
}
