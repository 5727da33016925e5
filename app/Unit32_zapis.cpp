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

    if (w.plik) {
        pokazZapis(*w.plik, Edit2->text(), w.bladOpis);
        if (*w.plik == Dopisanie::ok && odswiezListePlikow) odswiezListePlikowTeraz();
    }
    if (w.doDziennika) dodajDoDziennika(zCp1250(w.linia));
    TabSheetWykres->dodajRekord(w.linia);

    for (std::size_t i = 0; i < 12; ++i) {
        const TPomiar& k = qd72.kanaly[i];
        if (k.poprawny != 1 || k.etykieta.size() < 2 || k.etykieta.size() > 3 || k.etykieta[0] != 'L') continue;
        int n = 0;
        for (std::size_t j = 1; j < k.etykieta.size(); ++j) {
            if (k.etykieta[j] < '0' || k.etykieta[j] > '9') { n = 0; break; }
            n = n * 10 + (k.etykieta[j] - '0');
        }
        if (n < 1 || n > 12 || (k.etykieta.size() == 3 && k.etykieta[1] == '0')) continue;
        char buf[64];
        const std::string_view t = formatujLiczbe(k.wartosc, k.przecinek, buf);
        ustawTekst(StringGrid1, 1 + (n - 1) / 6, (n - 1) % 6,
                   QString::fromLatin1(t.data(), static_cast<qsizetype>(t.size())));
    }

    if (CheckBox2->isChecked()) Memo4->dodaj(zCp1250(linia));
    Timer1->setEnabled(true);
}

void TForm1::dodajDoDziennika(const QString& linia) {
    Memo2->dodaj(linia);
    if (Memo2->liczbaLinii() > UpDown2->Position()) Memo2->usunPierwsza();
}

void TForm1::pokazZapis(Dopisanie wynik, const QString& nazwa, const QString& blad) {
    switch (wynik) {
        case Dopisanie::ok: ustawPanel(2, QStringLiteral("Zapisano do pliku: ") + nazwa); break;
        case Dopisanie::bladOtwarcia: ustawPanel(2, QStringLiteral("Błąd otwarcia pliku..")); break;
        case Dopisanie::bladZapisu:
            // Opened but not written whole: never reported as written.
            ustawPanel(2, QStringLiteral("Błąd zapisu do pliku: ") + nazwa + QStringLiteral(" (") + blad + QLatin1Char(')'));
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
