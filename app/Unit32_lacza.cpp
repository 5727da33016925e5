// The WiFi link (TCP server), the status panel, and the links at start-up and shutdown.
// The server's frames reach IdTCPServer1Execute through the dispatcher.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "app/Unit32.h"
#include "app/kodowanie_ekranu.h"
#include "app/teksty.h"
#include "app/wykres.h"
#include "recording/panel_stanu.h"

namespace qd72 {

void TForm1::polaczWifi() {
    connect(LabeledEdit1, &QLineEdit::textChanged, this, &TForm1::LabeledEdit1Change);
    connect(Timer1, &TTimer::OnTimer, this, &TForm1::Timer1Timer);
    LabeledEdit1Change();
}

void TForm1::polaczRdzen() {
    connect(&rdzen_, &TRdzen::rekord, this, &TForm1::przetworzRamke);
    connect(&rdzen_, &TRdzen::liniaPamieciZapisana, this, &TForm1::przetworzLiniePamieci);
    connect(&rdzen_, &TRdzen::liniaSerwisowa, this, &TForm1::liniaSerwisowa);
    connect(&rdzen_, &TRdzen::stanPortu, this, &TForm1::stanPortu);
    connect(&rdzen_, &TRdzen::bladWysylania, this, &TForm1::bladWysylania);
    connect(&rdzen_, &TRdzen::bladOdczytu, this, &TForm1::bladOdczytu);
    connect(&rdzen_, &TRdzen::poPowiazaniu, this, &TForm1::IdTCPServer1AfterBind);
    connect(&rdzen_, &TRdzen::polaczono, this, &TForm1::IdTCPServer1Connect);
    connect(&rdzen_, &TRdzen::statusCzujnikow, this,
            [this](const std::string& tekst) { ustawPanel(2, QString::fromStdString(tekst)); });
    // What is not recorded, or not where it should be: the chart tab's lines, once.
    connect(&rdzen_, &TRdzen::uwaga, this, [this](const QString& klucz, const QString& tekst, bool trwa) {
        if (trwa) TabSheetWykres->ustawKomunikat(klucz, tekst);
        else TabSheetWykres->usunKomunikat(klucz);
    });
    // Alarms: the chart tab's list and line colours (the grid's cells colour with their
    // values), rebuilt once per turn of the event loop however many levels a frame changed.
    connect(&rdzen_, &TRdzen::alarm, this, [this](const ZdarzenieAlarmu&) {
        if (alarmyZaplanowane_) return;
        alarmyZaplanowane_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                alarmyZaplanowane_ = false;
                TabSheetWykres->pokazAlarmy(rdzen_.aktywneAlarmy(), rdzen_.ostatnieAlarmy());
            },
            Qt::QueuedConnection);
    });
    connect(&rdzen_, &TRdzen::stanMqtt, this,
            [this](const QString& tekst) { TabSheetWykres->stanMqtt(tekst, std::chrono::system_clock::now()); });
}

void TForm1::przygotujLacza() {
    // 6. The serial link's port name.
    ComboBox1Change();
    // 7. The TCP server's port: a whole number 1..65535, else what is wrong with the text,
    //    and the server is not started on any other port.
    const auto port = portTcpZTekstu(LabeledEdit1->text());
    if (!port) {
        pokazBlad(*bladPortuTcp(LabeledEdit1->text()));
        return;
    }
    rdzen_.ustawPortTcp(*port);
    // Beside it: who may connect, when the folder lists them.
    rdzen_.wczytajDozwolone();
    // 8. A port that cannot be bound is reported; the start-up goes on without the server.
    if (CheckBox6->isChecked()) {
        QString blad;
        if (!rdzen_.aktywujSerwer(&blad) && !zamkniete_)
            pokazBlad(QStringLiteral("Serwer TCP na porcie %1: %2").arg(*port).arg(blad));
    }
}

void TForm1::aktywujSerwerPoPoleceniu() {
    if (!rdzen_.serwer().aktywny()) rdzen_.aktywujSerwer();  // a failure here is silent
}

void TForm1::zatrzymajLacza() { rdzen_.zatrzymaj(); }

void TForm1::LabeledEdit1Change() {
    // Start-up reports a bad port of the settings once, at its step 7.
    if (wczytywanieUstawien_) return;
    const auto port = portTcpZTekstu(LabeledEdit1->text());
    if (!port) {
        pokazBlad(*bladPortuTcp(LabeledEdit1->text()));
        return;
    }
    rdzen_.ustawPortTcp(*port);
}

void TForm1::IdTCPServer1AfterBind() {
    Label10->setText(tekstPoPowiazaniu(QTime::currentTime()));
    Label11->setText(tekstPolaczeniaTcp());
}

void TForm1::IdTCPServer1Connect() { Label10->setText(tekstPolaczono(QTime::currentTime())); }

// Every frame that came over TCP, after the pipeline.
void TForm1::IdTCPServer1Execute(const ZdarzenieRekordu&) {
    Button1->setText(QStringLiteral("Send"));
    Button1->setEnabled(false);
}

void TForm1::Timer1Timer() {
    Timer1->setEnabled(false);
    const QStringList linie = liniePanelu(rdzen_.model(), StanCyklu{ToolButton17->isChecked(), Timer2->Interval()},
                                          std::chrono::system_clock::now(), [](std::string_view t) { return zCp1250(t); });
    Memo1->ustawLinie(linie);
}

}  // namespace qd72
