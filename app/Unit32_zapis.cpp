// Every received line ends here: parse, record, log, value grid, raw echo, status timer.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>

#include "app/Unit32.h"
#include "app/kodowanie.h"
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

void TForm1::przetworzRamke() {
    const std::string linia = odebranaLinia;
    const Czas teraz = std::chrono::system_clock::now();
    const WynikZapisu w = rejestrator.przetworz(qd72, linia, ustawieniaZapisu(), teraz);

    const QString godzina = QString::fromLatin1(dataCzas(teraz).substr(11).data(), 8);
    if (Label1->text() != godzina) Label1->setText(godzina);

    pokazZapis(w);
    if (w.doDziennika) dodajDoDziennika(zCp1250(w.linia));
    TabSheetWykres->dodajRekord(w.linia);
    publikujRekord(w, teraz);
    for (const WartoscSiatki& k : wartosciSiatki(qd72))
        ustawTekst(StringGrid1, k.komorka.wiersz, k.komorka.kolumna,
                   QString::fromLatin1(k.tekst.data(), static_cast<qsizetype>(k.tekst.size())));
    if (CheckBox2->isChecked()) Memo4->dodaj(zCp1250(linia));
    Timer1->setEnabled(true);
}

void TForm1::przetworzLiniePamieci(const std::string& linia) {
    // A memory read-out names no system: it is shown and kept, never parsed as a frame.
    const WynikZapisu w = rejestrator.liniaPamieci(linia, ustawieniaZapisu(), std::chrono::system_clock::now());
    dodajDoDziennika(zCp1250(w.linia));
    pokazZapis(w);
    if (CheckBox2->isChecked()) Memo4->dodaj(zCp1250(linia));
}

void TForm1::dodajDoDziennika(const QString& linia) {
    Memo2->dodaj(linia);
    if (Memo2->liczbaLinii() > UpDown2->Position()) Memo2->usunPierwsza();
}

void TForm1::pokazZapis(const WynikZapisu& w) {
    if (!w.plik) return;
    switch (*w.plik) {
        case Dopisanie::ok:
            ustawPanel(2, QStringLiteral("Zapisano do pliku: ") + w.plikNazwa);
            if (odswiezListePlikow) odswiezListePlikowTeraz();
            break;
        case Dopisanie::bladOtwarcia: ustawPanel(2, QStringLiteral("Błąd otwarcia pliku..")); break;
        case Dopisanie::bladZapisu:
            // Opened but not written whole: never reported as written.
            ustawPanel(2, QStringLiteral("Błąd zapisu do pliku: ") + w.plikNazwa + QStringLiteral(" (") + w.bladOpis +
                              QLatin1Char(')'));
            break;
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
