// The chart of one system: a line per label through min/max decimation, the time axis in
// local time, following the newest record unless the operator zoomed or panned. Wheel
// zooms time (with Ctrl the values), left drag pans, right drag draws a rubber band that
// zooms both axes.
//
// Qt Charts draws the frame, the axes and the grid; the lines are one item of our own
// over the plot area, an image drawn by rysujLinie. A QLineSeries strokes its whole path
// again on every update (the outline it keeps for mouse hits): twelve series of 2,000
// points cost some 30 ms a redraw that way, against a few ms for plain polylines and
// less again for the image.
#pragma once

#include <QChartView>
#include <QImage>
#include <QPointer>

#include <functional>
#include <map>
#include <vector>
#include <string>

#include "chart/magazyn.h"

class QDateTimeAxis;
class QRubberBand;
class QValueAxis;

namespace qd72 {

// Draws the lines through piksele (a new line at each index of odcinki; a line of one
// point is a pixel) one pixel wide into obraz (32 bits a pixel), cut to its edges. A plot
// through min/max decimation is mostly long vertical strokes, which QPainter's one-pixel
// pen draws at some 10 ns a pixel; here a pixel is one store.
void rysujLinie(QImage& obraz, const QPolygonF& piksele, const std::vector<int>& odcinki, QRgb kolor);

class TWidokWykresu : public QChartView {
    Q_OBJECT
public:
    explicit TWidokWykresu(QWidget* rodzic = nullptr);

    // The system to plot (null: none). The store must outlive its use here.
    void ustawSystem(const SystemSerii* system);
    const SystemSerii* system() const { return system_; }
    // Follows the newest time with a window of this many seconds; 0 shows everything.
    void ustawOknoCzasu(std::int64_t sekundy);
    void ustawWidocznosc(const std::string& etykieta, bool widoczna);
    // The system's expected time between records (s), for its gaps: a line breaks where
    // two records lie more than three times that apart. 0: the usual spacing of its records.
    void ustawOkres(double sekundy);
    bool widoczna(const std::string& etykieta) const;
    // Back to following the newest record with values scaled to fit.
    void sledz();
    bool sledzi() const { return sledzi_; }

    // The value axis's title: the unit of the lines shown (empty: none).
    void ustawJednostke(const QString& jednostka);
    QString jednostka() const;

    // Decimates and redraws the lines for the current ranges.
    void odswiez();
    // The ranges shown: time in seconds since the epoch, values.
    double czasOd() const { return czasOd_; }
    double czasDo() const { return czasDo_; }
    double yMin() const { return yMin_; }
    double yMax() const { return yMax_; }
    // The points drawn for a label (x ms since the epoch, y the value; a break between
    // lines where jestPrzerwa); null for a label the system does not have. Empty while the
    // label is hidden.
    const QList<QPointF>* punkty(const std::string& etykieta) const;

    // A stable colour per label: "L1" to "L12" their own, others from their text.
    static QColor kolorEtykiety(std::string_view etykieta);
    // A colour that overrides the label's own (an alarm level lasting), when valid.
    std::function<QColor(const std::string& etykieta)> kolorWyrozniony;
    // The colour a label's line is drawn in now.
    QColor kolorLinii(const std::string& etykieta) const;

signals:
    void sledzenieZmienione(bool sledzi);

protected:
    void wheelEvent(QWheelEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void przestanSledzic();
    class TLinie;
    struct Linia {
        std::string etykieta;
        QList<QPointF> punkty;  // decimated, data coordinates
        QPolygonF piksele;      // the same in obraz_'s pixels, without the breaks
        std::vector<int> odcinki;  // where each line of piksele starts
    };
    void dopasujSerie();  // one line per label of the system, in its order
    void ustalZakresCzasu();
    void ustalZakresWartosci();
    void ustawOsie();  // the ranges to the axes
    static void ladneLiczby(double& min, double& max, int& podzialki);
    QRectF obszar() const;  // the plot area in view coordinates
    double czasW(double x) const;
    double wartoscW(double y) const;

    const SystemSerii* system_ = nullptr;
    std::vector<Linia> linie_;
    TLinie* rysunek_;
    QRectF obszarLinii_;  // the plot area the lines were mapped to
    QImage obraz_;        // the lines, over the plot area in device pixels
    QPointF poczatekObrazu_;
    std::map<std::string, bool> ukryte_;
    QDateTimeAxis* osCzasu_;
    QValueAxis* osWartosci_;
    std::int64_t oknoCzasu_ = 3600;
    double okres_ = 0;
    bool sledzi_ = true;
    bool reczneY_ = false;
    double czasOd_ = 0, czasDo_ = 1, yMin_ = 0, yMax_ = 1;
    // mouse
    enum class Gest { brak, przesuwanie, ramka } gest_ = Gest::brak;
    QPoint start_;
    double startOd_ = 0, startDo_ = 0, startYMin_ = 0, startYMax_ = 0;
    QRubberBand* ramka_ = nullptr;
};

}  // namespace qd72
