/*
 * Feeds a chart view from one of two series stores, the live one that dodajRekord fills or the
 * history loaded from a file, and shows logger health, alarms and messages below it. The choice
 * narrows in steps, source, then system, then labels and unit, and a change at one step refills
 * the steps after it. Arriving records do not repaint; they start a single-shot timer that merges
 * bursts, and a hidden tab catches up when shown. Loading and CSV export go one at a time through
 * praca_, which fills a shared result that a closing function reads back in the window.
 */
#include "app/wykres.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/kodowanie_ekranu.h"
#include "app/wykres_widok.h"
#include "chart/csv.h"
#include "chart/zdrowie.h"
#include "recording/panel_stanu.h"
#include "recording/rejestrator.h"

namespace qd72 {

namespace {
// A plain colour swatch, used as the icon of a label's check box so that the boxes double as the
// chart's key.
QIcon probkaKoloru(const QColor& kolor) {
    QPixmap p(12, 12);
    p.fill(kolor);
    return QIcon(p);
}

// Creates the item on first use and afterwards writes only what differs, because every setter
// signals a change and makes the table repaint, and the health rows are refilled once a second. An
// empty QBrush gives a cell back the style's own colours once its logger is no longer overdue.
void ustawKomorke(QTableWidget* t, int r, int c, const QString& tekst, bool zalegly) {
    QTableWidgetItem* it = t->item(r, c);
    if (!it) {
        it = new QTableWidgetItem;
        it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        t->setItem(r, c, it);
    }
    if (it->text() != tekst) it->setText(tekst);
    const QBrush tlo = zalegly ? QBrush(QColor(220, 40, 40)) : QBrush();
    const QBrush pismo = zalegly ? QBrush(Qt::white) : QBrush();
    if (it->background() != tlo) it->setBackground(tlo);
    if (it->foreground() != pismo) it->setForeground(pismo);
}

// Adds the extension only where the name has no suffix: "pomiar" becomes "pomiar.csv",
// "pomiar.txt" stays as typed. An empty path, which is how a cancelled dialog answers, stays
// empty.
QString zRozszerzeniem(QString sciezka, const QString& rozszerzenie) {
    if (!sciezka.isEmpty() && QFileInfo(sciezka).suffix().isEmpty()) sciezka += rozszerzenie;
    return sciezka;
}
}  // namespace

// The clock and the two file choosers are members holding callables, so they can be replaced
// without touching the code that asks them. The build order matters: the layout comes before
// budujPasek, which fetches it through layout(), and all widgets come before the first
// odswiezZdrowie at the end.
TZakladkaWykresu::TZakladkaWykresu(QWidget* rodzic) : QWidget(rodzic) {
    zegar = [] { return std::chrono::system_clock::now(); };
    wybierzDoOtwarcia = [](const QString& tytul, const QString& filtr) {
        return QFileDialog::getOpenFileName(nullptr, tytul, QString(), filtr);
    };
    wybierzDoZapisu = [](const QString& tytul, const QString& filtr) {
        return QFileDialog::getSaveFileName(nullptr, tytul, QString(), filtr);
    };

    auto* uklad = new QVBoxLayout(this);
    uklad->setContentsMargins(4, 4, 4, 4);
    uklad->setSpacing(3);
    budujPasek();

    etykiety_ = new QWidget(this);
    etykiety_->setObjectName(QStringLiteral("EtykietyWykresu"));
    ukladEtykiet_ = new QHBoxLayout(etykiety_);
    ukladEtykiet_->setContentsMargins(0, 0, 0, 0);
    // The stretch and the unit box stay at the right end: dopasujEtykiety inserts its check boxes
    // at indexes 0, 1, 2 and so on, ahead of both.
    ukladEtykiet_->addStretch(1);
    jednostka_ = new QComboBox(etykiety_);
    jednostka_->setObjectName(QStringLiteral("JednostkaWykresu"));
    jednostka_->setToolTip(QStringLiteral("Linie jednej jednostki na osi wartości (jednostki z plików czujników)."));
    jednostka_->addItem(QStringLiteral("wszystkie jednostki"));
    ukladEtykiet_->addWidget(jednostka_);
    // Connected after the first entry is added. Adding to an empty combo box selects that entry
    // and signals it, and wybranoJednostke would then use widok_, which does not exist yet.
    connect(jednostka_, &QComboBox::currentIndexChanged, this, &TZakladkaWykresu::wybranoJednostke);
    uklad->addWidget(etykiety_);

    auto* podzial = new QSplitter(Qt::Vertical, this);
    widok_ = new TWidokWykresu(podzial);
    // The button has work to do only while the view has stopped following the newest records, so
    // it is enabled exactly then.
    connect(widok_, &TWidokWykresu::sledzenieZmienione, this, [this](bool sledzi) { sledz_->setEnabled(!sledzi); });
    auto* panelZdrowia = new QWidget(podzial);
    auto* ukladZdrowia = new QVBoxLayout(panelZdrowia);
    ukladZdrowia->setContentsMargins(0, 0, 0, 0);
    ukladZdrowia->setSpacing(2);
    zdrowie_ = new QTableWidget(0, 9, panelZdrowia);
    zdrowie_->setObjectName(QStringLiteral("TabelaZdrowia"));
    zdrowie_->setHorizontalHeaderLabels({QStringLiteral("System"), QStringLiteral("Łącze"),
                                         QStringLiteral("Ostatnia ramka"), QStringLiteral("Temu"),
                                         QStringLiteral("Oczekiwana co"), QStringLiteral("Stan"),
                                         QStringLiteral("Akumulator [V]"), QStringLiteral("Temperatura [°C]"),
                                         QStringLiteral("Czujniki")});
    zdrowie_->verticalHeader()->hide();
    zdrowie_->horizontalHeader()->setStretchLastSection(true);
    zdrowie_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    zdrowie_->setSelectionMode(QAbstractItemView::NoSelection);
    alarmy_ = new QTableWidget(0, 6, panelZdrowia);
    alarmy_->setObjectName(QStringLiteral("TabelaAlarmow"));
    alarmy_->setHorizontalHeaderLabels({QStringLiteral("Czas"), QStringLiteral("Logger"), QStringLiteral("Kanał"),
                                        QStringLiteral("Poziom"), QStringLiteral("Wartość"), QStringLiteral("Stan")});
    alarmy_->verticalHeader()->hide();
    alarmy_->horizontalHeader()->setStretchLastSection(true);
    alarmy_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    alarmy_->setSelectionMode(QAbstractItemView::NoSelection);
    alarmy_->hide();  // shown only when the folder has alarm rules
    // Looks up the level that pokazAlarmy last stored for this label in the system now shown. No
    // system, no entry or no label there gives an invalid QColor, meaning no alarm colour. The
    // lookups use find, not operator[], so asking about a line adds nothing to the map.
    widok_->kolorWyrozniony = [this](const std::string& etykieta) {
        const SystemSerii* s = widok_->system();
        if (s == nullptr) return QColor();
        const auto sys = poziomyLinii_.find(s->nazwa);
        if (sys == poziomyLinii_.end()) return QColor();
        const auto it = sys->second.find(etykieta);
        return it == sys->second.end() ? QColor() : kolorAlarmu(it->second);
    };
    bladLacza_ = new QLabel(panelZdrowia);
    bladLacza_->setObjectName(QStringLiteral("BladLacza"));
    mqtt_ = new QLabel(panelZdrowia);
    mqtt_->setObjectName(QStringLiteral("StanMqtt"));
    mqtt_->hide();  // shown only when the folder publishes to a broker
    ukladKomunikatow_ = new QVBoxLayout;
    ukladKomunikatow_->setContentsMargins(0, 0, 0, 0);
    ukladKomunikatow_->setSpacing(2);
    ukladZdrowia->addWidget(zdrowie_);
    ukladZdrowia->addWidget(alarmy_);
    ukladZdrowia->addWidget(bladLacza_);
    ukladZdrowia->addWidget(mqtt_);
    ukladZdrowia->addLayout(ukladKomunikatow_);
    podzial->addWidget(widok_);
    podzial->addWidget(panelZdrowia);
    podzial->setStretchFactor(0, 1);
    podzial->setStretchFactor(1, 0);
    // The chart takes the room; the health rows of a few systems fit below it.
    podzial->setSizes({400, 120});
    uklad->addWidget(podzial, 1);

    // With this as the receiver, the slot runs in the window's thread even if the signal comes
    // from another one, so it may touch widgets.
    connect(&praca_, &TPracaWTle::zakonczono, this, &TZakladkaWykresu::zakonczonoPrace);
    // Progress is polled ten times a second while a job runs, so the job only has to update a
    // number and needs no signal per step.
    postepTimer_.setInterval(100);
    connect(&postepTimer_, &QTimer::timeout, this, [this] { postep_->setValue(praca_.promile()); });
    // Single shot, because zaplanuj takes an active timer to mean that a repaint is already due
    // and adds no second one.
    odswiezanie_.setSingleShot(true);
    connect(&odswiezanie_, &QTimer::timeout, this, [this] {
        // Checked again here, as the tab may have been hidden after the timer was started;
        // showEvent makes up for the skipped repaint.
        if (isVisible()) odswiezTeraz();
    });
    // Health needs its own clock: a logger that has gone silent sends no records, yet its age must
    // grow and its row must turn overdue.
    zdrowieTimer_.setInterval(1000);
    connect(&zdrowieTimer_, &QTimer::timeout, this, [this] {
        if (isVisible()) odswiezZdrowie();
    });
    zdrowieTimer_.start();
    // Has to run before zaplanuj first asks how much time has passed since the last repaint.
    odOdswiezenia_.start();
    odswiezZdrowie();
}

TZakladkaWykresu::~TZakladkaWykresu() = default;

// Builds the two rows of controls. Combo boxes get their entries and starting choice before the
// signals are connected at the end, since the slots use widok_, which the constructor creates only
// after this method returns.
void TZakladkaWykresu::budujPasek() {
    auto* uklad = static_cast<QVBoxLayout*>(layout());
    auto* wiersz1 = new QHBoxLayout;
    auto* wiersz2 = new QHBoxLayout;
    uklad->addLayout(wiersz1);
    uklad->addLayout(wiersz2);
    auto etykieta = [this](const QString& t) { return new QLabel(t, this); };

    zrodlo_ = new QComboBox(this);
    zrodlo_->setObjectName(QStringLiteral("ZrodloWykresu"));
    // Index 0 is the live source. Index 1 appears when otworzPlik has loaded a file, and zrodlo()
    // tells the two apart by these indexes alone.
    zrodlo_->addItem(QStringLiteral("Na żywo"));
    zrodlo_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    system_ = new QComboBox(this);
    system_->setObjectName(QStringLiteral("SystemWykresu"));
    system_->setMinimumContentsLength(14);
    okno_ = new QComboBox(this);
    okno_->setObjectName(QStringLiteral("OknoCzasu"));
    // The item data is the window's length in seconds, with 0 for the whole range; otworzPlik
    // finds that last entry by its 0, not by its position.
    okno_->addItem(QStringLiteral("10 min"), 600);
    okno_->addItem(QStringLiteral("1 h"), 3600);
    okno_->addItem(QStringLiteral("1 doba"), 86400);
    okno_->addItem(QStringLiteral("całość"), 0);
    okno_->setCurrentIndex(1);
    sledz_ = new QPushButton(QStringLiteral("Śledź najnowsze"), this);
    sledz_->setObjectName(QStringLiteral("SledzNajnowsze"));
    sledz_->setToolTip(QStringLiteral("Wróć do bieżącego czasu po przybliżeniu lub przesunięciu wykresu."));
    sledz_->setEnabled(false);
    png_ = new QPushButton(QStringLiteral("Zapisz PNG…"), this);
    png_->setObjectName(QStringLiteral("ZapiszPng"));
    for (QWidget* w : std::initializer_list<QWidget*>{etykieta(QStringLiteral("Źródło:")), zrodlo_,
                                                      etykieta(QStringLiteral("System:")), system_,
                                                      etykieta(QStringLiteral("Okno czasu:")), okno_, sledz_})
        wiersz1->addWidget(w);
    wiersz1->addStretch(1);
    wiersz1->addWidget(png_);

    otworz_ = new QPushButton(QStringLiteral("Otwórz plik .avd…"), this);
    otworz_->setObjectName(QStringLiteral("OtworzAvd"));
    separator_ = new QComboBox(this);
    separator_->setObjectName(QStringLiteral("SeparatorCsv"));
    // eksportujCsv goes by the index, 1 meaning the semicolon, so the order of these two entries
    // matters and their texts do not.
    separator_->addItem(QStringLiteral("przecinek, kropka dziesiętna"));
    separator_->addItem(QStringLiteral("średnik, przecinek dziesiętny"));
    jednostkiCsv_ = new QCheckBox(QStringLiteral("jednostki w nagłówku"), this);
    jednostkiCsv_->setObjectName(QStringLiteral("JednostkiCsv"));
    jednostkiCsv_->setToolTip(QStringLiteral("Nagłówek kolumny z jednostką z pliku czujnika, np. \"L1 [mm]\"."));
    csv_ = new QPushButton(QStringLiteral("Eksport CSV…"), this);
    csv_->setObjectName(QStringLiteral("EksportCsv"));
    csv_->setToolTip(QStringLiteral("Zapisz rekordy pokazywanego źródła (pliku albo danych na żywo) do pliku CSV."));
    postep_ = new QProgressBar(this);
    postep_->setObjectName(QStringLiteral("PostepWykresu"));
    // Per mille, the unit in which praca_.promile() reports.
    postep_->setRange(0, 1000);
    postep_->setTextVisible(false);
    postep_->setMaximumWidth(160);
    postep_->hide();
    anuluj_ = new QPushButton(QStringLiteral("Anuluj"), this);
    anuluj_->setObjectName(QStringLiteral("AnulujWykres"));
    anuluj_->hide();
    opis_ = new QLabel(this);
    opis_->setObjectName(QStringLiteral("OpisWykresu"));
    for (QWidget* w : std::initializer_list<QWidget*>{otworz_, etykieta(QStringLiteral("CSV:")), separator_, jednostkiCsv_, csv_,
                                                      postep_, anuluj_})
        wiersz2->addWidget(w);
    wiersz2->addWidget(opis_, 1);

    connect(zrodlo_, &QComboBox::currentIndexChanged, this, &TZakladkaWykresu::pokazZrodlo);
    connect(system_, &QComboBox::currentIndexChanged, this, &TZakladkaWykresu::wybranoSystem);
    connect(okno_, &QComboBox::currentIndexChanged, this,
            [this] { widok_->ustawOknoCzasu(okno_->currentData().toLongLong()); });
    connect(sledz_, &QPushButton::clicked, this, [this] { widok_->sledz(); });
    connect(otworz_, &QPushButton::clicked, this, [this] {
        const QString p = wybierzDoOtwarcia(QStringLiteral("Otwórz plik pomiarów"),
                                            QStringLiteral("Pliki pomiarów (*.avd);;Wszystkie pliki (*)"));
        if (!p.isEmpty()) otworzPlik(p);
    });
    connect(csv_, &QPushButton::clicked, this, [this] {
        const QString p = wybierzDoZapisu(QStringLiteral("Eksport CSV"), QStringLiteral("CSV (*.csv)"));
        if (!p.isEmpty()) eksportujCsv(zRozszerzeniem(p, QStringLiteral(".csv")));
    });
    connect(png_, &QPushButton::clicked, this, [this] {
        const QString p = wybierzDoZapisu(QStringLiteral("Zapisz wykres"), QStringLiteral("Obraz PNG (*.png)"));
        if (!p.isEmpty()) zapiszPng(zRozszerzeniem(p, QStringLiteral(".png")));
    });
    connect(anuluj_, &QPushButton::clicked, this, &TZakladkaWykresu::anuluj);
}

// ---- live records, model, link failures ----

void TZakladkaWykresu::dodajRekord(std::string_view liniaRekordu, Czas czas) {
    // Each record is kept twice: the line as it came, for the CSV export, and its values in the
    // series store, for the chart.
    linieNaZywo_.dodaj(liniaRekordu);
    naZywo_.dodajLinie(liniaRekordu, czas);
    // A file's history shown does not change (the health view has its own clock).
    if (zrodlo() == &naZywo_) zaplanuj();
}

// Keeps the bare pointer and reads it at every health refresh, so the model must outlive the tab
// or be replaced with nullptr first. With nullptr, and no source set by ustawZrodloZdrowia, the
// health table is empty.
void TZakladkaWykresu::ustawModel(const TQD72* model) {
    model_ = model;
    odswiezZdrowie();
}

// Asked anew at each refresh that builds its rows from the model, so a changed period shows
// without another call here. Left unset, it counts as 0.
void TZakladkaWykresu::ustawOkresUsb(std::function<int()> okresMs) { okresUsb_ = std::move(okresMs); }

// Once set, this source takes the place of the model's rows in odswiezZdrowie. Nothing is
// refreshed here; the rows change at the next refresh.
void TZakladkaWykresu::ustawZrodloZdrowia(std::function<std::vector<WierszZdrowia>(Czas)> zrodlo) {
    zrodloZdrowia_ = std::move(zrodlo);
}

// Drops the cached units, so jednostkaEtykiety asks the new source the next time a unit is needed.
void TZakladkaWykresu::ustawZrodloJednostek(std::function<JednostkiKanalow()> zrodlo) {
    zrodloJednostek_ = std::move(zrodlo);
    jednostkiWykresu_.reset();
}

// A value sets the logger's period and nullopt forgets it. Both users of okresy_ are then brought
// up to date: the chart, which breaks its lines by it, and the health rows. When a health source
// is set, a positive period in its row replaces the one given here.
void TZakladkaWykresu::ustawOkresSystemu(const std::string& system, std::optional<std::chrono::milliseconds> okres) {
    if (okres) okresy_[system] = *okres;
    else okresy_.erase(system);
    ustawOkresWidoku();
    odswiezZdrowie();
}

// Must follow every change of source, system or period, because the view holds just one number. It
// is in seconds: 90000 ms is passed as 90.0, and 0 says that no period is known.
void TZakladkaWykresu::ustawOkresWidoku() {
    // Periods are the live loggers' own: a file's history breaks at its own usual spacing.
    double sekundy = 0;
    const SystemSerii* s = widok_->system();
    if (s && zrodlo() == &naZywo_) {
        const auto it = okresy_.find(s->nazwa);
        if (it != okresy_.end()) sekundy = static_cast<double>(it->second.count()) / 1000.0;
    }
    widok_->ustawOkres(sekundy);
}

// Only remembers the failure; odswiezZdrowie writes the text. A failure reported while the tab is
// hidden is therefore shown once the tab is opened, and a later one replaces it.
void TZakladkaWykresu::bladLacza(const QString& opis, Czas kiedy) {
    bladLaczaOpis_ = opis;
    bladLaczaCzas_ = kiedy;
    zaplanuj();
}

void TZakladkaWykresu::stanMqtt(const QString& opis, Czas kiedy) {
    mqtt_->setText(opis + QStringLiteral(" o ") + formatujCzasPanelu(kiedy));
    mqtt_->show();
}

// One label per key. The reference points into the map, where operator[] has put a null for a new
// key, so assigning to l also stores the label; a known key just gets its new text and keeps its
// place.
void TZakladkaWykresu::ustawKomunikat(const QString& klucz, const QString& tekst) {
    QLabel*& l = komunikaty_[klucz];
    if (!l) {
        l = new QLabel(this);
        l->setObjectName(QStringLiteral("Komunikat_") + klucz);
        l->setWordWrap(true);
        ukladKomunikatow_->addWidget(l);
        l->show();
    }
    if (l->text() != tekst) l->setText(tekst);
}

// Deleting a widget also takes it out of its layout and its parent. The map entry has to go with
// it, or the next ustawKomunikat with this key would write through a dangling pointer. An unknown
// key is ignored.
void TZakladkaWykresu::usunKomunikat(const QString& klucz) {
    const auto it = komunikaty_.find(klucz);
    if (it == komunikaty_.end()) return;
    delete it->second;
    komunikaty_.erase(it);
}

// Shared by the alarm rows and the chart lines, so both show a level in the same colour. No alarm
// gives an invalid QColor.
QColor TZakladkaWykresu::kolorAlarmu(PoziomAlarmu p) {
    switch (p) {
        case PoziomAlarmu::ostrzezenie: return QColor(0xFF, 0xBF, 0x00);
        case PoziomAlarmu::alarm: return QColor(0xFF, 0x30, 0x30);
        case PoziomAlarmu::brak: break;
    }
    return QColor();
}

// Lists the active alarms first and fills what is left of maxWierszyAlarmow with recent events,
// newest on top. Were the limit 50, 3 active and 100 recent events would give 3 + 47 rows. The
// first call also brings the table into view.
void TZakladkaWykresu::pokazAlarmy(const std::vector<ZdarzenieAlarmu>& aktywne,
                                   const std::vector<ZdarzenieAlarmu>& ostatnie) {
    alarmy_->show();
    // Rebuilt from nothing each time, so a label whose alarm has ended loses its colour on the
    // chart.
    poziomyLinii_.clear();
    for (const ZdarzenieAlarmu& a : aktywne)
        if (a.strona != StronaAlarmu::cisza) {
            // A label may be in alarm on more than one side at once; its line takes the highest
            // level, which relies on the enumerators rising with severity. Silence is left out
            // above, since it concerns the logger and not one label.
            PoziomAlarmu& p = poziomyLinii_[a.system][a.etykieta];
            p = std::max(p, a.poziom);
        }
    // The subtraction is done in signed numbers because the active alarms alone may exceed the
    // limit. With a limit of 10 and 12 active it gives -2, raised to 0; in std::size_t it would
    // wrap to a huge count.
    const std::size_t ileOstatnich =
        std::min(ostatnie.size(), static_cast<std::size_t>(std::max<std::ptrdiff_t>(
                                      0, maxWierszyAlarmow - static_cast<std::ptrdiff_t>(aktywne.size()))));
    // Equals the number of calls to wiersz below, so no row is left empty or holding an older
    // event.
    const std::size_t wierszy = std::min<std::size_t>(aktywne.size(), maxWierszyAlarmow) + ileOstatnich;
    alarmy_->setRowCount(static_cast<int>(wierszy));
    int r = 0;
    // Fills row r and moves on to the next. The level is passed apart from the event because a
    // recent event shows the level of its change, poziomZmiany(), while an active one shows its
    // present level. Only rows of alarms that still last are coloured.
    auto wiersz = [&](const ZdarzenieAlarmu& z, PoziomAlarmu poziom, const QString& stan, bool trwa) {
        const bool cisza = z.strona == StronaAlarmu::cisza;
        const QString teksty[6] = {
            QString::fromLatin1(dataCzas(z.czas).data(), 19),
            zCp1250(z.system),
            cisza ? QStringLiteral("-") : zCp1250(z.etykieta),
            QString::fromStdString(nazwaPoziomuStrony(poziom, z.strona)),
            QString::fromStdString(tekstWartosci(z)),
            stan};
        for (int c = 0; c < 6; ++c) {
            // New items every time: setItem takes ownership and deletes the item it replaces,
            // which also clears any colour left from the row's earlier content.
            auto* it = new QTableWidgetItem(teksty[c]);
            if (trwa) it->setBackground(kolorAlarmu(poziom));
            alarmy_->setItem(r, c, it);
        }
        ++r;
    };
    for (std::size_t i = 0; i < aktywne.size() && r < maxWierszyAlarmow; ++i)
        wiersz(aktywne[i], aktywne[i].poziom,
               aktywne[i].strona == StronaAlarmu::cisza ? QStringLiteral("trwa: logger milczy") : QStringLiteral("trwa"),
               true);
    for (std::size_t i = 0; i < ileOstatnich; ++i) {
        // Read from the back, where the newest event is: of 5 events, i = 0 takes index 4 and i =
        // 1 takes index 3.
        const ZdarzenieAlarmu& z = ostatnie[ostatnie.size() - 1 - i];
        const bool cisza = z.strona == StronaAlarmu::cisza;
        wiersz(z, z.poziomZmiany(),
               z.wejscie() ? (cisza ? QStringLiteral("logger milczy") : QStringLiteral("wejście"))
                           : (cisza ? QStringLiteral("logger znów nadaje") : QStringLiteral("koniec")),
               false);
    }
    // The levels behind the line colours may have changed, so the chart has to be drawn again too.
    zaplanuj();
}

// Gives nullptr for an unknown key. The label still belongs to the tab, and the pointer is good
// only until usunKomunikat is called with that key.
QLabel* TZakladkaWykresu::komunikat(const QString& klucz) const {
    const auto it = komunikaty_.find(klucz);
    return it == komunikaty_.end() ? nullptr : it->second;
}

// ---- repaints ----

void TZakladkaWykresu::zaplanuj() {
    // Records may come by thousands a second: the chart follows a few times a second,
    // and not at all while the tab is not shown.
    if (!isVisible() || odswiezanie_.isActive()) return;
    // Waits out the rest of the spacing since the last repaint: were it 250 ms with 100 ms gone,
    // 150 remain. After a quiet spell the difference is negative and becomes 0, so a lone record
    // shows on the next turn of the event loop.
    odswiezanie_.start(static_cast<int>(std::max<qint64>(0, odstepOdswiezaniaMs - odOdswiezenia_.elapsed())));
}

// Nothing was scheduled while the tab was hidden, so it catches up at once, without waiting for
// the spacing.
void TZakladkaWykresu::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    odswiezTeraz();
}

// The order counts: dopasujSystemy may choose the view's first system, the view then takes in the
// new data, and the check boxes follow whatever series that system has by now.
void TZakladkaWykresu::odswiezTeraz() {
    odOdswiezenia_.restart();
    dopasujSystemy();
    widok_->odswiez();
    dopasujEtykiety();
    odswiezZdrowie();
}

// ---- source, system, labels ----

const TMagazynSerii* TZakladkaWykresu::zrodlo() const {
    // Falls back to the live store when no history is loaded, so the result is never null.
    return zrodlo_->currentIndex() == 1 && historia_ ? historia_.get() : &naZywo_;
}

// The view lets go of its system first, as it belongs to the store being left. dopasujSystemy
// picks the first system of a store that has one; the call to wybranoSystem after it is for an
// empty store, where the old labels must still go.
void TZakladkaWykresu::pokazZrodlo() {
    widok_->ustawSystem(nullptr);
    {
        // Without this, clearing would signal index -1 and run wybranoSystem halfway through the
        // switch.
        const QSignalBlocker cicho(system_);
        system_->clear();
    }
    dopasujSystemy();
    wybranoSystem();
}

void TZakladkaWykresu::dopasujSystemy() {
    // Systems are only ever added to a store, in the order they appeared.
    const auto& systemy = zrodlo()->systemy();
    // Taken before adding: an empty combo box selects its first new entry by itself, but the
    // signal is blocked below, so the choice has to be passed on by hand.
    const bool bylPusty = system_->count() == 0;
    {
        const QSignalBlocker cicho(system_);
        // Starts at the number already listed. With 2 entries and 3 systems only index 2 is added,
        // so the user's choice stays and a combo index remains the index in the store, as
        // wybranoSystem expects.
        for (auto i = static_cast<std::size_t>(system_->count()); i < systemy.size(); ++i)
            system_->addItem(zCp1250(systemy[i]->nazwa));
    }
    if (bylPusty && system_->count() > 0) wybranoSystem();  // the first one, chosen by adding it
}

void TZakladkaWykresu::wybranoSystem() {
    const auto& systemy = zrodlo()->systemy();
    const int i = system_->currentIndex();
    // An empty combo box has index -1 and gives nullptr. The view gets a bare pointer into the
    // store, which is why it must be released before a store is replaced.
    widok_->ustawSystem(i >= 0 && static_cast<std::size_t>(i) < systemy.size() ? systemy[static_cast<std::size_t>(i)].get()
                                                                                 : nullptr);
    ustawOkresWidoku();
    dopasujEtykiety();
}

// Makes the row of check boxes match the series of the system shown. It runs at every repaint, so
// it first compares and returns when nothing has changed; rebuilding each time would flicker and
// take the focus from a box in use.
void TZakladkaWykresu::dopasujEtykiety() {
    const SystemSerii* s = widok_->system();
    // Direct children come in the order they were created, which is the order of the series, so
    // they can be compared index by index. The comparison uses the raw label kept as a property,
    // because the visible text may also carry a unit.
    const QList<QCheckBox*> stare = etykiety_->findChildren<QCheckBox*>(QString(), Qt::FindDirectChildrenOnly);
    const std::size_t ile = s ? s->serie.size() : 0;
    bool teSame = static_cast<std::size_t>(stare.size()) == ile;
    for (std::size_t i = 0; teSame && i < ile; ++i)
        teSame = stare[static_cast<qsizetype>(i)]->property("etykieta").toByteArray().toStdString() ==
                 s->serie[i]->etykieta;
    if (teSame) return;
    // Deleted at once and not later, so that the layout is free of them before new boxes are
    // inserted from index 0.
    qDeleteAll(stare);
    QStringList jednostki;
    for (std::size_t i = 0; i < ile; ++i) {
        const std::string& e = s->serie[i]->etykieta;
        const QString j = jednostkaEtykiety(e);
        if (!j.isEmpty() && !jednostki.contains(j)) jednostki << j;
        auto* pole = new QCheckBox(j.isEmpty() ? zCp1250(e) : zCp1250(e) + QStringLiteral(" [") + j + u']', etykiety_);
        pole->setObjectName(QStringLiteral("Etykieta_") + zCp1250(e));
        pole->setProperty("etykieta", QByteArray::fromStdString(e));
        pole->setIcon(probkaKoloru(TWidokWykresu::kolorEtykiety(e)));
        // Set before the signal is connected: the tick comes from the view, and sending it back
        // would be pointless work.
        pole->setChecked(widok_->widoczna(e));
        // The label is captured as a copy, so the slot does not depend on the string inside the
        // store.
        connect(pole, &QCheckBox::toggled, this, [this, e](bool zaznaczone) { widok_->ustawWidocznosc(e, zaznaczone); });
        ukladEtykiet_->insertWidget(static_cast<int>(i), pole);
    }
    {
        // Refilling would otherwise signal a new choice, and wybranoJednostke would overwrite the
        // ticks just restored. Entry 0, all units, stays and becomes the current one.
        const QSignalBlocker cicho(jednostka_);
        while (jednostka_->count() > 1) jednostka_->removeItem(1);
        jednostka_->addItems(jednostki);
    }
    jednostka_->setVisible(!jednostki.isEmpty());
    // The axis can carry a unit only if the labels share one: "mm" alone is passed on, "mm" with
    // "°C" gives an empty text.
    widok_->ustawJednostke(jednostki.size() == 1 ? jednostki.front() : QString());
}

// Fetches the units from the source on first need and keeps them, since this is asked for every
// label; ustawZrodloJednostek clears the copy. The answer is empty when there is no system or no
// source.
QString TZakladkaWykresu::jednostkaEtykiety(const std::string& etykieta) const {
    const SystemSerii* s = widok_->system();
    if (!s || !zrodloJednostek_) return {};
    if (!jednostkiWykresu_) jednostkiWykresu_ = std::make_unique<JednostkiKanalow>(zrodloJednostek_());
    return QString::fromStdString(std::string(jednostkiWykresu_->jednostka(s->nazwa, etykieta)));
}

// Ticks the boxes of the chosen unit and unticks the rest; each box that changes tells the view
// through its own toggled signal. With L1 [mm], T1 [°C] and a label without a unit, choosing mm
// leaves only L1 and puts mm on the axis. Entry 0 ticks them all.
void TZakladkaWykresu::wybranoJednostke() {
    const QString wybrana = jednostka_->currentIndex() > 0 ? jednostka_->currentText() : QString();
    QStringList pokazane;
    for (QCheckBox* pole : etykiety_->findChildren<QCheckBox*>(QString(), Qt::FindDirectChildrenOnly)) {
        const QString j = jednostkaEtykiety(pole->property("etykieta").toByteArray().toStdString());
        pole->setChecked(wybrana.isEmpty() || j == wybrana);
        if (pole->isChecked() && !j.isEmpty() && !pokazane.contains(j)) pokazane << j;
    }
    widok_->ustawJednostke(pokazane.size() == 1 ? pokazane.front() : QString());
    zaplanuj();
}

// ---- health ----

void TZakladkaWykresu::odswiezZdrowie() {
    // Read once, so that the ages in all rows are measured from the same moment.
    const Czas teraz = zegar();
    std::vector<WierszZdrowia> wiersze;
    if (zrodloZdrowia_) {
        // The rows of whoever knows the loggers' links (the core); their periods also
        // break the live chart's lines.
        wiersze = zrodloZdrowia_(teraz);
        // Tells whether some period really changed, so the view is not given its period again
        // every second.
        bool inne = false;
        for (const WierszZdrowia& w : wiersze) {
            auto it = okresy_.find(w.system);
            // A row without a period leaves the stored one alone; removing it is up to
            // ustawOkresSystemu.
            if (w.okres.count() > 0 && (it == okresy_.end() || it->second != w.okres)) {
                okresy_[w.system] = w.okres;
                inne = true;
            }
        }
        if (inne) ustawOkresWidoku();
    } else if (model_) {
        // Here okresy_ is an input: the periods set by ustawOkresSystemu go into the rows, whereas
        // the branch above takes periods out of them.
        wiersze = wierszeZdrowia(*model_, std::chrono::milliseconds(okresUsb_ ? okresUsb_() : 0), teraz, okresy_);
    }
    const bool noweWiersze = zdrowie_->rowCount() != static_cast<int>(wiersze.size());
    if (noweWiersze) zdrowie_->setRowCount(static_cast<int>(wiersze.size()));
    for (std::size_t i = 0; i < wiersze.size(); ++i) {
        const WierszZdrowia& w = wiersze[i];
        const int r = static_cast<int>(i);
        // The order of the tests decides: no frame yet comes before overdue, and a logger with no
        // period, thus no deadline, is told apart from one that is on time.
        const QString stan = !w.maRamke ? QStringLiteral("czeka na ramkę")
                             : w.zalegly ? QStringLiteral("SPÓŹNIONY")
                             : w.okres.count() == 0 ? QStringLiteral("OK (bez terminu)")
                                                    : QStringLiteral("OK");
        // The sensor set: the shared files, or the logger's own folder sensors/<system>/.
        const QString komorki[9] = {
            zCp1250(w.system),
            w.wifi ? QStringLiteral("WIFI") : QStringLiteral("USB"),
            w.maRamke ? formatujCzasPanelu(w.ostatnia) : QStringLiteral("—"),
            w.maRamke ? tekstOdstepu(w.temu) : QStringLiteral("—"),
            w.okres.count() > 0 ? tekstOdstepu(w.okres) : QStringLiteral("—"),
            stan,
            zCp1250(w.bateria),
            zCp1250(w.temperatura),
            w.czujnikiWlasne ? zCp1250(w.system) : QStringLiteral("wspólny")};
        // The overdue mark goes to every cell, so the whole row turns red.
        for (int c = 0; c < 9; ++c) ustawKomorke(zdrowie_, r, c, komorki[c], w.zalegly);
    }
    // Columns fitted when rows come, not at every text: fitting reads every cell.
    if (noweWiersze || !zdrowieDopasowane_) {
        zdrowie_->resizeColumnsToContents();
        // Stays false until the first row has a frame. Until then the cells hold dashes, narrower
        // than real times, so the columns are fitted again when the first frame has come.
        zdrowieDopasowane_ = !wiersze.empty() && wiersze.front().maRamke;
    }
    // No "how long ago" here: a text that changes every second lays the window out again.
    const QString blad = bladLaczaOpis_.isEmpty() ? QStringLiteral("Ostatni błąd łącza USB: brak")
                                                  : QStringLiteral("Ostatni błąd łącza USB: %1 o %2")
                                                        .arg(bladLaczaOpis_, formatujCzasPanelu(bladLaczaCzas_));
    if (bladLacza_->text() != blad) bladLacza_->setText(blad);
}

// ---- work on the worker: loading, CSV ----

void TZakladkaWykresu::rozpocznijPrace(const QString& opis, std::function<void(Postep&)> praca,
                                       std::function<void()> potem) {
    // One job at a time: a request made while another runs is ignored. praca must not touch
    // widgets, as it runs on the worker; potem may, as zakonczonoPrace calls it in the window.
    if (praca_.trwa()) return;
    // Stored before the start, because the end of the job is what picks it up.
    poPracy_ = std::move(potem);
    otworz_->setEnabled(false);
    csv_->setEnabled(false);
    postep_->setValue(0);
    postep_->show();
    anuluj_->show();
    opis_->setText(opis);
    praca_.uruchom(std::move(praca));
    postepTimer_.start();
}

// Runs after each job however it ended, and puts the controls back before the closing function
// writes its message.
void TZakladkaWykresu::zakonczonoPrace() {
    postepTimer_.stop();
    postep_->hide();
    anuluj_->hide();
    otworz_->setEnabled(true);
    csv_->setEnabled(true);
    // Moved out and cleared before the call: the closing function may start another job, whose own
    // closing function must not be wiped afterwards.
    const std::function<void()> potem = std::move(poPracy_);
    poPracy_ = nullptr;
    if (potem) potem();
}

// Only passes the request on; the controls come back when the job reports its end.
void TZakladkaWykresu::anuluj() { praca_.anuluj(); }

void TZakladkaWykresu::otworzPlik(const QString& sciezka) {
    const QString nazwa = QFileInfo(sciezka).fileName();
    // Shared by both functions below: the worker fills it and the closing function reads it once
    // the job is over, so the two do not use it at the same time. The options are copied into the
    // job for the same reason. The source on show is not touched until the load has succeeded.
    auto wynik = std::make_shared<WynikWczytania>();
    rozpocznijPrace(
        QStringLiteral("Wczytywanie %1…").arg(nazwa),
        [wynik, sciezka, opcje = opcjeWczytania](Postep& p) { *wynik = wczytajHistorie(sciezka, &p, opcje); },
        [this, wynik, sciezka, nazwa] {
            if (!wynik->ok) {
                opis_->setText(QStringLiteral("Nie można wczytać pliku %1: %2").arg(nazwa, wynik->blad));
                return;
            }
            const StatystykaAvd& st = wynik->statystyka;
            // A cancelled load is discarded with its result, and the source shown before stays.
            if (st.anulowano) {
                opis_->setText(QStringLiteral("Wczytywanie pliku %1 przerwane.").arg(nazwa));
                return;
            }
            // The view lets go of the old history before it goes.
            widok_->ustawSystem(nullptr);
            historia_ = std::move(wynik->magazyn);
            // Remembered for the CSV export, which reads the file itself and is therefore not
            // bound by the chart's limit on values.
            plikHistorii_ = sciezka;
            const QString tekstZrodla = QStringLiteral("Plik: ") + nazwa;
            // The entry is added once and renamed for later files, so index 1 keeps meaning the
            // file.
            if (zrodlo_->count() < 2) zrodlo_->addItem(tekstZrodla);
            else zrodlo_->setItemText(1, tekstZrodla);
            QString o;
            if (wynik->przyciety) {
                o = QStringLiteral("%1: plik za duży dla wykresu, pokazano pierwsze %2 rekordów (do %3): "
                                   "wykres mieści najwyżej %4 wartości")
                        .arg(nazwa)
                        .arg(wynik->wczytane)
                        .arg(formatujCzasPanelu(wynik->ostatni))
                        .arg(opcjeWczytania.limitWartosci);
            } else {
                o = QStringLiteral("%1: %2 rekordów, pominięto %3 linii").arg(nazwa).arg(st.rekordy).arg(st.pominiete);
                if (st.urwana) o += QStringLiteral(" (ostatnia urwana)");
            }
            opis_->setText(o + QLatin1Char('.'));
            {
                // Blocked because the view is told directly below. That call is needed anyway:
                // with the whole range already selected, the combo box would signal nothing.
                const QSignalBlocker cicho(okno_);
                okno_->setCurrentIndex(okno_->findData(0));
            }
            widok_->ustawOknoCzasu(0);
            // When a file was already on show the index does not change and no signal comes, so
            // the new history has to be shown by hand; otherwise changing the index runs
            // pokazZrodlo.
            if (zrodlo_->currentIndex() == 1) pokazZrodlo();
            else zrodlo_->setCurrentIndex(1);
        });
}

// Reads the choices from the controls here, in the window's thread, and hands copies to the job.
// The result travels as in otworzPlik, through a shared object.
void TZakladkaWykresu::eksportujCsv(const QString& sciezka) {
    OpcjeCsv opcje;
    opcje.separator = separator_->currentIndex() == 1 ? ';' : ',';
    // A copy of the units: the export runs on the worker.
    if (jednostkiCsv_->isChecked() && zrodloJednostek_)
        opcje.jednostki = std::make_shared<const JednostkiKanalow>(zrodloJednostek_());
    struct Wynik {
        bool ok = false;
        QString blad;
        StatystykaAvd st;
    };
    auto wynik = std::make_shared<Wynik>();
    std::function<void(Postep&)> praca;
    // With no history loaded this compares a valid address with nullptr, so the live branch is
    // taken.
    if (zrodlo() == historia_.get()) {
        // Converts the file from disk, not the chart's store, so records that the chart left out
        // are exported too.
        praca = [wynik, sciezka, opcje, plik = plikHistorii_](Postep& p) {
            wynik->ok = zapiszCaly(
                sciezka,
                [&](std::ostream& wy, QString* blad) {
                    // A cancelled conversion may itself return true, so it is turned into a
                    // failure here with its own reason; the closing message then says that the
                    // file was not saved.
                    if (!avdNaCsv(plik, wy, opcje, blad, &wynik->st, &p)) return false;
                    if (wynik->st.anulowano && blad) *blad = QStringLiteral("przerwano");
                    return !wynik->st.anulowano;
                },
                &wynik->blad);
        };
    } else {
        // A snapshot: records that arrive during the export neither disturb it nor get into the
        // file. The shared pointer spares a copy of all lines whenever the job's function is
        // copied.
        auto linie = std::make_shared<const std::vector<std::string>>(linieNaZywo_.kopia());
        // Set here because the live conversion is given no statistics to fill, and the closing
        // message needs the count.
        wynik->st.rekordy = static_cast<std::int64_t>(linie->size());
        praca = [wynik, sciezka, opcje, linie](Postep& p) {
            wynik->ok = zapiszCaly(
                sciezka, [&](std::ostream& wy, QString* blad) { return linieNaCsv(*linie, wy, opcje, blad); },
                &wynik->blad);
            // This path reports no steps on the way, so the bar goes straight to full.
            p.promile = 1000;
        };
    }
    const QString nazwa = QFileInfo(sciezka).fileName();
    rozpocznijPrace(QStringLiteral("Zapis %1…").arg(nazwa), std::move(praca), [this, wynik, nazwa] {
        opis_->setText(wynik->ok ? QStringLiteral("Zapisano %1 (%2 rekordów).").arg(nazwa).arg(wynik->st.rekordy)
                                 : QStringLiteral("Nie zapisano %1: %2").arg(nazwa, wynik->blad));
    });
}

// Saves the view as it stands on the screen, at its present size, zoom and choice of lines. It
// runs at once and not on the worker, since widgets may be drawn only in the window's thread. The
// format is PNG whatever extension the path has.
bool TZakladkaWykresu::zapiszPng(const QString& sciezka) {
    const bool ok = widok_->grab().save(sciezka, "PNG");
    opis_->setText(ok ? QStringLiteral("Zapisano %1.").arg(QFileInfo(sciezka).fileName())
                      : QStringLiteral("Nie zapisano %1.").arg(QFileInfo(sciezka).fileName()));
    return ok;
}

}  // namespace qd72
