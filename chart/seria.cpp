#include "chart/seria.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qd72 {

TSeria::TSeria(const ParametryDecymacji* decymacja) : decymacja_(decymacja) {
    if (decymacja_) ile_.assign(std::max<std::size_t>(decymacja_->poziomow, 1), 0);
}

namespace {
// The lowest and highest of v[i..j), j > i.
void minMaksWartosci(const float* v, std::size_t i, std::size_t j, float& mn, float& mx) {
    std::size_t k = i;
#if defined(__SSE2__)
    if (j - i >= 8) {
        __m128 mn4 = _mm_loadu_ps(v + i), mx4 = mn4;
        for (k = i + 4; k + 4 <= j; k += 4) {
            const __m128 x = _mm_loadu_ps(v + k);
            mn4 = _mm_min_ps(x, mn4);
            mx4 = _mm_max_ps(x, mx4);
        }
        alignas(16) float a[4], b[4];
        _mm_store_ps(a, mn4);
        _mm_store_ps(b, mx4);
        mn = std::min(std::min(a[0], a[1]), std::min(a[2], a[3]));
        mx = std::max(std::max(b[0], b[1]), std::max(b[2], b[3]));
    } else
#endif
    {
        mn = mx = v[k++];
    }
    for (; k < j; ++k) {
        mn = v[k] < mn ? v[k] : mn;
        mx = v[k] > mx ? v[k] : mx;
    }
}

// Asks for the cache line of p. GCC 12 removes a loop of nothing but __builtin_prefetch
// as dead code; an asm statement stays.
inline void zamowLinie(const void* p) {
#if defined(__x86_64__) || defined(__i386__)
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
    __builtin_prefetch(p);
#endif
}

// The first of v[i..j) that equals w.
std::size_t znajdz(const float* v, std::size_t i, std::size_t j, float w) {
    std::size_t k = i;
#if defined(__SSE2__)
    const __m128 w4 = _mm_set1_ps(w);
    for (; k + 4 <= j; k += 4)
        if (const int m = _mm_movemask_ps(_mm_cmpeq_ps(_mm_loadu_ps(v + k), w4))) return k + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(m)));
#endif
    while (k < j && v[k] != w) ++k;
    return k;
}

// Times as they came that lie further apart than this are kept as possible gaps; whether
// one is drawn as a break is decided when plotting, against the spacing of that moment.
// A spacing of up to 3 s never is: the usual spacing is at least 1 s.
bool mozePrzerwa(std::uint32_t odstep, double zwykly) { return odstep > 3 && odstep > 2.0 * zwykly; }
}  // namespace

void TSeria::dodaj(std::uint32_t t, float v) {
    if (!t_.empty()) {
        if (t < t_.back()) t = t_.back();
        const std::uint32_t odstep = t - t_.back();
        // While the first points come, every longer spacing is kept: the usual one is not
        // known yet.
        if (odstep > 3 && (dodane_ < 64 || mozePrzerwa(odstep, zwyklyOdstep()))) {
            przerwy_.push_back({t_.back(), t, odstep});
            if (decymacja_ && przerwy_.size() > limitPrzerw_) scalPrzerwy();
        }
    }
    t_.push_back(t);
    v_.push_back(v);
    ++dodane_;
    if (!bloki_.empty()) bloki_.clear();
    if (!decymacja_) return;
    if (++ile_[0] > std::max<std::size_t>(decymacja_->surowe, 2)) skrocPoziom(0);
}

void TSeria::scalPrzerwy() {
    // Gaps with no point left between them (the points were thinned away) become one.
    std::size_t w = 0;
    for (std::size_t r = 1; r < przerwy_.size(); ++r) {
        Przerwa& a = przerwy_[w];
        const Przerwa& b = przerwy_[r];
        const auto i = std::lower_bound(t_.begin(), t_.end(), a.do_);
        if (i != t_.end() && *i <= b.od) {
            przerwy_[++w] = b;
        } else {
            a.do_ = b.do_;
            a.najdluzsza = std::max(a.najdluzsza, b.najdluzsza);
        }
    }
    if (!przerwy_.empty()) przerwy_.resize(w + 1);
    // Those left are apart by points: at most one per point.
    limitPrzerw_ = std::max(limitPrzerw_, 2 * przerwy_.size());
}

double TSeria::zwyklyOdstep() const {
    if (dodane_ != odstepPrzy_ && (dodane_ < 4096 ? dodane_ >= 2 * odstepPrzy_ : dodane_ - odstepPrzy_ >= 4096))
        policzOdstep(false);
    return odstep_;
}

void TSeria::policzOdstep(bool wszystkie) const {
    // The median of up to 4,096 spacings between points as they came (a live series: its
    // newest level): the newest ones while points come, spread over all of them once a
    // history is complete.
    odstepPrzy_ = dodane_;
    const std::size_t n = t_.size();
    const std::size_t surowe = decymacja_ ? std::min(ile_[0], n) : n;
    odstep_ = 1.0;
    if (surowe < 2) return;
    constexpr std::size_t probek = 4096;
    const std::size_t odstepow = surowe - 1;
    const std::size_t krok = wszystkie ? std::max<std::size_t>(1, odstepow / probek) : 1;
    const std::size_t pierwszy = wszystkie ? n - surowe : n - 1 - std::min(odstepow, probek);
    thread_local std::vector<std::uint32_t> probka;
    probka.clear();
    for (std::size_t i = pierwszy; i + 1 < n && probka.size() < probek; i += krok) probka.push_back(t_[i + 1] - t_[i]);
    auto srodek = probka.begin() + static_cast<std::ptrdiff_t>(probka.size() / 2);
    std::nth_element(probka.begin(), srodek, probka.end());
    odstep_ = std::max(1.0, static_cast<double>(*srodek));
}

void TSeria::zbierzPrzerwy() {
    // Every point is here as it came: the gaps again, against the whole series' spacing.
    policzOdstep(true);
    przerwy_.clear();
    for (std::size_t i = 1; i < t_.size(); ++i) {
        const std::uint32_t odstep = t_[i] - t_[i - 1];
        if (mozePrzerwa(odstep, odstep_)) przerwy_.push_back({t_[i - 1], t_[i], odstep});
    }
    przerwy_.shrink_to_fit();
}

void TSeria::zarezerwuj(std::size_t n) {
    t_.reserve(n);
    v_.reserve(n);
}

std::size_t TSeria::grupuj(std::size_t od, std::size_t ile) {
    // In place, front to back: the output never overtakes the input.
    const std::size_t g = std::max<std::size_t>(decymacja_->grupa, 2);
    std::size_t w = od;
    for (std::size_t a = od; a < od + ile; a += g) {
        const std::size_t b = std::min(a + g, od + ile);
        std::size_t iMin = a, iMax = a;
        for (std::size_t i = a + 1; i < b; ++i) {
            if (v_[i] < v_[iMin]) iMin = i;
            if (v_[i] > v_[iMax]) iMax = i;
        }
        const std::size_t pierwszy = std::min(iMin, iMax), drugi = std::max(iMin, iMax);
        t_[w] = t_[pierwszy];
        v_[w] = v_[pierwszy];
        ++w;
        if (drugi != pierwszy) {
            t_[w] = t_[drugi];
            v_[w] = v_[drugi];
            ++w;
        }
    }
    return w - od;
}

void TSeria::skrocPoziom(std::size_t k) {
    const std::size_t ostatni = ile_.size() - 1;
    // Level k starts after every older level.
    std::size_t start = 0;
    for (std::size_t j = ostatni; j > k; --j) start += ile_[j];
    const std::size_t polowa = ile_[k] / 2;
    const std::size_t zostaje = grupuj(start, polowa);
    t_.erase(t_.begin() + static_cast<std::ptrdiff_t>(start + zostaje),
             t_.begin() + static_cast<std::ptrdiff_t>(start + polowa));
    v_.erase(v_.begin() + static_cast<std::ptrdiff_t>(start + zostaje),
             v_.begin() + static_cast<std::ptrdiff_t>(start + polowa));
    ile_[k] -= polowa;
    if (k == ostatni) {
        ile_[k] += zostaje;  // the oldest level thins itself
        return;
    }
    ile_[k + 1] += zostaje;
    if (ile_[k + 1] > std::max<std::size_t>(decymacja_->poziom, 2 * decymacja_->grupa)) skrocPoziom(k + 1);
}

void TSeria::zamroz() {
    if (!decymacja_) zbierzPrzerwy();
    if (t_.capacity() > t_.size() + t_.size() / 16) {
        t_.shrink_to_fit();
        v_.shrink_to_fit();
    }
    bloki_.clear();
    bloki_.reserve(t_.size() / blok);
    for (std::size_t a = 0; a + blok <= t_.size(); a += blok) {
        std::size_t iMin = a, iMax = a;
        for (std::size_t i = a + 1; i < a + blok; ++i) {
            if (v_[i] < v_[iMin]) iMin = i;
            if (v_[i] > v_[iMax]) iMax = i;
        }
        bloki_.push_back({v_[iMin], v_[iMax], static_cast<std::uint32_t>(iMin), static_cast<std::uint32_t>(iMax),
                          t_[a + blok - 1]});
    }
}

std::size_t TSeria::bajty() const {
    return t_.capacity() * sizeof(std::uint32_t) + v_.capacity() * sizeof(float) +
           ile_.capacity() * sizeof(std::size_t) + bloki_.capacity() * sizeof(Blok) +
           przerwy_.capacity() * sizeof(Przerwa);
}

void TSeria::minMax(std::size_t od, std::size_t do_, std::size_t& iMin, std::size_t& iMax) const {
    std::size_t mn = od, mx = od;
    float vMin = v_[od], vMax = v_[od];
    const float* v = v_.data();
    auto przejrzyj = [&](std::size_t a, std::size_t b) {
        for (std::size_t i = a; i < b; ++i) {
            const float x = v[i];
            if (x < vMin) {
                vMin = x;
                mn = i;
            }
            if (x > vMax) {
                vMax = x;
                mx = i;
            }
        }
    };
    if (bloki_.size() != t_.size() / blok || do_ - od < 2 * blok) {
        przejrzyj(od + 1, do_);
    } else {
        // Whole blocks through their summaries, the ragged ends point by point.
        const std::size_t pierwszy = (od + blok - 1) / blok, koniec = do_ / blok;
        przejrzyj(od + 1, pierwszy * blok);
        for (std::size_t b = pierwszy; b < koniec; ++b) {
            const Blok& k = bloki_[b];
            if (k.min < vMin) {
                vMin = k.min;
                mn = k.iMin;
            }
            if (k.max > vMax) {
                vMax = k.max;
                mx = k.iMax;
            }
        }
        przejrzyj(koniec * blok, do_);
    }
    iMin = mn;
    iMax = mx;
}

std::size_t TSeria::indeksOd(double t) const {
    return static_cast<std::size_t>(
        std::lower_bound(t_.begin(), t_.end(), t, [](std::uint32_t a, double b) { return a < b; }) - t_.begin());
}

std::size_t TSeria::indeksPo(double t) const {
    return static_cast<std::size_t>(
        std::upper_bound(t_.begin(), t_.end(), t, [](double a, std::uint32_t b) { return a < b; }) - t_.begin());
}

void TSeria::decymuj(double od, double do_, int kolumny, QList<QPointF>& wynik, double okres) const {
    wynik.clear();
    if (t_.empty() || !(do_ >= od)) return;
    kolumny = std::max(kolumny, 1);
    const std::size_t a = indeksOd(od), b = indeksPo(do_);
    const std::size_t przed = a > 0 ? a - 1 : a, za = b < t_.size() ? b + 1 : b;

    // A break goes between two points drawn when a gap lies between them that is longer
    // than three usual spacings. Gaps and points both come in time order.
    const double prog = 3.0 * (okres > 0 ? okres : zwyklyOdstep());
    auto przerwa = std::lower_bound(przerwy_.begin(), przerwy_.end(), t_[przed],
                                    [](const Przerwa& p, std::uint32_t t) { return p.od < t; });
    std::uint32_t poprzedni = t_[przed];
    // Written in place: room for every point and a break before each, cut to size at the
    // end (appending one by one costs more than finding the points).
    const bool wszystkie = b - a <= 2 * static_cast<std::size_t>(kolumny);
    wynik.resize(static_cast<qsizetype>(2 * (wszystkie ? za - przed : 2 * static_cast<std::size_t>(kolumny) + 2)));
    QPointF* const poczatek = wynik.data();
    QPointF* wy = poczatek;
    auto punkt = [&](std::size_t i) {
        const std::uint32_t t = t_[i];
        bool przerwij = false;
        for (; przerwa != przerwy_.end() && przerwa->do_ <= t; ++przerwa)
            przerwij = przerwij || (przerwa->od >= poprzedni && przerwa->najdluzsza > prog);
        if (przerwij && wy != poczatek) *wy++ = QPointF(std::nan(""), std::nan(""));
        *wy++ = QPointF(t * 1000.0, static_cast<double>(v_[i]));
        poprzedni = t;
    };

    if (wszystkie) {
        for (std::size_t i = przed; i < za; ++i) punkt(i);
        wynik.resize(wy - poczatek);
        return;
    }
    if (przed < a) punkt(przed);
    // One pass in time order: a column takes the whole blocks that end before its
    // boundary through their summaries; the block a boundary falls in is split there (a
    // search among its 64 points) and its parts looked at point by point. Where a part's
    // extreme is the column's, which of its points holds it is looked up when the column
    // is done.
    const double szerokosc = (do_ - od) / kolumny;
    const bool zBlokami = bloki_.size() == t_.size() / blok;
    const std::uint32_t* t = t_.data();
    const float* v = v_.data();
    int c = 0;
    // Times are whole seconds: t < granica is t < the boundary rounded up.
    auto wGore = [](double g) -> std::uint64_t {
        if (!(g > 0)) return 0;
        return g >= 4294967296.0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(std::ceil(g));
    };
    std::uint64_t granica = kolumny > 1 ? wGore(od + szerokosc) : std::numeric_limits<std::uint64_t>::max();
    constexpr std::size_t brak = static_cast<std::size_t>(-1);
    // iMin: the point, or with doMin > 0 the first of the points [iMin, doMin) that hold vMin.
    std::size_t iMin = brak, iMax = brak, doMin = 0, doMax = 0;
    float vMin = 0, vMax = 0;
    auto zamknij = [&] {
        if (iMin == brak) return;
        const std::size_t mn = doMin ? znajdz(v, iMin, doMin, vMin) : iMin;
        const std::size_t mx = doMax ? znajdz(v, iMax, doMax, vMax) : iMax;
        punkt(std::min(mn, mx));
        if (mn != mx) punkt(std::max(mn, mx));
        iMin = iMax = brak;
    };
    auto czesc = [&](std::size_t i, std::size_t j) {  // the points [i, j)
        float mn, mx;
        minMaksWartosci(v, i, j, mn, mx);
        if (iMin == brak || mn < vMin) {
            vMin = mn;
            iMin = i;
            doMin = j;
        }
        if (iMax == brak || mx > vMax) {
            vMax = mx;
            iMax = i;
            doMax = j;
        }
    };
    // A boundary's points lie far from the last ones read, and waiting for memory there
    // once per boundary is most of the time taken. Where each boundary falls is found
    // first from the summaries alone; the points of the boundary some columns ahead are
    // asked for while the current one is worked on, so that the waits overlap. A range of
    // few points stays in cache once read: nothing is asked for there.
    thread_local std::vector<std::size_t> gdzie;  // the first point of each boundary's block
    gdzie.clear();
    if (zBlokami && b - a >= (std::size_t{1} << 16)) {
        std::size_t k = a / blok;
        for (int kol = 1; kol < kolumny; ++kol) {
            const std::uint64_t g = wGore(od + kol * szerokosc);
            while (k < bloki_.size() && bloki_[k].koniec < g) ++k;
            gdzie.push_back(std::min(k * blok, t_.size() - 1));
        }
    }
    constexpr int naprzod = 8;
    auto zamow = [&](int kol) {
        if (kol >= static_cast<int>(gdzie.size())) return;
        const std::size_t p = gdzie[static_cast<std::size_t>(kol)], q = std::min(p + blok, t_.size()) - 1;
        for (std::size_t x = p; x < q; x += 16) {  // every line of the block (16 values a line)
            zamowLinie(t + x);
            zamowLinie(v + x);
        }
        zamowLinie(t + q);
        zamowLinie(v + q);
    };
    for (int kol = 0; kol < naprzod; ++kol) zamow(kol);
    std::size_t i = a;
    while (i < b) {
        if (zBlokami && i % blok == 0) {
            const Blok* k = bloki_.data() + i / blok;
            for (; i + blok <= b && k->koniec < granica; i += blok, ++k) {
                if (iMin == brak || k->min < vMin) {
                    vMin = k->min;
                    iMin = k->iMin;
                    doMin = 0;
                }
                if (iMax == brak || k->max > vMax) {
                    vMax = k->max;
                    iMax = k->iMax;
                    doMax = 0;
                }
            }
            if (i >= b) break;
        }
        const std::size_t e = std::min(b, (i / blok + 1) * blok);
        if (t[e - 1] < granica) {
            czesc(i, e);
            i = e;
            continue;
        }
        const std::size_t j = static_cast<std::size_t>(std::lower_bound(t + i, t + e, granica) - t);
        if (j > i) czesc(i, j);
        zamknij();
        do {
            zamow(c + naprzod);
            ++c;
            granica = c + 1 < kolumny ? wGore(od + (c + 1) * szerokosc) : std::numeric_limits<std::uint64_t>::max();
        } while (t[j] >= granica);
        i = j;
    }
    zamknij();
    if (za > b) punkt(za - 1);
    wynik.resize(wy - poczatek);
}

bool TSeria::zakresWartosci(double od, double do_, float& min, float& max) const {
    const std::size_t a = indeksOd(od), b = indeksPo(do_);
    if (a >= b) return false;
    std::size_t iMin = a, iMax = a;
    minMax(a, b, iMin, iMax);
    min = v_[iMin];
    max = v_[iMax];
    return true;
}

}  // namespace qd72
