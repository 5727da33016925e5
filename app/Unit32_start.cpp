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
#include "files/dziennik.h"
#include "mqtt/publikator.h"

namespace qd72 {

namespace {
const QString plikEdytora = QStringLiteral("qd72editline.txt");
const QString plikDrzewa = QStringLiteral("projectSaveValue.txt");
}  // namespace

void TForm1::FormCreate() {
    {
        // Frames that come while start-up runs (a logger connects once the server
        // listens) wait, in memory and in order, until the sensors are bound and the
        // known systems are registered. A box of these steps holds no frame: none can
        // come before the server listens, and the sensor files' boxes wait until then.
        const auto zajety = rdzen_.wstrzymaj();
        // 1. katalogStartowy was captured when the window was built.
        // 2. The systems tree.
        wczytajDrzewo();
        // 3. Settings.
        wczytajUstawienia();
        if (zamkniete_) return;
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
            // A remembered folder that is not there yet (a disk mounted late) stays the
            // measurement folder: the browser shows the start-up folder, the records go
            // there until the folder exists and then into it, and the chart tab says so.
            if (!ok) rdzen_.sprawdzFolderPomiarow();
        }
        if (zamkniete_) return;
        // 6.-8. Serial port name and the TCP server.
        przygotujLacza();
        if (zamkniete_) return;
        // 9. Numbers are converted with "." everywhere; nothing to set.
        // 10. Header row of the value grid.
        const char* naglowki[6] = {"L1/L7", "L2/L8", "L3/L9", "L4/L10", "L5/L11", "L6/L12"};
        for (int c = 0; c < 6; ++c) StringGrid1->item(0, c)->setText(QString::fromLatin1(naglowki[c]));
        // 11.
        odswiezListePlikow = false;
        // 12.-13. Sensors list and binding.
        przygotujCzujniki();
        // 14. The two known systems.
        rdzen_.zarejestrujZnaneSystemy();
        // Beside them: the trigger levels, when the folder has them.
        wczytajAlarmy();
    }
    // The sensor files' boxes, now that frames flow again.
    pokazKomunikaty();
    if (zamkniete_) return;
    // 15.
    Timer1->setEnabled(false);
    // 16.
    PageControl1->setCurrentWidget(TabSheet2);
    PageControl1->setTabVisible(PageControl1->indexOf(TabSheet3), false);
    ToolButton21->setEnabled(!CheckBox7->isChecked());
    Button2->setEnabled(false);
    // Beside the start-up: records published when the folder asks for it.
    przygotujMqtt();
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
    const OdczytUstawien o = czytajUstawienia(katalogStartowy);
    const Ustawienia& u = o.u;
    // The port edit's own check waits for step 7, which reports a bad port once.
    wczytywanieUstawien_ = true;
    ComboBox1->setCurrentText(u.portCom);
    ustawFolderPomiarow(u.folder);
    LabeledEdit1->setText(u.portTcp);
    Edit2->setText(u.plik);
    DateTimePicker1->setTime(u.okres);
    CheckBox4->setChecked(u.wszystkie);
    UpDown1->setPosition(u.co);
    UpDown2->setPosition(u.maxLinii);
    CheckBox5->setChecked(u.pamietajEdytor);
    CheckBox6->setChecked(u.serwerNaStarcie);
    CheckBox7->setChecked(u.blokujZerowanie);
    if (o.zPliku) {
        LabeledEdit2->setText(u.uzytkownik);
        setWindowTitle(u.uzytkownik + QStringLiteral("    ") + tytul);
    }
    wczytywanieUstawien_ = false;
    // The defaults, and start-up goes on; a bad TCP port is step 7's to report.
    for (const ZlaLiniaUstawien& z : o.bledy)
        if (z.nr != 3) pokazBlad(z.powod);
}

Ustawienia TForm1::ustawieniaZKontrolek() const {
    Ustawienia u;
    u.portCom = ComboBox1->currentText();
    u.folder = Label3->text();
    u.portTcp = LabeledEdit1->text();
    u.plik = Edit2->text();
    u.okres = DateTimePicker1->Time();
    u.wszystkie = CheckBox4->isChecked();
    u.co = UpDown1->Position();
    u.maxLinii = UpDown2->Position();
    u.pamietajEdytor = CheckBox5->isChecked();
    u.uzytkownik = LabeledEdit2->text();
    u.serwerNaStarcie = CheckBox6->isChecked();
    u.blokujZerowanie = CheckBox7->isChecked();
    return u;
}

void TForm1::zapiszUstawienia() {
    if (const auto blad = qd72::zapiszUstawienia(katalogStartowy, ustawieniaZKontrolek())) {
        const QString t = QStringLiteral("Nie można zapisać pliku %1: %2")
                              .arg(QString::fromStdString(blad->sciezka), QString::fromStdString(blad->opis()));
        bladZamkniecia(t);
    }
}

// At the close a failure is shown in its box; after a stop signal nobody would answer one:
// it goes to stderr and the program ends with exit code 1.
void TForm1::bladZamkniecia(const QString& tekst) {
    if (!naSygnal_) {
        komunikat(tekst, QStringLiteral("QD72"), QMessageBox::Ok);
        return;
    }
    const QByteArray l = (QStringLiteral("qd72: ") + tekst).toLocal8Bit();
    dziennikProcesu().pisz(std::string_view(l.constData(), static_cast<std::size_t>(l.size())));
    kodWyjscia_ = 1;
}

void TForm1::FormClose() {
    // 1. Every name below is resolved against the start-up folder.
    // 2. Settings; a failure is reported and the window still closes.
    zapiszUstawienia();
    // 3. The measurement view, when asked to remember it.
    if (CheckBox5->isChecked()) {
        QString blad;
        if (!zapiszLinie(QDir(katalogStartowy).filePath(plikEdytora), Memo2->linie(), &blad)) bladZamkniecia(blad);
    }
    // Nothing may start again once the window has closed.
    zamkniete_ = true;
    // 4. Stop the TCP server.
    zatrzymajLacza();
    // The publisher says "offline" and keeps what the broker has not acknowledged.
    rdzen_.zatrzymajMqtt();
}

}  // namespace qd72
