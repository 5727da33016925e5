// qd72hub's command line. The MQTT options are qd72rec's own, read by the one parser in
// mqtt/ with its filter flag set: --mqtt-topic repeats and "+" stands for a whole level.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mqtt/opcje_mqtt.h"

namespace qd72::hub {

struct OpcjeHub {
    enum class Tryb { praca, csv, pomoc, wersja };
    Tryb tryb = Tryb::praca;
    std::string folder;       // --folder; empty: the current folder
    std::string baza;         // --db: a SQLite file or postgresql://...; empty: FOLDER/qd72hub.db
    std::string plikHaselBazy;  // --db-passfile
    std::string grupa;        // --share GROUP
    int trzymajDni = 0;       // --keep; 0: for ever
    int trzymajGodzinoweDni = 0;  // --keep-hourly; 0: for ever
    bool gadatliwy = false;   // --verbose
    OpcjeMqtt mqtt;
    // --csv SITE SYSTEM FROM TO
    std::string miejsce, system, od, do_;
    char separator = ',';
    bool jednostki = false;   // --units
};

// The options, or false with a one-line reason (exit code 2).
bool czytajOpcjeHub(const std::vector<std::string>& argumenty, OpcjeHub& o, std::string& blad);

// The database the options name: a PostgreSQL URI stays as it is; anything else is a
// SQLite file, a relative name taken from the folder.
bool jestPostgres(const std::string& baza);
std::string plikSqlite(const OpcjeHub& o);

std::string pomocHub();

}  // namespace qd72::hub
