// Layout of the measurements page (value grid, status panel, tool bar, measurement log)
// and the service page.
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/Unit32.h"
#include "app/nazwij.h"

namespace qd72 {

namespace {

// The grid's style sheet (its cell borders) keeps the style from painting a cell's own
// background: the header row's grey and an alarm level's colour are painted here.
class TTloKomorki : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Fills the cell first and lets the base class draw the text and borders on top; in the other
    // order the fill would cover the value.
    void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& i) const override {
        const QVariant tlo = i.data(Qt::BackgroundRole);
        if (tlo.canConvert<QBrush>()) {
            const QBrush b = tlo.value<QBrush>();
            // pokazSiatke gives a cell without an alarm colour an empty QBrush, whose style is
            // NoBrush: such a cell is left unfilled and the table's own background shows.
            if (b.style() != Qt::NoBrush) p->fillRect(o.rect, b);
        }
        QStyledItemDelegate::paint(p, o, i);
    }
};
// The family may be missing on the machine; the Monospace hint and the fixed pitch steer Qt to a
// substitute whose characters are equally wide, so that columns of text stay aligned.
QFont staleSzerokie(const char* rodzina, int punkty) {
    QFont f(QString::fromLatin1(rodzina), punkty);
    f.setStyleHint(QFont::Monospace);
    f.setFixedPitch(true);
    return f;
}
}  // namespace

// Builds the page from top to bottom: title strip, thin line, then a splitter with the grid and
// Memo1 on the left and the tool bar and Memo2 on the right. It has to run before polaczZdarzenia,
// which connects ToolButton14, and before FormCreate fills the header row.
void TForm1::budujPomiary() {
    auto* strona = new QVBoxLayout(TabSheet2);
    strona->setContentsMargins(0, 0, 0, 0);
    strona->setSpacing(0);

    Panel1 = new QFrame(TabSheet2);
    NAZWIJ(Panel1);
    Panel1->setFixedHeight(57);
    auto* gora = new QHBoxLayout(Panel1);
    Label1 = new QLabel(QStringLiteral("QD72..."), Panel1);
    NAZWIJ(Label1);
    QFont duza = Label1->font();
    duza.setPointSize(14);
    duza.setBold(true);
    Label1->setFont(duza);
    Label11 = new QLabel(QStringLiteral("Wyłączone połączenie TCO/IP."), Panel1);
    NAZWIJ(Label11);
    gora->addWidget(Label1);
    gora->addSpacing(30);
    gora->addWidget(Label11, 1);
    strona->addWidget(Panel1);

    Panel4 = new QFrame(TabSheet2);
    NAZWIJ(Panel4);
    Panel4->setFrameShape(QFrame::HLine);
    Panel4->setFixedHeight(1);
    strona->addWidget(Panel4);

    Splitter3 = new QSplitter(Qt::Horizontal, TabSheet2);
    NAZWIJ(Splitter3);
    strona->addWidget(Splitter3, 1);

    // Created without a parent, like Panel6 below; Splitter3 becomes the owner of both when they
    // are added at the end.
    Panel2 = new QFrame;
    NAZWIJ(Panel2);
    auto* lewa = new QVBoxLayout(Panel2);
    lewa->setContentsMargins(0, 0, 0, 0);
    lewa->setSpacing(0);
    Panel3 = new QFrame(Panel2);
    NAZWIJ(Panel3);
    Panel3->setFixedHeight(112);
    Panel3->setAutoFillBackground(true);
    // The selector matches the object name, so the white stays on this panel and is not inherited
    // by the grid inside it.
    Panel3->setStyleSheet(QStringLiteral("#Panel3 { background: white; }"));
    auto* biala = new QVBoxLayout(Panel3);
    biala->setContentsMargins(4, 4, 4, 4);

    // Row 0 is the header and rows 1 and 2 hold twelve values. pokazSiatke finds value i at row 1
    // + i / 6, column i % 6: i = 7, which is L8, is row 2, column 1.
    StringGrid1 = new QTableWidget(3, 6, Panel3);
    NAZWIJ(StringGrid1);
    StringGrid1->horizontalHeader()->hide();
    StringGrid1->verticalHeader()->hide();
    // The same 46 px as minSzerokoscKolumny, the least width dopasujSiatke gives a column.
    StringGrid1->horizontalHeader()->setDefaultSectionSize(46);
    StringGrid1->verticalHeader()->setDefaultSectionSize(33);
    // Tahoma 10 pt; where it is missing, the stand-in shrinks until "L6/L12" fits a cell.
    QFont siatka(QStringLiteral("Tahoma"), 10);
    // The limit of 38 px leaves 8 px of a 46 px column free. The loop ends at 6 pt even if the
    // text is still too wide.
    while (siatka.pointSize() > 6 && QFontMetrics(siatka).horizontalAdvance(QStringLiteral("L6/L12")) > 38)
        siatka.setPointSize(siatka.pointSize() - 1);
    StringGrid1->setFont(siatka);
    StringGrid1->setTextElideMode(Qt::ElideNone);
    StringGrid1->setWordWrap(false);
    StringGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    StringGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Neither bar is needed: the height is fixed to the three rows below, and dopasujSiatke makes
    // the grid as wide as its columns.
    StringGrid1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    StringGrid1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Two-pixel grid lines: the view's own line plus a cell border.
    StringGrid1->setItemDelegate(new TTloKomorki(StringGrid1));
    StringGrid1->setStyleSheet(QStringLiteral(
        "QTableWidget { gridline-color: #808080; }"
        "QTableWidget::item { border-right: 1px solid #808080; border-bottom: 1px solid #808080; }"));
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 6; ++c) {
            // Every cell gets its item here, because FormCreate and pokazSiatke use item() without
            // checking for null.
            auto* it = new QTableWidgetItem;
            // From the left, as a plain grid draws: a value's integer part is never cut.
            it->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
            if (r == 0) it->setBackground(palette().button());
            StringGrid1->setItem(r, c, it);
        }
    // Three rows of 33 px plus the frame on both sides: with a 1 px frame, 101 px. Panel3 offers
    // 112 - 2 * 4 = 104 px, so a taller row needs a taller panel.
    StringGrid1->setFixedHeight(3 * 33 + 2 * StringGrid1->frameWidth());
    // Reads the margins of Panel3's layout and sets Panel2's minimum width, so both must exist by
    // now. With all columns at 46 px and a 1 px frame the grid is 278 px wide and Panel2 at least
    // 286 px.
    dopasujSiatke();
    biala->addWidget(StringGrid1, 0, Qt::AlignLeft | Qt::AlignTop);
    lewa->addWidget(Panel3);

    Memo1 = new TMemo(Panel2);
    NAZWIJ(Memo1);
    Memo1->setFont(QFont(QStringLiteral("Tahoma"), 9));
    Memo1->setReadOnly(false);  // the operator may note down what ToolButton3 saves
    Memo1->setFrameShape(QFrame::NoFrame);
    // A vertical scroll bar only: long lines wrap, so the panel's times are never cut off.
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    lewa->addWidget(Memo1, 1);

    Panel6 = new QFrame;
    NAZWIJ(Panel6);
    auto* prawa = new QVBoxLayout(Panel6);
    prawa->setContentsMargins(0, 0, 0, 0);
    prawa->setSpacing(0);
    ToolBar2 = new QToolBar(Panel6);
    NAZWIJ(ToolBar2);
    ToolBar2->setMovable(false);
    struct Przycisk {
        // Address of the member that receives the new button, so that one loop can fill them all.
        QToolButton** gdzie;
        const char* nazwa;
        const char* podpowiedz;
        QStyle::StandardPixmap ikona;
        bool wlaczony;
    };
    // ToolButton17 is a TPrzyciskStanu*, so its address does not fit the table's QToolButton**
    // column; this local pointer stands in for it.
    QToolButton* start = nullptr;  // ToolButton17, whose pressed state its handler owns
    // The order here is the order on the bar. The last column is only the initial state:
    // FormCreate sets ToolButton21 again from CheckBox7.
    const Przycisk przyciski[] = {
        {&ToolButton14, "ToolButton14", "Czyść edytor.", QStyle::SP_DialogResetButton, true},
        {&ToolButton10, "ToolButton10", "Stop pomiarów.", QStyle::SP_MediaStop, true},
        {&ToolButton12, "ToolButton12", "Pomiar.", QStyle::SP_MediaSkipForward, false},
        {&start, "ToolButton17", "Start pomiarów.", QStyle::SP_MediaPlay, false},
        {&ToolButton8, "ToolButton8", "Przełącz na USB", QStyle::SP_DriveHDIcon, true},
        {&ToolButton7, "ToolButton7", "Przełącz na WIFI.", QStyle::SP_DriveNetIcon, false},
        {&ToolButton21, "ToolButton21", "Ustaw zero czujników.", QStyle::SP_BrowserReload, true},
        {&ToolButtonKalibracja, "ToolButtonKalibracja", "Kalibracja czujników.", QStyle::SP_FileDialogDetailedView, true},
    };
    for (const Przycisk& p : przyciski) {
        auto* b = p.gdzie == &start ? new TPrzyciskStanu(ToolBar2) : new QToolButton(ToolBar2);
        b->setObjectName(QString::fromLatin1(p.nazwa));
        b->setToolTip(QString::fromUtf8(p.podpowiedz));
        b->setIcon(style()->standardIcon(p.ikona));
        b->setFixedSize(57, 25);
        b->setEnabled(p.wlaczony);
        // The separator goes before each button but the first: eight buttons get seven separators.
        if (!ToolBar2->actions().isEmpty()) ToolBar2->addSeparator();
        ToolBar2->addWidget(b);
        *p.gdzie = b;
    }
    // The cast is valid because the loop creates a TPrzyciskStanu for the entry that points at
    // start; changing that condition would break it.
    ToolButton17 = static_cast<TPrzyciskStanu*>(start);
    ToolButton17->setCheckable(true);
    prawa->addWidget(ToolBar2);

    Memo2 = new TMemo(Panel6);
    NAZWIJ(Memo2);
    Memo2->setFont(staleSzerokie("Courier New", 10));
    prawa->addWidget(Memo2, 1);

    Splitter3->addWidget(Panel2);
    Splitter3->addWidget(Panel6);
    Splitter3->setSizes({297, 680});
    // Panel6, at index 1, takes the extra width when the window grows, while Panel2 keeps its own.
    // The order of the two addWidget calls decides these indexes.
    Splitter3->setStretchFactor(1, 1);
}

// Builds the page that FormCreate hides and Button3Click shows or hides again. The command row and
// the status labels keep a fixed height, and Memo4 takes the rest.
void TForm1::budujSerwis() {
    auto* strona = new QVBoxLayout(TabSheet3);
    strona->setContentsMargins(0, 0, 0, 0);
    strona->setSpacing(0);
    Panel8 = new QFrame(TabSheet3);
    NAZWIJ(Panel8);
    Panel8->setFixedHeight(145);
    auto* gora = new QGridLayout(Panel8);
    ComboBox2 = new QComboBox(Panel8);
    NAZWIJ(ComboBox2);
    ComboBox2->setEditable(true);
    ComboBox2->setInsertPolicy(QComboBox::NoInsert);  // a typed command stays "no item"
    ComboBox2->setMaxVisibleItems(15);
    ComboBox2->setMinimumWidth(220);
    // In an editable box this only sets the text of the edit field; it neither adds nor selects an
    // item.
    ComboBox2->setCurrentText(QStringLiteral("  &"));
    Button4 = new QPushButton(QStringLiteral("Wyslij"), Panel8);
    NAZWIJ(Button4);
    Button4->setToolTip(QStringLiteral("Wyślij ustawienia do systemu KS308"));
    Label4 = new QLabel(QStringLiteral("...."), Panel8);
    NAZWIJ(Label4);
    Label5 = new QLabel(QStringLiteral("..."), Panel8);
    NAZWIJ(Label5);
    Label8 = new QLabel(QStringLiteral("Ostatnia transmisja: "), Panel8);
    NAZWIJ(Label8);
    Label9 = new QLabel(QStringLiteral("..."), Panel8);
    NAZWIJ(Label9);
    CheckBox2 = new QCheckBox(QStringLiteral("Wyświetl transmisję."), Panel8);
    NAZWIJ(CheckBox2);
    gora->addWidget(ComboBox2, 0, 0);
    gora->addWidget(Button4, 0, 1);
    gora->addWidget(Label4, 1, 0, 1, 3);
    gora->addWidget(Label5, 2, 0, 1, 3);
    gora->addWidget(Label8, 3, 0);
    gora->addWidget(Label9, 3, 1, 1, 2);
    gora->addWidget(CheckBox2, 4, 0);
    // The empty space goes to column 2, so the command box and its button stay together at the
    // left.
    gora->setColumnStretch(2, 1);
    strona->addWidget(Panel8);

    Memo4 = new TMemo(TabSheet3);
    NAZWIJ(Memo4);
    Memo4->setFont(staleSzerokie("Courier", 8));
    Memo4->setReadOnly(false);
    strona->addWidget(Memo4, 1);
}

}  // namespace qd72
