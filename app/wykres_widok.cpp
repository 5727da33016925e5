#include "app/wykres_widok.h"

#include <QDateTime>
#include <QDateTimeAxis>
#include <QGraphicsItem>
#include <QMouseEvent>
#include <QPainter>
#include <QRubberBand>
#include <QValueAxis>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace qd72 {

namespace {
constexpr double najkrotszyCzas = 2.0;  // s: the narrowest time range a zoom reaches
}

// The lines, drawn over the plot area, clipped to it.
class TWidokWykresu::TLinie : public QGraphicsItem {
public:
    TLinie(TWidokWykresu& widok, QGraphicsItem* rodzic) : QGraphicsItem(rodzic), widok_(widok) { setZValue(10); }
    QRectF boundingRect() const override { return obszar_; }
    void ustawObszar(const QRectF& obszar) {
        if (obszar != obszar_) {
            prepareGeometryChange();
            obszar_ = obszar;
        }
        update();
    }
    void paint(QPainter* p, const QStyleOptionGraphicsItem*, QWidget*) override {
        // The image lies inside the plot area: drawn unclipped, it is a plain copy.
        p->drawImage(widok_.poczatekObrazu_, widok_.obraz_);
    }

private:
    TWidokWykresu& widok_;
    QRectF obszar_;
};

namespace {
// Cuts the segment a-b to the rectangle [0, w) x [0, h) (Liang-Barsky); false when none
// of it is inside.
bool przytnij(QPointF& a, QPointF& b, double w, double h) {
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    double t0 = 0, t1 = 1;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x(), w - a.x(), a.y(), h - a.y()};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0) return false;
            continue;
        }
        const double r = q[i] / p[i];
        if (p[i] < 0) t0 = std::max(t0, r);
        else t1 = std::min(t1, r);
        if (t0 > t1) return false;
    }
    b = QPointF(a.x() + t1 * dx, a.y() + t1 * dy);
    a = QPointF(a.x() + t0 * dx, a.y() + t0 * dy);
    return true;
}
}  // namespace

void rysujLinie(QImage& obraz, const QPolygonF& piksele, const std::vector<int>& odcinki, QRgb kolor) {
    const int w = obraz.width(), h = obraz.height();
    if (w <= 0 || h <= 0 || obraz.depth() != 32) return;
    uchar* const bity = obraz.bits();
    const qsizetype wiersz = obraz.bytesPerLine();
    // Cut to [0, w) x [0, h), a coordinate can still be w or h itself (or round to it).
    auto px = [w](double x) { return std::min(static_cast<int>(x), w - 1); };
    auto py = [h](double y) { return std::min(static_cast<int>(y), h - 1); };
    // The pixels go out as vertical runs. Neighbouring strokes of a decimated plot cover
    // much the same rows of a column (up to a column's highest point, down to the next
    // column's lowest): a run that meets the one before in the same column joins it, so
    // that each pixel is written once. A pixel costs a cache line of its own.
    int kol = -1, gora = 0, dol = -1;
    auto wypisz = [&] {
        if (kol < 0) return;
        uchar* p = bity + gora * wiersz;
        for (int r = gora; r <= dol; ++r, p += wiersz) reinterpret_cast<QRgb*>(p)[kol] = kolor;
        kol = -1;
    };
    auto bieg = [&](int c, int r0, int r1) {  // rows r0..r1 (r0 <= r1) of column c
        if (c == kol && r0 <= dol + 1 && r1 >= gora - 1) {
            gora = std::min(gora, r0);
            dol = std::max(dol, r1);
            return;
        }
        wypisz();
        kol = c;
        gora = r0;
        dol = r1;
    };
    auto wewnatrz = [w, h](const QPointF& p) { return p.x() >= 0 && p.x() < w && p.y() >= 0 && p.y() < h; };
    auto odcinek = [&](QPointF a, QPointF b) {
        if (!(wewnatrz(a) && wewnatrz(b)) && !przytnij(a, b, w, h)) return;
        const double dx = b.x() - a.x(), dy = b.y() - a.y();
        if (std::abs(dy) >= std::abs(dx)) {
            // Steep (the strokes of a decimated plot mostly): a pixel a row.
            const int r0 = py(a.y()), r1 = py(b.y());
            if (const int c = px(a.x()); c == px(b.x())) {  // within one column
                bieg(c, std::min(r0, r1), std::max(r0, r1));
                return;
            }
            const int n = std::abs(r1 - r0);
            const double sx = n > 0 ? dx / n : 0;
            const int krok = r1 >= r0 ? 1 : -1;
            double x = a.x();
            int poczatek = r0, c = px(x);
            for (int k = 0, r = r0; k <= n; ++k, x += sx, r += krok) {
                const int cx = px(x);
                if (cx == c) continue;
                const int koniec = r - krok;
                bieg(c, std::min(poczatek, koniec), std::max(poczatek, koniec));
                c = cx;
                poczatek = r;
            }
            bieg(c, std::min(poczatek, r1), std::max(poczatek, r1));
        } else {
            // Flat: a pixel a column.
            const int c0 = px(a.x()), c1 = px(b.x());
            const int n = std::abs(c1 - c0);
            const double sy = n > 0 ? dy / n : 0;
            const int krok = c1 >= c0 ? 1 : -1;
            double y = a.y();
            for (int k = 0, c = c0; k <= n; ++k, c += krok, y += sy) bieg(c, py(y), py(y));
        }
    };
    for (std::size_t o = 0; o < odcinki.size(); ++o) {
        const int od = odcinki[o];
        const int doI = o + 1 < odcinki.size() ? odcinki[o + 1] : static_cast<int>(piksele.size());
        if (doI - od == 1) {  // a point alone between two gaps
            const QPointF p = piksele[od];
            if (wewnatrz(p)) bieg(px(p.x()), py(p.y()), py(p.y()));
            continue;
        }
        for (int i = od; i + 1 < doI; ++i) odcinek(piksele[i], piksele[i + 1]);
    }
    wypisz();
}

QColor TWidokWykresu::kolorLinii(const std::string& etykieta) const {
    if (kolorWyrozniony) {
        const QColor k = kolorWyrozniony(etykieta);
        if (k.isValid()) return k;
    }
    return kolorEtykiety(etykieta);
}

QColor TWidokWykresu::kolorEtykiety(std::string_view etykieta) {
    static const QColor paleta[12] = {
        QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28), QColor(0x2c, 0xa0, 0x2c), QColor(0xff, 0x7f, 0x0e),
        QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b), QColor(0xe3, 0x77, 0xc2), QColor(0x7f, 0x7f, 0x7f),
        QColor(0xbc, 0xbd, 0x22), QColor(0x17, 0xbe, 0xcf), QColor(0x00, 0x00, 0x80), QColor(0x80, 0x80, 0x00)};
    if (const int n = numerEtykiety(etykieta)) return paleta[n - 1];
    // Other labels: a hue from the text (FNV-1a), the same in every run.
    std::uint32_t h = 2166136261u;
    for (const char c : etykieta) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return QColor::fromHsv(static_cast<int>(h % 360), 200, 170);
}

TWidokWykresu::TWidokWykresu(QWidget* rodzic) : QChartView(new QChart, rodzic) {
    setObjectName(QStringLiteral("WidokWykresu"));
    QChart* c = chart();
    c->setAnimationOptions(QChart::NoAnimation);
    c->legend()->hide();
    c->setMargins(QMargins(4, 4, 4, 4));
    osCzasu_ = new QDateTimeAxis(c);
    osCzasu_->setTickCount(7);
    osWartosci_ = new QValueAxis(c);
    osWartosci_->setLabelFormat(QStringLiteral("%g"));
    c->addAxis(osCzasu_, Qt::AlignBottom);
    c->addAxis(osWartosci_, Qt::AlignLeft);
    rysunek_ = new TLinie(*this, c);
    // Until records come: the last hour.
    czasDo_ = static_cast<double>(QDateTime::currentSecsSinceEpoch());
    czasOd_ = czasDo_ - static_cast<double>(oknoCzasu_);
    // A new plot area (labels grew, the view was resized): as many columns as it is wide.
    // (The chart announces its area after every layout pass, changed or not.)
    connect(
        c, &QChart::plotAreaChanged, this,
        [this] {
            if (chart()->plotArea() != obszarLinii_) odswiez();
        },
        Qt::QueuedConnection);
    // Axis labels and grid lines move at every redraw: a spatial index of them costs more
    // than it saves.
    scene()->setItemIndexMethod(QGraphicsScene::NoIndex);
    setRubberBand(QChartView::NoRubberBand);
    setDragMode(QGraphicsView::NoDrag);
    setRenderHint(QPainter::Antialiasing, false);
    setToolTip(QStringLiteral("Kółko: przybliż czas (z Ctrl: wartości). Lewy przycisk: przesuń. "
                              "Prawy przycisk: zaznacz obszar do przybliżenia."));
    ramka_ = new QRubberBand(QRubberBand::Rectangle, viewport());
    ramka_->hide();
    ustawOsie();
}

void TWidokWykresu::ustawSystem(const SystemSerii* system) {
    system_ = system;
    dopasujSerie();
    sledz();
}

void TWidokWykresu::ustawOknoCzasu(std::int64_t sekundy) {
    oknoCzasu_ = std::max<std::int64_t>(sekundy, 0);
    sledz();
}

void TWidokWykresu::ustawJednostke(const QString& jednostka) {
    if (osWartosci_->titleText() != jednostka) osWartosci_->setTitleText(jednostka);
}

QString TWidokWykresu::jednostka() const { return osWartosci_->titleText(); }

void TWidokWykresu::ustawWidocznosc(const std::string& etykieta, bool widoczna) {
    ukryte_[etykieta] = !widoczna;
    odswiez();
}

void TWidokWykresu::ustawOkres(double sekundy) {
    if (sekundy == okres_) return;
    okres_ = std::max(0.0, sekundy);
    odswiez();
}

bool TWidokWykresu::widoczna(const std::string& etykieta) const {
    const auto it = ukryte_.find(etykieta);
    return it == ukryte_.end() || !it->second;
}

const QList<QPointF>* TWidokWykresu::punkty(const std::string& etykieta) const {
    for (const Linia& l : linie_)
        if (l.etykieta == etykieta) return &l.punkty;
    return nullptr;
}

void TWidokWykresu::sledz() {
    const bool bylo = sledzi_;
    sledzi_ = true;
    reczneY_ = false;
    odswiez();
    if (!bylo) emit sledzenieZmienione(true);
}

void TWidokWykresu::przestanSledzic() {
    if (!sledzi_) return;
    sledzi_ = false;
    emit sledzenieZmienione(false);
}

void TWidokWykresu::dopasujSerie() {
    linie_.clear();
    if (!system_) return;
    for (const auto& e : system_->serie) linie_.push_back({e->etykieta, {}, {}, {}});
}

void TWidokWykresu::ustalZakresCzasu() {
    if (!system_ || system_->najnowszy == 0) return;
    const double najnowszy = system_->najnowszy, najstarszy = system_->najstarszy;
    czasOd_ = oknoCzasu_ > 0 ? najnowszy - static_cast<double>(oknoCzasu_) : najstarszy;
    czasDo_ = najnowszy;
    if (czasDo_ - czasOd_ < 60.0) {  // one point, or a few seconds of them
        czasOd_ = czasDo_ - 60.0;
    }
}

void TWidokWykresu::ustalZakresWartosci() {
    // Every pixel column keeps its lowest and highest point: the points drawn inside the
    // time range hold its lowest and highest value.
    bool sa = false;
    double mn = 0, mx = 0;
    const double od = czasOd_ * 1000.0, doCzasu = czasDo_ * 1000.0;
    for (const Linia& l : linie_) {
        for (const QPointF& p : l.punkty) {
            if (jestPrzerwa(p) || p.x() < od || p.x() > doCzasu) continue;
            mn = sa ? std::min(mn, p.y()) : p.y();
            mx = sa ? std::max(mx, p.y()) : p.y();
            sa = true;
        }
    }
    if (!sa) return;  // nothing in view: the values stay where they were
    double margines = (mx - mn) * 0.05;
    if (margines <= 0) margines = std::max(1e-6, std::abs(mx) * 0.05 + 0.5);
    yMin_ = mn - margines;
    yMax_ = mx + margines;
}

void TWidokWykresu::ustawOsie() {
    // Every change of an axis lays the chart out again: only what changed is set.
    const double ms = 1000.0, zakres = czasDo_ - czasOd_;
    osCzasu_->setFormat(zakres <= 6 * 3600.0    ? QStringLiteral("HH:mm:ss")
                        : zakres <= 4 * 86400.0 ? QStringLiteral("dd.MM HH:mm")
                                                : QStringLiteral("yyyy-MM-dd"));
    const QDateTime od = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(czasOd_ * ms)),
                    doCzasu = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(czasDo_ * ms));
    if (osCzasu_->min() != od || osCzasu_->max() != doCzasu) osCzasu_->setRange(od, doCzasu);
    int podzialki = 5;
    if (!reczneY_) ladneLiczby(yMin_, yMax_, podzialki);  // scaled to fit: round numbers
    if (osWartosci_->tickCount() != podzialki) osWartosci_->setTickCount(podzialki);
    if (osWartosci_->min() != yMin_ || osWartosci_->max() != yMax_) osWartosci_->setRange(yMin_, yMax_);
}

void TWidokWykresu::ladneLiczby(double& min, double& max, int& podzialki) {
    // A step of 1, 2 or 5 times a power of ten, about four of them over the range.
    const double surowy = (max - min) / 4.0;
    if (!(surowy > 0) || !std::isfinite(surowy)) return;
    const double potega = std::pow(10.0, std::floor(std::log10(surowy)));
    const double f = surowy / potega;
    const double krok = (f < 1.5 ? 1.0 : f < 3.0 ? 2.0 : f < 7.0 ? 5.0 : 10.0) * potega;
    min = std::floor(min / krok) * krok;
    max = std::ceil(max / krok) * krok;
    podzialki = static_cast<int>(std::lround((max - min) / krok)) + 1;
}

void TWidokWykresu::odswiez() {
    if ((system_ ? system_->serie.size() : 0) != linie_.size()) dopasujSerie();
    if (sledzi_) ustalZakresCzasu();
    const int kolumny = std::max(1, static_cast<int>(chart()->plotArea().width()));
    for (std::size_t i = 0; i < linie_.size(); ++i) {
        Linia& l = linie_[i];
        if (widoczna(l.etykieta)) system_->serie[i]->seria.decymuj(czasOd_, czasDo_, kolumny, l.punkty, okres_);
        else l.punkty.clear();
    }
    if (!reczneY_) ustalZakresWartosci();
    ustawOsie();

    // The lines go into an image of the plot area in device pixels, drawn over it whole.
    const QRectF o = chart()->plotArea();
    obszarLinii_ = o;
    const qreal dpr = devicePixelRatioF();
    // Whole device pixels inside the plot area.
    const QPoint lg(static_cast<int>(std::ceil(o.left() * dpr)), static_cast<int>(std::ceil(o.top() * dpr)));
    const QPoint pd(static_cast<int>(std::floor(o.right() * dpr)), static_cast<int>(std::floor(o.bottom() * dpr)));
    const QRect r(lg, QSize(std::max(1, pd.x() - lg.x()), std::max(1, pd.y() - lg.y())));
    if (obraz_.size() != r.size() || obraz_.devicePixelRatio() != dpr) {
        obraz_ = QImage(r.size().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
        obraz_.setDevicePixelRatio(dpr);
    }
    obraz_.fill(Qt::transparent);
    poczatekObrazu_ = QPointF(r.left() / dpr, r.top() / dpr);
    const double x0 = o.left() * dpr - r.left(), y0 = o.bottom() * dpr - r.top();
    const double sx = o.width() * dpr / std::max(1e-9, (czasDo_ - czasOd_) * 1000.0);
    const double sy = o.height() * dpr / std::max(1e-12, yMax_ - yMin_);
    for (Linia& l : linie_) {
        l.piksele.clear();
        l.odcinki.clear();
        l.piksele.reserve(l.punkty.size());
        bool nowy = true;
        for (const QPointF& p : l.punkty) {
            if (jestPrzerwa(p)) {
                nowy = true;
                continue;
            }
            if (nowy) l.odcinki.push_back(static_cast<int>(l.piksele.size()));
            nowy = false;
            l.piksele.append(QPointF(x0 + (p.x() - czasOd_ * 1000.0) * sx, y0 - (p.y() - yMin_) * sy));
        }
        rysujLinie(obraz_, l.piksele, l.odcinki, kolorLinii(l.etykieta).rgb());
    }
    rysunek_->ustawObszar(o);
}

QRectF TWidokWykresu::obszar() const {
    return mapFromScene(chart()->mapToScene(chart()->plotArea())).boundingRect();
}

double TWidokWykresu::czasW(double x) const {
    const QRectF o = obszar();
    return czasOd_ + (x - o.left()) / std::max(1.0, o.width()) * (czasDo_ - czasOd_);
}

double TWidokWykresu::wartoscW(double y) const {
    const QRectF o = obszar();
    return yMax_ - (y - o.top()) / std::max(1.0, o.height()) * (yMax_ - yMin_);
}

void TWidokWykresu::wheelEvent(QWheelEvent* e) {
    const double kroki = e->angleDelta().y() / 120.0;
    if (kroki == 0.0) return;
    const double skala = std::pow(0.8, kroki);
    const QPointF p = e->position();
    przestanSledzic();
    if (e->modifiers() & Qt::ControlModifier) {
        const double y = wartoscW(p.y());
        reczneY_ = true;
        yMin_ = y - (y - yMin_) * skala;
        yMax_ = y + (yMax_ - y) * skala;
    } else {
        const double t = czasW(p.x());
        const double nowy = std::max(najkrotszyCzas, (czasDo_ - czasOd_) * skala);
        const double czesc = (t - czasOd_) / std::max(1e-9, czasDo_ - czasOd_);
        czasOd_ = t - czesc * nowy;
        czasDo_ = czasOd_ + nowy;
    }
    odswiez();
    e->accept();
}

void TWidokWykresu::mousePressEvent(QMouseEvent* e) {
    start_ = e->pos();
    startOd_ = czasOd_;
    startDo_ = czasDo_;
    startYMin_ = yMin_;
    startYMax_ = yMax_;
    if (e->button() == Qt::LeftButton) {
        gest_ = Gest::przesuwanie;
        setCursor(Qt::ClosedHandCursor);
    } else if (e->button() == Qt::RightButton) {
        gest_ = Gest::ramka;
        ramka_->setGeometry(QRect(start_, QSize()));
        ramka_->show();
    }
    e->accept();
}

void TWidokWykresu::mouseMoveEvent(QMouseEvent* e) {
    const QRectF o = obszar();
    if (gest_ == Gest::przesuwanie) {
        const QPoint d = e->pos() - start_;
        if (d.manhattanLength() < 2) return;
        przestanSledzic();
        reczneY_ = true;
        const double dt = d.x() / std::max(1.0, o.width()) * (startDo_ - startOd_);
        const double dy = d.y() / std::max(1.0, o.height()) * (startYMax_ - startYMin_);
        czasOd_ = startOd_ - dt;
        czasDo_ = startDo_ - dt;
        yMin_ = startYMin_ + dy;
        yMax_ = startYMax_ + dy;
        odswiez();
    } else if (gest_ == Gest::ramka) {
        ramka_->setGeometry(QRect(start_, e->pos()).normalized());
    }
    e->accept();
}

void TWidokWykresu::mouseReleaseEvent(QMouseEvent* e) {
    if (gest_ == Gest::ramka) {
        ramka_->hide();
        const QRect r = QRect(start_, e->pos()).normalized().intersected(obszar().toRect());
        if (r.width() > 4 && r.height() > 4) {
            przestanSledzic();
            reczneY_ = true;
            const double od = czasW(r.left()), doCzasu = czasW(r.right());
            const double gora = wartoscW(r.top()), dol = wartoscW(r.bottom());
            czasOd_ = od;
            czasDo_ = std::max(doCzasu, od + najkrotszyCzas);
            yMin_ = dol;
            yMax_ = gora;
            odswiez();
        }
    }
    gest_ = Gest::brak;
    unsetCursor();
    e->accept();
}

void TWidokWykresu::resizeEvent(QResizeEvent* e) {
    QChartView::resizeEvent(e);
    odswiez();  // as many columns as the plot is wide
}

}  // namespace qd72
