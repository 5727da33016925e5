/*
 * Builds the command that sets the WiFi period, judges the logger's reply chunks and supplies the
 * service box's items and hints. The checks look only at the chunk they are given and keep nothing
 * between calls. Descriptions are looked up by index in one shared table.
 */
#include "link/polecenia.h"

#include <algorithm>

namespace qd72 {

namespace {

void dopiszDwieCyfry(std::string& s, int v, int max) {
    // Clamping keeps each quotient a single digit, so max must not exceed 99: with 99, 120 gives
    // "99", 7 gives "07" and -3 gives "00".
    v = std::clamp(v, 0, max);
    s += static_cast<char>('0' + v / 10);
    s += static_cast<char>('0' + v % 10);
}

}  // namespace

std::string polecenieOkresu(int godziny, int minuty, int sekundy) {
    std::string s = "M_SP ";
    dopiszDwieCyfry(s, godziny, 99);
    s += ':';
    dopiszDwieCyfry(s, minuty, 59);
    s += ':';
    dopiszDwieCyfry(s, sekundy, 59);
    // This blank and the one that opens the next literal are both sent: 120, 75, 5 gives "M_SP
    // 99:59:05  WIFI ON &".
    s += ' ';
    s += " WIFI ON &";
    return s;
}

bool odpowiedzOkresuOK(std::string_view odebrane) {
    // Both parts may stand anywhere in the chunk and in either order, unlike the exact matches
    // below.
    return odebrane.find("M_SP") != std::string_view::npos &&
           odebrane.find("WIFI ON") != std::string_view::npos;
}
bool odpowiedzSAVEM_OK(std::string_view odebrane) { return odebrane == "SAVEM\n\r"; }
bool odpowiedzWifiOnOK(std::string_view odebrane) { return odebrane == "WIFI ON\n\r"; }
bool odpowiedzWifiOffOK(std::string_view odebrane) { return odebrane == "WIFI OFF\n\r"; }

const std::array<TPozycjaSerwisu, iloscPozycjiSerwisu>& pozycjeSerwisu() {
    static const std::array<TPozycjaSerwisu, iloscPozycjiSerwisu> lista{{
        {"WIFI ON &", "Włączenie pomiarów przez WIFI."},
        {"WIFI OFF &", "Wyłączenie WIFI, pomiary przez USB."},
        {"M_SP 00:05:00 &", "Ustawienie czasu pomiarów WIFI."},
        {"CLR_WIFI &",
         "Wyzerowanie ustawień modemu WIFI,ustawienie adres " + std::string(fabrycznyAdresWifi)},
        {"?B_U &", "Przeczytaj konfigurację całego systemu."},
        {"CLR_S &", "Ustawienie fabryczne systemu."},
        {"CLR_MEM &", "Wyzerowanie pamięci."},
        {"?MEM &", "Czytaj pamięć."},
        {"MEM_ON &", "Właczenie pamięci."},
        {"MEM_OFF &", "Wyłączenie pamięci."},
        {"M_S 00:10:00 &", "Ustawienie częstości zapisu do pamięci."},
        {"ZERO &", "Zerowanie czujników."},
    }};
    return lista;
}

std::string opisSerwisu(int indeks) {
    // Checked before the cast, which would turn -1 into a huge index.
    if (indeks < 0 || indeks >= iloscPozycjiSerwisu) return "...";
    return pozycjeSerwisu()[static_cast<std::size_t>(indeks)].opis;
}

std::string podpowiedzProgramowaniaWifi() {
    return "Kasuje ustawienia modemu WIFI, usawia jako WEB o adresie " + std::string(fabrycznyAdresWifi);
}

}  // namespace qd72
