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

// The file list's mask left in the name field is no file name, wherever it would be legal.
bool maska(const QString& nazwa) {
    const QString plik = nazwa.mid(nazwa.lastIndexOf(QLatin1Char('/')) + 1);
    return plik.contains(QLatin1Char('*')) || plik.contains(QLatin1Char('?'));
}

std::filesystem::path naSciezke(const QString& s) { return QFile::encodeName(s).toStdString(); }

// How often the measurement folder's path is looked at again while the folder held open
// has not been removed: a folder renamed away or replaced is left within this time. At
// every record the path's lookup would cost half as much again as the record's own
// open-append-close.
constexpr auto odstepSprawdzania = std::chrono::seconds(1);

}  // namespace

QString nazwaPlikuPomiarow(const QString& nazwa) {
    return nazwa.contains(QLatin1String(".avd")) ? nazwa : nazwa + QLatin1String(".avd");
}

QString nazwaPlikuPamieci(const QString& nazwa) {
    QString baza = nazwa;
    if (baza.endsWith(QLatin1String(".avd"))) baza.chop(4);
    return baza + QLatin1String("_pamiec.txt");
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

TRejestrator::TRejestrator(QString katalogStartowy)
    : katalogStartowy_(std::move(katalogStartowy)), startowy_(naSciezke(katalogStartowy_)) {}

// The folder held open is looked at again once a second (renamed away, replaced), and at
// once when a name could not be made in it: a removed folder takes no new files.
const TFolder& TRejestrator::folderZapisu(const QString& folder, bool& zastepczy, bool sprawdzTeraz) {
    zastepczy = false;
    if (folder.isEmpty()) return startowy_;
    const auto teraz = std::chrono::steady_clock::now();
    bool otworz = folder != folderPomiarow_ || !pomiarow_.otwarty();
    if (!otworz && (sprawdzTeraz || teraz - sprawdzony_ >= odstepSprawdzania)) {
        otworz = !pomiarow_.naSwoimMiejscu();
        sprawdzony_ = teraz;
    }
    if (otworz) {
        folderPomiarow_ = folder;
        pomiarow_ = TFolder(naSciezke(folder));
        sprawdzony_ = teraz;
    }
    if (pomiarow_.otwarty()) return pomiarow_;
    zastepczy = true;
    return startowy_;
}

void TRejestrator::ustawCel(Cel& c, const QString& nazwa) {
    c.nazwa = nazwa;
    c.maska = maska(nazwa);
    c.absolutny = QFileInfo(nazwa).isAbsolute();
    c.sciezka = naSciezke(nazwa);
}

void TRejestrator::dopisz(const UstawieniaZapisu& u, const Cel& cel, WynikZapisu& w) {
    w.doPliku = true;
    if (cel.maska) {
        w.blad = BladPliku{BladPliku::Etap::otwarcie, EINVAL, cel.nazwa.toStdString()};
        return;
    }
    if (cel.absolutny) {
        w.blad = dopiszLinie(cel.sciezka, w.linia);
        return;
    }
    const TFolder* folder = &folderZapisu(u.folder, w.folderZastepczy);
    w.blad = dopiszLinie(*folder, cel.sciezka, w.linia);
    if (w.blad && w.blad->etap == BladPliku::Etap::otwarcie && w.blad->kod == ENOENT && folder == &pomiarow_ &&
        pomiarow_.usuniety()) {
        // The measurement folder has gone since it was last looked at.
        folder = &folderZapisu(u.folder, w.folderZastepczy, true);
        w.blad = dopiszLinie(*folder, cel.sciezka, w.linia);
    }
}

QString TRejestrator::sciezkaPliku(const UstawieniaZapisu& u) const {
    const QString nazwa = nazwaPlikuPomiarow(u.nazwa);
    if (QFileInfo(nazwa).isAbsolute()) return nazwa;
    const bool jest = !u.folder.isEmpty() && QFileInfo(u.folder).isDir();
    return QDir(jest ? u.folder : katalogStartowy_).filePath(nazwa);
}

const WynikZapisu& TRejestrator::przetworz(TQD72& model, std::string_view linia, const UstawieniaZapisu& u, Czas czas,
                                           bool odlozZapis) {
    WynikZapisu& w = wynik_;
    w.czas = czas;
    w.takt = false;
    w.doPliku = false;
    w.blad.reset();
    w.folderZastepczy = false;
    model.parsujRamke(linia, true, czas);

    w.linia.clear();
    w.linia.append(model.nazwaSystemu).append(1, ' ').append(dataCzas(czas)).append(model.ostatniWynik);

    licznikZapisu += 1;
    if (licznikZapisu >= u.co) {
        w.takt = true;
        licznikZapisu = 0;
        if (u.doPliku) {
            if (!plikGotowy_ || u.nazwa != nazwaPliku_) {
                plikGotowy_ = true;
                nazwaPliku_ = u.nazwa;
                ustawCel(plik_, nazwaPlikuPomiarow(u.nazwa));
            }
            if (odlozZapis)
                w.doPliku = true;
            else
                dopisz(u, plik_, w);
            // As typed, without the ".avd" added.
            if (!w.plikNazwa.isSharedWith(u.nazwa)) w.plikNazwa = u.nazwa;
        }
    }
    if (!w.doPliku && !w.plikNazwa.isNull()) w.plikNazwa = QString();
    w.doDziennika = w.takt || u.wszystkie;
    return w;
}

WynikZapisu TRejestrator::liniaPamieci(std::string_view linia, const UstawieniaZapisu& u, Czas czas) {
    WynikZapisu w;
    w.czas = czas;
    w.linia.append(dataCzas(czas)).append(1, ' ').append(linia);
    w.doDziennika = true;
    if (u.doPliku) {
        const QString nazwa = nazwaPlikuPamieci(u.nazwa);
        Cel cel;
        ustawCel(cel, nazwa);
        dopisz(u, cel, w);
        w.plikNazwa = QFileInfo(nazwa).fileName();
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
        const TPomiar& k = model.kanalyRamki()[i];
        if (k.poprawny != 1) continue;
        const auto komorka = komorkaSiatki(k.etykieta);
        if (!komorka) continue;
        char buf[64];
        w.push_back({*komorka, std::string(formatujLiczbe(k.wartosc, k.przecinek, buf))});
    }
    return w;
}

void StanSiatki::zapamietaj(const TQD72& model) noexcept {
    for (std::size_t i = 0; i < 12; ++i) {
        const TPomiar& k = model.kanalyRamki()[i];  // the table this frame was converted with
        if (k.poprawny != 1) continue;
        const auto komorka = komorkaSiatki(k.etykieta);
        if (!komorka) continue;
        Komorka& c = komorki[static_cast<std::size_t>((komorka->wiersz - 1) * 6 + komorka->kolumna)];
        c.zmieniona = true;
        c.wartosc = k.wartosc;
        c.przecinek = k.przecinek;
        zmieniona = true;
    }
}

}  // namespace qd72
