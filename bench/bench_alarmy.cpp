// The cost of the trigger levels on the frame path: a record of 100 channels against 100
// rules (one per channel, for every logger), evaluated by TAlarmy::ocen, against its floor:
// the same level comparisons with hysteresis in a bare loop over arrays (no labels, no
// loggers, no events built). The values wander through the levels, so that now and then a
// level is entered or left and its event is made, as in a real run.
// Prints measured and floor in ns per record and their ratio; exit code 1 past 1 us a record.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "recording/alarmy.h"

namespace {

using namespace qd72;
using Zegar = std::chrono::steady_clock;

constexpr int kanalow = 100;
constexpr int rekordow = 20000;
constexpr int rund = 7;

// The value of channel k in record r: mostly quiet around 20, past 30 (warning) and 35
// (alarm) for a few records now and then, below 0 seldom.
float wartosc(int r, int k) {
    const int f = (r * 7 + k * 13) % 2000;
    if (f < 4) return 36.0f + static_cast<float>(f);
    if (f < 10) return 31.0f;
    if (f < 12) return -1.0f;
    return 20.0f + static_cast<float>(f % 5) * 0.1f;
}

struct Progi {
    double an, on, ow, aw, h;
};

// The floor: one side each way, the level kept per channel.
[[gnu::noinline]] int podloga(const std::vector<Progi>& p, const float* v, std::uint8_t* wys, std::uint8_t* nis,
                              int n) {
    int zmian = 0;
    for (int i = 0; i < n; ++i) {
        const double x = v[i];
        const Progi& q = p[static_cast<std::size_t>(i)];
        const std::uint8_t w = (x > q.aw || (wys[i] == 2 && x >= q.aw - q.h))   ? 2
                               : (x > q.ow || (wys[i] != 0 && x >= q.ow - q.h)) ? 1
                                                                                 : 0;
        const std::uint8_t d = (x < q.an || (nis[i] == 2 && x <= q.an + q.h))   ? 2
                               : (x < q.on || (nis[i] != 0 && x <= q.on + q.h)) ? 1
                                                                                 : 0;
        zmian += (w != wys[i]) + (d != nis[i]);
        wys[i] = w;
        nis[i] = d;
    }
    return zmian;
}

double mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    std::string plik;
    std::vector<std::string> etykiety;
    for (int k = 0; k < kanalow; ++k) {
        etykiety.push_back("K" + std::to_string(k));
        plik += "* " + etykiety.back() + " -10 0 30 35 1\n";
    }
    ZbiorRegul z = czytajAlarmy(plik);
    if (z.reguly.size() != static_cast<std::size_t>(kanalow) || !z.bledy.empty()) {
        std::fprintf(stderr, "the rules were not read\n");
        return 2;
    }
    std::vector<Progi> progi(kanalow, Progi{-10, 0, 30, 35, 1});

    // Every record's values up front: the timed loops read them only.
    std::vector<float> wartosci(static_cast<std::size_t>(rekordow) * kanalow);
    for (int r = 0; r < rekordow; ++r)
        for (int k = 0; k < kanalow; ++k) wartosci[static_cast<std::size_t>(r) * kanalow + k] = wartosc(r, k);

    std::vector<double> czasy, czasyPodlogi;
    long zdarzen = 0, zmianPodlogi = 0;
    const Czas czas = std::chrono::system_clock::now();
    for (int runda = 0; runda < rund; ++runda) {
        TAlarmy alarmy(z.reguly);
        std::vector<TAlarmy::Wartosc> rekord(kanalow);
        for (int k = 0; k < kanalow; ++k) rekord[static_cast<std::size_t>(k)] = {etykiety[static_cast<std::size_t>(k)], 0, true, 1};
        std::vector<ZdarzenieAlarmu> zd;
        zdarzen = 0;
        auto t0 = Zegar::now();
        for (int r = 0; r < rekordow; ++r) {
            const float* v = &wartosci[static_cast<std::size_t>(r) * kanalow];
            for (int k = 0; k < kanalow; ++k) rekord[static_cast<std::size_t>(k)].wartosc = v[k];
            zd.clear();
            alarmy.ocen("QD72L4N7608", rekord.data(), rekord.size(), czas, zd);
            zdarzen += static_cast<long>(zd.size());
        }
        auto t1 = Zegar::now();
        czasy.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / rekordow);

        std::vector<std::uint8_t> wys(kanalow, 0), nis(kanalow, 0);
        std::vector<float> kopia(kanalow);
        zmianPodlogi = 0;
        t0 = Zegar::now();
        for (int r = 0; r < rekordow; ++r) {
            const float* v = &wartosci[static_cast<std::size_t>(r) * kanalow];
            std::copy(v, v + kanalow, kopia.begin());
            zmianPodlogi += podloga(progi, kopia.data(), wys.data(), nis.data(), kanalow);
        }
        t1 = Zegar::now();
        czasyPodlogi.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / rekordow);
    }
    if (zdarzen != zmianPodlogi) {
        std::fprintf(stderr, "the floor and the rules differ: %ld events, %ld changes\n", zdarzen, zmianPodlogi);
        return 2;
    }
    const double m = mediana(czasy), p = mediana(czasyPodlogi);
    std::printf("bench_alarmy: %d rules, records of %d values, %d records a round, median of %d rounds\n", kanalow,
                kanalow, rekordow, rund);
    std::printf("  measured  TAlarmy::ocen        %8.1f ns/record  (%ld events a round)\n", m, zdarzen);
    std::printf("  floor     bare comparisons     %8.1f ns/record\n", p);
    std::printf("  ratio     measured / floor     %8.2f\n", m / p);
    std::printf("  goal      under 1000 ns/record: %s\n", m < 1000.0 ? "met" : "MISSED");
    return m < 1000.0 ? 0 : 1;
}
