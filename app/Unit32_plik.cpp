// The file browser, the measurement file name, the measurement view's tool button and
// the service-page switch; wiring of the controls to their handlers.
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>

#include "app/Unit32.h"
#include "app/pliki.h"

namespace qd72 {

// Connects the window's controls to their handlers, then sets the browser going in the start-up
// folder. A change of directory goes through DirectoryListBox1Change to the measurement folder,
// the file list and the drive box. An edited file name or a click on CheckBox1 marks the file list
// for refresh and hands the recording settings on through zmienionoZapis. The connections are made
// before the first setDirectory, so that a change it signals already finds its handler.
void TForm1::polaczZdarzenia() {
    connect(ToolButton1, &QToolButton::clicked, this, &TForm1::ToolButton1Click);
    connect(ToolButton3, &QToolButton::clicked, this, &TForm1::ToolButton3Click);
    connect(DirectoryListBox1, &TDirectoryListBox::zmieniono, this, &TForm1::DirectoryListBox1Change);
    connect(DriveComboBox1, &TDriveComboBox::wybranoNaped, this,
            [this](const QString& korzen) { DirectoryListBox1->setDirectory(korzen); });
    connect(FileListBox1, &QListWidget::itemDoubleClicked, this, &TForm1::FileListBox1DblClick);
    connect(Edit2, &QLineEdit::textChanged, this, &TForm1::Edit2Change);
    // setChecked emits toggled but not clicked: a box set from code passes the recording settings
    // on without marking the file list for refresh.
    connect(CheckBox1, &QCheckBox::clicked, this, &TForm1::CheckBox1Click);
    // Whatever changes the recording settings, the core records with them from then on.
    connect(CheckBox1, &QCheckBox::toggled, this, &TForm1::zmienionoZapis);
    connect(CheckBox4, &QCheckBox::toggled, this, &TForm1::zmienionoZapis);
    connect(UpDown1, &TUpDown::zmieniono, this, &TForm1::zmienionoZapis);
    connect(ToolButton14, &QToolButton::clicked, this, &TForm1::ToolButton14Click);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(BitBtn1, &QPushButton::clicked, this, &QWidget::close);
    polaczCzujniki();
    polaczUsb();
    polaczWifi();

    // The browser starts in the start-up folder, its file list linked to the file name.
    FileListBox1->setFileEdit(Edit2);
    DirectoryListBox1->setDirectory(katalogStartowy);
    DriveComboBox1->pokazDla(katalogStartowy);
    zmienionoZapis();
}

// The folder is set before the name, because setText runs Edit2Change, which passes the settings
// on. "/dane/p1.txt" gives folder "/dane" and name "p1.txt".
void TForm1::ToolButton1Click() {
    const QString wybrany = dialogOtwarcia(DirectoryListBox1->Directory(), Edit2->text());
    if (wybrany.isEmpty()) return;
    const QFileInfo info(wybrany);
    ustawFolderPomiarow(info.absolutePath());
    Edit2->setText(info.fileName());
}

void TForm1::ToolButton3Click() {
    const QString wybrany = dialogZapisu(DirectoryListBox1->Directory(), Edit2->text());
    if (wybrany.isEmpty()) return;
    const QString pelny = QFileInfo(wybrany).absoluteFilePath();
    // A new file is written without a question; for an existing one, No, Cancel or a failure to
    // confirm leaves it untouched.
    if (QFileInfo::exists(pelny) &&
        pytaj(QStringLiteral("Plik istnieje czy nadpisać?"), QStringLiteral("Uwaga!"),
              QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel) != QMessageBox::Yes)
        return;
    QString blad;
    if (!zapiszLinie(pelny, Memo1->linie(), &blad)) {
        pokazBlad(blad);
        return;
    }
    ustawPanel(2, QStringLiteral("Zapamiętano w pliku: ") + pelny);
}

void TForm1::DirectoryListBox1Change() {
    ustawFolderPomiarow(DirectoryListBox1->Directory());
    FileListBox1->setDirectory(DirectoryListBox1->Directory());
    DriveComboBox1->pokazDla(DirectoryListBox1->Directory());
}

// The name comes from Edit2, which setFileEdit linked to the list. When reading fails, Memo2 keeps
// its lines.
void TForm1::FileListBox1DblClick() {
    // While the measurement folder is missing the browser shows the start-up folder: the
    // file clicked is one of those.
    const QString folder = QFileInfo(Label3->text()).isDir() ? Label3->text() : FileListBox1->Directory();
    QString blad;
    const auto linie = czytajLinie(QDir(folder).filePath(Edit2->text()), &blad);
    if (!linie) {
        pokazBlad(blad);
        return;
    }
    Memo2->ustawLinie(*linie);
}

// setText also lands here, so restoring the settings raises the flag; FormCreate lowers it
// afterwards.
void TForm1::Edit2Change() {
    odswiezListePlikow = true;
    zmienionoZapis();
}

void TForm1::CheckBox1Click() {
    odswiezListePlikow = true;
    zmienionoZapis();
}

void TForm1::ToolButton14Click() {
    if (pytaj(QStringLiteral("Czy wyczyścić edytor?."), QStringLiteral("Ostrzeżenie !"),
              QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel) == QMessageBox::Yes)
        Memo2->wyczysc();
}

// A hidden tab keeps its index, so the same lookup serves for showing and for hiding.
void TForm1::Button3Click() {
    const int i = PageControl1->indexOf(TabSheet3);
    PageControl1->setTabVisible(i, !PageControl1->isTabVisible(i));
}

}  // namespace qd72
