/*
 * Sorts the values of records into one series per system and label, and works out the instants of
 * a file's local times. A record goes through TMagazynSerii::dodaj, which looks up the system and
 * then each label's series, and creates either only when a number arrives for it. Records of one
 * system tend to look alike, so the last system and the series found at each pair position are
 * remembered as shortcuts and checked before use. Systems and series are held by pointer, so those
 * shortcuts survive the growth of the vectors.
 */
#include "chart/magazyn.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>

#include "logger/liczby.h"

namespace qd72 {

// Accepts the exact spelling only: "L7" gives 7 and "L12" gives 12, while "L07", "L13" and "L"
// give 0.
int numerEtykiety(std::string_view e) noexcept {
    if (e.size() < 2 || e.size() > 3 || e[0] != 'L' || e[1] < '1' || e[1] > '9') return 0;
    int n = e[1] - '0';
    if (e.size() == 3) {
        if (e[2] < '0' || e[2] > '9') return 0;
        n = n * 10 + (e[2] - '0');
    }
    return n <= 12 ? n : 0;
}

// Relies on the numbered labels standing first in dotad. With L1, L3, X so far, L2 stops at L3 and
// gets place 1, L4 stops at X and gets place 2, and Y goes to the end.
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

namespace {
// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t dniOdEpoki(int rok, int miesiac, int dzien) {
    // Years are counted from March here, so that a leap day is the last day of its year: January
    // and February belong to the year before. For 1970-01-01 r is 1969, era 4, re 369 and dr 306,
    // which makes 0 days in the end.
    const std::int64_t r = rok - (miesiac <= 2);
    const std::int64_t era = (r >= 0 ? r : r - 399) / 400;
    const std::int64_t re = r - era * 400;
    const std::int64_t dr = (153 * (miesiac + (miesiac > 2 ? -3 : 9)) + 2) / 5 + dzien - 1;
    const std::int64_t de = re * 365 + re / 4 - re / 100 + dr;
    return era * 146097 + de - 719468;
}

long przesuniecie(std::int64_t s) { return przesuniecieStrefy(std::chrono::system_clock::from_time_t(static_cast<std::time_t>(s))); }
}  // namespace

Czas TCzasPliku::czas(const CzasRekordu& c) {
    // The possible starts are worked out again only when the date or hour changes; minutes and
    // seconds are added below.
    if (c.rok != rok_ || c.miesiac != miesiac_ || c.dzien != dzien_ || c.godzina != godzina_) {
        rok_ = c.rok;
        miesiac_ = c.miesiac;
        dzien_ = c.dzien;
        godzina_ = c.godzina;
        // The instants whose local time is the start of this hour: each offset the zone
        // has around it that maps back onto that hour.
        CzasRekordu g = c;
        g.minuta = g.sekunda = 0;
        const std::int64_t zwykly = std::chrono::duration_cast<std::chrono::seconds>(czasLokalny(g).time_since_epoch()).count();
        const std::int64_t naScianie = dniOdEpoki(c.rok, c.miesiac, c.dzien) * 86400 + c.godzina * 3600;
        ilePoczatkow_ = 0;
        // Looking 12 hours to either side finds the offsets before and after a nearby clock
        // change. If the clocks go back from UTC+2 to UTC+1 at 03:00, the local hour 02:00 gives
        // both 00:00 and 01:00 UTC.
        for (const std::int64_t przy : {zwykly - 43200, zwykly, zwykly + 43200}) {
            const std::int64_t kandydat = naScianie - przesuniecie(przy);
            // An offset that is not in force at the instant it leads to is dropped; on a day
            // without a change the three tries give one and the same start, kept once.
            if (przesuniecie(kandydat) != naScianie - kandydat) continue;
            if (ilePoczatkow_ > 0 && std::find(poczatek_, poczatek_ + ilePoczatkow_, kandydat) != poczatek_ + ilePoczatkow_)
                continue;
            if (ilePoczatkow_ < 2) poczatek_[ilePoczatkow_++] = kandydat;
        }
        if (ilePoczatkow_ == 0) poczatek_[ilePoczatkow_++] = zwykly;  // an hour skipped in spring
        // The choice below needs the earlier start first.
        if (ilePoczatkow_ == 2 && poczatek_[1] < poczatek_[0]) std::swap(poczatek_[0], poczatek_[1]);
    }
    const std::int64_t wHodzinie = c.minuta * 60 + c.sekunda;
    std::int64_t s = poczatek_[0] + wHodzinie;
    // After 02:59:00 a record of 02:00:00 would lie in the past by the first start, so it takes
    // the second. Later records of that hour stay there, as poprzedni_ has moved on with it.
    if (ilePoczatkow_ == 2 && s < poprzedni_) s = poczatek_[1] + wHodzinie;
    poprzedni_ = s;
    return std::chrono::system_clock::from_time_t(static_cast<std::time_t>(s));
}

TMagazynSerii::TMagazynSerii(bool zywy, ParametryDecymacji parametry) : zywy_(zywy), parametry_(parametry) {}

// Returns null when the name is new and the store already holds maxSystemow systems; otherwise the
// system becomes ostatni_.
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

// The hint for the pair's position is tried first, then every series is searched. A stale hint
// costs only that search, because the label is compared before the hint is believed. Null means
// the label has no series and none was asked for, or the system is full.
SeriaEtykiety* TMagazynSerii::seria(SystemSerii& s, std::size_t para, std::string_view etykieta, bool utworz) {
    // Records of a system mostly carry the same labels in the same order.
    if (para < s.podpowiedzi.size()) {
        const std::size_t i = s.podpowiedzi[para];
        if (i < s.serie.size() && s.serie[i]->etykieta == etykieta) return s.serie[i].get();
    } else {
        s.podpowiedzi.resize(para + 1, 0);
    }
    for (std::size_t i = 0; i < s.serie.size(); ++i) {
        if (s.serie[i]->etykieta == etykieta) {
            s.podpowiedzi[para] = i;
            return s.serie[i].get();
        }
    }
    if (!utworz || s.serie.size() >= maxEtykiet) return nullptr;
    std::vector<std::string_view> dotad;
    dotad.reserve(s.serie.size());
    for (const auto& e : s.serie) dotad.emplace_back(e->etykieta);
    const std::size_t gdzie = miejsceEtykiety(dotad, etykieta);
    // A live series gets the address of this store's parametry_ and reads it while thinning, so
    // the store has to stay where it is for as long as its series live.
    auto nowa = std::make_unique<SeriaEtykiety>(SeriaEtykiety{std::string(etykieta), TSeria(zywy_ ? &parametry_ : nullptr)});
    SeriaEtykiety* wynik = nowa.get();
    s.serie.insert(s.serie.begin() + static_cast<std::ptrdiff_t>(gdzie), std::move(nowa));
    // The hints after it point one further now.
    for (std::size_t& h : s.podpowiedzi)
        if (h >= gdzie) ++h;
    // Set after the loop, which would otherwise move this hint too. With L1 and L3 hinted as 0 and
    // 1, inserting L2 at 1 turns the hint of L3 into 2.
    s.podpowiedzi[para] = gdzie;
    return wynik;
}

void TMagazynSerii::dodaj(const WidokRekordu& w, Czas czas) {
    if (w.pary.empty()) return;
    const std::int64_t sekundy = std::chrono::floor<std::chrono::seconds>(czas.time_since_epoch()).count();
    // Series keep their times as unsigned 32-bit seconds; a record outside that range is left out
    // whole and its pairs counted.
    if (sekundy < 0 || sekundy > std::numeric_limits<std::uint32_t>::max()) {
        pominiete_ += static_cast<std::int64_t>(w.pary.size());
        return;
    }
    const auto t = static_cast<std::uint32_t>(sekundy);
    // Numbers start at 1, so a new series, with its 0, never looks as if this record had already
    // carried it.
    const std::uint64_t rekord = ++rekordy_;
    bezSerii_.clear();
    // Only looks the system up: a record without a single number must not create one.
    SystemSerii* s = ostatni_ && ostatni_->nazwa == w.system ? ostatni_ : nullptr;
    if (!s)
        for (auto& x : systemy_)
            if (x->nazwa == w.system) s = ostatni_ = x.get();
    for (std::size_t p = 0; p < w.pary.size(); ++p) {
        const ParaRekordu& para = w.pary[p];
        // Only the first value of a label counts, a number or not; a label that is no
        // series yet is remembered when its first value is none.
        SeriaEtykiety* e = s ? seria(*s, p, para.etykieta, false) : nullptr;
        if (e && e->rekord == rekord) continue;
        float v = 0.0f;
        const bool liczba = naFloat(para.wartosc, v) && std::isfinite(v);
        if (!liczba) {
            // Marks the label as used up although nothing is stored, so a label that comes first
            // with NAN and then with 5.0 in one record plots nothing.
            if (e) e->rekord = rekord;
            else bezSerii_.push_back(para.etykieta);
            continue;
        }
        if (!e) {
            if (std::find(bezSerii_.begin(), bezSerii_.end(), para.etykieta) != bezSerii_.end()) continue;
            // With no room for another system none of the record can be stored, so all its pairs
            // are counted at once, those that are no numbers too.
            if (!s && !(s = znajdzSystem(w.system))) {
                pominiete_ += static_cast<std::int64_t>(w.pary.size());
                return;
            }
            if (s->serie.size() >= maxEtykiet || !(e = seria(*s, p, para.etykieta, true))) {
                ++pominiete_;
                continue;
            }
        }
        e->rekord = rekord;
        TSeria& seria = e->seria;
        // A history series grows ahead of need, by the share of the file read: 1,000,000 points at
        // a quarter of the file reserve 4,080,000. Up to a hundredth the share says too little,
        // and half as much again plus 1,024 is taken. At least 1,024 are added either way, so no
        // point-by-point reallocation follows.
        if (!zywy_ && seria.rozmiar() == seria.pojemnosc()) {
            const std::size_t n = seria.rozmiar();
            std::size_t nowa = n + n / 2 + 1024;
            if (czesc_ > 0.01 && czesc_ < 1.0) nowa = std::max(n + 1024, static_cast<std::size_t>(static_cast<double>(n) / czesc_ * 1.02));
            seria.zarezerwuj(nowa);
        }
        seria.dodaj(t, v);
        ++wartosci_;
        // Read back from the series, which raises a time lying before its last point to that
        // point's time.
        const std::uint32_t dodany = seria.czasy().back();
        if (s->najnowszy == 0 || dodany > s->najnowszy) s->najnowszy = dodany;
        if (s->najstarszy == 0 || dodany < s->najstarszy) s->najstarszy = dodany;
    }
}

bool TMagazynSerii::dodajLinie(std::string_view linia, Czas czas) {
    thread_local WidokRekordu w;
    if (!czytajRekord(linia, w)) return false;
    dodaj(w, czas);
    return true;
}

// For a history this also finds the gaps again and builds the block summaries; a later dodaj to a
// series discards its summaries.
void TMagazynSerii::zamroz() {
    for (auto& s : systemy_)
        for (auto& e : s->serie) e->seria.zamroz();
}

// Counts capacities, not sizes, so room reserved ahead is included.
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
    // The cost is taken from the stored string, so removing it later subtracts the same amount. A
    // line that alone exceeds the limit pushes out all the others and then itself.
    bajty_ += koszt(linie_.back());
    while (bajty_ > limit_ && !linie_.empty()) {
        bajty_ -= koszt(linie_.front());
        linie_.pop_front();
    }
}

}  // namespace qd72
