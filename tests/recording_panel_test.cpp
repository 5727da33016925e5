// The status panel lines built from the logger model.
#include "recording/panel_stanu.h"

#include <gtest/gtest.h>

#include <ctime>

namespace qd72 {
namespace {

using std::chrono::seconds;

// Local wall-clock time to a time point, independently of the code under test.
Czas lokalnie(int rok, int mies, int dzien, int godz, int min, int sek) {
    // The tm structure counts years from 1900 and months from 0, so May 2024 goes in as 124 and 4.
    std::tm t{};
    t.tm_year = rok - 1900;
    t.tm_mon = mies - 1;
    t.tm_mday = dzien;
    t.tm_hour = godz;
    t.tm_min = min;
    t.tm_sec = sek;
    // A negative flag lets mktime decide whether summer time applies on that date; a fixed 0 or 1
    // could move the result by an hour where clocks change.
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

// The plain conversion most tests pass to the panel, one byte to one character. The length is
// handed over because a string_view need not end in a zero byte.
QString latin1(std::string_view s) {
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

QString u8(const char* s) { return QString::fromUtf8(s); }

// Closes the block of each system shown, so counting this line counts the blocks.
const QString separator = u8("  -----------------------------------------------");

// Refresh at 2024-05-17 08:03:09, last frame 300 ms before.
const Czas teraz = lokalnie(2024, 5, 17, 8, 3, 9);

// An active system with known readings. A non-zero wifi gives it a time in neTx, 0 gives the USB
// form with dashes there; tests then alter single fields of the result.
TSystem aktywny(const char* nazwa, std::uint8_t wifi) {
    TSystem s;
    s.nazwaSystemu = nazwa;
    s.aktywny = 1;
    s.jestNeTx = wifi;
    s.neTx = wifi ? "00:00:59" : "----";
    // This is 08:03:08.700 and the panel is expected to show 08:03:08, so the fraction is cut off,
    // not rounded. It also keeps the reception time and the refresh time distinct in the expected
    // lines.
    s.czasOdbioru = teraz - std::chrono::milliseconds(300);
    s.napBaterii = "3.9";
    s.tempBaterii = "22.5";
    s.czasSystemu = "00:01:12";
    s.iloscPomiarow = 7;
    s.error = "777707";
    return s;
}

// Registers each system under its name and then overwrites the whole returned record, active flag
// included. The order of the list is the order of registration, which the tests with several
// systems rely on.
TQD72 model(std::initializer_list<TSystem> systemy) {
    TQD72 m;
    for (const auto& s : systemy) *m.zarejestrujSystem(s.nazwaSystemu) = s;
    return m;
}

// The six closing lines of a block, the same for both kinds of transmission. With a head of four
// lines a WIFI block has 10 lines; a USB block without cyclic measurement has a head of three and
// so 9.
QStringList ogon(const char* bateria = " Akumulator OK!, Uaku[V]=3.9") {
    return {u8(bateria), u8(" Temperatura akumulatora[oC]=22.5"), u8(" Czas pracy systemu=00:01:12"),
            u8(" Ilość pomiarów: 7"), u8(" Błędy pomiarów=777707"), separator};
}

TEST(PanelStanu, TimeShownInPanelPattern) {
    EXPECT_EQ(formatujCzasPanelu(teraz), u8("2024-05-17 08:03:09"));
    EXPECT_EQ(formatujCzasPanelu(lokalnie(2024, 12, 1, 23, 59, 58)), u8("2024-12-01 23:59:58"));
}

TEST(PanelStanu, WifiBlock) {
    // The next transmission counts from the refresh, not from the last frame: 08:03:09 plus 59 s
    // is 08:04:08, whereas 08:03:08.700 plus 59 s would show 08:04:07.
    const QStringList linie = liniePanelu(model({aktywny("QD72L4N7609", 1)}), {}, teraz, latin1);
    const QStringList oczekiwane = QStringList{u8("System: QD72L4N7609"), u8(" Transmisja: WIFI"),
                                              u8(" Czas ostatniej transmisji: 2024-05-17 08:03:08"),
                                              u8(" Czas następnej transmisji: 2024-05-17 08:04:08")} +
                                   ogon();
    EXPECT_EQ(linie, oczekiwane);
}

TEST(PanelStanu, UsbBlockWithAndWithoutCyclicMeasurement) {
    const TQD72 m = model({aktywny("QD72L4N7608", 0)});
    const QStringList glowa{u8("System: QD72L4N7608"), u8(" Transmisja: USB"),
                            u8(" Czas ostatniego pomiaru: 2024-05-17 08:03:08")};
    // Same period in both calls, so the flag alone decides whether the next measurement is listed.
    // The period is in milliseconds: 300000 is five minutes, which added to the refresh at
    // 08:03:09 gives 08:08:09.
    EXPECT_EQ(liniePanelu(m, {false, 300000}, teraz, latin1), glowa + ogon());
    EXPECT_EQ(liniePanelu(m, {true, 300000}, teraz, latin1),
              glowa + QStringList{u8(" Czas następnego pomiaru: 2024-05-17 08:08:09")} + ogon());
}

TEST(PanelStanu, NextTransmissionWhenNeTxIsNoTime) {
    // A text that is no time of day adds nothing, so the line stays and shows the refresh time
    // itself. A trailing space, a fourth part or a lone number is enough to be refused.
    for (const char* neTx : {"----", "", "25:00:00", "00:60:00", "ab:cd:ef", "00:00:59 ", "1:2:3:4", "59"}) {
        TSystem s = aktywny("QD72L4N7609", 1);
        s.neTx = neTx;
        const QStringList linie = liniePanelu(model({s}), {}, teraz, latin1);
        // Ends the test here if the block is too short, before linie[3] reads past its end.
        ASSERT_GE(linie.size(), 4);
        EXPECT_EQ(linie[3], u8(" Czas następnej transmisji: 2024-05-17 08:03:09")) << neTx;
    }
}

TEST(PanelStanu, TimeOfDayTexts) {
    // Two parts are hours and minutes, so "1:2" is 3600 + 120 = 3720 s, and a part may have one
    // digit. The upper limits are 23:59:59.
    struct {
        const char* tekst;
        long long sekundy;  // -1: not a time
    } const przypadki[] = {
        {"00:00:59", 59}, {"12:34:56", 45296}, {"23:59:59", 86399}, {"1:2", 3720}, {"01:02:3", 3723},
        {"24:00:00", -1}, {"00:00:60", -1},   {"----", -1},       {"", -1},      {"12", -1},
        {"12:", -1},      {":12", -1},        {"123:00", -1},     {"-1:00", -1}, {"00:00:59.5", -1},
    };
    for (const auto& p : przypadki) {
        // No accepted text gives -7, so finding it afterwards proves that a refused text leaves
        // the output untouched.
        seconds s{-7};
        const bool ok = naCzasDnia(p.tekst, s);
        EXPECT_EQ(ok, p.sekundy >= 0) << p.tekst;
        EXPECT_EQ(s.count(), ok ? p.sekundy : -7) << p.tekst;
    }
}

// Limits 4.89 (at or above: measuring error) and 3.3 (at or below: low). The text
// 3.3 is compared as the decimal value 3.3 and so shows the low-voltage line.
TEST(PanelStanu, BatteryLine) {
    // Zero and negative voltages are still numbers and count as low. Text that does not convert, a
    // decimal comma and "nan" all give the measuring error line, which leaves out the voltage.
    struct {
        const char* napiecie;
        const char* linia;
    } const przypadki[] = {
        {"3.9", " Akumulator OK!, Uaku[V]=3.9"},
        {"4.88", " Akumulator OK!, Uaku[V]=4.88"},
        {"3.31", " Akumulator OK!, Uaku[V]=3.31"},
        {"3.3", " >>>> Niskie napięcie!, Uaku[V]=3.3 <<<<"},
        {"3.2", " >>>> Niskie napięcie!, Uaku[V]=3.2 <<<<"},
        {"0", " >>>> Niskie napięcie!, Uaku[V]=0 <<<<"},
        {"-1.5", " >>>> Niskie napięcie!, Uaku[V]=-1.5 <<<<"},
        {"4.89", " Błąd pomiaru napięcia akumulatora!!"},
        {"5.0", " Błąd pomiaru napięcia akumulatora!!"},
        {"abc", " Błąd pomiaru napięcia akumulatora!!"},
        {"", " Błąd pomiaru napięcia akumulatora!!"},
        {"3,9", " Błąd pomiaru napięcia akumulatora!!"},
        {"nan", " Błąd pomiaru napięcia akumulatora!!"},
    };
    for (const auto& p : przypadki) EXPECT_EQ(liniaAkumulatora(p.napiecie, latin1), u8(p.linia)) << p.napiecie;
}

// A voltage that is no number neither stops the refresh nor hides later systems.
TEST(PanelStanu, BadBatteryTextDoesNotStopLaterSystems) {
    TSystem zly = aktywny("QD72L4N7608", 0);
    zly.napBaterii = "x.y";
    // The faulty system comes first on purpose: if its voltage ended the refresh, the second block
    // would be absent.
    const QStringList linie = liniePanelu(model({zly, aktywny("QD72L4N7609", 1)}), {}, teraz, latin1);
    // Nine lines of the USB block, then ten of the WIFI block. That puts the first battery line at
    // index 3, after a head of three, the first separator at 8 and the second system at 9.
    ASSERT_EQ(linie.size(), 9 + 10);
    EXPECT_EQ(linie[3], u8(" Błąd pomiaru napięcia akumulatora!!"));
    EXPECT_EQ(linie[8], separator);
    EXPECT_EQ(linie[9], u8("System: QD72L4N7609"));
    EXPECT_EQ(linie.back(), separator);
}

TEST(PanelStanu, ActiveSystemsInIndexOrderInactiveSkipped) {
    // Registered between the two active systems, so skipping it must not end the walk through the
    // list.
    TSystem bierny = aktywny("QD72L4N7600", 1);
    bierny.aktywny = 0;
    TQD72 m = model({aktywny("QD72L4N7608", 0), bierny, aktywny("QD72L4N7609", 1)});
    const QStringList linie = liniePanelu(m, {}, teraz, latin1);
    QStringList systemy;
    for (const auto& l : linie)
        if (l.startsWith(u8("System: "))) systemy << l;
    EXPECT_EQ(systemy, (QStringList{u8("System: QD72L4N7608"), u8("System: QD72L4N7609")}));
    EXPECT_EQ(linie.count(separator), 2);
    EXPECT_EQ(linie.size(), 9 + 10);
}

TEST(PanelStanu, NoActiveSystemGivesNoLines) {
    TQD72 m = model({aktywny("QD72L4N7608", 0), aktywny("QD72L4N7609", 1)});
    // Cleared after registration, so the systems still exist in the model and the flag alone hides
    // them. Cyclic measurement is on below and must not produce a line by itself.
    for (auto& s : m.systemy) s.aktywny = 0;
    EXPECT_TRUE(liniePanelu(m, {true, 60000}, teraz, latin1).isEmpty());
    EXPECT_TRUE(liniePanelu(TQD72{}, {}, teraz, latin1).isEmpty());
}

// Model texts reach the screen through the caller's conversion.
TEST(PanelStanu, ModelTextsGoThroughConversion) {
    // Byte 0xB9 is "ą" in Windows-1250 but a superscript one in Latin-1, so a panel that converted
    // the name by itself as Latin-1 would fail here.
    TSystem s = aktywny("QD72\xB9", 0);
    s.napBaterii = "3.2";
    const auto naTekst = [](std::string_view t) {
        QString w;
        for (const char c : t) w += static_cast<unsigned char>(c) == 0xB9 ? QChar(u'ą') : QChar(c);
        return w;
    };
    const QStringList linie = liniePanelu(model({s}), {}, teraz, naTekst);
    EXPECT_EQ(linie.front(), u8("System: QD72ą"));
    // The Polish letters of this line are the panel's own text and must come out intact next to a
    // converted voltage.
    EXPECT_EQ(linie[3], u8(" >>>> Niskie napięcie!, Uaku[V]=3.2 <<<<"));
}

}  // namespace
}  // namespace qd72
