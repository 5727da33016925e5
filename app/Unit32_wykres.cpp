// What sits beside the window's three pages: the chart tab (it reads the record lines,
// the model, the USB measurement period and the serial link's failures) and the MQTT
// publisher of a folder that holds "qd72mqtt.txt". Neither changes anything of the window.
#include <QPointer>
#include <QTabWidget>
#include <QToolButton>

#include "app/Unit32.h"
#include "app/wykres.h"
#include "mqtt/opcje_mqtt.h"

namespace qd72 {

void TForm1::budujWykres() {
    TabSheetWykres = new TZakladkaWykresu;
    TabSheetWykres->setObjectName(QStringLiteral("TabSheetWykres"));
    PageControl1->addTab(TabSheetWykres, QStringLiteral("Wykres"));
    TabSheetWykres->ustawModel(&rdzen_.model());
    TabSheetWykres->ustawOkresUsb([this] { return ToolButton17->isChecked() ? Timer2->Interval() : 0; });
    TabSheetWykres->ustawZrodloZdrowia([this](Czas teraz) { return rdzen_.zdrowie(teraz); });
    TabSheetWykres->ustawZrodloJednostek([this] { return rdzen_.jednostki(); });
}

void TForm1::wczytajAlarmy() {
    // A bad line is said once, on the chart tab; the list shows only with rules.
    const QStringList bledy = rdzen_.wczytajAlarmy();
    for (int i = 0; i < bledy.size(); ++i) TabSheetWykres->ustawKomunikat(QStringLiteral("alarmy:%1").arg(i), bledy[i]);
    if (rdzen_.maAlarmy()) TabSheetWykres->pokazAlarmy({}, {});
}

void TForm1::przygotujMqtt() {
    OpcjeMqtt opcje;
    bool jest = false;
    std::string blad;
    if (!czytajPlikMqtt(katalogStartowy.toStdString(), opcje, jest, blad) || (jest && !sprawdzOpcjeMqtt(opcje, blad))) {
        pokazBlad(QStringLiteral("qd72mqtt.txt: ") + QString::fromStdString(blad));
        return;
    }
    if (!jest || !opcje.wlaczone || zamkniete_) return;
    if (!rdzen_.uruchomMqtt(opcje, blad)) {
        pokazBlad(QStringLiteral("MQTT: ") + QString::fromStdString(blad));
        return;
    }
    TabSheetWykres->stanMqtt(QStringLiteral("MQTT: publikacja do %1").arg(QString::fromStdString(adresMqtt(opcje))),
                             std::chrono::system_clock::now());
}

}  // namespace qd72
