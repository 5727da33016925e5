// Layout of the settings page: links, measurement options, sensors list and systems tree.
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/Unit32.h"
#include "app/nazwij.h"

namespace qd72 {

// Builds the settings page: a panel of fixed height with the folder, the link and measurement
// groups and a column of buttons, and below it a splitter with the sensors list, the sensor viewer
// and the systems tree. The controls are themselves the store of the settings: wczytajUstawienia
// fills them from the file and ustawieniaZKontrolek reads them back for saving. The page must
// therefore be built before FormCreate loads the settings and before polaczZdarzenia connects its
// controls. Apart from expanding tree nodes, no behaviour is attached here.
void TForm1::budujUstawienia() {
    auto* strona = new QVBoxLayout(TabSheet1);
    strona->setContentsMargins(0, 0, 0, 0);
    strona->setSpacing(0);

    Panel5 = new QFrame(TabSheet1);
    NAZWIJ(Panel5);
    Panel5->setFixedHeight(209);
    auto* gora = new QGridLayout(Panel5);
    gora->setContentsMargins(6, 4, 6, 4);
    // More than a caption: its text is the path of the measurement folder, which is saved with the
    // settings and used by FileListBox1DblClick to open files. Decorating or shortening the text
    // would break both.
    Label3 = new QLabel(QStringLiteral("Folder..."), Panel5);
    NAZWIJ(Label3);
    gora->addWidget(Label3, 0, 0, 1, 4);

    // WiFi TCP/IP
    GroupBox2 = new QGroupBox(QStringLiteral(" Komunikacja WIFI TCP/IP "), Panel5);
    NAZWIJ(GroupBox2);
    auto* tcp = new QGridLayout(GroupBox2);
    // The default comes from a fresh Ustawienia, so the page and the settings share one source for
    // it. The port stays text here, and a bad one is reported when the links are prepared.
    LabeledEdit1 = new QLineEdit(Ustawienia{}.portTcp, GroupBox2);
    NAZWIJ(LabeledEdit1);
    LabeledEdit1->setAlignment(Qt::AlignCenter);
    LabeledEdit1->setFixedWidth(70);
    LabeledEdit1Label = new QLabel(QStringLiteral(" Numer port TCP/IP"), GroupBox2);
    NAZWIJ(LabeledEdit1Label);
    LabeledEdit1Label->setBuddy(LabeledEdit1);
    CheckBox6 = new QCheckBox(QStringLiteral("Włącz po uruchomieniu."), GroupBox2);
    NAZWIJ(CheckBox6);
    CheckBox6->setChecked(Ustawienia{}.serwerNaStarcie);
    Label10 = new QLabel(QStringLiteral("..."), GroupBox2);
    NAZWIJ(Label10);
    Edit3 = new QLineEdit(GroupBox2);
    NAZWIJ(Edit3);
    Edit3->setEnabled(false);
    CheckBox3 = new QCheckBox(QStringLiteral("Wysylaj"), GroupBox2);
    NAZWIJ(CheckBox3);
    CheckBox3->setEnabled(false);
    tcp->addWidget(LabeledEdit1, 0, 0);
    tcp->addWidget(LabeledEdit1Label, 0, 1);
    tcp->addWidget(CheckBox6, 1, 0, 1, 2);
    tcp->addWidget(Label10, 2, 0, 1, 2);
    tcp->addWidget(Edit3, 3, 0);
    tcp->addWidget(CheckBox3, 3, 1);
    gora->addWidget(GroupBox2, 1, 0);

    // USB
    GroupBox1 = new QGroupBox(QStringLiteral(" Komunikacja USB "), Panel5);
    NAZWIJ(GroupBox1);
    auto* usb = new QGridLayout(GroupBox1);
    ComboBox1 = new QComboBox(GroupBox1);
    NAZWIJ(ComboBox1);
    // Port names outside the list can be typed, since the settings store the text and not an
    // index.
    ComboBox1->setEditable(true);
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);  // a typed port name is no new item
    ComboBox1->setMinimumWidth(130);
    for (int i = 1; i <= 9; ++i) ComboBox1->addItem(QStringLiteral("com%1").arg(i));
    // An empty entry, so that a blank port name can be picked as well as typed.
    ComboBox1->addItem(QString());
    // Sets the edit field only; the current index need not point at "com3", so code that wants the
    // port must read currentText.
    ComboBox1->setCurrentText(QStringLiteral("com3"));
    Label2 = new QLabel(QStringLiteral("Port szeregowy USB/COM"), GroupBox1);
    NAZWIJ(Label2);
    Button2 = new QPushButton(QStringLiteral("Programuj WIFI/IP"), GroupBox1);
    NAZWIJ(Button2);
    // Red while it may be clicked, and the disabled grey while it is locked.
    Button2->setStyleSheet(QStringLiteral("QPushButton { color: red; } QPushButton:disabled { color: palette(mid); }"));
    ButtonSM6 = new QPushButton(QStringLiteral("Pamiętaj WIFI/IP config."), GroupBox1);
    NAZWIJ(ButtonSM6);
    ButtonSM6->setToolTip(QStringLiteral("Pamiętaj ustawienia modemu WIFI."));
    // The arrow points at Button2, its neighbour on the left in the same row; FormCreate starts
    // with that button disabled.
    CheckBox8 = new QCheckBox(QStringLiteral("<-"), GroupBox1);
    NAZWIJ(CheckBox8);
    CheckBox8->setToolTip(QStringLiteral("Odblokuj / zablokuj przycisk [programowania WIFI/IP]"));
    usb->addWidget(ComboBox1, 0, 0);
    usb->addWidget(Label2, 0, 1, 1, 2);
    usb->addWidget(Button2, 1, 0, 1, 2);
    usb->addWidget(CheckBox8, 1, 2);
    usb->addWidget(ButtonSM6, 2, 0, 1, 2);
    gora->addWidget(GroupBox1, 1, 1);

    // Measurements
    GroupBox3 = new QGroupBox(QStringLiteral(" Pomiary "), Panel5);
    NAZWIJ(GroupBox3);
    auto* pom = new QGridLayout(GroupBox3);
    CheckBox4 = new QCheckBox(QStringLiteral("Wyświetlaj wszystkie pomiary."), GroupBox3);
    NAZWIJ(CheckBox4);
    // FormCreate enables ToolButton21, the zeroing button, only when this box is unchecked.
    CheckBox7 = new QCheckBox(QStringLiteral("Blokuj zerowanie czujników."), GroupBox3);
    NAZWIJ(CheckBox7);
    Label6 = new QLabel(QStringLiteral("Maksymalna ilość lini:"), GroupBox3);
    NAZWIJ(Label6);
    // Has to exist before UpDown2, whose constructor takes it. The settings keep UpDown2's
    // Position, not the text of this field.
    Edit5 = new QLineEdit(GroupBox3);
    NAZWIJ(Edit5);
    Edit5->setFixedWidth(48);
    UpDown2 = new TUpDown(GroupBox3, Edit5, 1, 9999, Ustawienia{}.maxLinii, 10);
    NAZWIJ(UpDown2);
    CheckBox5 = new QCheckBox(QStringLiteral("Pamiętaj treść edytora:"), GroupBox3);
    NAZWIJ(CheckBox5);
    pom->addWidget(CheckBox4, 0, 0, 1, 3);
    pom->addWidget(CheckBox7, 1, 0, 1, 3);
    pom->addWidget(Label6, 2, 0);
    pom->addWidget(Edit5, 2, 1);
    pom->addWidget(UpDown2, 2, 2);
    pom->addWidget(CheckBox5, 3, 0, 1, 3);
    gora->addWidget(GroupBox3, 1, 2);

    // The layout has no parent until addLayout hands it to the grid; the widgets in it belong to
    // Panel5 from the start.
    auto* prawa = new QVBoxLayout;
    Button1 = new QPushButton(QStringLiteral("Wyślij.."), Panel5);
    NAZWIJ(Button1);
    Button1->setToolTip(QStringLiteral("Ustaw częstość pomiarów dla  WIFI"));
    Button3 = new QPushButton(QStringLiteral("Serwis.."), Panel5);
    NAZWIJ(Button3);
    LabeledEdit2Label = new QLabel(QStringLiteral("Użytkownik."), Panel5);
    NAZWIJ(LabeledEdit2Label);
    // wczytajUstawienia also puts this name in front of the window title, but only when the
    // settings came from a file.
    LabeledEdit2 = new QLineEdit(Panel5);
    NAZWIJ(LabeledEdit2);
    LabeledEdit2->setAlignment(Qt::AlignRight);
    LabeledEdit2Label->setBuddy(LabeledEdit2);
    prawa->addWidget(Button1);
    prawa->addWidget(Button3);
    prawa->addStretch(1);
    prawa->addWidget(LabeledEdit2Label);
    prawa->addWidget(LabeledEdit2);
    gora->addLayout(prawa, 1, 3);
    // The columns share the width 3:3:3:2. Where no minimum width interferes, 1100 px are split
    // into 300, 300, 300 and 200.
    gora->setColumnStretch(0, 3);
    gora->setColumnStretch(1, 3);
    gora->setColumnStretch(2, 3);
    gora->setColumnStretch(3, 2);
    strona->addWidget(Panel5);

    // Sensors list | sensor viewer and systems tree | free space
    Splitter5 = new QSplitter(Qt::Horizontal, TabSheet1);
    NAZWIJ(Splitter5);
    Panel9 = new QFrame;
    NAZWIJ(Panel9);
    auto* listaUklad = new QVBoxLayout(Panel9);
    listaUklad->setContentsMargins(0, 0, 0, 0);
    Panel10 = new QLabel(QStringLiteral("Czujniki"), Panel9);
    NAZWIJ(Panel10);
    Panel10->setAlignment(Qt::AlignCenter);
    Panel10->setFrameStyle(QFrame::Panel | QFrame::Raised);
    FileListBox2 = new TFileListBox(Panel9, QStringLiteral("*"));
    NAZWIJ(FileListBox2);
    listaUklad->addWidget(Panel10);
    listaUklad->addWidget(FileListBox2, 1);

    // No parent yet, as with Panel9 and Panel11: the splitter each is added to at the end becomes
    // its owner.
    Splitter4 = new QSplitter(Qt::Horizontal);
    NAZWIJ(Splitter4);
    Panel11 = new QFrame;
    NAZWIJ(Panel11);
    auto* notes = new QVBoxLayout(Panel11);
    notes->setContentsMargins(0, 0, 0, 0);
    TabbedNotebook1 = new QTabWidget(Panel11);
    NAZWIJ(TabbedNotebook1);
    notes->addWidget(TabbedNotebook1);

    // Unlike StringGrid1, this table gets no items here, so item() returns null for a cell until
    // one is set.
    StringGrid2 = new QTableWidget(11, 3);
    NAZWIJ(StringGrid2);
    StringGrid2->verticalHeader()->hide();
    StringGrid2->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    StringGrid2->horizontalHeader()->setFixedHeight(6);  // a grip for resizing the columns
    // Without empty labels the header would show the column numbers, cut off by its 6 px height.
    StringGrid2->setHorizontalHeaderLabels({QString(), QString(), QString()});
    StringGrid2->verticalHeader()->setDefaultSectionSize(17);
    // The three columns take 65 + 96 + 92 = 253 px, which leaves 17 px of the 270 px Splitter4 is
    // asked to give the viewer.
    StringGrid2->setColumnWidth(0, 65);
    StringGrid2->setColumnWidth(1, 96);
    StringGrid2->setColumnWidth(2, 92);
    StringGrid2->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TabbedNotebook1->addTab(StringGrid2, QStringLiteral("Czujnik"));

    TreeView2 = new QTreeWidget;
    NAZWIJ(TreeView2);
    TreeView2->setHeaderHidden(true);
    TreeView2->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TreeView2->setSelectionBehavior(QAbstractItemView::SelectRows);
    TreeView2->setToolTip(QStringLiteral("Click to  activate.."));
    // The pointer is null when no item is current any more, which can happen when wczytajDrzewo
    // clears the tree. TreeView2 as the context object ends the connection together with the tree.
    connect(TreeView2, &QTreeWidget::currentItemChanged, TreeView2, [](QTreeWidgetItem* w) {
        if (w != nullptr) w->setExpanded(true);
    });
    // The built-in tree. wczytajDrzewo replaces it only after the file has been read and parsed,
    // so it stays when the file is absent or bad.
    auto* korzen = new QTreeWidgetItem(TreeView2, {QStringLiteral("QD72")});
    for (const char* l : {"L1", "L2", "L3", "L4"}) new QTreeWidgetItem(korzen, {QString::fromLatin1(l)});
    TabbedNotebook1->addTab(TreeView2, QStringLiteral("Systemy"));

    Label7 = new QLabel(Panel11);
    NAZWIJ(Label7);
    // The label is in no layout; left visible, it would appear in the panel's top left corner,
    // over the notebook.
    Label7->hide();

    Splitter4->addWidget(Panel11);
    // An empty widget as the second pane gives the handle something to move against, so the viewer
    // need not fill the whole width.
    Splitter4->addWidget(new QWidget);
    Splitter4->setSizes({270, 400});
    Splitter5->addWidget(Panel9);
    Splitter5->addWidget(Splitter4);
    // The sizes count as proportions when the splitter's real width differs from their sum of 880.
    Splitter5->setSizes({210, 670});
    // Later growth goes to the right part, and the sensors list keeps its width.
    Splitter5->setStretchFactor(1, 1);
    strona->addWidget(Splitter5, 1);
}

}  // namespace qd72
