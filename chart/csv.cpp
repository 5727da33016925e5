/*
 * Turns measurement records into CSV in two passes over the same input through one TPisarzCsv. The
 * first pass gathers labels, column places and units with poznaj; then naglowek prints the header
 * and wiersz puts each record's values under those columns. The order matters, since a label that
 * poznaj never took is left out of the rows. avdNaCsv reads a file twice and linieNaCsv walks
 * lines in memory twice, while zapiszCaly runs such a writer over a file being replaced and picks
 * the reason to report.
 */
#include "chart/csv.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "chart/magazyn.h"
#include "files/kodowanie.h"
#include "files/plik.h"
#include "logger/liczby.h"

namespace qd72 {

namespace {
// A spreadsheet runs a cell that begins with one of these.
bool jakFormula(std::string_view t) noexcept {
    return !t.empty() && std::string_view("=+-@\t\r").find(t.front()) != std::string_view::npos;
}
}  // namespace

std::string_view JednostkiKanalow::jednostka(std::string_view system, std::string_view etykieta) const {
    const auto s = systemow.find(system);
    // A system with its own set is looked up there alone: a label missing from it has no unit,
    // even when wspolne gives one.
    const Etykiety& e = s != systemow.end() ? s->second : wspolne;
    const auto j = e.find(etykieta);
    // The view points into the maps, so it holds only while they stay unchanged.
    return j == e.end() ? std::string_view{} : std::string_view(j->second);
}

void TPisarzCsv::poznaj(const WidokRekordu& w) {
    if (opcje_.jednostki) {
        for (const ParaRekordu& p : w.pary) {
            const std::string_view j = opcje_.jednostki->jednostka(w.system, p.etykieta);
            if (j.empty()) continue;
            auto it = jednostkiEtykiet_.find(p.etykieta);
            if (it == jednostkiEtykiet_.end()) it = jednostkiEtykiet_.emplace(std::string(p.etykieta), std::vector<std::string>{}).first;
            // Each unit is kept once, in order of appearance: mm, bar, mm gives "mm, bar" in the
            // header.
            if (std::find(it->second.begin(), it->second.end(), j) == it->second.end()) it->second.emplace_back(j);
        }
    }
    for (const ParaRekordu& p : w.pary) {
        klucz_.assign(p.etykieta);
        if (kolumny_.count(klucz_)) continue;
        // Tested after the lookup of known labels, so a file with exactly maxEtykietCsv labels
        // passes and only a further distinct one sets zaDuzo_.
        if (etykiety_.size() >= maxEtykietCsv) {
            zaDuzo_ = true;
            return;
        }
        if (numerEtykiety(klucz_) == 0) {
            // The index is the size before the push, so these two lines must keep their order.
            kolumny_.emplace(klucz_, etykiety_.size());
            etykiety_.push_back(klucz_);
            continue;
        }
        // "L1".."L12" go among the numbered ones in front; there are at most 12 of them, so
        // the columns behind move at most 12 times in all.
        const std::vector<std::string_view> numerowane(etykiety_.begin(),
                                                       etykiety_.begin() + static_cast<std::ptrdiff_t>(numerowane_));
        // Found before the insert, which invalidates the views in numerowane. With L1, L3, Temp in
        // place, L2 goes to 1.
        const std::size_t gdzie = miejsceEtykiety(numerowane, klucz_);
        etykiety_.insert(etykiety_.begin() + static_cast<std::ptrdiff_t>(gdzie), klucz_);
        ++numerowane_;
        kolumny_.emplace(klucz_, gdzie);
        // Every column behind the new one moved by one, so its index is rewritten: L3 from 1 to 2,
        // Temp from 2 to 3.
        for (std::size_t i = gdzie + 1; i < etykiety_.size(); ++i) kolumny_[etykiety_[i]] = i;
    }
}

void TPisarzCsv::pole(std::string_view tekst, bool liczba, std::string& wy) const {
    // A number such as -5.2 keeps its sign bare, while the text -abc becomes '-abc.
    const bool zUkosnikiem = !liczba && jakFormula(tekst);
    // Only the separator in use forces quotes, so 3,14 stays unquoted when fields are split by
    // ';'.
    const std::string_view specjalne = opcje_.separator == ';' ? std::string_view(";\"\r\n") : std::string_view(",\"\r\n");
    if (tekst.find_first_of(specjalne) == std::string_view::npos) {
        if (zUkosnikiem) wy += '\'';
        wy += tekst;
        return;
    }
    // The apostrophe goes inside the quotes and inner quotes are doubled: =a"b becomes "'=a""b".
    wy += '"';
    if (zUkosnikiem) wy += '\'';
    for (const char c : tekst) {
        if (c == '"') wy += '"';
        wy += c;
    }
    wy += '"';
}

void TPisarzCsv::poleUtf8(std::string_view bajty, bool liczba, std::string& wy) const {
    wy += opcje_.separator;
    if (bajty.empty()) return;
    // ASCII bytes are the same in CP1250 and UTF-8, so plain text skips the conversion.
    if (tylkoAscii(bajty)) pole(bajty, liczba, wy);
    else pole(cp1250NaUtf8(bajty), liczba, wy);
}

void TPisarzCsv::naglowek(std::ostream& wy) const {
    std::string w = "system";
    w += opcje_.separator;
    w += "time";
    for (const std::string& e : etykiety_) {
        const auto j = jednostkiEtykiet_.find(e);
        if (j == jednostkiEtykiet_.end()) {
            poleUtf8(e, jestLiczba(e), w);
            continue;
        }
        std::string z = cp1250NaUtf8(e) + " [";
        for (std::size_t i = 0; i < j->second.size(); ++i) z.append(i > 0 ? ", " : "").append(j->second[i]);
        z += ']';
        w += opcje_.separator;
        // Units are UTF-8 already, so only the label is converted and the joined text goes to
        // pole; poleUtf8 would convert it a second time.
        pole(z, false, w);
    }
    w += "\r\n";
    wy.write(w.data(), static_cast<std::streamsize>(w.size()));
}

void TPisarzCsv::wiersz(const WidokRekordu& w, std::ostream& wy) {
    // Consecutive records of one system reuse the converted name. The flag makes the first record
    // convert even when its name is empty and so equals the initial system_.
    if (w.system != system_ || !systemZnany_) {
        system_.assign(w.system);
        systemUtf8_ = cp1250NaUtf8(w.system);
        systemLiczba_ = jestLiczba(w.system);
        systemZnany_ = true;
    }
    komorki_.assign(etykiety_.size(), std::string_view());
    zajete_.assign(etykiety_.size(), false);
    for (const ParaRekordu& p : w.pary) {
        klucz_.assign(p.etykieta);
        const auto it = kolumny_.find(klucz_);
        // zajete_ is kept apart from the cell's text, so a first value that is empty still counts
        // and a repeat cannot replace it.
        if (it == kolumny_.end() || zajete_[it->second]) continue;
        zajete_[it->second] = true;
        komorki_[it->second] = p.wartosc;
    }
    // The row is put together first and written at once: rows of many empty cells are
    // mostly separators.
    wiersz_.clear();
    pole(systemUtf8_, systemLiczba_, wiersz_);
    wiersz_ += opcje_.separator;
    pole(w.czasTekst, false, wiersz_);
    for (std::string_view k : komorki_) {
        // Whether it is a number is a matter of the value as recorded, with its decimal point.
        const bool liczba = jestLiczba(k);
        if (opcje_.separator == ';' && k.find('.') != std::string_view::npos) {
            bufor_.assign(k);
            for (char& c : bufor_)
                if (c == '.') c = ',';
            // k now views bufor_, which the next cell may overwrite, so it must be written out
            // within this turn.
            k = bufor_;
        }
        poleUtf8(k, liczba, wiersz_);
    }
    wiersz_ += "\r\n";
    wy.write(wiersz_.data(), static_cast<std::streamsize>(wiersz_.size()));
}

QString bladZaDuzoEtykiet() { return QStringLiteral("more than %1 distinct labels").arg(maxEtykietCsv); }

namespace {
QString bladZapisu() { return QStringLiteral("Błąd zapisu: ") + QString::fromLocal8Bit(std::strerror(errno)); }
}  // namespace

bool avdNaCsv(const QString& plikAvd, std::ostream& wy, const OpcjeCsv& opcje, QString* blad,
              StatystykaAvd* statystyka, Postep* postep) {
    TPisarzCsv pisarz(opcje);
    StatystykaAvd pierwszy, drugi;
    if (!czytajAvd(plikAvd, [&](const WidokRekordu& w) { pisarz.poznaj(w); }, pierwszy, postep, blad, 0, 300))
        return false;
    // Columns from a cancelled pass are incomplete, so nothing is written. The result is still
    // true; the caller learns of the cancelling from anulowano in statystyka.
    if (pierwszy.anulowano) {
        if (statystyka) *statystyka = pierwszy;
        return true;
    }
    if (pisarz.zaDuzoEtykiet()) {
        if (statystyka) *statystyka = pierwszy;
        if (blad) *blad = bladZaDuzoEtykiet();
        return false;
    }
    pisarz.naglowek(wy);
    bool ok = czytajAvd(
        plikAvd, [&](const WidokRekordu& w) { pisarz.wiersz(w, wy); }, drugi, postep, blad, 300, 1000);
    // The second pass's counts replace the first's instead of adding to them, as both passes meet
    // the same lines.
    if (statystyka) *statystyka = drugi;
    wy.flush();
    // Flushed first, so that a failure of buffered output shows in the stream state. Testing ok
    // keeps a reading error already in blad from being overwritten.
    if (ok && !wy) {
        if (blad) *blad = bladZapisu();
        ok = false;
    }
    return ok;
}

bool linieNaCsv(const std::vector<std::string>& linie, std::ostream& wy, const OpcjeCsv& opcje, QString* blad) {
    TPisarzCsv pisarz(opcje);
    StatystykaAvd st;
    // st is only there for the reader to fill; its counts are not passed on.
    czytajRekordy(linie, [&](const WidokRekordu& w) { pisarz.poznaj(w); }, st);
    if (pisarz.zaDuzoEtykiet()) {
        if (blad) *blad = bladZaDuzoEtykiet();
        return false;
    }
    pisarz.naglowek(wy);
    czytajRekordy(linie, [&](const WidokRekordu& w) { pisarz.wiersz(w, wy); }, st);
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
    // The reason pisz gave, such as too many labels, goes before the file module's own
    // description.
    if (blad) *blad = !bladPisania.isEmpty() ? bladPisania : QString::fromLocal8Bit(b->opis().c_str());
    return false;
}

}  // namespace qd72
