#include "pliki.h"

#include <QFile>

#include "app/kodowanie_ekranu.h"
#include "files/plik.h"

namespace qd72 {

namespace {
// The files read here are a few lines to a day's measurement view; anything far bigger
// is not one of them and would only choke the window.
constexpr std::size_t maxRozmiar = std::size_t{64} << 20;

std::filesystem::path naSciezke(const QString& s) { return QFile::encodeName(s).toStdString(); }

QString opis(const BladPliku& b) { return QString::fromLocal8Bit(b.opis().c_str()); }
}  // namespace

std::optional<QStringList> czytajLinie(const QString& sciezka, QString* blad) {
    BladPliku b;
    const auto zawartosc = czytajPlik(naSciezke(sciezka), maxRozmiar, &b);
    if (!zawartosc) {
        if (blad) *blad = QStringLiteral("Nie można odczytać pliku %1: %2").arg(sciezka, opis(b));
        return std::nullopt;
    }
    QStringList linie;
    for (const std::string_view l : wiersze(*zawartosc)) linie.append(zCp1250(l));
    return linie;
}

bool zapiszLinie(const QString& sciezka, const QStringList& linie, QString* blad) {
    std::string tresc;
    for (const QString& l : linie) tresc.append(naCp1250(l)).append("\r\n");
    if (const auto b = zastapPlik(naSciezke(sciezka), tresc)) {
        if (blad) *blad = QStringLiteral("Nie można zapisać pliku %1: %2").arg(sciezka, opis(*b));
        return false;
    }
    return true;
}

std::optional<std::vector<WezelKonspektu>> czytajKonspekt(const QStringList& linie, QString* blad) {
    std::vector<WezelKonspektu> wezly;
    int poprzedni = -1;
    // One node per line, a blank line too.
    for (const QString& l : linie) {
        int wciecie = 0;
        while (wciecie < l.size() && (l[wciecie] == QLatin1Char('\t') || l[wciecie] == QLatin1Char(' '))) ++wciecie;
        const int poziom = poprzedni < 0 ? 0 : wciecie;  // the first line is a top-level node
        if (poziom > poprzedni + 1) {
            if (blad) *blad = QStringLiteral("Invalid level (%1)").arg(poziom);
            return std::nullopt;
        }
        wezly.push_back({poziom, l.mid(wciecie)});
        poprzedni = poziom;
    }
    return wezly;
}

}  // namespace qd72
