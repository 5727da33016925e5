// The USB link: port choice, command buttons, service commands, the measurement cycle,
// and what the exchange hands back to the window.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "app/Unit32.h"
#include "app/kalibracja_okno.h"
#include "app/kodowanie_ekranu.h"
#include "app/teksty.h"
#include "app/wykres.h"
#include "link/polecenia.h"

namespace qd72 {

// Both lists are filled and preset before the signals are connected, so this filling runs none of
// the handlers below.
void TForm1::polaczUsb() {
    for (const QString& p : dostepnePorty())
        if (ComboBox1->findText(p) < 0) ComboBox1->addItem(p);
    // The row number chosen here is later handed to opisSerwisu(), so the rows keep the order of
    // pozycjeSerwisu().
    for (const TPozycjaSerwisu& p : pozycjeSerwisu())
        ComboBox2->addItem(QString::fromLatin1(p.polecenie.data(), static_cast<qsizetype>(p.polecenie.size())));
    // No row is selected at the start; the default command stands only as text in the edit field.
    ComboBox2->setCurrentIndex(-1);
    ComboBox2->setCurrentText(QString::fromLatin1(polecenieSerwisStart));
    Button2->setToolTip(QString::fromStdString(podpowiedzProgramowaniaWifi()));

    connect(ComboBox1, &QComboBox::editTextChanged, this, &TForm1::ComboBox1Change);
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(CheckBox8, &QCheckBox::clicked, this, &TForm1::CheckBox8Click);
    connect(ButtonSM6, &QPushButton::clicked, this, &TForm1::ButtonSM6Click);
    connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(ComboBox2, &QComboBox::activated, this, [this](int i) {
        indeksSerwisu_ = i;
        ComboBox2Change();
    });
    // textEdited comes from typing, not from setText(). Typed text belongs to no row, hence -1,
    // set before ComboBox2Change() reads it.
    connect(ComboBox2->lineEdit(), &QLineEdit::textEdited, this, [this] {
        indeksSerwisu_ = -1;
        ComboBox2Change();
    });
    connect(ToolButton12, &QToolButton::clicked, this, &TForm1::ToolButton12Click);
    connect(ToolButton17, &QToolButton::clicked, this, &TForm1::ToolButton17Click);
    connect(ToolButton10, &QToolButton::clicked, this, &TForm1::ToolButton10Click);
    connect(ToolButton8, &QToolButton::clicked, this, &TForm1::ToolButton8Click);
    connect(ToolButton7, &QToolButton::clicked, this, &TForm1::ToolButton7Click);
    connect(Timer2, &TTimer::OnTimer, this, &TForm1::Timer2Timer);
}

// The handlers judge portCom() right after this returns, so the call has to last until the
// exchange is over; returning earlier would have them read an old answer.
void TForm1::wyslij(std::int32_t tryb, std::string polecenie) { rdzen_.wyslij(tryb, std::move(polecenie)); }

// zastosuj() uses the result without a null check, so a control that a change can name needs its
// case here.
QWidget* TForm1::kontrolka(Kontrolka k) const {
    switch (k) {
        case Kontrolka::ToolButton12: return ToolButton12;
        case Kontrolka::ToolButton17: return ToolButton17;
        case Kontrolka::ToolButton7: return ToolButton7;
        case Kontrolka::ToolButton8: return ToolButton8;
        case Kontrolka::ToolButton21: return ToolButton21;
        case Kontrolka::Button1: return Button1;
        case Kontrolka::DateTimePicker1: return DateTimePicker1;
    }
    return nullptr;
}

// Applies a partial change: a control, button state or timer for which z holds no value stays as
// it is.
void TForm1::zastosuj(const TZmianaKontrolek& z) {
    for (int i = 0; i < iloscKontrolek; ++i) {
        const auto k = static_cast<Kontrolka>(i);
        if (const auto w = z.dla(k)) kontrolka(k)->setEnabled(*w);
    }
    if (z.wcisniety17) ToolButton17->setChecked(*z.wcisniety17);
    if (z.timer2) Timer2->setEnabled(*z.timer2);
    // Comes after the timer is set, because the period passed on is read from Timer2 itself.
    pokazOkresUsb();
    if (Kalibracja) Kalibracja->ustawBlokade();  // it follows the zeroing button's WiFi rule
}

// A stopped timer is reported as period 0, so code that starts or stops Timer2 has to call this
// afterwards.
void TForm1::pokazOkresUsb() { rdzen_.ustawOkresUsb(Timer2->Enabled() ? Timer2->Interval() : 0); }

void TForm1::ComboBox1Change() { rdzen_.ustawPortCom(ComboBox1->currentText().toStdString()); }

void TForm1::pomiar() { wyslij(trybPomiar, std::string(polecenieDAT)); }

void TForm1::ToolButton12Click() {
    if (rdzen_.trwaWymiana()) return;
    pomiar();
}

void TForm1::ToolButton17Click() {
    if (rdzen_.trwaWymiana()) return;
    ToolButton17->setChecked(!ToolButton17->isChecked());
    Timer2->setInterval(okresMs(DateTimePicker1->Time()));
    // The first measurement goes out at once instead of after a whole period. The button is read
    // again once it returns, so a change of its state during the exchange decides whether the
    // timer runs.
    pomiar();
    Timer2->setEnabled(ToolButton17->isChecked());
    pokazOkresUsb();
}

void TForm1::Timer2Timer() {
    // A tick that falls into a running exchange is dropped, not queued; the next tick tries again.
    if (rdzen_.trwaWymiana()) return;
    pomiar();
}

// Sends nothing, so unlike the sending handlers it needs no trwaWymiana() check and works during
// an exchange too.
void TForm1::ToolButton10Click() { zastosuj(zatrzymaniePomiarow()); }

void TForm1::ToolButton8Click() {
    if (rdzen_.trwaWymiana()) return;
    // The controls change twice: once before the command goes out, then according to the logger's
    // answer.
    zastosuj(przedPrzelaczeniemNaUSB());
    wyslij(trybPolecenie, std::string(polecenieWifiOff));
    zastosuj(poPrzelaczeniuNaUSB(odpowiedzWifiOffOK(rdzen_.portCom().odebrane)));
}

void TForm1::ToolButton7Click() {
    if (rdzen_.trwaWymiana()) return;
    zastosuj(przedPrzelaczeniemNaWiFi());
    wyslij(trybPolecenie, std::string(polecenieWifiOn));
    const bool ok = odpowiedzWifiOnOK(rdzen_.portCom().odebrane);
    zastosuj(poPrzelaczeniuNaWiFi(ok));
    // The server is started only after the logger has confirmed the switch.
    if (ok) aktywujSerwerPoPoleceniu();
}

void TForm1::Button1Click() {
    if (rdzen_.trwaWymiana()) return;
    const QTime t = DateTimePicker1->Time();
    wyslij(trybPolecenie, polecenieOkresu(t.hour(), t.minute(), t.second()));
    // Without a confirming answer the button text and the controls stay as they were. A confirmed
    // period is treated like a successful switch to WiFi.
    if (!odpowiedzOkresuOK(rdzen_.portCom().odebrane)) return;
    Button1->setText(QStringLiteral("OK!"));
    zastosuj(poPrzelaczeniuNaWiFi(true));
    aktywujSerwerPoPoleceniu();
}

void TForm1::Button2Click() {
    if (rdzen_.trwaWymiana()) return;
    wyslij(trybPolecenie, std::string(polecenieCLR_WW));
    stanPortu(rdzen_.portCom().nazwaPortu, rdzen_.portCom().portOtwarty != 0);
    // Locks the button again after one use; the box must be ticked anew. setChecked() emits no
    // clicked signal, so CheckBox8Click() does not run and the button is disabled here directly.
    Button2->setEnabled(false);
    CheckBox8->setChecked(false);
}

void TForm1::CheckBox8Click() { Button2->setEnabled(CheckBox8->isChecked()); }

void TForm1::ButtonSM6Click() {
    if (rdzen_.trwaWymiana()) return;
    ButtonSM6->setText(QStringLiteral("Pamiętaj WIFI/IP, Czekaj.."));
    wyslij(trybPolecenie, std::string(polecenieSAVEM));
    ButtonSM6->setText(odpowiedzSAVEM_OK(rdzen_.portCom().odebrane) ? QStringLiteral("Pamiętaj WIFI/IP, OK!.")
                                                          : QStringLiteral("Pamiętaj WIFI/IP, Błąd!."));
}

void TForm1::Button4Click() {
    if (rdzen_.trwaWymiana()) return;
    // The text goes to CP1250 and back before it is shown, so the memo displays what is really
    // sent, including characters the code page had to change.
    const std::string tekst = naCp1250(ComboBox2->currentText());
    Memo1->dodaj(zCp1250(tekst));
    wyslij(trybSerwis, tekst);
    Memo1->dodaj(zCp1250(rdzen_.portCom().polecenie));  // empty after a good send: marks the end of the answer
}

void TForm1::ComboBox2Change() {
    Memo1->dodaj(QString::number(indeksSerwisu_));
    Label4->setText(QString::fromStdString(opisSerwisu(indeksSerwisu_)));
}

// ---- from the exchange ----

void TForm1::liniaSerwisowa(const std::string& linia) { Memo1->dodaj(zCp1250Widoczny(linia)); }

void TForm1::stanPortu(const std::string& nazwaPortu, bool otwarty) {
    StatusBar->ustaw(0, QString::fromStdString(nazwaPortu));
    StatusBar->ustaw(1, otwarty ? tekstPolaczony() : tekstRozlaczony());
    // Paints at once, without waiting for the event loop to get its turn.
    StatusBar->repaint();
}

void TForm1::bladWysylania() {
    StatusBar->ustaw(1, tekstBladOtwarcia());
    StatusBar->repaint();
    // The status bar shows it for a moment; the chart tab's health view keeps it.
    TabSheetWykres->bladLacza(tekstBladOtwarcia(), std::chrono::system_clock::now());
}

void TForm1::bladOdczytu() {
    StatusBar->ustaw(2, tekstBladCom());
    TabSheetWykres->bladLacza(tekstBladCom(), std::chrono::system_clock::now());
}

}  // namespace qd72
