// MQTT options of the recorder and the window: --mqtt URL, --mqtt-ca FILE,
// --mqtt-topic PREFIX, --mqtt-auth FILE. The command line and the file "qd72mqtt.txt"
// (the same options, one per line) go through the one parser below.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qd72 {

struct OpcjeMqtt {
    bool wlaczone = false;      // --mqtt given
    bool tls = false;           // mqtts://
    std::string host;           // without the brackets of an IPv6 address
    int port = 0;
    std::string plikCa;         // --mqtt-ca: CA certificates (PEM); empty: the system's
    std::string prefiks = "qd72";
    std::string plikHasla;      // --mqtt-auth: user line, password line
};

// The credentials read from a --mqtt-auth file. Never printed.
struct HasloMqtt {
    std::string uzytkownik;
    std::string haslo;
};

inline constexpr std::string_view plikOpcjiMqtt = "qd72mqtt.txt";

// True for the four option names.
bool jestOpcjaMqtt(std::string_view nazwa) noexcept;

// Applies one option; false with a one-line reason in blad (never the option's secret).
bool ustawOpcjeMqtt(OpcjeMqtt& o, std::string_view nazwa, std::string_view wartosc, std::string& blad);

// Takes the MQTT options out of a command line ("--mqtt URL" or "--mqtt=URL") and leaves
// every other word, in order, in slowa. False on a wrong or incomplete MQTT option.
bool czytajArgumentyMqtt(std::vector<std::string>& slowa, OpcjeMqtt& o, std::string& blad);

// Reads folder/qd72mqtt.txt: one option and its value per line, blank lines and lines
// starting with "#" skipped. Relative file names in it are taken relative to folder.
// jest tells whether the file exists; a missing file is no error.
bool czytajPlikMqtt(const std::string& folder, OpcjeMqtt& o, bool& jest, std::string& blad);

// The options make sense together (--mqtt-ca only with mqtts://, nothing without --mqtt).
bool sprawdzOpcjeMqtt(const OpcjeMqtt& o, std::string& blad);

// Reads the --mqtt-auth file: the user on line 1, the password on line 2.
bool czytajHasloMqtt(const std::string& plik, HasloMqtt& h, std::string& blad);

// "mqtt://host:port" as given, for messages.
std::string adresMqtt(const OpcjeMqtt& o);

}  // namespace qd72
