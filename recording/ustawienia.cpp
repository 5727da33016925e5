#include "recording/ustawienia.h"

#include <QDir>
#include <QRegularExpression>
#include <algorithm>
#include <array>
#include <vector>

#include "files/kodowanie.h"
#include "logger/liczby.h"
#include "recording/panel_stanu.h"
#include "recording/tekst_qt.h"

namespace qd72 {

namespace {

constexpr int liczbaLinii = 12;
// A settings file is a few hundred bytes; anything far bigger is not one.
constexpr std::size_t maxRozmiar = 1 << 20;


std::string bajty(const QString& t) { return utf8NaCp1250(t.toStdString()); }

}  // namespace

bool Ustawienia::operator==(const Ustawienia& o) const {
    return portCom == o.portCom && folder == o.folder && portTcp == o.portTcp && plik == o.plik &&
           okres == o.okres && wszystkie == o.wszystkie && co == o.co && maxLinii == o.maxLinii &&
           pamietajEdytor == o.pamietajEdytor && uzytkownik == o.uzytkownik &&
           serwerNaStarcie == o.serwerNaStarcie && blokujZerowanie == o.blokujZerowanie;
}

Ustawienia domyslneUstawienia(const QString& katalogStartowy) {
    Ustawienia u;
    u.folder = katalogStartowy;
    return u;
}

namespace {

// What became of one line.
enum class Przyjecie { przyjeta, pominietaCicho, zla };

QString tekstBajtuZerowego(int nr) {
    return QStringLiteral("Linia zawiera bajt zerowy; użyto wartości domyślnej (%1, linia %2)")
        .arg(plikUstawien)
        .arg(nr);
}

// Takes line nr's bytes into u. A line it refuses leaves u as it was, except line 3, whose
// text is kept for the operator to see; powod is set for a line the operator is told about.
Przyjecie przyjmijLinie(Ustawienia& u, int nr, std::string_view s, QString& powod) {
    if (s.find('\0') != std::string_view::npos) {
        // A zero byte would cut the text where the system reads it: a file name
        // "pom\0iary.avd" would record into "pom". The line is not used.
        powod = tekstBajtuZerowego(nr);
        return Przyjecie::zla;
    }
    const auto zaznaczony = !s.empty();
    switch (nr) {
        case 1: u.portCom = tekstQt(s); break;
        case 2: u.folder = tekstQt(s); break;
        case 3:
            u.portTcp = tekstQt(s);
            if (auto blad = bladPortuTcp(u.portTcp)) {
                powod = std::move(*blad);
                return Przyjecie::zla;
            }
            break;
        case 4: u.plik = tekstQt(s); break;
        case 5: {
            std::chrono::seconds t{};
            if (!naCzasDnia(s, t)) return Przyjecie::pominietaCicho;
            u.okres = QTime(0, 0).addSecs(static_cast<int>(t.count()));
            break;
        }
        case 6: u.wszystkie = zaznaczony; break;
        case 7:
        case 8: {
            int v = 0;
            if (!naInt(s, v)) {
                powod = QString::fromStdString(bladLiczbyCalkowitej(s));
                return Przyjecie::zla;
            }
            // As the spinners take a number past their ends.
            (nr == 7 ? u.co : u.maxLinii) = nr == 7 ? std::clamp(v, 1, 100) : std::clamp(v, 1, 9999);
            break;
        }
        case 9: u.pamietajEdytor = zaznaczony; break;
        case 10: u.uzytkownik = tekstQt(s); break;
        case 11: u.serwerNaStarcie = zaznaczony; break;
        case 12: u.blokujZerowanie = zaznaczony; break;
        default: return Przyjecie::pominietaCicho;
    }
    return Przyjecie::przyjeta;
}

}  // namespace

std::optional<quint16> portTcpZTekstu(const QString& tekst) {
    int v = 0;
    if (!naInt(tekst.toStdString(), v) || v < 1 || v > 65535) return std::nullopt;
    return static_cast<quint16>(v);
}

std::optional<QString> bladPortuTcp(const QString& tekst) {
    if (portTcpZTekstu(tekst)) return std::nullopt;
    // A whole number (a sign, digits) that is no port is said as such; any other text is
    // what the conversion says of it.
    static const QRegularExpression calkowita(QStringLiteral("^[+-]?[0-9]+$"));
    if (calkowita.match(tekst).hasMatch())
        return QStringLiteral("Port TCP musi być liczbą od 1 do 65535 ('%1').").arg(tekst);
    return QString::fromStdString(bladLiczbyCalkowitej(bajty(tekst)));
}

RozbiorUstawien rozbierzUstawienia(std::string_view tresc, const QString& katalogStartowy) {
    RozbiorUstawien r;
    r.u = domyslneUstawienia(katalogStartowy);
    // Every line that can hold its value replaces its default; a missing line reads as empty.
    // Lines past the 12th are not looked at.
    for (int nr = 1; nr <= liczbaLinii; ++nr) {
        const std::size_t lf = tresc.find('\n');
        std::string_view s = tresc.substr(0, lf);
        tresc.remove_prefix(lf == std::string_view::npos ? tresc.size() : lf + 1);
        if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
        QString powod;
        if (przyjmijLinie(r.u, nr, s, powod) == Przyjecie::zla) r.zle.push_back({nr, powod});
    }
    return r;
}

std::optional<QString> zastosujLinieUstawien(Ustawienia& u, int nr, std::string_view linia) {
    if (nr < 1 || nr > liczbaLinii)
        return QStringLiteral("Plik %1 nie ma linii %2 (linie 1..%3)").arg(plikUstawien).arg(nr).arg(liczbaLinii);
    if (linia.find('\n') != std::string_view::npos)
        return QStringLiteral("Linia zawiera znak końca wiersza (%1, linia %2)").arg(plikUstawien).arg(nr);
    Ustawienia nowe = u;
    QString powod;
    switch (przyjmijLinie(nowe, nr, linia, powod)) {
        case Przyjecie::przyjeta: u = std::move(nowe); return std::nullopt;
        case Przyjecie::zla: return powod;
        case Przyjecie::pominietaCicho: break;
    }
    // Only line 5 is dropped without a word; the platform's text for a time that is none.
    return QStringLiteral("'%1' is not a valid time").arg(tekstQt(linia));
}

std::optional<QString> bladLiniiUstawien(int nr, std::string_view linia) {
    Ustawienia u;
    return zastosujLinieUstawien(u, nr, linia);
}

OdczytUstawien czytajUstawienia(const QString& katalogStartowy) {
    OdczytUstawien w;
    w.u = domyslneUstawienia(katalogStartowy);
    const std::filesystem::path sciezka = QDir(katalogStartowy).filePath(plikUstawien).toStdString();
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(sciezka, ec))) return w;
    BladPliku blad;
    const auto tresc = czytajPlik(sciezka, maxRozmiar, &blad);
    if (!tresc) {
        w.bledy.push_back({0, QStringLiteral("Nie można odczytać pliku %1: %2")
                                  .arg(QString::fromStdString(blad.sciezka), QString::fromStdString(blad.opis()))});
        return w;
    }
    w.zPliku = true;
    RozbiorUstawien r = rozbierzUstawienia(*tresc, katalogStartowy);
    w.u = std::move(r.u);
    w.bledy = std::move(r.zle);
    return w;
}

std::string tekstUstawien(const Ustawienia& u) {
    const auto zaznaczenie = [](bool b) { return std::string(b ? "true" : ""); };
    const std::array<std::string, liczbaLinii> l = {
        bajty(u.portCom),
        bajty(QDir::toNativeSeparators(u.folder)),
        bajty(u.portTcp),
        bajty(u.plik),
        u.okres.isValid() ? u.okres.toString(QStringLiteral("hh:mm:ss")).toStdString() : std::string("00:00:00"),
        zaznaczenie(u.wszystkie),
        std::to_string(u.co),
        std::to_string(u.maxLinii),
        zaznaczenie(u.pamietajEdytor),
        bajty(u.uzytkownik),
        zaznaczenie(u.serwerNaStarcie),
        zaznaczenie(u.blokujZerowanie),
    };
    std::string t;
    for (const auto& s : l) t.append(s).append("\r\n");
    return t;
}

std::optional<BladPliku> zapiszUstawienia(const QString& katalogStartowy, const Ustawienia& u) {
    return zastapPlik(QDir(katalogStartowy).filePath(plikUstawien).toStdString(), tekstUstawien(u));
}

}  // namespace qd72
