#include "pliki.h"

#include <QFile>
#include <QSaveFile>

#include "app/kodowanie.h"

namespace qd72 {

std::optional<QStringList> czytajLinie(const QString& sciezka, QString* blad) {
    QFile f(sciezka);
    if (!f.open(QIODevice::ReadOnly)) {
        if (blad) *blad = QStringLiteral("Nie można odczytać pliku %1: %2").arg(sciezka, f.errorString());
        return std::nullopt;
    }
    const QByteArray zawartosc = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        if (blad) *blad = QStringLiteral("Nie można odczytać pliku %1: %2").arg(sciezka, f.errorString());
        return std::nullopt;
    }
    QStringList linie;
    qsizetype od = 0;
    while (od < zawartosc.size()) {
        qsizetype lf = zawartosc.indexOf('\n', od);
        const bool ostatnia = lf < 0;
        if (ostatnia) lf = zawartosc.size();
        qsizetype koniec = lf;
        if (koniec > od && zawartosc[koniec - 1] == '\r') --koniec;
        linie.append(zCp1250(std::string_view(zawartosc.constData() + od, static_cast<std::size_t>(koniec - od))));
        od = lf + 1;
    }
    return linie;
}

bool zapiszLinie(const QString& sciezka, const QStringList& linie, QString* blad) {
    QSaveFile f(sciezka);
    if (!f.open(QIODevice::WriteOnly)) {
        if (blad) *blad = QStringLiteral("Nie można zapisać pliku %1: %2").arg(sciezka, f.errorString());
        return false;
    }
    for (const QString& l : linie) {
        const std::string bajty = naCp1250(l);
        f.write(bajty.data(), static_cast<qint64>(bajty.size()));
        f.write("\r\n", 2);
    }
    if (!f.commit()) {
        if (blad) *blad = QStringLiteral("Nie można zapisać pliku %1: %2").arg(sciezka, f.errorString());
        return false;
    }
    return true;
}

QStringList uzupelnijDo12(QStringList linie) {
    while (linie.size() < liczbaUstawien) linie.append(QString());
    return linie;
}

std::optional<std::vector<WezelKonspektu>> czytajKonspekt(const QStringList& linie, QString* blad) {
    std::vector<WezelKonspektu> wezly;
    int poprzedni = -1;
    for (const QString& l : linie) {
        if (l.trimmed().isEmpty()) continue;
        int poziom = 0;
        while (poziom < l.size() && (l[poziom] == QLatin1Char('\t') || l[poziom] == QLatin1Char(' '))) ++poziom;
        if (poziom > poprzedni + 1) {
            if (blad) *blad = QStringLiteral("Invalid level (%1)").arg(poziom);
            return std::nullopt;
        }
        wezly.push_back({poziom, l.mid(poziom)});
        poprzedni = poziom;
    }
    return wezly;
}

}  // namespace qd72
