// Every received line ends here: parse, record, log, value grid, raw echo, status timer.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>

#include "app/Unit32.h"
#include "app/kodowanie_ekranu.h"
#include "app/wykres.h"

namespace qd72 {

namespace {
void ustawTekst(QTableWidget* siatka, int r, int c, const QString& tekst) {
    QTableWidgetItem* it = siatka->item(r, c);
    if (it->text() != tekst) it->setText(tekst);
}
}  // namespace

UstawieniaZapisu TForm1::ustawieniaZapisu() const {
    UstawieniaZapisu u;
    u.co = UpDown1->Position();
    u.doPliku = CheckBox1->isChecked();
    u.folder = Label3->text();
    u.nazwa = Edit2->text();
    u.wszystkie = CheckBox4->isChecked();
    return u;
}

// The controls are read once per change, not once per frame.
void TForm1::zmienionoZapis() { rdzen_.ustawZapis(ustawieniaZapisu()); }

void TForm1::ustawFolderPomiarow(const QString& folder) {
    Label3->setText(folder);
    zmienionoZapis();
}

void TForm1::przetworzRamke(const ZdarzenieRekordu& z) {
    const WynikZapisu& w = *z.w;
    odebranaLinia.assign(z.surowa);
    // The time of the frame's arrival.
    const QString godzina = QString::fromLatin1(dataCzas(w.czas).substr(11).data(), 8);
    if (Label1->text() != godzina) Label1->setText(godzina);

    pokazZapis(w);
    if (w.doDziennika) dodajDoDziennika(zCp1250(w.linia));
    TabSheetWykres->dodajRekord(w.linia, w.czas);
    for (const WartoscSiatki& k : wartosciSiatki(rdzen_.model()))
        ustawTekst(StringGrid1, k.komorka.wiersz, k.komorka.kolumna,
                   QString::fromLatin1(k.tekst.data(), static_cast<qsizetype>(k.tekst.size())));
    if (rdzen_.maAlarmy()) pokazPoziomySiatki();
    if (CheckBox2->isChecked()) Memo4->dodaj(zCp1250(z.surowa));
    Timer1->setEnabled(true);
    if (z.zrodlo == ZrodloLinii::tcp) IdTCPServer1Execute(z);
}

// A value cell takes its level's colour while the level lasts: the level of the logger
// whose frame set the value.
void TForm1::pokazPoziomySiatki() {
    const TQD72& m = rdzen_.model();
    for (std::size_t i = 0; i < 12; ++i) {
        const TPomiar& k = m.kanalyRamki()[i];
        if (k.poprawny != 1) continue;
        const auto komorka = komorkaSiatki(k.etykieta);
        if (!komorka) continue;
        const QColor kolor = TZakladkaWykresu::kolorAlarmu(rdzen_.poziomAlarmu(m.nazwaSystemu, k.etykieta));
        QTableWidgetItem* it = StringGrid1->item(komorka->wiersz, komorka->kolumna);
        const QBrush tlo = kolor.isValid() ? QBrush(kolor) : QBrush();
        if (it->background() != tlo) it->setBackground(tlo);
    }
}

void TForm1::przetworzLiniePamieci(const WynikZapisu& w, const std::string& linia) {
    // A memory read-out names no system: it is shown and kept, never parsed as a frame.
    dodajDoDziennika(zCp1250(w.linia));
    pokazZapis(w);
    if (CheckBox2->isChecked()) Memo4->dodaj(zCp1250(linia));
}

void TForm1::dodajDoDziennika(const QString& linia) {
    Memo2->dodaj(linia);
    if (Memo2->liczbaLinii() > UpDown2->Position()) Memo2->usunPierwsza();
}

void TForm1::pokazZapis(const WynikZapisu& w) {
    if (!w.doPliku) return;
    if (!w.blad) {
        ustawPanel(2, QStringLiteral("Zapisano do pliku: ") + w.plikNazwa);
        if (odswiezListePlikow) odswiezListePlikowTeraz();
    } else if (w.blad->etap == BladPliku::Etap::otwarcie) {
        ustawPanel(2, QStringLiteral("Błąd otwarcia pliku.."));
    } else {
        // Opened but not written whole: never reported as written.
        ustawPanel(2, QStringLiteral("Błąd zapisu do pliku: ") + w.plikNazwa + QStringLiteral(" (") + w.bladOpis() +
                          QLatin1Char(')'));
    }
}

void TForm1::odswiezListePlikowTeraz() {
    // Rereading the folder at every record would cost more than the record: the list
    // is refreshed once per turn of the event loop, keeping the file name as typed.
    if (odswiezenieListyZaplanowane_) return;
    odswiezenieListyZaplanowane_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            odswiezenieListyZaplanowane_ = false;
            const QString nazwa = Edit2->text();
            FileListBox1->Update();
            Edit2->setText(nazwa);
        },
        Qt::QueuedConnection);
}

}  // namespace qd72
