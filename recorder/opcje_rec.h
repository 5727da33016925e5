// The recorder's command line, read with QCommandLineParser: "--name VALUE" and
// "--name=VALUE" alike.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "mqtt/opcje_mqtt.h"
#include "www/opcje_www.h"

namespace qd72 {

// The most --max-loggers takes: each logger needs a connection, and so a descriptor.
inline constexpr int najwiecejLoggerow = 100000;

struct OpcjeRec {
    enum class Tryb { rejestracja, csv, ustawienia, haslo, sterowanie, pomoc, wersja };
    Tryb tryb = Tryb::rejestracja;
    QString folder;          // --folder; empty: the current folder
    bool odpytujUsb = false; // --poll-usb
    bool gadatliwy = false;  // --verbose
    QString plikCsv;         // --csv FILE
    QChar separator = u',';  // --sep
    bool jednostkiCsv = false; // --units: the CSV header names units from the folder's sensors
    QStringList ustaw;       // --set KEY=VALUE, in order
    QString nasluch;         // --listen ADDRESS: the one address the TCP server listens on
    int maxLoggerow = 1000;  // --max-loggers N: loggers the system table takes
    QString naAlarm;         // --on-alarm PROGRAM: run for every alarm event
    int limitNaAlarmS = 30;  // --on-alarm-limit SECONDS: a handler is killed after this
    bool mqttZLinii = false; // an MQTT option was given (else the folder's qd72mqtt.txt counts)
    OpcjeMqtt mqtt;          // --mqtt, --mqtt-topic, --mqtt-ca, --mqtt-auth
    OpcjeWww www;            // --http, --http-cert, --http-key, --http-insecure
    QString uzytkownikWww;   // --http-passwd USER
    // Calibration of the folder's running recorder (sterowanie): one of the three.
    QStringList zeruj;       // --zero LOGGER:L1,L3
    QStringList kalibracja;  // --set-calibration LOGGER:L1:S_C=VALUE
    bool tabelaKalibracji = false;  // --calibration
};

// The options, or nullopt with *blad set to a one-line reason.
std::optional<OpcjeRec> czytajOpcjeRec(const QStringList& argumenty, QString* blad);

struct Ustawienia;

// One --set KEY=VALUE applied to the settings; false and *blad set when the key is
// unknown or the settings file's reader would refuse the value.
bool zastosujUstawienie(Ustawienia& u, const QString& kluczWartosc, QString* blad);

// What --help prints.
QString pomocRec();

}  // namespace qd72
