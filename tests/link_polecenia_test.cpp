// Command texts, answer checks and the service list.
#include "link/polecenia.h"

#include <gtest/gtest.h>

using namespace qd72;

namespace {

// Hours, minutes and seconds are padded to two digits, which keeps the length at 24: 5 for "M_SP "
// with its blank, 8 for the time, 2 blanks and 9 for "WIFI ON &".
TEST(Polecenia, PeriodCommandHasTwoBlanksBeforeWifi) {
    EXPECT_EQ(polecenieOkresu(0, 1, 0), "M_SP 00:01:00  WIFI ON &");
    EXPECT_EQ(polecenieOkresu(0, 1, 0).size(), 24u);
    EXPECT_EQ(polecenieOkresu(1, 2, 3), "M_SP 01:02:03  WIFI ON &");
}

// The blanks are part of the commands: two before the & in ?DAT, and the service start is nothing
// but two blanks and the &.
TEST(Polecenia, FixedTexts) {
    EXPECT_EQ(polecenieDAT, "?DAT  &");
    EXPECT_EQ(polecenieWifiOn, "WIFI ON &");
    EXPECT_EQ(polecenieWifiOff, "WIFI OFF &");
    EXPECT_EQ(polecenieSAVEM, "SAVEM &");
    EXPECT_EQ(polecenieCLR_WW, "CLR_WW &");
    EXPECT_EQ(polecenieSerwisStart, "  &");
}

// The period check looks for its words anywhere, even in reverse order with other text around
// them, but WIFI ON alone is not enough. The other three want the exact answer with LF then CR at
// its end, so one byte more, one less or the answer twice fails.
TEST(Polecenia, AnswerChecks) {
    struct P {
        std::string_view odebrane;
        bool okres, savem, wifiOn, wifiOff;
    };
    const P przypadki[] = {
        {"M_SP 00:01:00 WIFI ON\n\r", true, false, false, false},
        {"xx WIFI ON yy M_SP zz", true, false, false, false},
        {"WIFI ON\n\r", false, false, true, false},
        {"WIFI ON\n\rX", false, false, false, false},
        {"WIFI OFF\n\r", false, false, false, true},
        {"WIFI OFF\r", false, false, false, false},
        {"SAVEM\n\r", false, true, false, false},
        {"SAVEM\n\rSAVEM\n\r", false, false, false, false},
        {"EM\n\r", false, false, false, false},
        {"", false, false, false, false},
    };
    for (const auto& p : przypadki) {
        EXPECT_EQ(odpowiedzOkresuOK(p.odebrane), p.okres) << p.odebrane;
        EXPECT_EQ(odpowiedzSAVEM_OK(p.odebrane), p.savem) << p.odebrane;
        EXPECT_EQ(odpowiedzWifiOnOK(p.odebrane), p.wifiOn) << p.odebrane;
        EXPECT_EQ(odpowiedzWifiOffOK(p.odebrane), p.wifiOff) << p.odebrane;
    }
}

// The position in the list ties a command to its description, so a new item must be put at the
// same index in both. Texts are compared letter for letter.
TEST(Polecenia, ServiceListItemsAndDescriptions) {
    const std::pair<std::string_view, std::string_view> oczekiwane[] = {
        {"WIFI ON &", "Włączenie pomiarów przez WIFI."},
        {"WIFI OFF &", "Wyłączenie WIFI, pomiary przez USB."},
        {"M_SP 00:05:00 &", "Ustawienie czasu pomiarów WIFI."},
        {"CLR_WIFI &", "Wyzerowanie ustawień modemu WIFI,ustawienie adres 192.168.4.1"},
        {"?B_U &", "Przeczytaj konfigurację całego systemu."},
        {"CLR_S &", "Ustawienie fabryczne systemu."},
        {"CLR_MEM &", "Wyzerowanie pamięci."},
        {"?MEM &", "Czytaj pamięć."},
        {"MEM_ON &", "Właczenie pamięci."},
        {"MEM_OFF &", "Wyłączenie pamięci."},
        {"M_S 00:10:00 &", "Ustawienie częstości zapisu do pamięci."},
        {"ZERO &", "Zerowanie czujników."},
    };
    const auto& lista = pozycjeSerwisu();
    // Stops the test before the loop indexes a list of another length.
    ASSERT_EQ(lista.size(), std::size(oczekiwane));
    for (int i = 0; i < iloscPozycjiSerwisu; ++i) {
        const auto k = static_cast<std::size_t>(i);
        EXPECT_EQ(lista[k].polecenie, oczekiwane[k].first) << i;
        EXPECT_EQ(opisSerwisu(i), oczekiwane[k].second) << i;
    }
    // One step outside either end gives the dots instead of reading past the list.
    EXPECT_EQ(opisSerwisu(-1), "...");
    EXPECT_EQ(opisSerwisu(iloscPozycjiSerwisu), "...");
}

// The address also stands in the CLR_WIFI description above, so a change of it touches three
// texts.
TEST(Polecenia, FactoryAddressInTheHint) {
    EXPECT_EQ(fabrycznyAdresWifi, "192.168.4.1");
    EXPECT_EQ(podpowiedzProgramowaniaWifi(), "Kasuje ustawienia modemu WIFI, usawia jako WEB o adresie 192.168.4.1");
}

}  // namespace
