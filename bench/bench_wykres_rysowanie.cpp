// A redraw of the chart (12 series of 1,000,000 points each, the whole range in view)
// against its floor, both measured in the same run: the redraw is the view's odswiez()
// and the view painted into an image; the floor is the decimation alone of the same
// series into as many columns plus painting the points it gives into an image of the
// same size, with the view's own line drawing (rysujLinie). Goal: a redraw in at most
// 5 ms. Exit code 0 when it is met.
//
//   bench_wykres_rysowanie [--iterations N] [--zoom]   --zoom: a hundredth of the range
//
// Iterations alternate, so all see the same machine; the medians count. The times are
// the process's CPU time (Qt's image work runs on threads of its pool too): on a busy
// machine the wall clock measures the others. For comparison it also prints the floor
// with the lines drawn as QPainter polylines, as the view drew them before.
#include <QApplication>
#include <QChart>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "app/wykres_widok.h"
#include "bench/wykres_dane.h"
#include "chart/magazyn.h"

namespace {

using namespace qd72;

constexpr double celMs = 5.0;

double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double mediana(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

std::unique_ptr<TMagazynSerii> historia12x1M() {
    auto h = std::make_unique<TMagazynSerii>(false);
    char b[512];
    for (long s = 0; s < 1000000; ++s) {
        bench::liniaRekordu(b, sizeof b, 0, s);
        h->dodajLinie(b, bench::czasRekordu(s));
    }
    h->zamroz();
    return h;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int iteracji = 300;
    bool zoom = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--iterations") == 0 && i + 1 < argc) iteracji = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--zoom") == 0) zoom = true;
    }

    const std::unique_ptr<TMagazynSerii> h = historia12x1M();
    const SystemSerii& s = *h->systemy().front();
    TWidokWykresu widok;
    widok.resize(1100, 600);
    widok.show();
    if (!QTest::qWaitForWindowExposed(&widok)) return 2;
    widok.ustawOknoCzasu(zoom ? 10000 : 0);
    widok.ustawSystem(&s);
    QCoreApplication::processEvents();  // the chart's layout settles

    // The same columns, range and image size as the view's.
    const QRectF o = widok.chart()->plotArea();
    const int kolumny = std::max(1, static_cast<int>(o.width()));
    const double od = widok.czasOd(), doCzasu = widok.czasDo(), yMin = widok.yMin(), yMax = widok.yMax();
    const double sx = o.width() / ((doCzasu - od) * 1000.0), sy = o.height() / (yMax - yMin);
    QPixmap obrazWidoku(widok.size());
    QImage obrazPodlogi(widok.size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<QList<QPointF>> punkty(s.serie.size());
    std::vector<QPolygonF> linie(s.serie.size());
    std::vector<std::vector<int>> odcinki(s.serie.size());

    QImage obrazPolilinii(widok.size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> zmierzone, podloga, polilinie;
    long narysowane = 0;
    for (int i = 0; i < iteracji + 10; ++i) {
        double t0 = cpuMs();
        widok.odswiez();
        static_cast<QWidget&>(widok).render(&obrazWidoku);  // the widget painted, as on screen
        const double redraw = cpuMs() - t0;

        t0 = cpuMs();
        narysowane = 0;
        obrazPodlogi.fill(Qt::transparent);
        for (std::size_t k = 0; k < s.serie.size(); ++k) {
            s.serie[k]->seria.decymuj(od, doCzasu, kolumny, punkty[k]);
            QPolygonF& l = linie[k];
            l.clear();
            odcinki[k].clear();
            bool nowy = true;
            for (const QPointF& p : punkty[k]) {
                if (jestPrzerwa(p)) {
                    nowy = true;
                    continue;
                }
                if (nowy) odcinki[k].push_back(static_cast<int>(l.size()));
                nowy = false;
                l.append(QPointF((p.x() - od * 1000.0) * sx, o.height() - (p.y() - yMin) * sy));
            }
            rysujLinie(obrazPodlogi, l, odcinki[k], TWidokWykresu::kolorEtykiety(s.serie[k]->etykieta).rgb());
            narysowane += l.size();
        }
        const double floor = cpuMs() - t0;

        t0 = cpuMs();
        obrazPolilinii.fill(Qt::transparent);
        {
            QPainter p(&obrazPolilinii);
            for (std::size_t k = 0; k < s.serie.size(); ++k) {
                s.serie[k]->seria.decymuj(od, doCzasu, kolumny, punkty[k]);
                QPolygonF& l = linie[k];
                l.clear();
                for (const QPointF& q : punkty[k])
                    if (!jestPrzerwa(q)) l.append(QPointF((q.x() - od * 1000.0) * sx, o.height() - (q.y() - yMin) * sy));
                p.setPen(QPen(TWidokWykresu::kolorEtykiety(s.serie[k]->etykieta), 0));
                p.drawPolyline(l);
            }
        }
        const double floorPolilinii = cpuMs() - t0;
        if (i >= 10) {  // the first ones warm caches and glyphs
            zmierzone.push_back(redraw);
            podloga.push_back(floor);
            polilinie.push_back(floorPolilinii);
        }
    }
    const double m = mediana(zmierzone), f = mediana(podloga);
    const bool ok = m <= celMs;
    std::printf("chart redraw, 12 series x 1,000,000 points, %s, %d columns, %ld points drawn: measured %.2f ms, "
                "floor %.2f ms (decimation and painting alone), ratio %.2f; goal <= %.1f ms  [%s]\n",
                zoom ? "a hundredth of the range" : "the whole range", kolumny, narysowane, m, f, m / f, celMs,
                ok ? "ok" : "MISSED");
    std::printf("  (the floor with QPainter polylines for the lines: %.2f ms)\n", mediana(polilinie));
    return ok ? 0 : 1;
}
