// The logger's command texts, the checks of its answers and the service list.
// Command texts are sent exactly as they stand, blanks included.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace qd72 {

inline constexpr std::string_view polecenieDAT = "?DAT  &";  // two blanks before "&"
inline constexpr std::string_view polecenieWifiOn = "WIFI ON &";
inline constexpr std::string_view polecenieWifiOff = "WIFI OFF &";
inline constexpr std::string_view polecenieSAVEM = "SAVEM &";
inline constexpr std::string_view polecenieCLR_WW = "CLR_WW &";

// Where the WiFi module offers its set-up page after a reset to factory settings.
inline constexpr std::string_view fabrycznyAdresWifi = "192.168.4.1";

// "M_SP " + "hh:mm:ss " + " WIFI ON &": the WiFi period, then the switch to WiFi.
// Out-of-range parts are clamped to 00..99 / 00..59.
std::string polecenieOkresu(int godziny, int minuty, int sekundy);

// Checks of the last chunk read (portCom.odebrane).
bool odpowiedzOkresuOK(std::string_view odebrane);    // carries "M_SP" and "WIFI ON"
bool odpowiedzSAVEM_OK(std::string_view odebrane);    // exactly "SAVEM\n\r"
bool odpowiedzWifiOnOK(std::string_view odebrane);    // exactly "WIFI ON\n\r"
bool odpowiedzWifiOffOK(std::string_view odebrane);   // exactly "WIFI OFF\n\r"

// The service box's items, in order. Descriptions are UTF-8.
struct TPozycjaSerwisu {
    std::string_view polecenie;
    std::string opis;
};
inline constexpr int iloscPozycjiSerwisu = 12;
const std::array<TPozycjaSerwisu, iloscPozycjiSerwisu>& pozycjeSerwisu();

// The text the service box starts with.
inline constexpr std::string_view polecenieSerwisStart = "  &";

// Description of the selected item; "..." when no item is selected (-1) or the
// index is out of range.
std::string opisSerwisu(int indeks);

// Hint of the WiFi module programming button (UTF-8).
std::string podpowiedzProgramowaniaWifi();

}  // namespace qd72
