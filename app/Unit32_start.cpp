// Start-up and shutdown: the systems tree, the settings file, the measurement view's
// file, and the order in which the links and the sensors are prepared.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeWidget>

#include "app/Unit32.h"
#include "app/pliki.h"

namespace qd72 {

namespace {
const QString plikUstawien = QStringLiteral("qd72progconfig.txt");
const QString plikEdytora = QStringLiteral("qd72editline.txt");
const QString plikDrzewa = QStringLiteral("projectSaveValue.txt");
const QString formatOkresu = QStringLiteral("hh:mm:ss");

QString zaznaczenie(const QCheckBox* c) { return c->isChecked() ? QStringLiteral("true") : QString(); }
QString bladLiczby(const QString& tekst) { return QStringLiteral("'%1' is not a valid integer value").arg(tekst); }
}  // namespace

void TForm1::FormCreate() {
    // 1. katalogStartowy was captured when the window was built.
    // 2. The systems tree.
    wczytajDrzewo();
    // 3. Settings.
    wczytajUstawienia();
    // 4. The measurement view as it was left.
    const QString edytor = QDir(katalogStartowy).filePath(plikEdytora);
    if (CheckBox5->isChecked() && QFileInfo::exists(edytor)) {
        QString blad;
        if (auto linie = czytajLinie(edytor, &blad)) Memo2->ustawLinie(*linie);
        else pokazBlad(blad);
    }
    // 5. The file browser follows the measurement folder.
    if (!Label3->text().isEmpty() && Label3->text() != DirectoryListBox1->Directory()) {
        // Moving the browser refills the file list, which puts the mask into the file
        // name; the name restored from the settings is the one to record into.
        const QString nazwa = Edit2->text();
        const bool ok = DirectoryListBox1->setDirectory(Label3->text());
        Edit2->setText(nazwa);
        if (!ok) {
            // A remembered folder that is gone: say so and measure in the start-up folder.
            pokazBlad(QStringLiteral("Folder %1 nie istnieje.").arg(Label3->text()));
            Label3->setText(katalogStartowy);
            DirectoryListBox1->setDirectory(katalogStartowy);
        }
    }
    // 6.-8. Serial port name and the TCP server.
    przygotujLacza();
    // 9. Numbers are converted with "." everywhere; nothing to set.
    // 10. Header row of the value grid.
    const char* naglowki[6] = {"L1/L7", "L2/L8", "L3/L9", "L4/L10", "L5/L11", "L6/L12"};
    for (int c = 0; c < 6; ++c) StringGrid1->item(0, c)->setText(QString::fromLatin1(naglowki[c]));
    // 11.
    odswiezListePlikow = false;
    // 12.-13. Sensors list and binding.
    przygotujCzujniki();
    // 14. The two known systems.
    qd72.iloscSystemow = 2;
    qd72.systemy[0].nazwaSystemu = "QD72L4N7608";
    qd72.systemy[1].nazwaSystemu = "QD72L4N7609";
    // 15.
    Timer1->setEnabled(false);
    // 16.
    PageControl1->setCurrentWidget(TabSheet2);
    PageControl1->setTabVisible(PageControl1->indexOf(TabSheet3), false);
    ToolButton21->setEnabled(!CheckBox7->isChecked());
    Button2->setEnabled(false);
}

void TForm1::wczytajDrzewo() {
    const QString sciezka = QDir(katalogStartowy).filePath(plikDrzewa);
    if (!QFileInfo::exists(sciezka)) return;
    QString blad;
    const auto linie = czytajLinie(sciezka, &blad);
    const auto wezly = linie ? czytajKonspekt(*linie, &blad) : std::nullopt;
    if (!wezly) {
        pokazBlad(blad);  // the built-in tree stays
        return;
    }
    TreeView2->clear();
    std::vector<QTreeWidgetItem*> rodzice;
    for (const WezelKonspektu& w : *wezly) {
        rodzice.resize(static_cast<std::size_t>(w.poziom));
        auto* it = w.poziom == 0 ? new QTreeWidgetItem(TreeView2, {w.tekst})
                                 : new QTreeWidgetItem(rodzice.back(), {w.tekst});
        rodzice.push_back(it);
    }
}

void TForm1::wczytajUstawienia() {
    const QString sciezka = QDir(katalogStartowy).filePath(plikUstawien);
    std::optional<QStringList> plik;
    if (QFileInfo::exists(sciezka)) {
        QString blad;
        plik = czytajLinie(sciezka, &blad);
        if (!plik) pokazBlad(blad);  // an unreadable file: the defaults, and start-up goes on
    }
    if (!plik) {
        ComboBox1->setCurrentText(QStringLiteral("com1"));
        Label3->setText(katalogStartowy);
        LabeledEdit1->setText(QStringLiteral("8011"));
        Edit2->setText(QStringLiteral("pomiary.avd"));
        DateTimePicker1->setTime(QTime(0, 1, 0));
        CheckBox4->setChecked(false);
        UpDown1->setPosition(1);
        UpDown2->setPosition(100);
        CheckBox5->setChecked(false);
        CheckBox6->setChecked(true);
        CheckBox7->setChecked(true);
        return;
    }
    const QStringList l = uzupelnijDo12(*plik);
    ComboBox1->setCurrentText(l[0]);
    Label3->setText(l[1]);
    LabeledEdit1->setText(l[2]);
    Edit2->setText(l[3]);
    const QTime okres = QTime::fromString(l[4], formatOkresu);
    if (okres.isValid()) DateTimePicker1->setTime(okres);
    CheckBox4->setChecked(!l[5].isEmpty());
    // A spinner line that is not a whole number is reported and keeps its default;
    // the rest of the settings and of the start-up still apply.
    const auto spinner = [this](TUpDown* u, const QString& tekst, int domyslna) {
        bool ok = false;
        const int v = tekst.toInt(&ok);
        if (!ok) {
            pokazBlad(bladLiczby(tekst));
            u->setPosition(domyslna);
        } else {
            u->setPosition(v);
        }
    };
    spinner(UpDown1, l[6], 1);
    spinner(UpDown2, l[7], 100);
    CheckBox5->setChecked(!l[8].isEmpty());
    LabeledEdit2->setText(l[9]);
    setWindowTitle(l[9] + QStringLiteral("    ") + tytul);
    CheckBox6->setChecked(!l[10].isEmpty());
    CheckBox7->setChecked(!l[11].isEmpty());
    Memo4->wyczysc();  // the lines passed through the service memo while they were read
}

void TForm1::zapiszUstawienia() {
    const QStringList linie = {
        ComboBox1->currentText(),
        Label3->text(),
        LabeledEdit1->text(),
        Edit2->text(),
        DateTimePicker1->Time().toString(formatOkresu),
        zaznaczenie(CheckBox4),
        Edit1->text(),
        Edit5->text(),
        zaznaczenie(CheckBox5),
        LabeledEdit2->text(),
        zaznaczenie(CheckBox6),
        zaznaczenie(CheckBox7),
    };
    Memo4->ustawLinie(linie);
    QString blad;
    if (!zapiszLinie(QDir(katalogStartowy).filePath(plikUstawien), linie, &blad)) pokazBlad(blad);
}

void TForm1::FormClose() {
    // 1. Every name below is resolved against the start-up folder.
    // 2. Settings; a failure is reported and the window still closes.
    zapiszUstawienia();
    // 3. The measurement view, when asked to remember it.
    if (CheckBox5->isChecked()) {
        QString blad;
        if (!zapiszLinie(QDir(katalogStartowy).filePath(plikEdytora), Memo2->linie(), &blad)) pokazBlad(blad);
    }
    // 4. Stop the TCP server.
    zatrzymajLacza();
}

}  // namespace qd72
