/*
 * Turns new zero, scale and unit values into edits of sensor file bytes, and refuses what it can
 * before it writes. obrazCzujnikow takes a snapshot of the files; zaplanuj checks the changes
 * against it, builds the new texts in memory and reads them back; kalibrujCzujniki then compares
 * the disk with the snapshot, writes the log, replaces the files and updates the channel tables,
 * in that order. Line numbers, columns and file indices in the plan refer to that one snapshot.
 * zmianyZerowania feeds current readings into the same path. historiaPliku parses the log lines
 * that zaplanuj words, so the two have to change together.
 */
#include "sensors/kalibracja.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <system_error>

#include "files/kodowanie.h"
#include "files/plik.h"
#include "logger/liczby.h"
#include "sensors/plik_czujnika.h"
#include "sensors/zerowanie.h"

namespace qd72 {

namespace fs = std::filesystem;

namespace {

// Read back for each channel of an edited file. "Chanel" and "Input" are no calibration keys, but
// they decide the binding, so an edit must leave them reading as before too.
constexpr std::string_view kluczeSprawdzane[] = {"Chanel", "Input", "S_C", "s_b", "Jednostka"};

// A word of the file as text for people and the log: UTF-8.
std::string doUtf8(std::string_view slowo, KodowanieCzujnika k) {
    // Anything not recognised as UTF-8 is taken as Windows-1250.
    return k == KodowanieCzujnika::utf8 ? std::string(slowo) : cp1250NaUtf8(slowo);
}

// A value (UTF-8) as the file holds it; false when the file's code page cannot hold it.
bool doPliku(std::string_view wartosc, KodowanieCzujnika k, std::string& bajty) {
    // ASCII has the same bytes in both encodings, so it needs no conversion.
    if (k == KodowanieCzujnika::utf8 || tylkoAscii(wartosc)) {
        bajty.assign(wartosc);
        return true;
    }
    // The way there and back shows a lost character: a letter that Windows-1250 lacks does not
    // return as itself. On false, bajty still holds the lossy conversion.
    bajty = utf8NaCp1250(wartosc);
    return cp1250NaUtf8(bajty) == wartosc;
}

// Only the unit key gives "-" a meaning; for the number keys it stays plain text.
bool jestJednostka(std::string_view klucz) { return klucz == nazwaKlucza(KluczKalibracji::jednostka); }

// Units compare as what they mean: "-" is no unit.
std::string_view znaczenie(std::string_view klucz, std::string_view wartosc) {
    return jestJednostka(klucz) && wartosc == bezJednostki ? std::string_view() : wartosc;
}

// The line end a row added to the file gets: the file's own.
std::string_view koniecLinii(std::string_view tresc) {
    // One CR LF anywhere decides for the whole file, even when other lines end in a bare LF. A
    // text without a line end gets CR LF.
    if (tresc.find("\r\n") != std::string_view::npos) return "\r\n";
    if (tresc.find('\n') != std::string_view::npos) return "\n";
    return "\r\n";
}

// slowo must be a view into w itself, not a copy: the offset is a difference of pointers.
std::size_t pozycja(std::string_view w, std::string_view slowo) { return static_cast<std::size_t>(slowo.data() - w.data()); }

// The edits of one key row: column -> the new value as the file holds it.
struct EdycjaWiersza {
    // Columns count from 1, which is also the index of the word in the row, since word 0 is the
    // key.
    std::map<int, std::string> kolumny;
    int kolumn = 1;  // columns a one-value row is spelled out to
};

// Line numbers count from 0 in the text after the BOM, as zastosujEdycje counts them. A non-empty
// nowaJednostka is what asks for the extra row.
struct EdycjaPliku {
    std::map<std::size_t, EdycjaWiersza> wiersze;  // by line
    std::map<int, std::string> nowaJednostka;      // a unit row to add: column -> value
    int kolumnJednostki = 1;
    std::size_t poWierszu = 0;  // the row goes before the first "Note" line after this one
    // Tells whether poWierszu was set, because 0 is a valid line number as well.
    bool poChanel = false;
};

// A key row with its edited words replaced; a one-value row serving several columns is spelled
// out to one value per column first, so that the other columns keep what they read.
std::string przepiszWiersz(std::string_view w, const EdycjaWiersza& e) {
    // s[0] is the key and s[1] to s[3] the values, all views into w. A second value means that the
    // row already has one word per column, so words are swapped in place; otherwise the row is
    // widened below.
    const auto s = slowa<4>(w);
    std::string wynik(w);
    if (!s[2].empty()) {
        // From the right, so that the positions to the left stay where they are.
        for (auto it = e.kolumny.rbegin(); it != e.kolumny.rend(); ++it) {
            // Positions are measured in the untouched w. They hold in wynik as well, because the
            // edits made so far lie further right.
            const std::string_view slowo = s[static_cast<std::size_t>(it->first)];
            if (!slowo.empty()) {
                wynik.replace(pozycja(w, slowo), slowo.size(), it->second);
            } else {  // a column past the row's last value: after it
                // Only column 3 of a two-value row gets here: "S_C 1 2" with 5 for column 3
                // becomes "S_C 1 2 5".
                const std::string_view ostatnie = s[3].empty() ? s[2] : s[3];
                wynik.insert(pozycja(w, ostatnie) + ostatnie.size(), " " + it->second);
            }
        }
        return wynik;
    }
    // Needs at least one edit in e.kolumny, since rbegin() is dereferenced; zaplanuj puts one in
    // whenever it makes a row entry. With kolumn 3 and 2.5 for column 2, "S_C 1.0" becomes "S_C
    // 1.0 2.5 1.0".
    const int kolumn = std::max(e.kolumn, e.kolumny.rbegin()->first);
    const std::string stara = s[1].empty() ? std::string(bezJednostki) : std::string(s[1]);
    const auto wartosc = [&](int c) {
        const auto it = e.kolumny.find(c);
        return it == e.kolumny.end() ? stara : it->second;
    };
    std::string wartosci = wartosc(1);
    for (int c = 2; c <= kolumn; ++c) wartosci += " " + wartosc(c);
    // A bare key has no word to replace, so the values go after it. In the other case only the old
    // word is replaced, which keeps the spacing around it.
    if (s[1].empty()) return std::string(w) + " " + wartosci;
    return wynik.replace(pozycja(w, s[1]), s[1].size(), wartosci);
}

// Columns without a new unit get "-" so that the later ones keep their place: "mm" for column 2 of
// 3 gives "Jednostka - mm -". nowaJednostka must not be empty here.
std::string wierszJednostki(const EdycjaPliku& e) {
    std::string w(nazwaKlucza(KluczKalibracji::jednostka));
    const int kolumn = std::max(e.kolumnJednostki, e.nowaJednostka.rbegin()->first);
    for (int c = 1; c <= kolumn; ++c) {
        const auto it = e.nowaJednostka.find(c);
        w += " " + (it == e.nowaJednostka.end() ? std::string(bezJednostki) : it->second);
    }
    return w;
}

// The file's bytes with the edits made: every other byte as it was.
std::string zastosujEdycje(std::string_view plik, const EdycjaPliku& e) {
    const TekstCzujnika t = rozpoznajKodowanie(plik);
    const std::string_view koniec = koniecLinii(t.tresc);
    // The BOM is kept apart from t.tresc, so it is put back first and the line count starts after
    // it.
    std::string wynik(t.bom);
    wynik.reserve(plik.size() + 64);
    // Starts as true when there is no unit row to add, which turns off both places that could
    // insert one.
    bool dodany = e.nowaJednostka.empty();
    std::string_view reszta = t.tresc;
    for (std::size_t nr = 0; !reszta.empty(); ++nr) {
        const std::size_t lf = reszta.find('\n');
        // calosc keeps its line end while w loses it, so an unedited line is copied byte for byte,
        // even in a file with mixed line ends.
        const std::string_view calosc = reszta.substr(0, lf == std::string_view::npos ? reszta.size() : lf + 1);
        reszta.remove_prefix(calosc.size());
        std::string_view w = calosc;
        if (!w.empty() && w.back() == '\n') w.remove_suffix(1);
        if (!w.empty() && w.back() == '\r') w.remove_suffix(1);
        // The new row has to precede the notes, yet follow the "Chanel" row that selects the
        // column. A "Note" line above that row is therefore passed over.
        if (!dodany && (!e.poChanel || nr > e.poWierszu) && zaczynaSieOd(w, "Note")) {
            wynik += wierszJednostki(e);
            wynik += koniec;
            dodany = true;
        }
        const auto it = e.wiersze.find(nr);
        if (it == e.wiersze.end()) {
            wynik += calosc;
        } else {
            wynik += przepiszWiersz(w, it->second);
            // What follows w in calosc is just the line's own end: CR LF, LF or, on the last line,
            // possibly nothing.
            wynik += calosc.substr(w.size());
        }
    }
    if (!dodany) {
        // A last line without an end would run together with the new row. The size test keeps a
        // text that is empty apart from its BOM from starting with a blank line.
        if (wynik.size() > t.bom.size() && wynik.back() != '\n') wynik += koniec;
        wynik += wierszJednostki(e);
        wynik += koniec;
    }
    return wynik;
}

// Where a row's key lies in a file: its line and column; absent when the reader finds none.
struct Komorka {
    bool jest = false;
    std::size_t wiersz = 0;
    int kolumna = 1;
    std::string_view wartosc;
};

// A one-value row serves all columns, so the column comes from the channel; otherwise it is the
// word the search chose. An absent row still reports the channel's column, which is where a new
// unit goes. wartosc is a view, so tresc has to outlive the result.
Komorka komorka(std::string_view tresc, const ObrazCzujnikow::Wiersz& r, std::string_view klucz) {
    const auto m = znajdzParametr(tresc, klucz, rozdzielWpis(r.wpis).selektor, maxCzytanegoWiersza);
    if (!m) return {false, 0, r.kolumna, {}};
    return {true, m->nrWiersza, m->jednaWartosc() ? r.kolumna : m->slowo, m->wartosc()};
}

// What the plan changes in memory once its file is on disk.
struct DoPamieci {
    // An index into Plan::pliki, not into baza.pliki; kalibrujCzujniki uses it to look up whether
    // that file reached the disk.
    std::size_t plik;
    KanalZestawu kanal;
    std::string klucz;
    std::string wartosc;  // Windows-1250, as binding would read it
};

// pliki and zamiany run in parallel: entry i of both is the same file. linie and opisy hold one
// text per requested change.
struct Plan {
    std::vector<std::size_t> pliki;  // into baza.pliki
    std::vector<ZamianaPliku> zamiany;
    std::vector<std::string> linie;  // the log's lines, without time and user
    std::vector<std::string> opisy;
    std::vector<DoPamieci> doPamieci;
};

std::string nazwaKanalu(const ObrazCzujnikow::Wiersz& r) {
    return cp1250NaUtf8(r.etykieta) + (r.kanal.system.empty() ? "" : " (" + cp1250NaUtf8(r.kanal.system) + ")");
}

// Works in two passes and writes nothing to disk. The first gathers all changes per file, so that
// several edits of one file end up in one new text; the second builds each text and proves it by
// reading it back. On false, blad says why and plan may be half filled.
bool zaplanuj(const ObrazCzujnikow& baza, const std::vector<ZmianaKalibracji>& zmiany, Plan& plan, std::string& blad) {
    std::map<std::size_t, EdycjaPliku> edycje;
    for (const ZmianaKalibracji& z : zmiany) {
        const ObrazCzujnikow::Wiersz* r = baza.znajdz(z.kanal);
        if (r == nullptr) {
            blad = "kanał " + std::to_string(z.kanal.rekord) + " nie ma czujnika";
            return false;
        }
        const ObrazCzujnikow::Plik& p = baza.pliki[r->plik];
        const std::string kanal = nazwaKanalu(*r);
        const std::string klucz(nazwaKlucza(z.klucz));
        if (!p.tresc) {
            blad = kanal + ": plik " + p.nazwa + " nie daje się odczytać";
            return false;
        }
        // Checked here again, so a caller that skipped bladWartosci cannot get a bad value into a
        // file.
        if (const auto b = bladWartosci(z.klucz, z.wartosc)) {
            blad = kanal + ", " + klucz + ": " + *b;
            return false;
        }
        const TekstCzujnika t = rozpoznajKodowanie(*p.tresc);
        // Only a unit can be empty at this point, as bladWartosci refuses an empty number.
        const std::string_view wartosc = z.wartosc.empty() ? bezJednostki : std::string_view(z.wartosc);
        std::string bajty;
        if (!doPliku(wartosc, t.kodowanie, bajty) || bajty.size() > maxSlowa) {
            blad = kanal + ", " + klucz + ": '" + z.wartosc + "' nie zmieści się w pliku " + p.nazwa +
                   (bajty.size() > maxSlowa ? " (słowo ma najwyżej 48 znaków)" : " (Windows-1250 nie ma któregoś znaku)");
            return false;
        }
        EdycjaPliku& e = edycje[r->plik];
        const Komorka k = komorka(t.tresc, *r, klucz);
        if (k.jest) {
            EdycjaWiersza& ew = e.wiersze[k.wiersz];
            // Channels sharing a one-value row may differ in their column count; the widest
            // decides how far it is spelled out.
            ew.kolumn = std::max(ew.kolumn, r->kolumn);
            // emplace keeps the first value. Two channels bound to the same cell may both ask for
            // 0.25, but 0.25 and 0.30 are refused, because one word cannot hold both.
            const auto [it, nowa] = ew.kolumny.emplace(k.kolumna, bajty);
            if (!nowa && it->second != bajty) {
                blad = p.nazwa + ": dwie różne wartości " + klucz + " dla kolumny " + std::to_string(k.kolumna);
                return false;
            }
        } else if (z.klucz == KluczKalibracji::jednostka) {
            e.kolumnJednostki = std::max(e.kolumnJednostki, r->kolumn);
            e.nowaJednostka[k.kolumna] = bajty;
            // After the row that chose the column, so that the reader takes its values.
            if (const auto c = znajdzParametr(t.tresc, "Chanel", rozdzielWpis(r->wpis).selektor, maxCzytanegoWiersza)) {
                e.poChanel = true;
                // With several channels adding units, the row goes after the furthest of their
                // "Chanel" rows.
                e.poWierszu = std::max(e.poWierszu, c->nrWiersza);
            }
        } else {
            // Only a unit row can be added; a file without the zero or scale row for the channel
            // is refused.
            blad = kanal + ": plik " + p.nazwa + " nie ma wiersza " + klucz + " dla tej kolumny";
            return false;
        }
        const std::string stare = k.jest && !znaczenie(klucz, k.wartosc).empty() ? doUtf8(k.wartosc, t.kodowanie) : "-";
        const std::string kto = z.logger.empty() ? "" : ", " + z.logger;
        // historiaPliku finds its fields by " kolumna ", "): " and " -> ", so this wording is a
        // format. jednaLinia keeps the entry on a single line.
        plan.linie.push_back(jednaLinia(p.nazwa + " " + klucz + " kolumna " + std::to_string(k.kolumna) + " (" +
                                        cp1250NaUtf8(r->etykieta) + kto + "): " + stare + " -> " + std::string(wartosc)));
        plan.opisy.push_back(jednaLinia(kanal + " [" + p.nazwa + "]: " + klucz + " " + stare + " -> " + std::string(wartosc)));
    }

    for (const auto& [nr, e] : edycje) {
        const ObrazCzujnikow::Plik& p = baza.pliki[nr];
        const std::string& stara = *p.tresc;
        std::string nowa = zastosujEdycje(stara, e);
        const TekstCzujnika t = rozpoznajKodowanie(stara);
        // Every channel of this file must still read as before, but for the new values; and a
        // reader with the format's limits that read it before must still read it so.
        for (const ObrazCzujnikow::Wiersz& r : baza.wiersze) {
            // Channels that nobody asked to change are checked as well, since they may share a row
            // with an edited one.
            if (r.plik != nr) continue;
            const std::string selektor = rozdzielWpis(r.wpis).selektor;
            for (const std::string_view klucz : kluczeSprawdzane) {
                const Komorka k = komorka(t.tresc, r, klucz);
                std::optional<std::string> nowy;  // the file bytes of an edited value
                // Decides what the channel should read afterwards: the new bytes if its cell was
                // edited, otherwise what it read before. For a row being spelled out this tells
                // the edited column from its neighbours, which must keep the old value.
                if (k.jest) {
                    const auto w = e.wiersze.find(k.wiersz);
                    if (w != e.wiersze.end() && w->second.kolumny.count(k.kolumna)) nowy = w->second.kolumny.at(k.kolumna);
                } else if (jestJednostka(klucz) && e.nowaJednostka.count(k.kolumna)) {
                    nowy = e.nowaJednostka.at(k.kolumna);
                }
                const std::string przed = parametrCzujnika(stara, klucz, selektor);
                const std::string oczekiwany = nowy ? tekstProgramu(*nowy, t.kodowanie) : przed;
                const std::string po = parametrCzujnika(nowa, klucz, selektor);
                // The strict reading is demanded of the new text only if it agreed with the normal
                // one before. A file that was already beyond the format's limits can therefore
                // still be edited.
                const bool czytanyWedlugOpisu = parametrWedlugOpisu(stara, klucz, selektor) == przed;
                // Comparing by meaning lets an added "Jednostka - mm" pass for the channel in
                // column 1: it had no unit before and now reads "-".
                const auto tak = [&](const std::string& a) { return znaczenie(klucz, a) == znaczenie(klucz, oczekiwany); };
                if (!tak(po) || (czytanyWedlugOpisu && !tak(parametrWedlugOpisu(nowa, klucz, selektor)))) {
                    blad = p.nazwa + ": po zmianie " + std::string(klucz) + " kanału " + cp1250NaUtf8(r.etykieta) +
                           " nie byłby odczytany jako '" + cp1250NaUtf8(oczekiwany) +
                           "' (wiersz dłuższy niż 249 znaków albo słowo dłuższe niż 48?); nic nie zapisano";
                    return false;
                }
                // Taken for each channel that reads an edited cell, not just the one named in the
                // change, so that records sharing the cell stay equal in memory. plan.pliki.size()
                // is the index this file is about to get, so the push below has to stay after the
                // loop.
                if (nowy && klucz != "Chanel" && klucz != "Input")
                    plan.doPamieci.push_back({plan.pliki.size(), r.kanal, std::string(klucz), oczekiwany});
            }
        }
        plan.pliki.push_back(nr);
        plan.zamiany.push_back({p.sciezka, std::move(nowa)});
    }
    return true;
}

// Runs after the file has been replaced, so a table or record that is not there is passed over
// without an error.
void doTabeli(TQD72& model, const DoPamieci& d) {
    TabelaKanalow* t = tabelaZestawu(model, d.kanal.system);
    if (t == nullptr || d.kanal.rekord >= t->size()) return;
    TPomiar& k = (*t)[d.kanal.rekord];
    float f = 0.0f;
    // The number and its text are set together, so that the zero shown and the zero used agree.
    if (d.klucz == "S_C" && naFloat(d.wartosc, f)) {
        k.zero = f;
        k.strZero = d.wartosc;
    } else if (d.klucz == "s_b" && naFloat(d.wartosc, f)) {
        k.mnoznik = f;
    } else if (jestJednostka(d.klucz)) {
        // The table holds no unit as an empty text; "-" belongs to the file alone.
        k.jednostka = std::string(znaczenie(d.klucz, d.wartosc));
    }
}

}  // namespace

std::string_view nazwaKlucza(KluczKalibracji k) noexcept {
    switch (k) {
        case KluczKalibracji::zero: return "S_C";
        case KluczKalibracji::skala: return "s_b";
        case KluczKalibracji::jednostka: return "Jednostka";
    }
    // Reached only by a value outside the enumeration, for example one made by a cast.
    return {};
}

// An empty name selects the shared table, so that result is not null; a named logger's may be, and
// callers test for it.
const TabelaKanalow* tabelaZestawu(const TQD72& model, std::string_view system) {
    return system.empty() ? &model.kanaly : model.kanalyWlasneSystemu(system);
}

TabelaKanalow* tabelaZestawu(TQD72& model, std::string_view system) {
    // The cast takes off only the const added on this line for the lookup; model itself came in as
    // non-const.
    return const_cast<TabelaKanalow*>(tabelaZestawu(static_cast<const TQD72&>(model), system));
}

// The result points into wiersze and is good only while that vector stays unchanged; null means
// that the channel is not in the snapshot.
const ObrazCzujnikow::Wiersz* ObrazCzujnikow::znajdz(const KanalZestawu& k) const {
    const auto it = std::find_if(wiersze.begin(), wiersze.end(), [&](const Wiersz& w) { return w.kanal == k; });
    return it == wiersze.end() ? nullptr : &*it;
}

ObrazCzujnikow obrazCzujnikow(const TQD72& model, const std::string& folder, const std::set<std::string>* tylko) {
    ObrazCzujnikow o;
    std::map<fs::path, std::size_t> tozsame;  // each file once, however many names lead to it
    const auto zestaw = [&](const TabelaKanalow& tabela, const std::string& system, const std::string& katalog) {
        // A null tylko lets all sets through, while an empty set lets none through.
        if (tylko != nullptr && tylko->count(system) == 0) return;
        for (std::size_t i = 0; i < tabela.size(); ++i) {
            const TPomiar& k = tabela[i];
            // Records without a sensor file or without a label get no row, so zaplanuj later
            // refuses a change for them.
            if (k.plikCzujnika.empty() || k.etykieta.empty()) continue;
            const WpisCzujnika wpis = rozdzielWpis(k.plikCzujnika);
            const auto sciezka = sciezkaCzujnika(katalog, wpis.plik);
            if (!sciezka) continue;
            std::error_code ec;
            // Links and different spellings of a path come down to one key. Without that, one file
            // could get two separate edits, and the later replacement would undo the earlier. If
            // the path cannot be resolved, it is its own key.
            const fs::path tozsama = fs::weakly_canonical(*sciezka, ec);
            // The index offered is the one the file would get next. If the path is already known,
            // emplace ignores it and it->second is the earlier index.
            const auto [it, nowy] = tozsame.emplace(ec ? *sciezka : tozsama, o.pliki.size());
            ObrazCzujnikow::Wiersz w;
            w.kanal = {system, i};
            w.etykieta = k.etykieta;
            w.wpis = k.plikCzujnika;
            w.plik = it->second;
            if (nowy) {
                ObrazCzujnikow::Plik p;
                p.sciezka = *sciezka;
                p.nazwa = system.empty() ? wpis.plik : cp1250NaUtf8(system) + "/" + wpis.plik;
                // tresc stays empty for anything but a regular file that could be read. The row is
                // still listed, and an edit of it is refused by name.
                if (jestZwyklymPlikiem(*sciezka)) p.tresc = czytajPlik(*sciezka, maxBajtowCzujnika, nullptr);
                o.pliki.push_back(std::move(p));
            }
            if (const auto& tresc = o.pliki[w.plik].tresc) {
                const TekstCzujnika t = rozpoznajKodowanie(*tresc);
                // A "Chanel" row with a single value leaves kolumna and kolumn at 1. With words 1
                // and 2 filled, kolumn is 2; with word 3 as well, it is 3.
                if (const auto c = znajdzParametr(t.tresc, "Chanel", wpis.selektor, maxCzytanegoWiersza);
                    c && !c->jednaWartosc()) {
                    w.kolumna = c->slowo;
                    w.kolumn = c->slowa[3].empty() ? 2 : 3;
                }
                // This order fixes the meaning of wartosci[0] to wartosci[2], so it must match the
                // one described at that field.
                const KluczKalibracji klucze[] = {KluczKalibracji::zero, KluczKalibracji::skala, KluczKalibracji::jednostka};
                for (std::size_t n = 0; n < 3; ++n) {
                    const std::string_view klucz = nazwaKlucza(klucze[n]);
                    if (const auto m = znajdzParametr(t.tresc, klucz, wpis.selektor, maxCzytanegoWiersza))
                        w.wartosci[n] = doUtf8(znaczenie(klucz, m->wartosc()), t.kodowanie);
                }
            }
            o.wiersze.push_back(std::move(w));
        }
    };
    // The shared set comes first, so a file that a logger's set also leads to keeps its shared
    // name in the log.
    zestaw(model.kanaly, {}, folder);
    for (const auto& [system, nr] : model.tabelaSystemu)
        zestaw(model.tabeleKanalow[static_cast<std::size_t>(nr)], system, folder + '/' + system);
    return o;
}

std::optional<std::string> bladWartosci(KluczKalibracji k, std::string_view wartosc) {
    // Refuses spaces and control characters, which would split the word or the line. The cast
    // matters where char is signed: bytes from 0x80 up would be negative and count as control
    // characters.
    for (const char c : wartosc)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F)
            return std::string("wartość to jedno słowo bez odstępów");
    // An empty unit passes here and becomes "-" later; the length of a unit is checked in
    // zaplanuj, once its bytes in the file's encoding are known.
    if (k == KluczKalibracji::jednostka) {
        if (!jestPoprawnymUtf8(wartosc)) return std::string("jednostka nie jest tekstem UTF-8");
        return std::nullopt;
    }
    if (wartosc.empty()) return std::string("brak liczby");
    float f = 0.0f;
    if (!naFloat(wartosc, f)) {
        // Cut to 60 bytes and put on one line, so that a long pasted text does not swamp the
        // message.
        const std::string w = jednaLinia(std::string(wartosc.substr(0, 60)));
        if (wartosc.find(',') != std::string_view::npos)
            return "'" + w + "' nie jest liczbą: część dziesiętną oddziela kropka (0.5, nie 0,5)";
        return "'" + w + "' nie jest liczbą";
    }
    if (wartosc.size() > maxSlowa) return std::string("najwyżej 48 znaków");
    return std::nullopt;
}

// The order of the steps carries the guarantees: plan, compare with the disk, log, replace, then
// memory. Each return before the replacement leaves the sensor files and the model untouched.
WynikKalibracji kalibrujCzujniki(TQD72& model, const ObrazCzujnikow& baza, const std::vector<ZmianaKalibracji>& zmiany,
                                 const MojSensors& czujniki, const fs::path& dziennik, std::string_view uzytkownik) {
    WynikKalibracji w;
    Plan plan;
    if (!zaplanuj(baza, zmiany, plan, w.blad)) return w;
    // A file someone changed since the values were shown is not overwritten.
    for (const std::size_t nr : plan.pliki) {
        // Compares all the bytes, not a time stamp. *p.tresc can be read without a test because
        // zaplanuj refuses files without content. The loop goes on after the first difference so
        // that the message can name each changed file.
        const ObrazCzujnikow::Plik& p = baza.pliki[nr];
        const auto teraz = czytajPlik(p.sciezka, maxBajtowCzujnika, nullptr);
        if (!teraz || *teraz != *p.tresc) w.zmienioneNaDysku.push_back(p.nazwa);
    }
    if (!w.zmienioneNaDysku.empty()) {
        w.blad = "plik zmienił się na dysku od odczytu: ";
        for (std::size_t i = 0; i < w.zmienioneNaDysku.size(); ++i) w.blad += (i ? ", " : "") + w.zmienioneNaDysku[i];
        w.blad += "; nic nie zapisano";
        return w;
    }
    // An empty list of changes counts as saved, without a log line.
    if (plan.zamiany.empty()) {
        w.zapisane = true;
        return w;
    }
    // What is about to change goes into the log first: a save cut short can be seen there.
    const std::string czas = czasDziennika();
    // "-" stands for an unnamed user, so the log line has the same shape either way.
    const std::string kto = uzytkownik.empty() ? "-" : jednaLinia(std::string(uzytkownik));
    if (!dziennik.empty()) {
        for (const std::string& l : plan.linie) {
            // A log that cannot be written stops the save here, while the sensor files are still
            // as they were.
            if (const auto b = dopiszLinie(dziennik, czas + " " + l + "; użytkownik: " + kto)) {
                w.blad = "nie można dopisać do dziennika " + dziennik.u8string() + ": " + b->opis() + "; nic nie zapisano";
                return w;
            }
        }
    }
    // Assumes success; the entries are corrected below only when the replacement reports a
    // failure.
    std::vector<bool> naDysku(plan.pliki.size(), true);
    if (!czujniki.zastapPlikiCzujnikow(plan.zamiany)) {
        w.blad = "zapis nieudany";
        for (std::size_t i = 0; i < plan.pliki.size(); ++i) {
            // After a failure some files may have been replaced already, so each is read back, and
            // only one holding exactly the new text counts as changed.
            const auto teraz = czytajPlik(plan.zamiany[i].cel, maxBajtowCzujnika, nullptr);
            naDysku[i] = teraz && *teraz == plan.zamiany[i].tresc;
            if (naDysku[i]) continue;
            const std::string& nazwa = baza.pliki[plan.pliki[i]].nazwa;
            w.blad += ", bez zmian: " + nazwa;
            // Uses the same czas as the change lines above; historiaPliku ties a failure to its
            // changes by that equal time.
            if (!dziennik.empty()) dopiszLinie(dziennik, jednaLinia(czas + " kalibracja nieudana, plik bez zmian: " + nazwa));
        }
    }
    // Values of a file that did not change are left out, so the tables keep agreeing with the
    // disk.
    for (const DoPamieci& d : plan.doPamieci)
        if (naDysku[d.plik]) doTabeli(model, d);
    // blad is still empty only if the replacement succeeded, so a partial save is reported as not
    // saved and without a list of changes.
    w.zapisane = w.blad.empty();
    if (w.zapisane) w.zmiany = std::move(plan.opisy);
    return w;
}

std::vector<ZmianaKalibracji> zmianyZerowania(const TQD72& model, const std::vector<KanalZestawu>& kanaly,
                                              std::vector<std::string>& pominiete) {
    std::vector<ZmianaKalibracji> zmiany;
    for (const KanalZestawu& k : kanaly) {
        const TabelaKanalow* t = tabelaZestawu(model, k.system);
        if (t == nullptr || k.rekord >= t->size()) continue;
        // A copy, since the model must not change before the file does; kalibrujCzujniki updates
        // it later.
        TPomiar p = (*t)[k.rekord];
        float f = 0.0f;
        if (p.strWart.empty() || !naFloat(p.strWart, f)) {
            pominiete.push_back(cp1250NaUtf8(p.etykieta) + ": brak odczytu, który jest liczbą");
            continue;
        }
        // tekstZera takes the whole record, so the copy first gets the reading as its zero, both
        // as a number and as text.
        p.zero = f;
        p.strZero = p.strWart;
        std::string logger = cp1250NaUtf8(k.system);
        // A shared channel can be read by different loggers, so the one behind the reading is
        // looked up by index. A negative or too large index leaves the name empty.
        if (logger.empty() && p.systemWart >= 0 && static_cast<std::size_t>(p.systemWart) < model.systemy.size())
            logger = cp1250NaUtf8(model.systemy[static_cast<std::size_t>(p.systemWart)].nazwaSystemu);
        zmiany.push_back({k, KluczKalibracji::zero, tekstZera(p), logger});
    }
    return zmiany;
}

std::string parametrWedlugOpisu(std::string_view plik, std::string_view klucz, std::string_view selektor) {
    const TekstCzujnika t = rozpoznajKodowanie(plik);
    // Each character one byte, as the format's 8-bit text has it.
    const std::string tekst = tekstProgramu(t.tresc, t.kodowanie);
    // Runs on the converted text so that the limits count characters: "ł" is two bytes in UTF-8
    // but one here. The text is local, so the value is returned as a copy.
    const auto m = znajdzParametr(tekst, klucz, selektor, maxWierszaFormatu, true);
    return m ? std::string(m->wartosc()) : std::string();
}

std::vector<WpisHistorii> historiaPliku(std::string_view dziennik, std::string_view plik) {
    std::vector<WpisHistorii> wpisy;
    // The entries of this file from the latest moment: a failure line of that moment follows them.
    std::size_t partia = 0;
    std::string_view czasPartii;
    // Accepts 19 characters shaped like "2026-12-15 14:03:07" and a space after them, hence the
    // minimum of 20. Only the shape is tested, so month 13 would pass.
    const auto jestCzas = [](std::string_view l) {
        if (l.size() < 20 || l[19] != ' ') return false;
        for (std::size_t i = 0; i < 19; ++i) {
            const bool cyfra = l[i] >= '0' && l[i] <= '9';
            if ((i == 4 || i == 7) ? l[i] != '-' : i == 10 ? l[i] != ' ' : (i == 13 || i == 16) ? l[i] != ':' : !cyfra)
                return false;
        }
        return true;
    };
    std::string_view l;
    while (zdejmijWiersz(dziennik, l)) {
        if (!jestCzas(l)) continue;
        const std::string_view czas = l.substr(0, 19);
        std::string_view reszta = l.substr(20);
        constexpr std::string_view bezZmian = "kalibracja nieudana, plik bez zmian: ";
        // A "zerowanie nieudane" line names no file that is looked at here, so it counts for
        // whichever file is asked about; the calibration line must name exactly this one.
        const bool nieudane = zaczynaSieOd(reszta, "zerowanie nieudane") ||
                              (zaczynaSieOd(reszta, bezZmian) && reszta.substr(bezZmian.size()) == plik);
        if (nieudane && czas == czasPartii) {
            // Marks the entries from partia on, which are those of the latest moment; earlier ones
            // keep their state.
            for (std::size_t i = partia; i < wpisy.size(); ++i) wpisy[i].nieudana = true;
            continue;
        }
        // "<file> <key> kolumna <n> (<label>[, <logger>]): <old> -> <new>[; użytkownik: <who>]"
        std::size_t gdzie = std::string_view::npos;
        std::string_view klucz;
        // The leftmost match wins, so a key's name further along in a label does not mislead. A
        // failed search gives npos, the largest value, which is never below gdzie.
        for (const std::string_view k : {std::string_view("S_C"), std::string_view("s_b"), std::string_view("Jednostka")}) {
            const std::size_t p = reszta.find(" " + std::string(k) + " kolumna ");
            if (p < gdzie) {
                gdzie = p;
                klucz = k;
            }
        }
        if (gdzie == std::string_view::npos || reszta.substr(0, gdzie) != plik) continue;
        // Drops the file name, a space, the key and another space, leaving for example "kolumna 1
        // (L4): 0.10 -> 0.25".
        reszta.remove_prefix(gdzie + 1 + klucz.size() + 1);
        const std::size_t dwukropek = reszta.find("): ");
        const std::size_t strzalka = reszta.find(" -> ", dwukropek);
        if (dwukropek == std::string_view::npos || strzalka == std::string_view::npos) continue;
        WpisHistorii w;
        w.czas = std::string(czas);
        w.klucz = std::string(klucz);
        // In that example dwukropek is 13 and strzalka 20: the channel is the first 14 characters,
        // "kolumna 1 (L4)", the old value the 4 characters from 16, "0.10", and the new one starts
        // at 24.
        w.kanal = std::string(reszta.substr(0, dwukropek + 1));
        w.stare = std::string(reszta.substr(dwukropek + 3, strzalka - dwukropek - 3));
        std::string_view nowe = reszta.substr(strzalka + 4);
        constexpr std::string_view ktoZnacznik = "; użytkownik: ";
        // The user's part is optional; without it, the rest of the line is the new value and kto
        // stays empty.
        if (const std::size_t k = nowe.find(ktoZnacznik); k != std::string_view::npos) {
            w.kto = std::string(nowe.substr(k + ktoZnacznik.size()));
            nowe = nowe.substr(0, k);
        }
        w.nowe = std::string(nowe);
        if (czas != czasPartii) {
            // Set before the entry is added, so partia is the index of the first entry of the new
            // moment.
            partia = wpisy.size();
            czasPartii = czas;
        }
        wpisy.push_back(std::move(w));
    }
    return wpisy;
}

std::string koniecDziennika(const fs::path& dziennik, std::size_t maxBajtow) {
    // Opened at its end so that tellg gives the size; binary mode keeps offsets equal to bytes.
    std::ifstream in(dziennik, std::ios::binary | std::ios::ate);
    if (!in) return {};
    const std::streamoff rozmiar = in.tellg();
    // A log of 5000 bytes with a limit of 4096 is read from byte 904; a shorter one from 0, and
    // then no line is cut off.
    const std::streamoff od = std::max<std::streamoff>(0, rozmiar - static_cast<std::streamoff>(maxBajtow));
    in.seekg(od);
    std::string tresc(static_cast<std::size_t>(rozmiar - od), '\0');
    in.read(tresc.data(), static_cast<std::streamsize>(tresc.size()));
    // The file may have become shorter since its size was taken, so only the bytes really read are
    // kept.
    tresc.resize(static_cast<std::size_t>(in.gcount()));
    if (od > 0) tresc.erase(0, std::min(tresc.size(), tresc.find('\n') + 1));  // a line cut at the front
    return tresc;
}

}  // namespace qd72
