#include "chart/csv.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "chart/magazyn.h"
#include "files/kodowanie.h"
#include "files/plik.h"

namespace qd72 {

void TPisarzCsv::poznaj(const WidokRekordu& w) {
    for (const ParaRekordu& p : w.pary) {
        const std::string etykieta(p.etykieta);
        if (kolumny_.count(etykieta)) continue;
        std::vector<std::string_view> dotad(etykiety_.begin(), etykiety_.end());
        const std::size_t gdzie = miejsceEtykiety(dotad, etykieta);
        etykiety_.insert(etykiety_.begin() + static_cast<std::ptrdiff_t>(gdzie), etykieta);
        kolumny_.emplace(etykieta, 0);
        for (std::size_t i = gdzie; i < etykiety_.size(); ++i) kolumny_[etykiety_[i]] = i;
    }
}

void TPisarzCsv::pole(std::string_view tekst, std::ostream& wy) const {
    const std::string_view specjalne = opcje_.separator == ';' ? std::string_view(";\"\r\n") : std::string_view(",\"\r\n");
    if (tekst.find_first_of(specjalne) == std::string_view::npos) {
        wy.write(tekst.data(), static_cast<std::streamsize>(tekst.size()));
        return;
    }
    wy.put('"');
    for (const char c : tekst) {
        if (c == '"') wy.put('"');
        wy.put(c);
    }
    wy.put('"');
}

void TPisarzCsv::poleUtf8(std::string_view bajty, std::ostream& wy) const {
    wy.put(opcje_.separator);
    if (tylkoAscii(bajty)) pole(bajty, wy);
    else pole(cp1250NaUtf8(bajty), wy);
}

void TPisarzCsv::naglowek(std::ostream& wy) const {
    wy << "system";
    wy.put(opcje_.separator);
    wy << "time";
    for (const std::string& e : etykiety_) poleUtf8(e, wy);
    wy << "\r\n";
}

void TPisarzCsv::wiersz(const WidokRekordu& w, std::ostream& wy) {
    if (w.system != system_ || !systemZnany_) {
        system_.assign(w.system);
        systemUtf8_ = cp1250NaUtf8(w.system);
        systemZnany_ = true;
    }
    komorki_.assign(etykiety_.size(), std::string_view());
    zajete_.assign(etykiety_.size(), false);
    for (const ParaRekordu& p : w.pary) {
        klucz_.assign(p.etykieta);
        const auto it = kolumny_.find(klucz_);
        if (it == kolumny_.end() || zajete_[it->second]) continue;
        zajete_[it->second] = true;
        komorki_[it->second] = p.wartosc;
    }
    pole(systemUtf8_, wy);
    wy.put(opcje_.separator);
    pole(w.czasTekst, wy);
    for (std::string_view k : komorki_) {
        if (opcje_.separator == ';' && k.find('.') != std::string_view::npos) {
            bufor_.assign(k);
            for (char& c : bufor_)
                if (c == '.') c = ',';
            k = bufor_;
        }
        poleUtf8(k, wy);
    }
    wy << "\r\n";
}

namespace {
QString bladZapisu() { return QStringLiteral("Błąd zapisu: ") + QString::fromLocal8Bit(std::strerror(errno)); }
}  // namespace

bool avdNaCsv(const QString& plikAvd, std::ostream& wy, const OpcjeCsv& opcje, QString* blad,
              StatystykaAvd* statystyka, Postep* postep) {
    TPisarzCsv pisarz(opcje);
    StatystykaAvd pierwszy, drugi;
    if (!czytajAvd(plikAvd, [&](const WidokRekordu& w) { pisarz.poznaj(w); }, pierwszy, postep, blad, 0, 300))
        return false;
    if (pierwszy.anulowano) {
        if (statystyka) *statystyka = pierwszy;
        return true;
    }
    pisarz.naglowek(wy);
    bool ok = czytajAvd(
        plikAvd, [&](const WidokRekordu& w) { pisarz.wiersz(w, wy); }, drugi, postep, blad, 300, 1000);
    if (statystyka) *statystyka = drugi;
    wy.flush();
    if (ok && !wy) {
        if (blad) *blad = bladZapisu();
        ok = false;
    }
    return ok;
}

bool linieNaCsv(const std::vector<std::string>& linie, std::ostream& wy, const OpcjeCsv& opcje, QString* blad) {
    TPisarzCsv pisarz(opcje);
    StatystykaAvd st;
    czytajLinie(linie, [&](const WidokRekordu& w) { pisarz.poznaj(w); }, st);
    pisarz.naglowek(wy);
    czytajLinie(linie, [&](const WidokRekordu& w) { pisarz.wiersz(w, wy); }, st);
    wy.flush();
    if (!wy) {
        if (blad) *blad = bladZapisu();
        return false;
    }
    return true;
}

bool zapiszCaly(const QString& sciezka, const std::function<bool(std::ostream&, QString*)>& pisz, QString* blad) {
    QString bladPisania;
    const auto b = zastapPlik(std::filesystem::path(QFile::encodeName(sciezka).toStdString()),
                              [&](std::ostream& wy) { return pisz(wy, &bladPisania); });
    if (!b) return true;
    if (blad) *blad = !bladPisania.isEmpty() ? bladPisania : QString::fromLocal8Bit(b->opis().c_str());
    return false;
}

}  // namespace qd72
