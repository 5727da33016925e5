// The chart tab beside the three pages: it reads the record lines, the model, the USB
// measurement period and the serial link's failures, and changes nothing of the window.
#include <QTabWidget>
#include <QToolButton>

#include "app/Unit32.h"
#include "app/wykres.h"

namespace qd72 {

void TForm1::budujWykres() {
    TabSheetWykres = new TZakladkaWykresu;
    TabSheetWykres->setObjectName(QStringLiteral("TabSheetWykres"));
    PageControl1->addTab(TabSheetWykres, QStringLiteral("Wykres"));
    TabSheetWykres->ustawModel(&qd72);
    TabSheetWykres->ustawOkresUsb([this] { return ToolButton17->isChecked() ? Timer2->Interval() : 0; });
}

}  // namespace qd72
