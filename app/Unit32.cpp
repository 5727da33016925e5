// The window's frame: file browser, pages, header strip, status bar, timers, and the
// message-box seam.
#include "Unit32.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/nazwij.h"
#include "mqtt/publikator.h"

namespace qd72 {

namespace {
// Builds the main window, owns the way it asks questions, and shuts it down. The constructor
// installs replaceable callbacks for boxes and file dialogs, creates the controls, and connects
// signals last, because the handlers use the control pointers. Questions go through pytaj,
// dialogOtwarcia and dialogZapisu, which share the flag zamkniete_: once it is set they give the
// cancel answer without showing anything. zakoncz sets that flag first, then stops the core,
// rejects the open dialogs, runs FormClose and calls zakonczProgram with the exit code.
QMessageBox::StandardButton komunikatBezWlasciciela(const QString& tekst, const QString& tytulOkna,
                                                    QMessageBox::StandardButtons przyciski) {
    // No owner window: the main window stays usable and its timers keep running
    // while the box waits for its answer.
    QMessageBox okno(QMessageBox::NoIcon, tytulOkna, tekst, przyciski);
    okno.setWindowModality(Qt::NonModal);
    QEventLoop petla;
    // finished comes after a button press and also after a reject() from outside, which is how
    // zakoncz releases a waiting box.
    QObject::connect(&okno, &QMessageBox::finished, &petla, &QEventLoop::quit);
    okno.show();
    petla.exec();
    QAbstractButton* klik = okno.clickedButton();
    // A box ended by reject() has no clicked button, so it counts as Cancel even when it offered
    // only OK.
    return klik ? okno.standardButton(klik) : QMessageBox::Cancel;
}
}  // namespace

// katalogStartowy must stay declared before rdzen_ in the class: members are initialised in
// declaration order, and the core is built from this path. An empty argument means the current
// working folder; a relative one is made absolute here.
TForm1::TForm1(const QString& katalog)
    : katalogStartowy(QDir(katalog.isEmpty() ? QDir::currentPath() : katalog).absolutePath()),
      rdzen_(katalogStartowy) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(tytul);
    // Set before any control exists, so that the children inherit it and widths measured from font
    // metrics, such as Edit4's, come out right.
    setFont(QFont(QStringLiteral("Tahoma"), 8));
    resize(1079, 550);
    // Centres the window in the area left free by task bars. With 1920 x 1040 available at (0, 0)
    // the centres are (959, 519) and (539, 274), so the window moves to (420, 245). Without a
    // screen the position is left alone.
    if (const QScreen* ekran = QGuiApplication::primaryScreen())
        move(ekran->availableGeometry().center() - rect().center());

    komunikat = komunikatBezWlasciciela;
    // A cancelled dialog returns an empty string. filePath returns an absolute nazwa unchanged, so
    // folder matters only for relative names.
    wybierzDoOtwarcia = [](const QString& folder, const QString& nazwa) {
        return QFileDialog::getOpenFileName(nullptr, QString(), QDir(folder).filePath(nazwa));
    };
    wybierzDoZapisu = [](const QString& folder, const QString& nazwa) {
        // The overwrite question is the window's own.
        return QFileDialog::getSaveFileName(nullptr, QString(), QDir(folder).filePath(nazwa), QString(), nullptr,
                                            QFileDialog::DontConfirmOverwrite);
    };
    // A do-nothing default, because calling an empty std::function throws and zakoncz calls this
    // one unchecked.
    zakonczProgram = [](int) {};

    auto* srodek = new QWidget(this);
    auto* uklad = new QHBoxLayout(srodek);
    uklad->setContentsMargins(0, 0, 0, 0);
    Splitter1 = new QSplitter(Qt::Horizontal, srodek);
    NAZWIJ(Splitter1);
    uklad->addWidget(Splitter1);
    setCentralWidget(srodek);

    // Must run before Panel7 is added to the splitter below, since it creates that panel.
    budujPrzegladarke();
    PageControl1 = new QTabWidget(Splitter1);
    NAZWIJ(PageControl1);
    Splitter1->addWidget(Panel7);
    // PageControl1 joined the splitter when it was constructed with it as parent, ahead of Panel7.
    // Adding it again moves it to the end, which makes it index 1, the one given the stretch
    // below.
    Splitter1->addWidget(PageControl1);
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setSizes({97, 1079 - 97});

    TabSheet1 = new QWidget;
    TabSheet2 = new QWidget;
    TabSheet3 = new QWidget;
    NAZWIJ(TabSheet1);
    NAZWIJ(TabSheet2);
    NAZWIJ(TabSheet3);
    PageControl1->addTab(TabSheet1, QStringLiteral("Ustawienia"));
    PageControl1->addTab(TabSheet2, QStringLiteral("Pomiary."));
    PageControl1->addTab(TabSheet3, QStringLiteral("Serwis"));
    budujUstawienia();
    budujPomiary();
    budujSerwis();
    budujWykres();
    // Needs PageControl1, whose corner it fills, and must precede the hint loop below, which
    // copies the pointer to CheckBox1.
    budujNaglowek();

    StatusBar = new TStatusBar(this);
    NAZWIJ(StatusBar);
    setStatusBar(StatusBar);

    Timer1 = new TTimer(this, 300, false);
    Timer2 = new TTimer(this, 1000, false);
    NAZWIJ(Timer1);
    NAZWIJ(Timer2);

    BalloonHint1 = new TBalloonHint(this, 1500, 8000);
    NAZWIJ(BalloonHint1);
    for (QWidget* w : std::initializer_list<QWidget*>{Button2, Button4, CheckBox1, ToolButton14, ToolButton10,
                                                       ToolButton12, ToolButton17, ToolButton8, ToolButton7,
                                                       ToolButton21, ToolButtonKalibracja})
        BalloonHint1->dolacz(w);

    // Kept after all the building steps: the slots connected here write to the status bar, the
    // labels and the chart tab without checking for null.
    polaczRdzen();
    polaczZdarzenia();
}

// Members are destroyed before the base class deletes the child controls, so a child's destructor
// must not reach back into rdzen_.
TForm1::~TForm1() = default;

// Panel7 is created without a parent; the constructor hands it to Splitter1, which then owns it.
void TForm1::budujPrzegladarke() {
    Panel7 = new QFrame;
    NAZWIJ(Panel7);
    Panel7->setMinimumWidth(60);
    auto* uklad = new QVBoxLayout(Panel7);
    uklad->setContentsMargins(0, 0, 0, 0);
    uklad->setSpacing(1);

    ToolBar1 = new QToolBar(Panel7);
    NAZWIJ(ToolBar1);
    ToolBar1->setMovable(false);
    ToolBar1->setIconSize(QSize(16, 16));
    ToolBar1->layout()->setContentsMargins(0, 0, 0, 0);
    ToolBar1->layout()->setSpacing(0);
    ToolButton1 = new QToolButton(ToolBar1);
    ToolButton3 = new QToolButton(ToolBar1);
    NAZWIJ(ToolButton1);
    NAZWIJ(ToolButton3);
    ToolButton1->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
    ToolButton3->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    ToolBar1->addSeparator();
    ToolBar1->addWidget(ToolButton1);
    ToolBar1->addSeparator();
    ToolBar1->addWidget(ToolButton3);
    ToolBar1->addSeparator();
    for (QToolButton* b : {ToolButton1, ToolButton3}) b->setFixedWidth(36);
    uklad->addWidget(ToolBar1);

    DriveComboBox1 = new TDriveComboBox(Panel7);
    NAZWIJ(DriveComboBox1);
    uklad->addWidget(DriveComboBox1);

    Splitter2 = new QSplitter(Qt::Vertical, Panel7);
    NAZWIJ(Splitter2);
    DirectoryListBox1 = new TDirectoryListBox(Splitter2);
    NAZWIJ(DirectoryListBox1);
    FileListBox1 = new TFileListBox(Splitter2, maskaPlikow);
    NAZWIJ(FileListBox1);
    Splitter2->addWidget(DirectoryListBox1);
    Splitter2->addWidget(FileListBox1);
    // The folder list keeps its 153 px whatever the window's height; the file list takes the rest.
    Splitter2->setStretchFactor(0, 0);
    Splitter2->setStretchFactor(1, 1);
    Splitter2->setSizes({153, 300});
    uklad->addWidget(Splitter2, 1);
}

void TForm1::budujNaglowek() {
    // On the tab row's corner, so the strip stays visible whichever page is shown.
    PanelNaglowka = new QWidget(PageControl1);
    NAZWIJ(PanelNaglowka);
    auto* uklad = new QHBoxLayout(PanelNaglowka);
    uklad->setContentsMargins(2, 1, 2, 1);
    uklad->setSpacing(4);

    Edit2 = new QLineEdit(PanelNaglowka);
    NAZWIJ(Edit2);
    Edit2->setToolTip(QStringLiteral("Nazwa pliku do którego zapisują się pomiary."));
    Edit2->setFixedWidth(160);
    CheckBox1 = new QCheckBox(QStringLiteral("Zapisuj do pliku co "), PanelNaglowka);
    NAZWIJ(CheckBox1);
    CheckBox1->setChecked(true);
    CheckBox1->setToolTip(QStringLiteral("Wyświetlaj każdy pomiar i zapisz do pliku co ustawiony pomiar."));
    Edit1 = new QLineEdit(PanelNaglowka);
    NAZWIJ(Edit1);
    Edit1->setReadOnly(true);
    Edit1->setFixedWidth(34);
    // The starting value comes from a default Ustawienia, as does the period below, so these
    // defaults are not repeated here.
    UpDown1 = new TUpDown(PanelNaglowka, Edit1, 1, 100, Ustawienia{}.co, 1);
    NAZWIJ(UpDown1);
    Edit4 = new QLineEdit(QStringLiteral("pomiar.  Częstość pomiaru:"), PanelNaglowka);
    NAZWIJ(Edit4);
    Edit4->setReadOnly(true);
    Edit4->setFrame(false);
    Edit4->setFocusPolicy(Qt::NoFocus);
    Edit4->setStyleSheet(QStringLiteral("background: transparent;"));
    // The text's width plus 12 pixels, so 150 becomes 162. It is measured once; a later change of
    // font or text would need it set again.
    Edit4->setFixedWidth(Edit4->fontMetrics().horizontalAdvance(Edit4->text()) + 12);
    DateTimePicker1 = new TDateTimePicker(PanelNaglowka);
    NAZWIJ(DateTimePicker1);
    DateTimePicker1->setTime(Ustawienia{}.okres);
    DateTimePicker1->setToolTip(QStringLiteral("Częstość odczytu pomiarów.."));
    BitBtn1 = new QPushButton(style()->standardIcon(QStyle::SP_DialogCloseButton), QStringLiteral("&Zamknij."),
                              PanelNaglowka);
    NAZWIJ(BitBtn1);
    BitBtn1->setToolTip(QStringLiteral("Zamknij program"));

    // The order matters: from left to right the check box, the number, Edit4 and the period read
    // as one sentence.
    for (QWidget* w : std::initializer_list<QWidget*>{Edit2, CheckBox1, Edit1, UpDown1, Edit4, DateTimePicker1, BitBtn1})
        uklad->addWidget(w);
    PageControl1->setCornerWidget(PanelNaglowka, Qt::TopRightCorner);
}

// A box or a dialog runs an event loop of its own, in which lines go on being processed.
// Once the program is closing, nothing is asked any more: the cancel answer.
QMessageBox::StandardButton TForm1::pytaj(const QString& tekst, const QString& tytulOkna,
                                          QMessageBox::StandardButtons przyciski) {
    if (zamkniete_) return QMessageBox::Cancel;
    return komunikat(tekst, tytulOkna, przyciski);
}

void TForm1::pokazBlad(const QString& tekst) { pytaj(tekst, QStringLiteral("QD72"), QMessageBox::Ok); }

// The answers are dropped, even from boxes that offer Cancel. If the program closes during one
// box, pytaj skips the rest.
void TForm1::pokazKomunikaty() {
    for (const Komunikat& k : rdzen_.wezKomunikaty())
        pytaj(QString::fromStdString(k.tekst), QString::fromStdString(k.tytul),
              k.przyciski == Przyciski::OkAnuluj ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok);
}

// While closing, the result is the same empty string as a cancelled dialog, so callers have one
// case to handle.
QString TForm1::dialogOtwarcia(const QString& folder, const QString& nazwa) {
    return zamkniete_ ? QString() : wybierzDoOtwarcia(folder, nazwa);
}

QString TForm1::dialogZapisu(const QString& folder, const QString& nazwa) {
    return zamkniete_ ? QString() : wybierzDoZapisu(folder, nazwa);
}

void TForm1::odbierzLinie(const std::string& linia) { rdzen_.podajLinie(ZrodloLinii::usb, linia); }

void TForm1::ustawPanel(int panel, const QString& tekst) { StatusBar->ustaw(panel, tekst); }

// The close is accepted even when zakoncz returns at once because shutdown has already begun.
void TForm1::closeEvent(QCloseEvent* e) {
    zakoncz(false);
    e->accept();
}

void TForm1::zakoncz(bool naSygnal) {
    if (zamkniete_) return;
    // Set before the steps below, so that a handler they wake can neither open a new box nor start
    // the shutdown again.
    zamkniete_ = true;
    naSygnal_ = naSygnal;
    // Nothing more comes in: the server stops listening first; a running exchange ends
    // after its current read pass, whose lines are still recorded.
    rdzen_.zatrzymaj();
    Timer2->setEnabled(false);
    // Every box and dialog still open (the chart tab's too) gets its cancel answer, so its
    // handler does nothing more.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d != nullptr && d->isVisible()) d->reject();
    // reject() only tells a waiting loop to quit. If this runs inside such a loop, the handler
    // that opened the box resumes after this function returns, and so after FormClose.
    FormClose();
    // The exit code is read last, so a value set during the earlier steps is still passed on;
    // otherwise it is 0.
    zakonczProgram(kodWyjscia_);
}

}  // namespace qd72
