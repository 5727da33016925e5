// Frame parser speed against its floor, measured in the same run.
//
// The floor is a second parser of the same frame rules, written here for speed alone: one
// forward walk over the frame, each keyword searched once with memchr, labels looked up
// straight in the channel table in index order, no helpers between it and the bytes. It
// shares only the number conversion and formatting with the real parser, so the two can
// differ in nothing but how they walk the frame. Before anything is timed, both parse the
// benchmark's frames into models of their own and every model field must agree.
//
// Timed: TQD72::parsujRamke and the floor on the 12-channel frame with all 12 channels
// bound, in alternating batches; the median ns per frame of each, and the median of the
// rounds' floor / parser ratios.
// Exit code 1 when that ratio is under 0.95, 2 when the floor and the parser disagree.
// Build it optimised (cmake --preset bench); Debug or sanitizer figures mean nothing.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "logger/liczby.h"
#include "logger/model.h"

namespace {
std::atomic<long> przydzialy{0};
}

void* operator new(std::size_t n) {
    przydzialy.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using qd72::Czas;
using qd72::TPomiar;
using qd72::TQD72;
using qd72::TSystem;
using Wsk = const char*;

// ---- The floor ---------------------------------------------------------------------------

bool bialy(char c) noexcept { return static_cast<unsigned char>(c) <= 32; }
Wsk bezWiodacych(Wsk a, Wsk e) noexcept {
    while (a < e && bialy(*a)) ++a;
    return a;
}
Wsk bezKoncowych(Wsk a, Wsk e) noexcept {
    while (e > a && bialy(e[-1])) --e;
    return e;
}
std::string_view przyciete(Wsk a, Wsk e) noexcept {
    a = bezWiodacych(a, e);
    return {a, static_cast<std::size_t>(bezKoncowych(a, e) - a)};
}
Wsk spacja(Wsk a, Wsk e) noexcept {  // the first blank, or e
    while (a < e && *a != ' ') ++a;
    return a;
}
Wsk znak(Wsk a, Wsk e, char c) noexcept {  // the first c, or nullptr
    return a < e ? static_cast<Wsk>(std::memchr(a, c, static_cast<std::size_t>(e - a))) : nullptr;
}
Wsk slowo(Wsk a, Wsk e, std::string_view x) noexcept {  // the first x, or nullptr
    while (e - a >= static_cast<std::ptrdiff_t>(x.size())) {
        a = znak(a, e - x.size() + 1, x[0]);
        if (a == nullptr) return nullptr;
        if (std::memcmp(a, x.data(), x.size()) == 0) return a;
        ++a;
    }
    return nullptr;
}
// The token after the first " key " of the whole frame, read within 500 characters of the key.
std::string_view poKluczu(Wsk a, Wsk e, std::string_view klucz) noexcept {
    Wsk k = a;
    for (;; ++k) {
        k = slowo(k, e, klucz);
        if (k == nullptr) return {};
        if (k > a && k[-1] == ' ' && k + klucz.size() < e && k[klucz.size()] == ' ') break;
    }
    const Wsk koniec = k + std::min<std::ptrdiff_t>(e - k, 500);
    Wsk w = bezWiodacych(k + klucz.size(), koniec);
    const Wsk wk = bezKoncowych(w, koniec);
    const Wsk b = znak(w, wk, ' ');
    return b == nullptr ? std::string_view{} : przyciete(w, b);
}

[[gnu::noinline]] std::int32_t podloga(TQD72& m, std::string_view ramka, Czas teraz) {
    const Wsk f = ramka.data(), fe = f + ramka.size();
    Wsk a = slowo(f, fe, "QD72");
    if (a == nullptr) a = f;
    Wsk e = a + std::min<std::ptrdiff_t>(fe - a, 500);

    // Name, then the rest trimmed; the working time; the channel part up to "<".
    if (const Wsk b = znak(a, e, ' ')) {
        m.nazwaSystemu.assign(przyciete(a, b));
        a = bezWiodacych(b, e);
        e = bezKoncowych(a, e);
    } else {
        m.nazwaSystemu.clear();
    }
    const Wsk bc = spacja(a, e);
    const std::string_view czas = bc == e ? std::string_view{} : przyciete(a, bc);
    Wsk kanaly = a;
    if (czas.size() >= 6 && czas[2] == ':' && czas[5] == ':') {
        m.czasSystemu.assign(czas);
        kanaly = bezWiodacych(bc, e);
    } else {
        m.czasSystemu.assign("--:--:--");
    }
    const Wsk lt = znak(kanaly, e, '<');
    m.pomiary.assign(lt == nullptr ? std::string_view{} : przyciete(kanaly, lt));

    if (const Wsk err = slowo(a, e, "Err")) {
        const Wsk b = znak(err, e, ' ');
        m.error.assign(b == nullptr ? std::string_view{} : przyciete(err + 3, b));
    } else {
        m.error.assign("----");
    }
    Wsk nt = slowo(a, e, "NeTx");
    m.jestNeTx = nt != nullptr;
    if (nt == nullptr) nt = slowo(a, e, "M_S");
    if (nt == nullptr) {
        m.neTx.assign("----");
    } else {
        const Wsk te = bezKoncowych(nt, e);
        const Wsk b1 = znak(nt, te, ' ');
        const Wsk t = b1 == nullptr ? te : bezWiodacych(b1, te);
        const Wsk b2 = znak(t, te, ' ');
        m.neTx.assign(b1 == nullptr || b2 == nullptr ? std::string_view{} : przyciete(t, b2));
    }

    int q = -1;
    for (int i = 0; i < m.iloscSystemow; ++i)
        if (m.systemy[static_cast<std::size_t>(i)].nazwaSystemu == m.nazwaSystemu) { q = i; break; }
    const bool dopasowany = q >= 0;
    if (!dopasowany) {
        if (m.iloscSystemow >= m.limitSystemow()) {
            m.etykietaBezKanalu.clear();
            m.ostatniWynik.clear();
            return -1;
        }
        q = m.iloscSystemow;
        m.zarejestrujSystem(m.nazwaSystemu);
    }
    TSystem& s = m.systemy[static_cast<std::size_t>(q)];
    m.aktualnySystem = q;
    s.nrSystemu = q;
    s.pomiary = m.pomiary;
    s.czasSystemu = m.czasSystemu;
    s.error = m.error;
    s.napBaterii.assign(poKluczu(f, fe, "Bat"));
    s.tempBaterii.assign(poKluczu(f, fe, "T"));
    s.neTx = m.neTx;
    s.jestNeTx = m.jestNeTx;
    s.iloscPomiarow += 1;
    if (dopasowany) {
        s.aktywny = 1;
        s.czasOdbioru = teraz;
    }

    // Pairs: label, value. The text after the first label is read within 180 characters.
    m.pomiaryWynik.clear();
    m.etykietaBezKanalu.clear();
    Wsk r = m.pomiary.data();
    Wsk re = r + m.pomiary.size();
    bool oknoUciete = false;
    char buf[64];
    char wiersz[1024];  // the results line, written out once at the end
    char* wynik = wiersz;
    for (int para = 1; para <= 128 && r < re; ++para) {
        Wsk b = spacja(r, re);
        const std::string_view etykieta = b == re ? std::string_view(r, static_cast<std::size_t>(re - r)) : przyciete(r, b);
        TPomiar* k = nullptr;
        for (TPomiar& kand : m.kanaly) {
            const std::string& et = kand.etykieta;
            if (et.size() != etykieta.size()) continue;
            std::size_t i = 0;
            while (i < et.size() && et[i] == etykieta[i]) ++i;
            if (i == et.size()) { k = &kand; break; }
        }
        if (k == nullptr) {
            m.etykietaBezKanalu.assign(etykieta);
            break;
        }
        if (b == re) {
            r = re;
        } else {
            if (!oknoUciete) {
                re = bezKoncowych(b, b + std::min<std::ptrdiff_t>(re - b, 180));
                oknoUciete = true;
            }
            r = bezWiodacych(b, re);
        }
        b = spacja(r, re);
        const std::string_view wart = przyciete(r, b == re ? r + std::min<std::ptrdiff_t>(re - r, 20) : b);
        r = bezWiodacych(b, re);

        k->strWart.assign(wart);
        const Wsk kropka = znak(wart.data(), wart.data() + wart.size(), '.');
        const std::ptrdiff_t poKropce =
            static_cast<std::ptrdiff_t>(wart.size()) - (kropka == nullptr ? 0 : kropka - wart.data() + 1);
        k->przecinek = static_cast<std::int32_t>(std::clamp<std::ptrdiff_t>(poKropce, 0, 5));
        float v = 0.0f;
        k->poprawny = qd72::naFloat(wart, v) ? 1 : 0;
        if (k->poprawny == 0) v = 0.0f;
        v = k->mnoznik * (v - k->zero);
        k->wartosc = v;
        const std::string_view liczba = qd72::formatujLiczbe(v, k->przecinek, buf);
        const std::size_t dlE = k->etykieta.size(), dl = dlE + 1 + liczba.size();
        k->wynik.resize(dl);
        char* w = k->wynik.data();
        std::memcpy(w, k->etykieta.data(), dlE);
        w[dlE] = ' ';
        std::memcpy(w + dlE + 1, liczba.data(), liczba.size());
        const std::size_t odstep = static_cast<std::size_t>(
            std::clamp<std::ptrdiff_t>(m.szerokoscPola - static_cast<std::ptrdiff_t>(dl), 1, 5));
        if (wynik + odstep + dl > std::end(wiersz)) {  // never with the benchmark's frames
            m.pomiaryWynik.append(wiersz, static_cast<std::size_t>(wynik - wiersz)).append(odstep, ' ').append(w, dl);
            wynik = wiersz;
        } else {
            std::memset(wynik, ' ', odstep);
            std::memcpy(wynik + odstep, w, dl);
            wynik += odstep + dl;
        }
        if (v > k->max) k->max = v;
        if (v < k->min) k->min = v;
        k->k = para;
    }
    m.pomiaryWynik.append(wiersz, static_cast<std::size_t>(wynik - wiersz));
    s.pomiaryWynik = m.pomiaryWynik;
    m.ostatniWynik = m.pomiaryWynik;
    return dopasowany ? q : -1;
}

// ---- Agreement ---------------------------------------------------------------------------

bool tenSamFloat(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The first field in which the two models differ, or an empty text.
std::string roznica(const TQD72& a, const TQD72& b) {
#define POLE(x) \
    if (!(a.x == b.x)) return #x;
    POLE(pomiary) POLE(nazwaSystemu) POLE(czasSystemu) POLE(error) POLE(pomiaryWynik) POLE(ostatniWynik)
    POLE(neTx) POLE(iloscSystemow) POLE(aktualnySystem) POLE(szerokoscPola) POLE(jestNeTx) POLE(etykietaBezKanalu)
    for (std::size_t i = 0; i < a.systemy.size(); ++i) {
        POLE(systemy[i].nazwaSystemu) POLE(systemy[i].czasSystemu) POLE(systemy[i].pomiary) POLE(systemy[i].error)
        POLE(systemy[i].napBaterii) POLE(systemy[i].tempBaterii) POLE(systemy[i].pomiaryWynik) POLE(systemy[i].neTx)
        POLE(systemy[i].czasOdbioru) POLE(systemy[i].nrSystemu) POLE(systemy[i].iloscPomiarow)
        POLE(systemy[i].jestNeTx) POLE(systemy[i].aktywny)
    }
    for (std::size_t i = 0; i < a.kanaly.size(); ++i) {
        const TPomiar& x = a.kanaly[i];
        const TPomiar& y = b.kanaly[i];
        if (x.etykieta != y.etykieta || x.wynik != y.wynik || x.strWart != y.strWart || x.poprawny != y.poprawny ||
            !tenSamFloat(x.wartosc, y.wartosc) || !tenSamFloat(x.max, y.max) || !tenSamFloat(x.min, y.min) ||
            x.k != y.k || x.przecinek != y.przecinek)
            return "kanaly[" + std::to_string(i) + "]";
    }
#undef POLE
    return {};
}

const std::string ramka12 =
    "QD72L4N7608  00:09:13  L1  -29.89 L2  -30.57 L3  -30.61 L4  -30.30 L5  12.5 L6  -0.125 "
    "L7  1.234 L8  100.0 L9  -7 L10  3.14159 L11  0.5 L12  -99.99 < Err000077 NeTx 00:00:59  T 22.2 Bat  4.0 >";

// Frames the floor must agree on, in this order, from the start-up state: the timed frame,
// the three example frames, a new system registering and then matched, an unknown label,
// "M_S" in place of "NeTx".
const char* const sprawdzane[] = {
    ramka12.c_str(),
    "QD72L4N7609  00:01:12 L1 -2.34 L2 -12.5 L10 -00 L7  -9.21  < Err777707 NeTx 00:00:59  T  22.5 Bat  3.9 >",
    "QD72L4N7608  00:09:13  L1  -29.89 L2  -30.57 L3  -30.61 L4  -30.30 < Err000077 NeTx 00:00:59  T 22.2 Bat  4.0 >",
    "QD72L4N7610  00:09:23  L7  -29.89 L8  -30.57 L9  -30.61 L10  -30.30 < Err000077 NeTx 00:00:59  T 22.2 Bat  4.0 >",
    "QD72L4N7610  00:09:33  L7  -29.80 L8  -30.50 L9  -30.60 L10  -30.00 < Err000077 NeTx 00:00:49  T 22.3 Bat  4.0 >",
    "QD72L4N7609 00:01:22 L1 -2.30 L13 5 L2 1 < M_S 00:10:00 T 20.5 Bat 3.7 >",
    ramka12.c_str(),
};

TQD72 modelStartowy() {
    TQD72 m;
    qd72::zarejestrujZnaneSystemy(m);
    for (int i = 1; i <= 12; ++i) m.kanaly[static_cast<std::size_t>(i)].etykieta = "L" + std::to_string(i);
    return m;
}

bool zgodne() {
    TQD72 wzor = modelStartowy();
    TQD72 dol = modelStartowy();
    const Czas teraz = std::chrono::system_clock::now();
    for (const char* r : sprawdzane) {
        const std::int32_t w = wzor.parsujRamke(r, true, teraz);
        const std::int32_t d = podloga(dol, r, teraz);
        std::string rozne = roznica(wzor, dol);
        if (w != d) rozne = "the result";
        if (!rozne.empty()) {
            std::fprintf(stderr, "floor and parser differ in %s after \"%s\"\n", rozne.c_str(), r);
            return false;
        }
    }
    return true;
}

// ---- Timing ------------------------------------------------------------------------------

template <typename F>
double nsNaRamke(F&& parsuj, int ramek) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < ramek; ++i) {
        std::string_view r = ramka12;
        asm volatile("" : "+r"(r));  // the frame is not known to the compiler
        parsuj(r);
    }
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / ramek;
}

double mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    if (!zgodne()) return 2;

    TQD72 wzor = modelStartowy();
    TQD72 dol = modelStartowy();
    const Czas teraz = std::chrono::system_clock::now();
    auto mierzony = [&](std::string_view r) { wzor.parsujRamke(r, true, teraz); };
    auto dolna = [&](std::string_view r) { podloga(dol, r, teraz); };

    // Warm up (and grow every string of both models), then alternate short batches so that
    // both meet the same load of the machine; the order swaps each round. The ratio is the
    // median of the rounds' own ratios: each compares two batches run side by side.
    constexpr int ramekWPartii = 1000;
    constexpr int rund = 2001;
    nsNaRamke(mierzony, 20000);
    nsNaRamke(dolna, 20000);
    const long przydzialyPrzed = przydzialy.load();
    std::vector<double> czasParsera, czasPodlogi, ilorazy;
    for (int i = 0; i < rund; ++i) {
        double p = 0, d = 0;
        if (i % 2 == 0) {
            p = nsNaRamke(mierzony, ramekWPartii);
            d = nsNaRamke(dolna, ramekWPartii);
        } else {
            d = nsNaRamke(dolna, ramekWPartii);
            p = nsNaRamke(mierzony, ramekWPartii);
        }
        czasParsera.push_back(p);
        czasPodlogi.push_back(d);
        ilorazy.push_back(d / p);
    }
    const double naRamke = static_cast<double>(przydzialy.load() - przydzialyPrzed) / (2.0 * rund * ramekWPartii);

    const double iloraz = mediana(ilorazy);
    std::printf("12-channel frame, all 12 channels bound (medians of %d rounds of %d frames each)\n", rund, ramekWPartii);
    std::printf("  measured  TQD72::parsujRamke  %8.1f ns/frame\n", mediana(czasParsera));
    std::printf("  floor     one-pass parser     %8.1f ns/frame\n", mediana(czasPodlogi));
    std::printf("  ratio     floor / measured    %8.3f  (goal >= 0.95)\n", iloraz);
    std::printf("  heap allocations per frame    %8.3f\n", naRamke);
    return iloraz >= 0.95 ? 0 : 1;
}
