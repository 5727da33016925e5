// The value grid: the latest value of "L1".."L12", each cell in its alarm level's colour,
// its tooltip naming the logger and the time the value came with; the columns as wide
// as their values.
#include <QFrame>
#include <QHeaderView>
#include <QLayout>
#include <QTableWidget>

#include <algorithm>

#include "app/Unit32.h"
#include "app/kodowanie_ekranu.h"
#include "app/wykres.h"
#include "logger/model.h"

namespace qd72 {

namespace {
constexpr int minSzerokoscKolumny = 46;
}  // namespace

// Per frame: which logger set each cell and when, and (with alarm rules) each cell's level:
// the level of the logger whose frame set the value. A cell keeps its value, and so its
// logger, until a frame carries its label again.
void TForm1::zapamietajKomorkiSiatki(const WynikZapisu& w) {
    const TQD72& m = rdzen_.model();
    // The cells this frame carried: the labels of its results line (label, value, ...).
    unsigned wRamce = 0;
    std::string_view wynik = m.ostatniWynik;
    for (bool etykieta = true; !wynik.empty(); etykieta = !etykieta) {
        const std::size_t poczatek = std::min(wynik.find_first_not_of(' '), wynik.size());
        wynik.remove_prefix(poczatek);
        const std::string_view slowo = wynik.substr(0, wynik.find(' '));
        wynik.remove_prefix(slowo.size());
        if (!etykieta || slowo.empty()) continue;
        if (const auto k = komorkaSiatki(slowo)) wRamce |= 1u << ((k->wiersz - 1) * 6 + k->kolumna);
    }
    const bool alarmy = rdzen_.maAlarmy();
    for (std::size_t i = 0; i < 12; ++i) {
        const TPomiar& k = m.kanalyRamki()[i];
        if (k.poprawny != 1) continue;
        const auto komorka = komorkaSiatki(k.etykieta);
        if (!komorka) continue;
        const auto n = static_cast<std::size_t>((komorka->wiersz - 1) * 6 + komorka->kolumna);
        if (wRamce & (1u << n)) {
            zrodlaSiatki_[n].system.assign(m.nazwaSystemu);
            zrodlaSiatki_[n].czas = w.czas;
        }
        if (!alarmy) continue;
        const PoziomAlarmu p = rdzen_.poziomAlarmu(m.nazwaSystemu, k.etykieta);
        if (poziomySiatki_[n] != p) {
            poziomySiatki_[n] = p;
            poziomySiatkiZmienione_ = true;
        }
    }
}

void TForm1::pokazSiatke() {
    siatkaZaplanowana_ = false;
    siatkaPokazana_.start();
    if (poziomySiatkiZmienione_) {
        poziomySiatkiZmienione_ = false;
        for (std::size_t i = 0; i < poziomySiatki_.size(); ++i) {
            const QColor kolor = TZakladkaWykresu::kolorAlarmu(poziomySiatki_[i]);
            QTableWidgetItem* it = StringGrid1->item(1 + static_cast<int>(i) / 6, static_cast<int>(i) % 6);
            const QBrush tlo = kolor.isValid() ? QBrush(kolor) : QBrush();
            if (it->background() != tlo) it->setBackground(tlo);
        }
    }
    if (!siatka_.zmieniona) return;
    siatka_.zmieniona = false;
    char bufor[64];
    bool nowyTekst = false;
    for (std::size_t i = 0; i < siatka_.komorki.size(); ++i) {
        StanSiatki::Komorka& k = siatka_.komorki[i];
        if (!k.zmieniona) continue;
        k.zmieniona = false;
        const std::string_view t = formatujLiczbe(k.wartosc, k.przecinek, bufor);
        const QString tekst = QString::fromLatin1(t.data(), static_cast<qsizetype>(t.size()));
        QTableWidgetItem* it = StringGrid1->item(1 + static_cast<int>(i) / 6, static_cast<int>(i) % 6);
        if (it->text() != tekst) {
            it->setText(tekst);
            nowyTekst = true;
        }
        // Cells of channels a frame did not carry keep their values: two loggers' values
        // may stand side by side, and the tooltip tells them apart.
        const ZrodloKomorki& z = zrodlaSiatki_[i];
        const QString podpowiedz = QStringLiteral("L%1: %2\n%3, %4")
                                       .arg(i + 1)
                                       .arg(tekst, zCp1250(z.system), QString::fromLatin1(dataCzas(z.czas).data(), 19));
        if (it->toolTip() != podpowiedz) it->setToolTip(podpowiedz);
    }
    if (nowyTekst) dopasujSiatke();
}

// Every column at least 46 px and as wide as its widest text, so that no value is cut; the
// grid, and the panel that holds it, as wide as the columns: nothing to scroll.
void TForm1::dopasujSiatke() {
    const QAbstractItemView* widok = StringGrid1;  // the view's own measure of its cells, public there
    int szerokosc = 0;
    for (int c = 0; c < StringGrid1->columnCount(); ++c) {
        const int w = std::max(minSzerokoscKolumny, widok->sizeHintForColumn(c));
        if (StringGrid1->columnWidth(c) != w) StringGrid1->setColumnWidth(c, w);
        szerokosc += w;
    }
    const int siatka = szerokosc + 2 * StringGrid1->frameWidth();
    if (StringGrid1->width() == siatka) return;
    StringGrid1->setFixedWidth(siatka);
    const QMargins m = Panel3->layout()->contentsMargins();  // the white panel's, around the grid
    Panel2->setMinimumWidth(siatka + m.left() + m.right());
}

}  // namespace qd72
