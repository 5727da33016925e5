/*
 * Shows the zero, scale and unit of the sensor channels in an editable table, saves them through
 * TRdzen and lists the past changes of the chosen file. wczytaj() takes a snapshot into baza_,
 * zbuduj() makes the table and wiersze_ from it, and sprawdzPola() marks where the fields differ
 * from it. Saving and zeroing hand the same snapshot back to the core, after which poZapisie()
 * reports the result and reloads. A table row, its entry in wiersze_ and its entry in
 * baza_.wiersze share one index, so sorting the table or adding rows elsewhere would join values
 * to the wrong channel.
 */
#include "app/kalibracja_okno.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

#include "app/kodowanie_ekranu.h"
#include "core/rdzen.h"
#include "logger/liczby.h"
#include "sensors/zerowanie.h"

namespace qd72 {

namespace {

// The order matches the header labels set in the constructor. kZero, kSkala and kJednostka must
// stay adjacent and in the order of klucze, because field i is placed in column kZero + i. The
// last name, kolumn, is the number of columns.
enum Kolumna { kWybor, kZestaw, kKanal, kPlik, kZero, kSkala, kJednostka, kOdczyt, kWartosc, kolumn };
// The position here is also the index into pola and zPliku. pole() uses the enum value itself as
// that index, so the two orders have to agree.
constexpr std::array<KluczKalibracji, 3> klucze{KluczKalibracji::zero, KluczKalibracji::skala, KluczKalibracji::jednostka};
const QString tytul = QStringLiteral("Kalibracja czujników");

// Trims first, so spaces typed around a value reach neither the check nor the file.
std::string utf8(const QString& s) { return s.trimmed().toStdString(); }

// Builds the object name of a field: key|system|label, or key|label for the shared set, whose
// system is empty.
QString nazwaPola(KluczKalibracji k, const QString& system, const QString& etykieta) {
    const QString klucz = QString::fromLatin1(nazwaKlucza(k).data(), static_cast<qsizetype>(nazwaKlucza(k).size()));
    return system.isEmpty() ? klucz + u'|' + etykieta : klucz + u'|' + system + u'|' + etykieta;
}

// Creates the cell on first use, without the editable flag. Later calls write only a text that
// differs, so the periodic refresh leaves unchanged cells alone.
void ustawTekst(QTableWidget* t, int r, int c, const QString& tekst) {
    QTableWidgetItem* it = t->item(r, c);
    if (it == nullptr) {
        it = new QTableWidgetItem;
        it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        t->setItem(r, c, it);
    }
    if (it->text() != tekst) it->setText(tekst);
}

}  // namespace

// Only builds the widgets; the values come with the first pokaz(). Of the callbacks in okno, pytaj
// is called without a check and must be set, while blokada, uzytkownik, komunikaty and status may
// be left empty.
TKalibracjaCzujnikow::TKalibracjaCzujnikow(TRdzen& rdzen, Okno okno, QWidget* rodzic)
    : QDialog(rodzic), rdzen_(rdzen), okno_(std::move(okno)) {
    setObjectName(QStringLiteral("Kalibracja"));
    setWindowTitle(tytul);
    setModal(false);  // frames and the window go on while it is open
    resize(1000, 560);
    auto* uklad = new QVBoxLayout(this);

    opis_ = new QLabel(
        QStringLiteral("Zero (S_C) i skala (s_b) w kolumnie pliku, którą czyta kanał; wartość = (odczyt − zero) × skala. "
                       "Zmiana w zestawie wspólnym dotyczy każdego loggera, który nie ma własnego folderu czujników."),
        this);
    opis_->setObjectName(QStringLiteral("OpisKalibracji"));
    opis_->setWordWrap(true);
    uklad->addWidget(opis_);

    tabela_ = new QTableWidget(0, kolumn, this);
    tabela_->setObjectName(QStringLiteral("TabelaKalibracji"));
    tabela_->setHorizontalHeaderLabels({QStringLiteral("Zeruj"), QStringLiteral("Zestaw"), QStringLiteral("Kanał"),
                                        QStringLiteral("Plik czujnika"), QStringLiteral("Zero (S_C)"),
                                        QStringLiteral("Skala (s_b)"), QStringLiteral("Jednostka"), QStringLiteral("Odczyt"),
                                        QStringLiteral("Wartość")});
    tabela_->verticalHeader()->hide();
    tabela_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tabela_->setSelectionMode(QAbstractItemView::SingleSelection);
    tabela_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tabela_->horizontalHeader()->setStretchLastSection(true);
    tabela_->setWordWrap(false);
    uklad->addWidget(tabela_, 3);
    // The history depends on the row alone, so moving between the columns of one row does not read
    // the log again.
    connect(tabela_, &QTableWidget::currentCellChanged, this, [this](int r, int, int poprzedni, int) {
        if (r != poprzedni) pokazHistorie();
    });

    tytulHistorii_ = new QLabel(this);
    tytulHistorii_->setObjectName(QStringLiteral("TytulHistorii"));
    uklad->addWidget(tytulHistorii_);
    historia_ = new QTableWidget(0, 5, this);
    historia_->setObjectName(QStringLiteral("HistoriaKalibracji"));
    historia_->setHorizontalHeaderLabels({QStringLiteral("Kiedy"), QStringLiteral("Klucz"), QStringLiteral("Kolumna (kanał)"),
                                          QStringLiteral("Było → jest"), QStringLiteral("Kto")});
    historia_->verticalHeader()->hide();
    historia_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    historia_->horizontalHeader()->setStretchLastSection(true);
    uklad->addWidget(historia_, 1);

    stan_ = new QLabel(this);
    stan_->setObjectName(QStringLiteral("StanKalibracji"));
    stan_->setWordWrap(true);
    stan_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    uklad->addWidget(stan_);

    auto* przyciski = new QHBoxLayout;
    zeruj_ = new QPushButton(QStringLiteral("Zeruj wybrane"), this);
    zeruj_->setObjectName(QStringLiteral("ZerujWybrane"));
    zeruj_->setToolTip(QStringLiteral("Bieżący odczyt zaznaczonych kanałów staje się ich zerem (S_C)."));
    zapisz_ = new QPushButton(QStringLiteral("Zapisz"), this);
    zapisz_->setObjectName(QStringLiteral("Zapisz"));
    wczytajPonownie_ = new QPushButton(QStringLiteral("Wczytaj ponownie"), this);
    wczytajPonownie_->setObjectName(QStringLiteral("WczytajPonownie"));
    wczytajPonownie_->setToolTip(QStringLiteral("Czyta pliki czujników na nowo; niezapisane wpisy zostają."));
    zamknij_ = new QPushButton(QStringLiteral("Zamknij"), this);
    zamknij_->setObjectName(QStringLiteral("ZamknijKalibracje"));
    przyciski->addWidget(zeruj_);
    przyciski->addStretch(1);
    przyciski->addWidget(wczytajPonownie_);
    przyciski->addWidget(zapisz_);
    przyciski->addWidget(zamknij_);
    uklad->addLayout(przyciski);
    connect(zeruj_, &QPushButton::clicked, this, &TKalibracjaCzujnikow::ZerujWybrane);
    connect(zapisz_, &QPushButton::clicked, this, &TKalibracjaCzujnikow::Zapisz);
    connect(wczytajPonownie_, &QPushButton::clicked, this, &TKalibracjaCzujnikow::wczytaj);
    connect(zamknij_, &QPushButton::clicked, this, &QDialog::reject);
    // Enter in a field never closes the dialog.
    for (QPushButton* b : {zeruj_, zapisz_, wczytajPonownie_, zamknij_}) b->setAutoDefault(false);

    connect(&rdzen_, &TRdzen::rekord, this, &TKalibracjaCzujnikow::zaplanujOdczyty);
}

// Loads only when the dialog was hidden; on an open one it just brings the window forward. With a
// channel given, its row is selected and its zero field gets the focus; a null or unknown channel
// leaves the selection alone.
void TKalibracjaCzujnikow::pokaz(const KanalZestawu* kanal) {
    if (!isVisible()) wczytaj();
    show();
    raise();
    activateWindow();
    if (kanal == nullptr) return;
    for (std::size_t i = 0; i < wiersze_.size(); ++i) {
        if (!(wiersze_[i].kanal == *kanal)) continue;
        tabela_->setCurrentCell(static_cast<int>(i), kZero);
        tabela_->scrollToItem(tabela_->item(static_cast<int>(i), kKanal));
        wiersze_[i].pola[0]->setFocus();
    }
}

// Reads the files anew without losing unsaved entries. Example: the file held 1.5, the user typed
// 2.0 and the disk now has 1.7; the field keeps 2.0, but is compared with 1.7 from now on. An
// untouched field simply takes 1.7. After a save the typed text equals the file's, so the field
// stops counting as changed.
void TKalibracjaCzujnikow::wczytaj() {
    // What is typed and not saved, by channel, and the chosen row.
    std::vector<std::pair<KanalZestawu, std::array<std::optional<QString>, 3>>> wpisane;
    for (const Wiersz& w : wiersze_) {
        // An empty optional means the field was not touched. The comparison ignores outer spaces,
        // but the text is kept just as typed.
        std::array<std::optional<QString>, 3> p;
        for (std::size_t i = 0; i < 3; ++i)
            if (w.pola[i]->text().trimmed() != w.zPliku[i]) p[i] = w.pola[i]->text();
        wpisane.emplace_back(w.kanal, p);
    }
    const int biezacy = tabela_->currentRow();
    // The channel is copied, not its row number: zbuduj() clears wiersze_, and the new snapshot
    // may have other rows.
    const std::optional<KanalZestawu> wybrany =
        biezacy >= 0 && static_cast<std::size_t>(biezacy) < wiersze_.size() ? std::optional(wiersze_[static_cast<std::size_t>(biezacy)].kanal)
                                                                           : std::nullopt;
    // From here on this is the state that edits are compared with and that is passed along with a
    // save.
    baza_ = rdzen_.obrazCzujnikow();
    zbuduj();
    for (Wiersz& w : wiersze_) {
        for (const auto& [kanal, p] : wpisane) {
            if (!(kanal == w.kanal)) continue;
            for (std::size_t i = 0; i < 3; ++i)
                if (p[i]) w.pola[i]->setText(*p[i]);
        }
    }
    for (std::size_t i = 0; i < wiersze_.size(); ++i)
        if (wybrany && wiersze_[i].kanal == *wybrany) tabela_->setCurrentCell(static_cast<int>(i), kKanal);
    // Falls back to the first row when the earlier choice is gone or there was none.
    if (tabela_->currentRow() < 0 && !wiersze_.empty()) tabela_->setCurrentCell(0, kKanal);
    // setText() emits no textEdited, so the restored entries have not been checked yet.
    sprawdzPola();
    odswiezOdczyty();
    // Called directly because the selected row may have kept its number, and then no row change
    // would trigger it.
    pokazHistorie();
}

void TKalibracjaCzujnikow::zbuduj() {
    // Keeps currentCellChanged from calling pokazHistorie() while wiersze_ and the table do not
    // match; wczytaj() calls it once both are complete.
    const QSignalBlocker cisza(tabela_);
    tabela_->clearContents();
    wiersze_.clear();
    wiersze_.reserve(baza_.wiersze.size());
    tabela_->setRowCount(static_cast<int>(baza_.wiersze.size()));
    const TQD72& model = rdzen_.model();
    for (std::size_t n = 0; n < baza_.wiersze.size(); ++n) {
        const ObrazCzujnikow::Wiersz& b = baza_.wiersze[n];
        const int r = static_cast<int>(n);
        Wiersz w;
        w.kanal = b.kanal;
        w.etykieta = zCp1250(b.etykieta);
        w.system = zCp1250(b.kanal.system);
        w.plik = b.plik;
        // A file that could not be read still gets its row, but with the tick box and the fields
        // disabled, so nothing can be entered for it.
        const bool czytelny = baza_.pliki[b.plik].tresc.has_value();

        w.wybor = new QCheckBox(tabela_);
        w.wybor->setObjectName(QStringLiteral("Zeruj|") + (w.system.isEmpty() ? QString() : w.system + u'|') + w.etykieta);
        w.wybor->setToolTip(QStringLiteral("Wybierz do „Zeruj wybrane”."));
        w.wybor->setEnabled(czytelny);
        tabela_->setCellWidget(r, kWybor, w.wybor);

        // An empty system name stands for the shared set. Its wording depends on whether the model
        // has tables for single loggers, since then the shared files no longer serve them all.
        if (b.kanal.system.empty()) {
            ustawTekst(tabela_, r, kZestaw, model.tabelaSystemu.empty() ? QStringLiteral("wspólny (wszystkie loggery)")
                                                                        : QStringLiteral("wspólny (loggery bez własnego)"));
            tabela_->item(r, kZestaw)->setToolTip(
                QStringLiteral("Zmiana w tym pliku dotyczy każdego loggera, który nie ma folderu sensors/<nazwa loggera>."));
        } else {
            ustawTekst(tabela_, r, kZestaw, w.system + QStringLiteral(" (tylko ten logger)"));
        }
        ustawTekst(tabela_, r, kKanal, w.etykieta);
        // The column is named only when the file has more than one: with three columns and kolumna
        // 2 the text ends in ", kolumna 2".
        const QString plik = QString::fromStdString(b.wpis) +
                             (b.kolumn > 1 ? QStringLiteral(", kolumna %1").arg(b.kolumna) : QString());
        ustawTekst(tabela_, r, kPlik, plik);
        tabela_->item(r, kPlik)->setToolTip(QString::fromStdString(baza_.pliki[b.plik].sciezka.u8string()) +
                                            (czytelny ? QString() : QStringLiteral("\nplik nie daje się odczytać")));

        // May be null when the model has no table for this set; the comparison with the values in
        // memory is then left out.
        const TabelaKanalow* t = tabelaZestawu(model, b.kanal.system);
        for (std::size_t i = 0; i < 3; ++i) {
            w.zPliku[i] = QString::fromStdString(b.wartosci[i]);
            auto* p = new QLineEdit(w.zPliku[i], tabela_);
            p->setObjectName(nazwaPola(klucze[i], w.system, w.etykieta));
            p->setEnabled(czytelny);
            p->setFrame(false);
            // Reacts to typing only. Code that calls setText() on a field has to see to
            // sprawdzPola() itself.
            connect(p, &QLineEdit::textEdited, this, [this] {
                sprawdzPola();
                odswiezOdczyty();
            });
            w.pola[i] = p;
            tabela_->setCellWidget(r, kZero + static_cast<int>(i), p);
        }
        // What the frames use now, when it is not what the file holds (a zero the zeroing
        // button kept in memory only).
        if (t != nullptr) {
            const TPomiar& k = (*t)[b.kanal.rekord];
            // Same order as the first two entries of klucze. The unit is text and is not compared
            // here.
            const float wPamieci[2] = {k.zero, k.mnoznik};
            for (std::size_t i = 0; i < 2; ++i) {
                float f = 0.0f;
                // The file's text is turned into a float before comparing, so "1.50" and "1.5"
                // count as equal. Text that is no number counts as different and gets the hint.
                if (naFloat(b.wartosci[i], f) && f == wPamieci[i]) continue;
                // Nine significant digits tell any two different floats apart, so the hint cannot
                // show the same number for a value that differs.
                w.podpowiedzi[i] = QStringLiteral("Ramki liczą teraz z wartością %1 (w pamięci), plik ma inną.")
                                       .arg(static_cast<double>(wPamieci[i]), 0, 'g', 9);
                // Also kept in podpowiedzi, because sprawdzPola() replaces the tooltip while a
                // value is wrong and needs the hint to put it back.
                w.pola[i]->setToolTip(w.podpowiedzi[i]);
            }
        }
        wiersze_.push_back(w);
    }
    for (int c : {kZestaw, kKanal, kPlik}) tabela_->resizeColumnToContents(c);
    const QFontMetrics m = tabela_->fontMetrics();
    // Widths come from sample texts, so they do not jump as readings change.
    tabela_->setColumnWidth(kWybor, m.horizontalAdvance(QStringLiteral("Zeruj")) + 16);
    for (int c : {kZero, kSkala, kJednostka}) tabela_->setColumnWidth(c, m.horizontalAdvance(QStringLiteral("-0.000000")) + 16);
    tabela_->setColumnWidth(kOdczyt, m.horizontalAdvance(QStringLiteral("-00000.000 (QD72L4N7608)")) + 12);
}

// Compares the fields with the file, colours them and sets zmiany_ and bledne_, which
// ustawBlokade() turns into button states. Red marks a wrong value, yellow a changed one.
void TKalibracjaCzujnikow::sprawdzPola() {
    bledne_ = false;
    zmiany_ = false;
    for (Wiersz& w : wiersze_) {
        for (std::size_t i = 0; i < 3; ++i) {
            QLineEdit* p = w.pola[i];
            const QString tekst = p->text().trimmed();
            const bool zmienione = tekst != w.zPliku[i];
            // Only changed fields are checked, so an odd value already in a file does not stop the
            // saving of other channels.
            const auto blad = zmienione ? bladWartosci(klucze[i], utf8(tekst)) : std::nullopt;
            zmiany_ = zmiany_ || zmienione;
            bledne_ = bledne_ || blad.has_value();
            const QString styl = blad ? QStringLiteral("background: #ffc8c8;")
                                      : zmienione ? QStringLiteral("background: #fff3b0;") : QString();
            // Setting a style sheet makes Qt restyle the widget even when the text is the same,
            // and this runs over the whole table at each keystroke.
            if (p->styleSheet() != styl) p->setStyleSheet(styl);
            p->setToolTip(blad ? QString::fromStdString(*blad) : w.podpowiedzi[i]);
        }
    }
    ustawBlokade();
}

// blokada() returns the reason for a block, and an empty text means none. Uses the flags of the
// last sprawdzPola(), so it can also be called from outside when only the block may have changed.
void TKalibracjaCzujnikow::ustawBlokade() {
    const QString blokada = okno_.blokada ? okno_.blokada() : QString();
    zeruj_->setEnabled(blokada.isEmpty());
    zapisz_->setEnabled(blokada.isEmpty() && zmiany_ && !bledne_);
    const QString tekst = blokada.isEmpty() ? QString() : QStringLiteral("Zapis zablokowany: ") + blokada;
    // The label also carries the results of saving. When no block holds, it is cleared only if it
    // shows a block message, so a result stays readable.
    if (!tekst.isEmpty() || stan_->text().startsWith(QStringLiteral("Zapis zablokowany"))) stan_->setText(tekst);
}

// At most one refresh is pending: fifty records within 200 ms lead to a single one. While the
// dialog is hidden nothing is planned, as wczytaj() refreshes the readings on opening.
void TKalibracjaCzujnikow::zaplanujOdczyty() {
    if (!isVisible() || odczytyZaplanowane_) return;
    odczytyZaplanowane_ = true;
    // At a person's pace, however many frames come.
    QTimer::singleShot(200, this, [this] {
        // Cleared before the refresh, so that a later record can plan the next one.
        odczytyZaplanowane_ = false;
        odswiezOdczyty();
    });
}

void TKalibracjaCzujnikow::odswiezOdczyty() {
    const TQD72& model = rdzen_.model();
    char bufor[64];
    for (std::size_t n = 0; n < wiersze_.size(); ++n) {
        const Wiersz& w = wiersze_[n];
        const int r = static_cast<int>(n);
        const TabelaKanalow* t = tabelaZestawu(model, w.kanal.system);
        if (t == nullptr) continue;
        const TPomiar& k = (*t)[w.kanal.rekord];
        // An empty text means there is no reading to show; both cells get a dash and no value is
        // computed.
        if (k.strWart.empty()) {
            ustawTekst(tabela_, r, kOdczyt, QStringLiteral("-"));
            ustawTekst(tabela_, r, kWartosc, QStringLiteral("-"));
            continue;
        }
        QString odczyt = zCp1250(k.strWart);
        // In the shared set the reading may come from different loggers, so the name of its source
        // is added. The index is checked against the list first, and without a valid one the
        // reading stands alone.
        if (w.kanal.system.empty() && k.systemWart >= 0 && static_cast<std::size_t>(k.systemWart) < model.systemy.size())
            odczyt += QStringLiteral(" (%1)").arg(zCp1250(model.systemy[static_cast<std::size_t>(k.systemWart)].nazwaSystemu));
        ustawTekst(tabela_, r, kOdczyt, odczyt);
        // As a frame converts it, with the zero and the scale typed.
        float v = 0.0f, zero = 0.0f, skala = 0.0f;
        // Stays when the typed zero or scale is not a number, for instance halfway through typing.
        QString wartosc = QStringLiteral("?");
        if (!naFloat(k.strWart, v)) {
            wartosc = QStringLiteral("(nie liczba)");
        } else if (naFloat(utf8(w.pola[0]->text()), zero) && naFloat(utf8(w.pola[1]->text()), skala)) {
            // With a reading of 12.5, a zero of 2.5 and a scale of 2 this gives 10, then 20. Both
            // steps stay in float, so the rounding matches that of a frame.
            v = v - zero;
            v = skala * v;
            const std::string_view tekst = formatujLiczbe(v, k.przecinek, bufor);
            wartosc = QString::fromLatin1(tekst.data(), static_cast<qsizetype>(tekst.size()));
            // An empty unit or a lone "-" adds nothing after the number.
            const QString jednostka = w.pola[2]->text().trimmed();
            if (!jednostka.isEmpty() && jednostka != QLatin1String("-")) wartosc += u' ' + jednostka;
        }
        ustawTekst(tabela_, r, kWartosc, wartosc);
    }
}

// Empties the list first, so that with no valid row neither old entries nor an old title remain.
void TKalibracjaCzujnikow::pokazHistorie() {
    const int r = tabela_->currentRow();
    historia_->setRowCount(0);
    if (r < 0 || static_cast<std::size_t>(r) >= wiersze_.size()) {
        tytulHistorii_->clear();
        return;
    }
    // The history belongs to the file, not the channel: rows that read different columns of one
    // file show the same entries.
    const std::string& plik = baza_.pliki[wiersze_[static_cast<std::size_t>(r)].plik].nazwa;
    tytulHistorii_->setText(QStringLiteral("Historia pliku %1 (dziennik %2):")
                                .arg(QString::fromStdString(plik), QString::fromLatin1(plikDziennikaZerowania)));
    const std::vector<WpisHistorii> h = historiaPliku(koniecDziennika(rdzen_.dziennikZerowania()), jednaLinia(plik));
    historia_->setRowCount(static_cast<int>(h.size()));
    // Newest first.
    for (std::size_t i = 0; i < h.size(); ++i) {
        // Reads the list from its end: with three entries, row 0 shows h[2] and row 2 shows h[0].
        const WpisHistorii& e = h[h.size() - 1 - i];
        const int n = static_cast<int>(i);
        ustawTekst(historia_, n, 0, QString::fromStdString(e.czas));
        ustawTekst(historia_, n, 1, QString::fromStdString(e.klucz));
        ustawTekst(historia_, n, 2, QString::fromStdString(e.kanal));
        ustawTekst(historia_, n, 3,
                   QString::fromStdString(e.stare + " → " + e.nowe) +
                       (e.nieudana ? QStringLiteral(" (nieudane: plik bez zmian)") : QString()));
        // An entry without a user is shown under the name of the zeroing command.
        ustawTekst(historia_, n, 4,
                   e.kto.empty() ? QStringLiteral("„Ustaw zero czujników.”") : QString::fromStdString(e.kto));
    }
    historia_->resizeColumnsToContents();
}

// Returns null when nothing matches; an empty system looks in the shared set. The pointer goes
// into wiersze_, so it must not be kept past the next wczytaj().
const TKalibracjaCzujnikow::Wiersz* TKalibracjaCzujnikow::wiersz(const QString& system, const QString& etykieta) const {
    for (const Wiersz& w : wiersze_)
        if (w.system == system && w.etykieta == etykieta) return &w;
    return nullptr;
}

QLineEdit* TKalibracjaCzujnikow::pole(const QString& system, const QString& etykieta, KluczKalibracji k) const {
    const Wiersz* w = wiersz(system, etykieta);
    return w ? w->pola[static_cast<std::size_t>(k)] : nullptr;
}

QCheckBox* TKalibracjaCzujnikow::wybor(const QString& system, const QString& etykieta) const {
    const Wiersz* w = wiersz(system, etykieta);
    return w ? w->wybor : nullptr;
}

void TKalibracjaCzujnikow::Zapisz() {
    // Checked again at the press, since the button's state may be older than the current fields or
    // block.
    sprawdzPola();
    if ((okno_.blokada && !okno_.blokada().isEmpty()) || bledne_) return;
    std::vector<ZmianaKalibracji> zmiany;
    for (const Wiersz& w : wiersze_)
        for (std::size_t i = 0; i < 3; ++i)
            if (w.pola[i]->text().trimmed() != w.zPliku[i]) zmiany.push_back({w.kanal, klucze[i], utf8(w.pola[i]->text()), {}});
    if (zmiany.empty()) {
        stan_->setText(QStringLiteral("Brak zmian do zapisania."));
        return;
    }
    poZapisie(rdzen_.kalibruj(baza_, zmiany, utf8(okno_.uzytkownik ? okno_.uzytkownik() : QString())),
              QStringLiteral("Zapisano"));
}

// Takes only the ticked channels. Changes typed for other channels are not saved here; they remain
// in their fields, and a wrong one among them does not prevent zeroing.
void TKalibracjaCzujnikow::ZerujWybrane() {
    if (okno_.blokada && !okno_.blokada().isEmpty()) return;
    std::vector<KanalZestawu> kanaly;
    QStringList nazwy;
    for (const Wiersz& w : wiersze_) {
        if (!w.wybor->isChecked()) continue;
        kanaly.push_back(w.kanal);
        nazwy << (w.system.isEmpty() ? w.etykieta + QStringLiteral(" (wspólny)") : w.etykieta + QStringLiteral(" (") + w.system + u')');
    }
    if (kanaly.empty()) {
        stan_->setText(QStringLiteral("Zaznacz w kolumnie „Zeruj” kanały do wyzerowania."));
        return;
    }
    if (okno_.pytaj(QStringLiteral("Bieżący odczyt stanie się zerem (S_C) kanałów: %1.\nZapisać w plikach czujników?")
                        .arg(nazwy.join(QStringLiteral(", "))),
                    tytul, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    // Gets the channels, not their readings, so the zero is the reading the core holds after the
    // question was answered, not the one shown when the button was pressed.
    const WynikKalibracji w = rdzen_.zerujWybrane(baza_, kanaly, utf8(okno_.uzytkownik ? okno_.uzytkownik() : QString()));
    // The zeros taken replace what was typed for them.
    for (Wiersz& r : wiersze_) {
        if (!r.wybor->isChecked()) continue;
        // Back to the file's text, so the field counts as untouched and wczytaj() fills in the new
        // zero. Otherwise the old typed zero would be carried over as an unsaved change.
        r.pola[0]->setText(r.zPliku[0]);
        r.wybor->setChecked(false);
    }
    poZapisie(w, QStringLiteral("Wyzerowano"));
}

// Common end of saving and zeroing; co is the word put before the list of changes. Three outcomes
// are told apart: a file changed on disk meanwhile, a failed save, and success, which may also
// mean there was nothing to change.
void TKalibracjaCzujnikow::poZapisie(const WynikKalibracji& w, const QString& co) {
    if (okno_.komunikaty) okno_.komunikaty();  // "Save error..." of the files
    QString tekst;
    if (!w.zmienioneNaDysku.empty()) {
        QStringList pliki;
        for (const std::string& p : w.zmienioneNaDysku) pliki << QString::fromStdString(p);
        tekst = QStringLiteral("Nic nie zapisano: od otwarcia okna zmienił się na dysku plik %1. Okno pokazuje teraz jego "
                               "wartości z dysku; wpisane zmiany czekają na zapis.")
                    .arg(pliki.join(QStringLiteral(", ")));
        okno_.pytaj(tekst, tytul, QMessageBox::Ok);
    } else if (!w.zapisane) {
        tekst = QStringLiteral("Nie zapisano: ") + QString::fromStdString(w.blad);
        okno_.pytaj(tekst, tytul, QMessageBox::Ok);
    } else {
        QStringList zmiany;
        for (const std::string& z : w.zmiany) zmiany << QString::fromStdString(z);
        tekst = zmiany.isEmpty() ? QStringLiteral("Nic do zapisania.") : co + QStringLiteral(": ") + zmiany.join(QStringLiteral("; "));
    }
    // Channels left out are added to the message whatever the outcome was.
    if (!w.pominiete.empty()) {
        QStringList p;
        for (const std::string& s : w.pominiete) p << QString::fromStdString(s);
        tekst += QStringLiteral(" Bez zmian: ") + p.join(QStringLiteral("; ")) + u'.';
    }
    // Must come before the label is set: reloading runs ustawBlokade(), which may write to or
    // clear the same label.
    wczytaj();
    stan_->setText(tekst);
    if (okno_.status) okno_.status(tekst);
    // Called once more so that a block still in force replaces the result on the label; the status
    // callback has already received the result.
    ustawBlokade();
}

}  // namespace qd72
