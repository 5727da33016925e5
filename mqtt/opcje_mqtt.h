// MQTT options of the recorder, the window and the hub: --mqtt URL, --mqtt-ca FILE,
// --mqtt-topic PREFIX, --mqtt-auth FILE, and the recorder's --keep-sent DAYS. The command
// line and the file "qd72mqtt.txt" (the same options, one per line) go through the one
// parser below. The hub reads many sites: with `filtr` set, its --mqtt-topic is a
// repeatable filter in which "+" stands for a whole level; a recorder publishes under one
// prefix and still refuses wildcards.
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

    // Set by the program before parsing: --mqtt-topic is a filter (the hub).
    bool filtr = false;
    std::vector<std::string> filtry;  // --mqtt-topic with filtr, in order given
    // --keep-sent DAYS (a recorder): records the broker acknowledged stay on disk this long,
    // so that a hub can ask for them again.
    int trzymajWyslaneDni = 7;
    bool trzymanieUstawione = false;
};

inline constexpr int najdluzejTrzymajWyslane = 3650;

// The credentials read from a --mqtt-auth file. Never printed.
struct HasloMqtt {
    std::string uzytkownik;
    std::string haslo;
};

inline constexpr std::string_view plikOpcjiMqtt = "qd72mqtt.txt";

// True for the option names above.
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
