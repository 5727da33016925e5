// What sits beside the window's three pages: the chart tab (it reads the record lines,
// the model, the USB measurement period and the serial link's failures) and the MQTT
// publisher of a folder that holds "qd72mqtt.txt". Neither changes anything of the window.
#include <QPointer>
#include <QTabWidget>
#include <QToolButton>

#include "app/Unit32.h"
#include "app/wykres.h"
#include "mqtt/opcje_mqtt.h"
#include "mqtt/publikator.h"

namespace qd72 {

void TForm1::budujWykres() {
    TabSheetWykres = new TZakladkaWykresu;
    TabSheetWykres->setObjectName(QStringLiteral("TabSheetWykres"));
    PageControl1->addTab(TabSheetWykres, QStringLiteral("Wykres"));
    TabSheetWykres->ustawModel(&qd72);
    TabSheetWykres->ustawOkresUsb([this] { return ToolButton17->isChecked() ? Timer2->Interval() : 0; });
}

void TForm1::przygotujMqtt() {
    OpcjeMqtt opcje;
    bool jest = false;
    std::string blad;
    if (!czytajPlikMqtt(katalogStartowy.toStdString(), opcje, jest, blad) || (jest && !sprawdzOpcjeMqtt(opcje, blad))) {
        pokazBlad(QStringLiteral("qd72mqtt.txt: ") + QString::fromStdString(blad));
        return;
    }
    if (!jest || !opcje.wlaczone) return;
    // Events come on the publisher's own thread: the window takes them on its own.
    const QPointer<TForm1> okno(this);
    publikatorMqtt = std::make_unique<TPublikatorMqtt>(opcje, katalogStartowy.toStdString(), [okno](const std::string& z) {
        const QString tekst = QString::fromStdString(z);
        const Czas kiedy = std::chrono::system_clock::now();
        QMetaObject::invokeMethod(okno, [okno, tekst, kiedy] {
            if (okno) okno->TabSheetWykres->stanMqtt(tekst, kiedy);
        }, Qt::QueuedConnection);
    });
    if (!publikatorMqtt->uruchom(blad)) {
        publikatorMqtt.reset();
        pokazBlad(QStringLiteral("MQTT: ") + QString::fromStdString(blad));
        return;
    }
    TabSheetWykres->stanMqtt(QStringLiteral("MQTT: publikacja do %1").arg(QString::fromStdString(adresMqtt(opcje))),
                             std::chrono::system_clock::now());
}

void TForm1::publikujRekord(const WynikZapisu& w, Czas czas) {
    if (publikatorMqtt) qd72::publikujRekord(*publikatorMqtt, w, qd72.znajdzSystem(qd72.nazwaSystemu), czas);
}

}  // namespace qd72
