// One channel of one system over time: points in time order (whole seconds, as records
// carry them) with their values, the gaps in them, and the min/max decimation that plots
// them.
#pragma once

#include <QList>
#include <QPointF>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qd72 {

// How a live series thins its older points. The newest `surowe` points stay as they came;
// when they overflow, their oldest half is cut into groups of `grupa` points, of which each
// keeps only its lowest and its highest point, and joins the next older level; each older
// level passes its own overflow on the same way, and the oldest one thins itself. Every
// group keeps its extremes, so no peak is ever lost, only the detail between peaks.
struct ParametryDecymacji {
    std::size_t surowe = 16384;  // level 0: points as they came
    std::size_t poziom = 8192;   // each older level
    std::size_t grupa = 8;       // points per group
    std::size_t poziomow = 6;    // levels in all, level 0 included
};

// Between two points of decymuj's result where the line breaks.
inline bool jestPrzerwa(const QPointF& p) { return std::isnan(p.x()); }

class TSeria {
public:
    // Without parameters every point is kept (a measurement file's history).
    explicit TSeria(const ParametryDecymacji* decymacja = nullptr);

    // A time older than the newest one is taken as the newest (a clock set back): the
    // points stay in time order.
    void dodaj(std::uint32_t t, float v);
    void zarezerwuj(std::size_t n);
    // The history is complete: summaries for fast decimation, spare capacity returned.
    void zamroz();

    std::size_t rozmiar() const { return t_.size(); }
    std::size_t pojemnosc() const { return t_.capacity(); }
    const std::vector<std::uint32_t>& czasy() const { return t_; }
    const std::vector<float>& wartosci() const { return v_; }
    std::size_t bajty() const;

    // The usual time between two points as they came (s): the median of their spacings
    // (of the newest ones in a live series or while a history loads), at least 1 s
    // (records carry whole seconds).
    double zwyklyOdstep() const;

    // Points for a plot of kolumny pixel columns between od and do_ (seconds): for every
    // column its lowest and highest point, in time order (so at most two per column), plus
    // the nearest point outside each end so that lines reach the edges. When the range
    // holds few points, all of them. x in milliseconds since the epoch, y the value.
    // Where two points as they came lie more than three times `okres` seconds apart
    // (okres 0: zwyklyOdstep), a break (jestPrzerwa) stands between the points around it,
    // so that the line does not bridge the time without records.
    void decymuj(double od, double do_, int kolumny, QList<QPointF>& wynik, double okres = 0) const;

    // Lowest and highest value among the points in [od, do_]; false when there are none.
    bool zakresWartosci(double od, double do_, float& min, float& max) const;

private:
    static constexpr std::size_t blok = 64;
    struct Blok {
        float min, max;
        std::uint32_t iMin, iMax;
        std::uint32_t koniec;  // the time of its last point: decimation reads blocks alone
    };
    // Two points as they came, further apart than usual, with no point between them;
    // in a thinned series several such, merged once no point is left between them.
    struct Przerwa {
        std::uint32_t od, do_;
        std::uint32_t najdluzsza;  // the longest time between two points as they came
    };
    void skrocPoziom(std::size_t k);
    std::size_t grupuj(std::size_t od, std::size_t ile);
    void minMax(std::size_t od, std::size_t do_, std::size_t& iMin, std::size_t& iMax) const;
    std::size_t indeksOd(double t) const;   // first point at or after t
    std::size_t indeksPo(double t) const;   // first point after t
    void policzOdstep(bool wszystkie) const;
    void scalPrzerwy();
    void zbierzPrzerwy();

    const ParametryDecymacji* decymacja_;
    std::vector<std::uint32_t> t_;
    std::vector<float> v_;
    std::vector<std::size_t> ile_;  // points per level, level 0 (newest) first
    std::vector<Blok> bloki_;       // per 64 points; only in a frozen series
    std::vector<Przerwa> przerwy_;  // in time order
    std::size_t limitPrzerw_ = 1024;
    std::uint64_t dodane_ = 0;      // points added since the start
    mutable double odstep_ = 0;     // zwyklyOdstep, worked out again as points come
    mutable std::uint64_t odstepPrzy_ = 0;  // dodane_ when it was
};

}  // namespace qd72
