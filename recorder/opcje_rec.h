// The recorder's command line, read with QCommandLineParser: "--name VALUE" and
// "--name=VALUE" alike.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "mqtt/opcje_mqtt.h"
#include "www/opcje_www.h"

namespace qd72 {

// Exit codes, so that a service manager tells what to try again from what to leave alone:
//   0  a clean stop (SIGTERM, SIGINT, SIGHUP);
//   1  what may pass by itself: a port another program holds, a folder not mounted yet, the
//      MQTT queue still held by a recorder that is stopping;
//   2  a bad option on the command line;
//   78 what only an edit mends (sysexits' EX_CONFIG): the settings file, qd72mqtt.txt, the
//      TLS or password files, a program or file an option names.
inline constexpr int kodPonowienia = 1;
inline constexpr int kodZlejOpcji = 2;
inline constexpr int kodPoprawki = 78;
// Where the packaged service keeps its options; named in the lines about options when the
// unit passed them (it sets QD72REC_OPTS).
inline constexpr const char* plikOpcjiUslugi = "/etc/default/qd72rec";
inline constexpr const char* zmiennaOpcjiUslugi = "QD72REC_OPTS";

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
