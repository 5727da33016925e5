// Every received line ends here: parse, record, log, value grid, raw echo, status timer.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>

#include "app/Unit32.h"
#include "app/kodowanie_ekranu.h"
#include "app/wykres.h"
#include "logger/model.h"

namespace qd72 {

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
    // The time of the frame's arrival, to the second.
    const auto sekunda = std::chrono::floor<std::chrono::seconds>(w.czas);
    if (sekunda != sekundaLabel1_) {
        sekundaLabel1_ = sekunda;
        const QString godzina = QString::fromLatin1(dataCzas(w.czas).substr(11).data(), 8);
        if (Label1->text() != godzina) Label1->setText(godzina);
    }

    pokazZapis(w);
    if (w.doDziennika) Memo2->dodajCp1250(w.linia, UpDown2->Position());
    TabSheetWykres->dodajRekord(w.linia, w.czas);
    // The grid follows at the log's pace, after the turn of the event loop: nobody reads
    // faster, and a flood would otherwise repaint it every turn.
    siatka_.zapamietaj(rdzen_.model());
    zapamietajKomorkiSiatki(w);
    if ((siatka_.zmieniona || poziomySiatkiZmienione_) && !siatkaZaplanowana_) {
        siatkaZaplanowana_ = true;
        const qint64 minelo = siatkaPokazana_.isValid() ? siatkaPokazana_.elapsed() : TMemo::odstepWidokuMs;
        QTimer::singleShot(static_cast<int>(std::max<qint64>(0, TMemo::odstepWidokuMs - minelo)), this,
                           &TForm1::pokazSiatke);
    }
    if (CheckBox2->isChecked()) Memo4->dodaj(zCp1250Widoczny(z.surowa));
    Timer1->setEnabled(true);
    if (z.zrodlo == ZrodloLinii::tcp) IdTCPServer1Execute(z);
}

void TForm1::przetworzLiniePamieci(const WynikZapisu& w, const std::string& linia) {
    // A memory read-out names no system: it is shown and kept, never parsed as a frame.
    dodajDoDziennika(zCp1250(w.linia));
    pokazZapis(w);
    if (CheckBox2->isChecked()) Memo4->dodaj(zCp1250Widoczny(linia));
}

void TForm1::dodajDoDziennika(const QString& linia) {
    Memo2->dodaj(linia);
    if (Memo2->liczbaLinii() > UpDown2->Position()) Memo2->usunPierwsza();
}

void TForm1::pokazZapis(const WynikZapisu& w) {
    if (!w.doPliku) return;
    if (!w.blad) {
        // The same text record after record: made once per file name.
        if (w.plikNazwa != zapisanoNazwa_ || zapisanoTekst_.isNull()) {
            zapisanoNazwa_ = w.plikNazwa;
            zapisanoTekst_ = QStringLiteral("Zapisano do pliku: ") + w.plikNazwa;
        }
        ustawPanel(2, zapisanoTekst_);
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
