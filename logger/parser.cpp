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
}  // namespace

const std::string& TQD72::parsujNaglowek(std::string_view ramka) {
    std::string_view praca = kawalek(ramka, pozycja(ramka, "QD72"), oknoRamki);

    std::size_t b = pozycja(praca, ' ');
    nazwaSystemu.assign(b == 0 ? std::string_view{} : przytnij(glowa(praca, b)));
    if (b != 0) praca = przytnij(kawalek(praca, b, oknoRamki));

    b = pozycja(praca, ' ');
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
        const std::size_t bk = pozycja(kod, ' ');
        error.assign(bk == 0 ? std::string_view{} : przytnij(kawalek(kod, 4, bk - 3)));
    }

    std::size_t n = pozycja(praca, "NeTx");
    jestNeTx = n > 0 ? 1 : 0;
    if (n == 0) n = pozycja(praca, "M_S");
    if (n == 0) {
        neTx.assign("----");
    } else {
        std::string_view t = przytnij(kawalek(praca, n, oknoRamki));
        const std::size_t b1 = pozycja(t, ' ');
        if (b1 == 0) {
            neTx.clear();
        } else {
            t = przytnij(kawalek(t, b1, oknoRamki));
            const std::size_t b2 = pozycja(t, ' ');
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
    const std::size_t b = pozycja(odKlucza, ' ');
    const std::string_view po = przytnij(kawalek(odKlucza, b, oknoRamki));
    const std::size_t c = pozycja(po, ' ');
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
    parsujNaglowek(ramka);

    int q = -1;
    for (int i = 0; i < iloscSystemow; ++i) {
        if (systemy[static_cast<std::size_t>(i)].nazwaSystemu == nazwaSystemu) { q = i; break; }
    }

    if (q >= 0) {
        TSystem& s = systemy[static_cast<std::size_t>(q)];
        s.aktywny = 1;
        s.pomiaryWynik.clear();
        pomiaryWynik.clear();
        wynikParsowania = q;
        aktualnySystem = q;
        s.nrSystemu = q;
        kopiujDoSystemu(s, ramka);
        s.czasOdbioru = teraz;
        s.iloscPomiarow += 1;
        przebiegKanalow(przytnij(pomiary));
        s.pomiaryWynik = pomiaryWynik;
        ostatniWynik = pomiaryWynik;
    } else if (dodawaj && iloscSystemow < maxSystemow) {
        q = iloscSystemow;
        TSystem& s = systemy[static_cast<std::size_t>(q)];
        aktualnySystem = q;
        s.pomiaryWynik.clear();
        iloscSystemow += 1;
        s.nrSystemu = q;
        s.nazwaSystemu = nazwaSystemu;
        kopiujDoSystemu(s, ramka);
        s.iloscPomiarow += 1;
        // The registering frame's channels are read too: a logger that sends every ten
        // minutes would otherwise lose a measurement at every restart.
        pomiaryWynik.clear();
        przebiegKanalow(przytnij(pomiary));
        s.pomiaryWynik = pomiaryWynik;
        ostatniWynik = pomiaryWynik;
    } else {
        etykietaBezKanalu.clear();
        ostatniWynik.clear();
    }
    return wynikParsowania;
}

void TQD72::przebiegKanalow(std::string_view reszta) {
    // Records that carry a label, in index order: the only ones a label can match.
    std::array<std::uint8_t, maxKanalow> etykietowane;
    std::size_t ileEtykiet = 0;
    if (!reszta.empty()) {
        for (std::size_t i = 0; i < kanaly.size(); ++i)
            if (!kanaly[i].etykieta.empty()) etykietowane[ileEtykiet++] = static_cast<std::uint8_t>(i);
    }

    etykietaBezKanalu.clear();
    char buf[64];
    for (int para = 1; para <= maxPar; ++para) {
        if (reszta.empty()) return;
        std::size_t b = pozycja(reszta, ' ');
        const std::string_view etykieta = b == 0 ? reszta : przytnij(glowa(reszta, b));

        TPomiar* kanal = nullptr;
        for (std::size_t j = 0; j < ileEtykiet; ++j) {
            TPomiar& kand = kanaly[etykietowane[j]];
            if (rowne(kand.etykieta, etykieta)) { kanal = &kand; break; }
        }
        if (kanal == nullptr) {
            etykietaBezKanalu.assign(etykieta);
            return;
        }

        reszta = b == 0 ? std::string_view{} : przytnij(kawalek(reszta, b, oknoKanalow));
        b = pozycja(reszta, ' ');
        const std::string_view wart = b == 0 ? przytnij(glowa(reszta, maxOstatniej)) : przytnij(glowa(reszta, b));
        kanal->strWart.assign(wart);
        const auto kropka = static_cast<std::ptrdiff_t>(pozycja(wart, '.'));
        kanal->przecinek = static_cast<std::int32_t>(
            std::clamp<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(wart.size()) - kropka, 0, 5));
        reszta = b == 0 ? std::string_view{} : przytnij(kawalek(reszta, b, oknoKanalow));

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
        const std::size_t dotad = pomiaryWynik.size();
        pomiaryWynik.resize(dotad + odstep + dlWyniku);
        char* d = pomiaryWynik.data() + dotad;
        std::memset(d, ' ', odstep);
        std::memcpy(d + odstep, w, dlWyniku);

        if (v > kanal->max) kanal->max = v;
        if (v < kanal->min) kanal->min = v;
        kanal->k = para;
    }
}

const TSystem* TQD72::znajdzSystem(std::string_view nazwa) const noexcept {
    for (int i = 0; i < iloscSystemow && i < maxSystemow; ++i)
        if (systemy[static_cast<std::size_t>(i)].nazwaSystemu == nazwa) return &systemy[static_cast<std::size_t>(i)];
    return nullptr;
}

void zarejestrujZnaneSystemy(TQD72& model) {
    model.iloscSystemow = 2;
    model.systemy[0].nazwaSystemu = "QD72L4N7608";
    model.systemy[1].nazwaSystemu = "QD72L4N7609";
}

}  // namespace qd72
