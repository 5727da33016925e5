// The recorder's command line.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace qd72 {

struct OpcjeRec {
    enum class Tryb { rejestracja, csv, ustawienia, pomoc };
    Tryb tryb = Tryb::rejestracja;
    QString folder;          // --folder; empty: the current folder
    bool odpytujUsb = false; // --poll-usb
    bool gadatliwy = false;  // --verbose
    QString plikCsv;         // --csv FILE
    QChar separator = u',';  // --sep
    QStringList ustaw;       // --set KEY=VALUE, in order
    QStringList mqtt;        // the --mqtt* options, as given, for the publisher
};

// The options, or nullopt with *blad set to a one-line reason.
std::optional<OpcjeRec> czytajOpcjeRec(const QStringList& argumenty, QString* blad);

struct Ustawienia;

// One --set KEY=VALUE applied to the settings; false and *blad set when the key is
// unknown or the value does not fit it.
bool zastosujUstawienie(Ustawienia& u, const QString& kluczWartosc, QString* blad);

// What --help prints.
QString pomocRec();

}  // namespace qd72
