// The WiFi link (TCP server), the status panel, and the links at start-up and shutdown.
// The server's frames reach IdTCPServer1Execute through the dispatcher.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "app/Unit32.h"
#include "app/kodowanie.h"
#include "app/teksty.h"
#include "link/port_tcp.h"
#include "recording/panel_stanu.h"

namespace qd72 {

void TForm1::polaczWifi() {
    connect(&IdTCPServer1, &TSerwerTcp::poPowiazaniu, this, &TForm1::IdTCPServer1AfterBind);
    connect(&IdTCPServer1, &TSerwerTcp::polaczono, this, &TForm1::IdTCPServer1Connect);
    connect(LabeledEdit1, &QLineEdit::textChanged, this, &TForm1::LabeledEdit1Change);
    connect(Timer1, &TTimer::OnTimer, this, &TForm1::Timer1Timer);
    LabeledEdit1Change();
}

void TForm1::przygotujLacza() {
    // 6. The serial link's port name.
    ComboBox1Change();
    // 7. The TCP server's port.
    IdTCPServer1.ustawDomyslnyPort(portZTekstu(LabeledEdit1->text(), IdTCPServer1.domyslnyPort()));
    // 8. A port that cannot be bound is reported; the start-up goes on without the server.
    if (CheckBox6->isChecked()) {
        QString blad;
        if (!IdTCPServer1.aktywuj(&blad))
            pokazBlad(QStringLiteral("Serwer TCP na porcie %1: %2").arg(IdTCPServer1.domyslnyPort()).arg(blad));
    }
}

void TForm1::aktywujSerwerPoPoleceniu() {
    if (zamkniete_) return;  // the window has closed: its server stays stopped
    if (!IdTCPServer1.aktywny()) IdTCPServer1.aktywuj();  // a failure here is silent
}

void TForm1::zatrzymajLacza() { IdTCPServer1.dezaktywuj(); }

void TForm1::LabeledEdit1Change() {
    // Digits only, and the last valid port while the text is being retyped.
    const QString cyfry = tylkoCyfry(LabeledEdit1->text());
    if (cyfry != LabeledEdit1->text()) {
        LabeledEdit1->setText(cyfry);
        return;  // setText comes back here with the clean text
    }
    IdTCPServer1.ustawDomyslnyPort(portZTekstu(cyfry, IdTCPServer1.domyslnyPort()));
}

void TForm1::IdTCPServer1AfterBind() {
    Label10->setText(tekstPoPowiazaniu(QTime::currentTime()));
    Label11->setText(tekstPolaczeniaTcp());
}

void TForm1::IdTCPServer1Connect() { Label10->setText(tekstPolaczono(QTime::currentTime())); }

void TForm1::IdTCPServer1Execute(const std::string& linia) {
    odebranaLinia = linia;
    przetworzRamke();
    Button1->setText(QStringLiteral("Send"));
    Button1->setEnabled(false);
}

void TForm1::Timer1Timer() {
    Timer1->setEnabled(false);
    const QStringList linie = liniePanelu(qd72, StanCyklu{ToolButton17->isChecked(), Timer2->Interval()},
                                          std::chrono::system_clock::now(), [](std::string_view t) { return zCp1250(t); });
    Memo1->ustawLinie(linie);
}

}  // namespace qd72
