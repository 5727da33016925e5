#include "rejestrator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "files/plik.h"

namespace qd72 {

namespace {
// A relative name lies in the measurement folder, or in the process's folder when that is gone.
QString wFolderze(const QString& folder, const QString& plik) {
    if (QFileInfo(plik).isAbsolute()) return plik;
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) return QDir(folder).filePath(plik);
    return plik;
}

// The file list's mask left in the name field is no file name, wherever it would be legal.
bool maska(const QString& sciezka) {
    const QString nazwa = sciezka.mid(sciezka.lastIndexOf(QLatin1Char('/')) + 1);
    return nazwa.contains(QLatin1Char('*')) || nazwa.contains(QLatin1Char('?'));
}

std::filesystem::path naSciezke(const QString& s) { return QFile::encodeName(s).toStdString(); }

Dopisanie dopisz(const std::filesystem::path& sciezka, bool zlaNazwa, std::string_view linia, QString* blad) {
    Dopisanie wynik = Dopisanie::bladOtwarcia;
    int kod = ENOENT;
    if (zlaNazwa) {
        kod = EINVAL;
    } else if (!sciezka.empty()) {
        const auto b = dopiszLinie(sciezka, linia);
        if (!b) return Dopisanie::ok;
        kod = b->kod;
        if (b->etap != BladPliku::Etap::otwarcie) wynik = Dopisanie::bladZapisu;
    }
    if (blad) *blad = QString::fromLocal8Bit(std::strerror(kod));
    return wynik;
}
}  // namespace

QString sciezkaPliku(const QString& folder, const QString& nazwa) {
    QString plik = nazwa;
    if (!plik.contains(QLatin1String(".avd"))) plik += QLatin1String(".avd");
    return wFolderze(folder, plik);
}

QString sciezkaPamieci(const QString& folder, const QString& nazwa) {
    QString baza = nazwa;
    if (baza.endsWith(QLatin1String(".avd"))) baza.chop(4);
    return wFolderze(folder, baza + QLatin1String("_pamiec.txt"));
}

Dopisanie dopiszRekord(const QString& sciezka, std::string_view linia, QString* blad) {
    return dopisz(naSciezke(sciezka), maska(sciezka), linia, blad);
}

std::string_view dataCzas(Czas t) {
    static thread_local std::time_t ostatnia = -1;
    static thread_local char bufor[32];
    const std::time_t s = std::chrono::system_clock::to_time_t(t);
    if (s != ostatnia) {
        std::tm tm{};
        localtime_r(&s, &tm);
        std::strftime(bufor, sizeof bufor, "%Y-%m-%d %H:%M:%S", &tm);
        ostatnia = s;
    }
    return bufor;
}

WynikZapisu TRejestrator::przetworz(TQD72& model, std::string_view linia, const UstawieniaZapisu& u, Czas teraz) {
    WynikZapisu w;
    model.parsujRamke(linia, true, teraz);

    w.linia.reserve(model.nazwaSystemu.size() + 20 + model.ostatniWynik.size());
    w.linia.append(model.nazwaSystemu).append(1, ' ').append(dataCzas(teraz)).append(model.ostatniWynik);

    licznikZapisu += 1;
    if (licznikZapisu >= u.co) {
        w.takt = true;
        licznikZapisu = 0;
        if (u.doPliku) {
            w.plik = dopiszDoPliku(u, w.linia, &w.bladOpis);
            w.plikNazwa = u.nazwa;  // as typed, without the ".avd" added
        }
    }
    w.doDziennika = w.takt || u.wszystkie;
    return w;
}

void TRejestrator::Cel::ustaw(const UstawieniaZapisu& u) {
    folder = u.folder;
    nazwa = u.nazwa;
    const QString plik = sciezkaPliku(u.folder, u.nazwa);
    sciezka = naSciezke(plik);
    zlaNazwa = maska(plik);
    jest = true;
}

Dopisanie TRejestrator::dopiszDoPliku(const UstawieniaZapisu& u, std::string_view linia, QString* blad) {
    if (!cel_.jest || cel_.folder != u.folder || cel_.nazwa != u.nazwa) cel_.ustaw(u);
    Dopisanie d = dopisz(cel_.sciezka, cel_.zlaNazwa, linia, blad);
    if (d == Dopisanie::bladOtwarcia) {
        // The measurement folder may have gone since the path was worked out.
        const auto byla = cel_.sciezka;
        cel_.ustaw(u);
        if (cel_.sciezka != byla) d = dopisz(cel_.sciezka, cel_.zlaNazwa, linia, blad);
    }
    return d;
}

WynikZapisu TRejestrator::liniaPamieci(std::string_view linia, const UstawieniaZapisu& u, Czas teraz) const {
    WynikZapisu w;
    w.linia.append(dataCzas(teraz)).append(1, ' ').append(linia);
    w.doDziennika = true;
    if (u.doPliku) {
        const QString plik = sciezkaPamieci(u.folder, u.nazwa);
        w.plik = dopiszRekord(plik, w.linia, &w.bladOpis);
        w.plikNazwa = QFileInfo(plik).fileName();
    }
    return w;
}

std::optional<KomorkaSiatki> komorkaSiatki(std::string_view etykieta) noexcept {
    // "L" and 1..12 written without a leading zero.
    if (etykieta.size() < 2 || etykieta.size() > 3 || etykieta[0] != 'L' || etykieta[1] == '0') return std::nullopt;
    int n = 0;
    for (const char c : etykieta.substr(1)) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    if (n < 1 || n > 12) return std::nullopt;
    return KomorkaSiatki{1 + (n - 1) / 6, (n - 1) % 6};
}

std::vector<WartoscSiatki> wartosciSiatki(const TQD72& model) {
    std::vector<WartoscSiatki> w;
    for (std::size_t i = 0; i < 12; ++i) {
        const TPomiar& k = model.kanaly[i];
        if (k.poprawny != 1) continue;
        const auto komorka = komorkaSiatki(k.etykieta);
        if (!komorka) continue;
        char buf[64];
        w.push_back({*komorka, std::string(formatujLiczbe(k.wartosc, k.przecinek, buf))});
    }
    return w;
}

}  // namespace qd72
