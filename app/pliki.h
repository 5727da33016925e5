// The window's own text files: Windows-1250, CR LF, written whole or not at all.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

namespace qd72 {

// Lines of a text file (CR LF or LF ends a line). nullopt and *blad set when unreadable.
std::optional<QStringList> czytajLinie(const QString& sciezka, QString* blad);

// Writes every line followed by CR LF into a temporary file, flushes it to disk and
// renames it over the target. On failure the old file is untouched.
bool zapiszLinie(const QString& sciezka, const QStringList& linie, QString* blad);

// One node of an outline file: its depth (leading tabs or blanks) and its text.
struct WezelKonspektu {
    int poziom;
    QString tekst;
};
// Nodes of an outline; nullopt and *blad set when a line is more than one level
// deeper than the line before it. The first line is a top-level node whatever its
// indentation.
std::optional<std::vector<WezelKonspektu>> czytajKonspekt(const QStringList& linie, QString* blad);

}  // namespace qd72
