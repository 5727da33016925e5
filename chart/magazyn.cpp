#include "chart/magazyn.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "logger/liczby.h"

namespace qd72 {

int numerEtykiety(std::string_view e) noexcept {
    if (e.size() < 2 || e.size() > 3 || e[0] != 'L' || e[1] < '1' || e[1] > '9') return 0;
    int n = e[1] - '0';
    if (e.size() == 3) {
        if (e[2] < '0' || e[2] > '9') return 0;
        n = n * 10 + (e[2] - '0');
    }
    return n <= 12 ? n : 0;
}

std::size_t miejsceEtykiety(const std::vector<std::string_view>& dotad, std::string_view nowa) {
    const int n = numerEtykiety(nowa);
    if (n == 0) return dotad.size();
    std::size_t i = 0;
    while (i < dotad.size()) {
        const int m = numerEtykiety(dotad[i]);
        if (m == 0 || m > n) break;
        ++i;
    }
    return i;
}

bool TCzasRekordow::sekundy(const CzasRekordu& c, std::uint32_t& wynik) {
    if (c.rok != rok_ || c.miesiac != miesiac_ || c.dzien != dzien_ || c.godzina != godzina_) {
        CzasRekordu godzina = c;
        godzina.minuta = godzina.sekunda = 0;
        poczatekGodziny_ = std::chrono::duration_cast<std::chrono::seconds>(czasLokalny(godzina).time_since_epoch())
                               .count();
        rok_ = c.rok;
        miesiac_ = c.miesiac;
        dzien_ = c.dzien;
        godzina_ = c.godzina;
    }
    const std::int64_t s = poczatekGodziny_ + c.minuta * 60 + c.sekunda;
    if (s < 0 || s > std::numeric_limits<std::uint32_t>::max()) return false;
    wynik = static_cast<std::uint32_t>(s);
    return true;
}

TMagazynSerii::TMagazynSerii(bool zywy, ParametryDecymacji parametry) : zywy_(zywy), parametry_(parametry) {}

SystemSerii* TMagazynSerii::znajdzSystem(std::string_view nazwa) {
    if (ostatni_ && ostatni_->nazwa == nazwa) return ostatni_;
    for (auto& s : systemy_)
        if (s->nazwa == nazwa) return ostatni_ = s.get();
    if (systemy_.size() >= maxSystemow) return nullptr;
    systemy_.push_back(std::make_unique<SystemSerii>());
    systemy_.back()->nazwa.assign(nazwa);
    return ostatni_ = systemy_.back().get();
}

const SystemSerii* TMagazynSerii::system(std::string_view nazwa) const {
    for (const auto& s : systemy_)
        if (s->nazwa == nazwa) return s.get();
    return nullptr;
}

TSeria* TMagazynSerii::seria(SystemSerii& s, std::size_t para, std::string_view etykieta) {
    // Records of a system mostly carry the same labels in the same order.
    if (para < s.podpowiedzi.size()) {
        const std::size_t i = s.podpowiedzi[para];
        if (i < s.serie.size() && s.serie[i]->etykieta == etykieta) return &s.serie[i]->seria;
    } else {
        s.podpowiedzi.resize(para + 1, 0);
    }
    for (std::size_t i = 0; i < s.serie.size(); ++i) {
        if (s.serie[i]->etykieta == etykieta) {
            s.podpowiedzi[para] = i;
            return &s.serie[i]->seria;
        }
    }
    if (s.serie.size() >= maxEtykiet) return nullptr;
    std::vector<std::string_view> dotad;
    dotad.reserve(s.serie.size());
    for (const auto& e : s.serie) dotad.emplace_back(e->etykieta);
    const std::size_t gdzie = miejsceEtykiety(dotad, etykieta);
    auto nowa = std::make_unique<SeriaEtykiety>(SeriaEtykiety{std::string(etykieta), TSeria(zywy_ ? &parametry_ : nullptr)});
    TSeria* wynik = &nowa->seria;
    s.serie.insert(s.serie.begin() + static_cast<std::ptrdiff_t>(gdzie), std::move(nowa));
    s.podpowiedzi[para] = gdzie;
    return wynik;
}

void TMagazynSerii::dodaj(const WidokRekordu& w) {
    if (w.pary.empty()) return;
    std::uint32_t t = 0;
    if (!czas_.sekundy(w.czas, t)) {
        pominiete_ += static_cast<std::int64_t>(w.pary.size());
        return;
    }
    SystemSerii* s = nullptr;
    for (std::size_t p = 0; p < w.pary.size(); ++p) {
        float v = 0.0f;
        if (!naFloat(w.pary[p].wartosc, v) || !std::isfinite(v)) continue;
        if (!s && !(s = znajdzSystem(w.system))) {
            pominiete_ += static_cast<std::int64_t>(w.pary.size());
            return;
        }
        TSeria* seria = this->seria(*s, p, w.pary[p].etykieta);
        if (!seria) {
            ++pominiete_;
            continue;
        }
        if (!zywy_ && seria->rozmiar() == seria->pojemnosc()) {
            const std::size_t n = seria->rozmiar();
            std::size_t nowa = n + n / 2 + 1024;
            if (czesc_ > 0.01 && czesc_ < 1.0) nowa = std::max(n + 1024, static_cast<std::size_t>(static_cast<double>(n) / czesc_ * 1.02));
            seria->zarezerwuj(nowa);
        }
        seria->dodaj(t, v);
        const std::uint32_t dodany = seria->czasy().back();
        if (s->najnowszy == 0 || dodany > s->najnowszy) s->najnowszy = dodany;
        if (s->najstarszy == 0 || dodany < s->najstarszy) s->najstarszy = dodany;
    }
}

bool TMagazynSerii::dodajLinie(std::string_view linia) {
    thread_local WidokRekordu w;
    if (!czytajRekord(linia, w)) return false;
    dodaj(w);
    return true;
}

void TMagazynSerii::zamroz() {
    for (auto& s : systemy_)
        for (auto& e : s->serie) e->seria.zamroz();
}

std::size_t TMagazynSerii::bajty() const {
    std::size_t n = sizeof(*this) + systemy_.capacity() * sizeof(void*);
    for (const auto& s : systemy_) {
        n += sizeof(SystemSerii) + s->nazwa.capacity() + s->serie.capacity() * sizeof(void*) +
             s->podpowiedzi.capacity() * sizeof(std::size_t);
        for (const auto& e : s->serie) n += sizeof(SeriaEtykiety) + e->etykieta.capacity() + e->seria.bajty();
    }
    return n;
}

void TOstatnieLinie::dodaj(std::string_view linia) {
    linie_.emplace_back(linia);
    bajty_ += koszt(linie_.back());
    while (bajty_ > limit_ && !linie_.empty()) {
        bajty_ -= koszt(linie_.front());
        linie_.pop_front();
    }
}

}  // namespace qd72
