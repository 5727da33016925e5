#include "recording/ustawienia.h"

#include <QDir>
#include <array>
#include <vector>

#include "files/kodowanie.h"
#include "logger/liczby.h"
#include "recording/panel_stanu.h"

namespace qd72 {

namespace {

constexpr int liczbaLinii = 12;
// A settings file is a few hundred bytes; anything far bigger is not one.
constexpr std::size_t maxRozmiar = 1 << 20;

QString tekst(const std::string& bajty) { return QString::fromStdString(cp1250NaUtf8(bajty)); }

std::string bajty(const QString& t) { return utf8NaCp1250(t.toStdString()); }

}  // namespace

bool Ustawienia::operator==(const Ustawienia& o) const {
    return portCom == o.portCom && folder == o.folder && portTcp == o.portTcp && plik == o.plik &&
           okres == o.okres && wszystkie == o.wszystkie && co == o.co && maxLinii == o.maxLinii &&
           pamietajEdytor == o.pamietajEdytor && uzytkownik == o.uzytkownik &&
           serwerNaStarcie == o.serwerNaStarcie && blokujZerowanie == o.blokujZerowanie;
}

std::optional<quint16> portTcpZTekstu(const QString& tekst) {
    int n = 0;
    if (!naInt(tekst.toStdString(), n) || n < 1 || n > 65535) return std::nullopt;
    return static_cast<quint16>(n);
}

Ustawienia domyslneUstawienia(const QString& katalogStartowy) {
    Ustawienia u;
    u.folder = katalogStartowy;
    return u;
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
        w.bledy << QStringLiteral("Nie można odczytać pliku %1: %2")
                       .arg(QString::fromStdString(blad.sciezka), QString::fromStdString(blad.opis()));
        return w;
    }
    w.zPliku = true;
    std::vector<std::string_view> l = wiersze(*tresc);
    l.resize(liczbaLinii);  // a shorter file reads as empty lines
    Ustawienia& u = w.u;
    // Every line that can hold its value replaces its default; a bad one leaves it.
    for (int i = 0; i < liczbaLinii; ++i) {
        const std::string s(l[static_cast<std::size_t>(i)]);
        const int nr = i + 1;
        if (s.find('\0') != std::string::npos) {
            // A zero byte would cut the text where the system reads it: a file name
            // "pom\0iary.avd" would record into "pom". The line is not used.
            w.bledy << QStringLiteral("Linia zawiera bajt zerowy; użyto wartości domyślnej (%1, linia %2)")
                           .arg(plikUstawien)
                           .arg(nr);
            continue;
        }
        switch (nr) {
            case 1: u.portCom = tekst(s); break;
            case 2: u.folder = tekst(s); break;
            case 3: u.portTcp = tekst(s); break;
            case 4: u.plik = tekst(s); break;
            case 5: {
                std::chrono::seconds t{};
                if (naCzasDnia(s, t)) u.okres = QTime(0, 0).addSecs(static_cast<int>(t.count()));
                break;
            }
            case 6: u.wszystkie = !s.empty(); break;
            case 7:
            case 8: {
                int v = 0;
                if (!naInt(s, v)) {
                    w.bledy << QString::fromStdString(bladLiczbyCalkowitej(s));
                    break;
                }
                (nr == 7 ? u.co : u.maxLinii) = v;
                break;
            }
            case 9: u.pamietajEdytor = !s.empty(); break;
            case 10: u.uzytkownik = tekst(s); break;
            case 11: u.serwerNaStarcie = !s.empty(); break;
            case 12: u.blokujZerowanie = !s.empty(); break;
            default: break;
        }
    }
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
