#include <algorithm>
#include <cstring>

#include "liczby.h"
#include "model.h"
#include "tekst.h"

namespace qd72 {

namespace {
constexpr std::size_t oknoRamki = 500;   // characters read from "QD72" on
constexpr std::size_t oknoKanalow = 180; // characters read after a label or value
constexpr std::size_t maxOstatniej = 20; // a last value with no blank after it
constexpr int maxPar = 128;
constexpr int maxPorownan = 16;  // up to this many systems a frame's name is compared with each

// Labels are a few bytes long: an inline loop beats a call to memcmp.
bool rowne(const std::string& a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < b.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

bool toCzasPracy(std::string_view t) noexcept {
    return t.size() >= 6 && t[2] == ':' && t[5] == ':';
}

// pozycja(s, x) for a character expected a few places on (the end of a token, the point
// of a value): a plain loop costs less than the call to memchr.
std::size_t pozycjaBlisko(std::string_view s, char x) noexcept {
    for (std::size_t i = 0; i < s.size(); ++i)
        if (s[i] == x) return i + 1;
    return 0;
}

bool bialy(char c) noexcept { return static_cast<unsigned char>(c) <= 32; }

// The channel part as the pass reads it. A token runs up to the next blank (nothing else
// ends it) and loses the characters 0..32 at its ends; the blanks after it are skipped.
// The text after the first label is cut to 180 characters from the blank after it; every
// later cut starts inside that window and so ends where it ends: the end is cut once.
// Tokens are a few characters long, so plain loops beat a call to memchr here.
class CzescKanalow {
public:
    explicit CzescKanalow(std::string_view s) noexcept : p_(s.data()), k_(s.data() + s.size()) {}
    bool pusta() const noexcept { return p_ == k_; }

    // The next token; the whole rest when no blank follows it.
    std::string_view etykieta() noexcept {
        const char* const b = spacja();
        if (b == k_) return reszta();
        if (!okno_) {
            k_ = bezKoncowych(b, b + std::min<std::ptrdiff_t>(k_ - b, oknoKanalow));
            okno_ = true;
        }
        return token(b);
    }
    // The next token; at most 20 characters of the rest when no blank follows it.
    std::string_view wartosc() noexcept {
        const char* const b = spacja();
        if (b == k_) {
            k_ = bezKoncowych(p_, p_ + std::min<std::ptrdiff_t>(k_ - p_, maxOstatniej));
            return reszta();
        }
        return token(b);
    }

private:
    static const char* bezKoncowych(const char* a, const char* e) noexcept {
        while (e > a && bialy(e[-1])) --e;
        return e;
    }
    const char* spacja() const noexcept {
        const char* b = p_;
        while (b < k_ && *b != ' ') ++b;
        return b;
    }
    std::string_view token(const char* b) noexcept {
        const std::string_view t(p_, static_cast<std::size_t>(bezKoncowych(p_, b) - p_));
        p_ = b;
        while (p_ < k_ && bialy(*p_)) ++p_;
        return t;
    }
    std::string_view reszta() noexcept {
        const std::string_view t(p_, static_cast<std::size_t>(k_ - p_));
        p_ = k_;
        return t;
    }

    const char* p_;
    const char* k_;
    bool okno_ = false;
};

// The channel records that carry a label, found in index order only as far as a frame
// needs them: bound records sit at the front of the table, so most frames never look at
// the other hundred. Built anew for each frame, it needs no word of a label being bound.
class KanalyEtykiet {
public:
    explicit KanalyEtykiet(TabelaKanalow& kanaly) noexcept : kanaly_(kanaly) {}

    // The first record in index order whose label is e (never empty), or nullptr.
    TPomiar* znajdz(std::string_view e) noexcept {
        const std::uint32_t k = klucz(e);
        for (std::size_t j = 0; j < znane_; ++j)
            if (klucze_[j] == k && rowne(kanaly_[numery_[j]].etykieta, e)) return &kanaly_[numery_[j]];
        while (przejrzane_ < kanaly_.size()) {
            const std::size_t i = przejrzane_++;
            TPomiar& kanal = kanaly_[i];
            if (kanal.etykieta.empty()) continue;
            numery_[znane_] = static_cast<std::uint8_t>(i);
            klucze_[znane_] = klucz(kanal.etykieta);
            if (klucze_[znane_++] == k && rowne(kanal.etykieta, e)) return &kanal;
        }
        return nullptr;
    }

private:
    // Length, first and last byte: tells most labels apart without reaching their text.
    static std::uint32_t klucz(std::string_view e) noexcept {
        return static_cast<std::uint32_t>(std::min<std::size_t>(e.size(), 255)) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(e.front())) << 8 |
               static_cast<std::uint32_t>(static_cast<unsigned char>(e.back())) << 16;
    }

    TabelaKanalow& kanaly_;
    std::size_t przejrzane_ = 0;  // records 0..przejrzane_-1 are known
    std::size_t znane_ = 0;       // of them, the labelled ones:
    std::array<std::uint8_t, TQD72::maxKanalow> numery_;
    std::array<std::uint32_t, TQD72::maxKanalow> klucze_;
};

// The results line, gathered on the stack and written into the model's string in one piece.
class WierszWynikow {
public:
    explicit WierszWynikow(std::string& cel) noexcept : cel_(cel) {}

    // Appends `odstep` blanks and the entry.
    void dopisz(std::size_t odstep, std::string_view wpis) {
        if (odstep + wpis.size() > static_cast<std::size_t>(std::end(bufor_) - koniec_)) {
            zapisz();
            if (odstep + wpis.size() > sizeof bufor_) {  // an entry with a label of hundreds of characters
                cel_.append(odstep, ' ').append(wpis);
                return;
            }
        }
        std::memset(koniec_, ' ', odstep);
        std::memcpy(koniec_ + odstep, wpis.data(), wpis.size());
        koniec_ += odstep + wpis.size();
    }
    // Moves what is gathered into the model's string.
    void zapisz() {
        cel_.append(bufor_, static_cast<std::size_t>(koniec_ - bufor_));
        koniec_ = bufor_;
    }

private:
    std::string& cel_;
    char bufor_[512];
    char* koniec_ = bufor_;
};
}  // namespace

const std::string& TQD72::parsujNaglowek(std::string_view ramka) {
    std::string_view praca = kawalek(ramka, pozycja(ramka, "QD72"), oknoRamki);

    std::size_t b = pozycja(praca, ' ');
    nazwaSystemu.assign(b == 0 ? std::string_view{} : przytnij(glowa(praca, b)));
    if (b != 0) praca = przytnij(kawalek(praca, b, oknoRamki));

    b = pozycjaBlisko(praca, ' ');
    const std::string_view czas = b == 0 ? std::string_view{} : przytnij(glowa(praca, b));
    if (toCzasPracy(czas)) {
        czasSystemu.assign(czas);
        std::string_view czesc = przytnij(kawalek(praca, b, oknoRamki));
        const std::size_t c = pozycja(czesc, '<');
        pomiary.assign(przytnij(glowa(czesc, c == 0 ? 0 : c - 1)));
    } else {
        // No working time: the channel part is what follows the name up to "<".
        // The previous frame's channel part must never be read again.
        czasSystemu.assign("--:--:--");
        const std::size_t c = pozycja(praca, '<');
        pomiary.assign(przytnij(glowa(praca, c == 0 ? 0 : c - 1)));
    }

    const std::size_t e = pozycja(praca, "Err");
    if (e == 0) {
        error.assign("----");
    } else {
        const std::string_view kod = kawalek(praca, e, oknoRamki);
        const std::size_t bk = pozycjaBlisko(kod, ' ');
        error.assign(bk == 0 ? std::string_view{} : przytnij(kawalek(kod, 4, bk - 3)));
    }

    std::size_t n = pozycja(praca, "NeTx");
    jestNeTx = n > 0 ? 1 : 0;
    if (n == 0) n = pozycja(praca, "M_S");
    if (n == 0) {
        neTx.assign("----");
    } else {
        std::string_view t = przytnij(kawalek(praca, n, oknoRamki));
        const std::size_t b1 = pozycjaBlisko(t, ' ');
        if (b1 == 0) {
            neTx.clear();
        } else {
            t = przytnij(kawalek(t, b1, oknoRamki));
            const std::size_t b2 = pozycjaBlisko(t, ' ');
            neTx.assign(b2 == 0 ? std::string_view{} : przytnij(glowa(t, b2)));
        }
    }
    return nazwaSystemu;
}

std::string_view TQD72::wartoscPo(std::string_view ramka, std::string_view klucz) noexcept {
    // The first " key " in the frame: the first occurrence of the key with a blank on each side.
    const std::string_view k = przytnij(klucz);
    std::size_t p = 0;  // 1-based position of the blank before the key
    if (k.empty()) {
        p = pozycja(ramka, "  ");
    } else {
        std::size_t od = 1;
        for (;;) {
            const std::size_t f = pozycja(kawalek(ramka, od, std::string_view::npos), k);
            if (f == 0) return {};
            const std::size_t at = od + f - 1;  // 1-based position of the key
            if (at >= 2 && ramka[at - 2] == ' ' && at + k.size() <= ramka.size() && ramka[at - 1 + k.size()] == ' ') {
                p = at - 1;
                break;
            }
            od = at + 1;
        }
    }
    if (p == 0) return {};
    const std::string_view odKlucza = kawalek(ramka, p + 1, oknoRamki);
    const std::size_t b = pozycjaBlisko(odKlucza, ' ');
    const std::string_view po = przytnij(kawalek(odKlucza, b, oknoRamki));
    const std::size_t c = pozycjaBlisko(po, ' ');
    return c == 0 ? std::string_view{} : przytnij(glowa(po, c));
}

void TQD72::kopiujDoSystemu(TSystem& s, std::string_view ramka) {
    s.pomiary = pomiary;
    s.czasSystemu = czasSystemu;
    s.error = error;
    s.napBaterii.assign(wartoscPo(ramka, "Bat"));
    s.tempBaterii.assign(wartoscPo(ramka, "T"));
    s.neTx = neTx;
    s.jestNeTx = jestNeTx;
}

std::int32_t TQD72::parsujRamke(std::string_view ramka, bool dodawaj) {
    return parsujRamke(ramka, dodawaj, std::chrono::system_clock::now());
}

std::int32_t TQD72::parsujRamke(std::string_view ramka, bool dodawaj, Czas teraz) {
    std::int32_t wynikParsowania = -1;
    systemRamki = -1;
    parsujNaglowek(ramka);

    int q = -1;
    if (poprzedni_ >= 0 && poprzedni_ < iloscSystemow &&
        systemy[static_cast<std::size_t>(poprzedni_)].nazwaSystemu == nazwaSystemu) {
        // A logger's backlog comes as a run of its frames: no lookup for each.
        q = poprzedni_;
    } else if (iloscSystemow <= maxPorownan) {
        // A few names: comparing them costs less than hashing one.
        for (int i = 0; i < iloscSystemow; ++i)
            if (systemy[static_cast<std::size_t>(i)].nazwaSystemu == nazwaSystemu) { q = i; break; }
    } else {
        const auto it = indeks_.find(nazwaSystemu);
        if (it != indeks_.end()) q = it->second;
    }

    if (q >= 0) {
        poprzedni_ = q;
        TSystem& s = systemy[static_cast<std::size_t>(q)];
        s.aktywny = 1;
        s.pomiaryWynik.clear();
        pomiaryWynik.clear();
        wynikParsowania = q;
        aktualnySystem = q;
        systemRamki = q;
        s.nrSystemu = q;
        kopiujDoSystemu(s, ramka);
        s.czasOdbioru = teraz;
        s.iloscPomiarow += 1;
        tabelaRamki = s.tabelaKanalow;
        przebiegKanalow(przytnij(pomiary), s.tabelaKanalow < 0 ? kanaly : tabeleKanalow[static_cast<std::size_t>(s.tabelaKanalow)]);
        s.pomiaryWynik = pomiaryWynik;
        ostatniWynik = pomiaryWynik;
    } else if (dodawaj && iloscSystemow < limitSystemow_) {
        q = iloscSystemow;
        poprzedni_ = q;
        TSystem& s = dodaj(nazwaSystemu);
        s.nrSystemu = q;
        aktualnySystem = q;
        systemRamki = q;
        s.pomiaryWynik.clear();
        kopiujDoSystemu(s, ramka);
        s.iloscPomiarow += 1;
        // The registering frame's channels are read too: a logger that sends every ten
        // minutes would otherwise lose a measurement at every restart.
        pomiaryWynik.clear();
        tabelaRamki = s.tabelaKanalow;
        przebiegKanalow(przytnij(pomiary), s.tabelaKanalow < 0 ? kanaly : tabeleKanalow[static_cast<std::size_t>(s.tabelaKanalow)]);
        s.pomiaryWynik = pomiaryWynik;
        ostatniWynik = pomiaryWynik;
    } else {
        tabelaRamki = -1;
        etykietaBezKanalu.clear();
        ostatniWynik.clear();
    }
    return wynikParsowania;
}

TSystem& TQD72::dodaj(std::string_view nazwa) {
    const auto q = static_cast<std::int32_t>(systemy.size());
    TSystem& s = systemy.emplace_back();
    iloscSystemow = q + 1;
    s.nazwaSystemu.assign(nazwa);
    indeks_.emplace(s.nazwaSystemu, q);
    const auto t = tabelaSystemu.find(nazwa);
    if (t != tabelaSystemu.end()) s.tabelaKanalow = t->second;
    return s;
}

TSystem* TQD72::zarejestrujSystem(std::string_view nazwa) {
    const auto it = indeks_.find(std::string(nazwa));
    if (it != indeks_.end()) return &systemy[static_cast<std::size_t>(it->second)];
    if (iloscSystemow >= limitSystemow_) return nullptr;
    return &dodaj(nazwa);
}

void TQD72::ustawLimitSystemow(std::int32_t limit) { limitSystemow_ = std::max<std::int32_t>(limit, 1); }

TabelaKanalow& TQD72::kanalyWlasne(std::string_view nazwa) {
    const auto t = tabelaSystemu.find(nazwa);
    if (t != tabelaSystemu.end()) return tabeleKanalow[static_cast<std::size_t>(t->second)];
    const auto nr = static_cast<std::int32_t>(tabeleKanalow.size());
    TabelaKanalow& tabela = tabeleKanalow.emplace_back();
    tabelaSystemu.emplace(std::string(nazwa), nr);
    const auto it = indeks_.find(std::string(nazwa));
    if (it != indeks_.end()) systemy[static_cast<std::size_t>(it->second)].tabelaKanalow = nr;
    return tabela;
}

const TabelaKanalow* TQD72::kanalyWlasneSystemu(std::string_view nazwa) const {
    const auto t = tabelaSystemu.find(nazwa);
    return t == tabelaSystemu.end() ? nullptr : &tabeleKanalow[static_cast<std::size_t>(t->second)];
}

void TQD72::przebiegKanalow(std::string_view reszta, TabelaKanalow& tabela) {
    etykietaBezKanalu.clear();
    CzescKanalow czesc(reszta);
    KanalyEtykiet etykiety(tabela);
    WierszWynikow wiersz(pomiaryWynik);
    char buf[64];
    for (int para = 1; para <= maxPar && !czesc.pusta(); ++para) {
        const std::string_view etykieta = czesc.etykieta();
        TPomiar* const kanal = etykiety.znajdz(etykieta);
        if (kanal == nullptr) {
            etykietaBezKanalu.assign(etykieta);
            break;
        }

        const std::string_view wart = czesc.wartosc();
        kanal->strWart.assign(wart);
        kanal->systemWart = aktualnySystem;
        const auto kropka = static_cast<std::ptrdiff_t>(pozycjaBlisko(wart, '.'));
        kanal->przecinek = static_cast<std::int32_t>(
            std::clamp<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(wart.size()) - kropka, 0, 5));

        kanal->poprawny = 1;
        float v = 0.0f;
        if (!naFloat(wart, v)) {
            v = 0.0f;
            kanal->poprawny = 0;
        }
        v = v - kanal->zero;
        v = kanal->mnoznik * v;
        kanal->wartosc = v;

        // wynik := label, blank, value; then 1..5 blanks and wynik onto the results line.
        const std::string_view liczba = formatujLiczbe(v, kanal->przecinek, buf);
        const std::size_t dlEtykiety = kanal->etykieta.size();
        const std::size_t dlWyniku = dlEtykiety + 1 + liczba.size();
        kanal->wynik.resize(dlWyniku);
        char* w = kanal->wynik.data();
        std::memcpy(w, kanal->etykieta.data(), dlEtykiety);
        w[dlEtykiety] = ' ';
        std::memcpy(w + dlEtykiety + 1, liczba.data(), liczba.size());
        const auto odstep = static_cast<std::size_t>(
            std::clamp(static_cast<std::int64_t>(szerokoscPola) - static_cast<std::int64_t>(dlWyniku),
                       std::int64_t{1}, std::int64_t{5}));
        wiersz.dopisz(odstep, kanal->wynik);

        if (v > kanal->max) kanal->max = v;
        if (v < kanal->min) kanal->min = v;
        kanal->k = para;
    }
    wiersz.zapisz();
}

const TSystem* TQD72::znajdzSystem(std::string_view nazwa) const {
    klucz_.assign(nazwa);  // a long name is not allocated again at every frame
    const auto it = indeks_.find(klucz_);
    return it == indeks_.end() ? nullptr : &systemy[static_cast<std::size_t>(it->second)];
}

void zarejestrujZnaneSystemy(TQD72& model) {
    model.zarejestrujSystem("QD72L4N7608");
    model.zarejestrujSystem("QD72L4N7609");
}

}  // namespace qd72
