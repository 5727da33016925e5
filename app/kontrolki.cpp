/*
 * Implements the window's small controls on Qt widgets. The memo keeps its lines apart from its
 * view: raw bytes wait in a ring, become strings in a deque, and a single-shot timer carries the
 * differences into the view. Two counters tie the leading view lines to the leading stored ones,
 * so code that drops or replaces lines must keep them in step. The balloon hint filters the events
 * of its attached controls and shows them one shared balloon. The spinner and the file and drive
 * lists tell the operator's actions from the program's by the signal they listen to or by blocking
 * signals.
 */
#include "kontrolki.h"

#include "app/kodowanie_ekranu.h"

#include <algorithm>

#include <QCheckBox>
#include <QFileInfo>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QToolTip>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QStorageInfo>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace qd72 {

// ---- TMemo -----------------------------------------------------------------

TMemo::TMemo(QWidget* rodzic) : QPlainTextEdit(rodzic) {
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    odswiezanie_.setSingleShot(true);
    connect(&odswiezanie_, &QTimer::timeout, this, &TMemo::odswiezWidok);
    // Only the operator's edits: the program's own go through odswiezWidok.
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        if (!wlasnaZmiana_) edytowany_ = true;
    });
}

void TMemo::zaplanuj() {
    // An update already due will take the new lines too; restarting the timer here would put it
    // off for as long as lines keep coming.
    if (odswiezanie_.isActive()) return;
    // With an interval of 50 ms, an update 20 ms ago gives a wait of 30 ms; one 200 ms ago, or
    // none yet, gives 0, which is the next turn of the event loop.
    const qint64 minelo = odOdswiezenia_.isValid() ? odOdswiezenia_.elapsed() : odstepWidokuMs;
    odswiezanie_.start(static_cast<int>(std::max<qint64>(0, odstepWidokuMs - minelo)));
}

void TMemo::dodaj(const QString& linia) {
    // The waiting byte lines are older than this one, so they must enter linie_ first.
    uzgodnij();
    linie_.push_back(linia);
    zaplanuj();
}

void TMemo::dodajCp1250(std::string_view bajty, int limit) {
    Czekajace& c = czekajace_;
    if (c.ile == c.pierscien.size()) {
        // Full: the ring grows, its lines kept in order from its start.
        std::rotate(c.pierscien.begin(), c.pierscien.begin() + static_cast<std::ptrdiff_t>(c.pierwsza), c.pierscien.end());
        c.pierwsza = 0;
        // The new empty slots fall after the newest line only because the rotation put the oldest
        // at index 0. The first call grows the ring from 0 to 16, so the modulo in operator[]
        // never meets a size of zero here.
        c.pierscien.resize(std::max<std::size_t>(16, c.pierscien.size() * 2));
    }
    // The slot wraps round: with size 16, pierwsza 14 and ile 3 it is (14 + 3) % 16 = 1. assign
    // reuses the room the slot's old string has.
    c[c.ile++].assign(bajty);
    // liczbaLinii may first take the operator's edit from the view, changing linie_ and both
    // counters, so they are read only after it.
    if (liczbaLinii() > limit) {
        // The first line is the oldest of those already text, when there are any.
        if (!linie_.empty()) {
            linie_.pop_front();
            // The difference is how many leading lines of linie_ the view already shows. At zero
            // the dropped line was never shown, and the view has nothing to remove for it.
            if (widokLinii_ - doUsuniecia_ > 0) ++doUsuniecia_;
        } else {
            // Moving the start drops the oldest waiting line unconverted, and its string stays in
            // the ring for reuse.
            c.pierwsza = (c.pierwsza + 1) % c.pierscien.size();
            --c.ile;
        }
    }
    zaplanuj();
}

void TMemo::zWidoku() const {
    edytowany_ = false;
    if (przebuduj_) return;  // the program's new text, not yet shown, replaces the edit
    // The view holds doUsuniecia_ leading lines already gone from linie_, then the lines it
    // showed (now as edited), then linie_ has those it has not shown yet.
    const QTextDocument* d = document();
    // An empty document still has one block, which must count as no lines rather than one empty
    // line.
    const int bloki = d->isEmpty() ? 0 : d->blockCount();
    // With 5 view lines of which 2 are already gone, the first 3 of linie_ came from the view. If
    // the edit left 6 blocks, blocks 2 to 5 replace those 3, and linie_[3] onwards follow as lines
    // not yet shown.
    const auto wWidoku = static_cast<std::size_t>(std::clamp(widokLinii_ - doUsuniecia_, 0, static_cast<int>(linie_.size())));
    std::deque<QString> nowe;
    int i = 0;
    for (QTextBlock b = d->begin(); i < bloki; b = b.next(), ++i)
        if (i >= doUsuniecia_) nowe.push_back(b.text());
    for (std::size_t k = wWidoku; k < linie_.size(); ++k) nowe.push_back(std::move(linie_[k]));
    linie_.swap(nowe);
    // Those gone that the operator left in the view still go at the next update.
    doUsuniecia_ = std::min(doUsuniecia_, bloki);
    // The view now counts as showing what the edit left, so in that example 6 - 2 = 4 leading
    // lines of linie_ match it.
    widokLinii_ = bloki;
}

void TMemo::uzgodnij() const {
    if (edytowany_) zWidoku();
    Czekajace& c = czekajace_;
    // With nothing waiting the ring is not indexed, which matters while its size is still zero.
    for (std::size_t i = 0; i < c.ile; ++i) linie_.push_back(zCp1250(c[i]));
    c.pierwsza = 0;
    c.ile = 0;
}

void TMemo::usunPierwsza() {
    uzgodnij();
    if (linie_.empty()) return;
    linie_.pop_front();
    if (widokLinii_ - doUsuniecia_ > 0) ++doUsuniecia_;
    zaplanuj();
}

void TMemo::wyczysc() {
    edytowany_ = false;  // the program's text replaces an edit
    czekajace_.ile = 0;
    linie_.clear();
    // The two counters keep their old values here; odswiezWidok sets them anew when it rebuilds,
    // and until then zWidoku does not use them.
    przebuduj_ = true;
    zaplanuj();
}

void TMemo::ustawLinie(const QStringList& linie) {
    edytowany_ = false;  // the program's text replaces an edit
    czekajace_.ile = 0;
    linie_.assign(linie.begin(), linie.end());
    przebuduj_ = true;
    zaplanuj();
}

QStringList TMemo::linie() const {
    uzgodnij();
    QStringList l;
    l.reserve(static_cast<qsizetype>(linie_.size()));
    for (const auto& s : linie_) l.append(s);
    return l;
}

void TMemo::odswiezWidok() {
    uzgodnij();
    // Marks the changes below as the program's. Without it textChanged would set edytowany_, and
    // the lines would be read back from the view after each update.
    wlasnaZmiana_ = true;
    // This may be called directly as well as by the timer, and an update still due has nothing
    // left to do.
    odswiezanie_.stop();
    odOdswiezenia_.start();
    QScrollBar* pasek = verticalScrollBar();
    // Asked before the text changes, because the maximum moves with it.
    const bool naDole = pasek->value() >= pasek->maximum();
    const int wWidoku = widokLinii_ - doUsuniecia_;  // of linie_, the leading ones the view has
    // When all the lines shown are gone there is nothing in the view to keep, and no block after
    // the last removed one for the selection below to end at.
    if (przebuduj_ || (doUsuniecia_ >= widokLinii_ && widokLinii_ > 0)) {
        setPlainText(linie().join(QLatin1Char('\n')));
        widokLinii_ = static_cast<int>(linie_.size());
        doUsuniecia_ = 0;
        przebuduj_ = false;
    } else {
        // A cursor of its own on the document, so the one the operator sees is not used for the
        // changes.
        QTextCursor k(document());
        k.beginEditBlock();
        if (doUsuniecia_ > 0) {
            k.movePosition(QTextCursor::Start);
            // The selection ends at the start of the first block kept, so it takes the line breaks
            // too and leaves no empty line on top.
            k.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, doUsuniecia_);
            k.removeSelectedText();
            widokLinii_ -= doUsuniecia_;
            doUsuniecia_ = 0;
        }
        // wWidoku was taken before the removal and still holds: with 3 lines kept in the view and
        // 7 in linie_, the 4 from index 3 on are added.
        const int nowe = static_cast<int>(linie_.size()) - wWidoku;
        if (nowe > 0) {
            QString tekst;
            for (std::size_t i = static_cast<std::size_t>(wWidoku); i < linie_.size(); ++i) {
                // The break goes before a line, not after it, so the text never ends in an extra
                // empty block; the first line of an empty view gets none.
                if (widokLinii_ > 0 || i > static_cast<std::size_t>(wWidoku)) tekst += QLatin1Char('\n');
                tekst += linie_[i];
            }
            k.movePosition(QTextCursor::End);
            k.insertText(tekst);
            widokLinii_ += nowe;
        }
        // The document reports the grouped changes as this block closes, so wlasnaZmiana_ must
        // still be set.
        k.endEditBlock();
    }
    // Follows new lines only if the view was at its end; an operator who scrolled up to read is
    // not pulled down.
    if (naDole) pasek->setValue(pasek->maximum());
    wlasnaZmiana_ = false;
}

// ---- TTimer ----------------------------------------------------------------

TTimer::TTimer(QObject* rodzic, int interwal, bool wlaczony)
    : QObject(rodzic), interwal_(interwal), wlaczony_(wlaczony) {
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &TTimer::OnTimer);
    zastosuj();
}

void TTimer::setEnabled(bool w) {
    if (w == wlaczony_) return;
    wlaczony_ = w;
    zastosuj();
}

void TTimer::setInterval(int ms) {
    if (ms == interwal_) return;
    interwal_ = ms;
    // zastosuj leaves a running timer alone, so it has to be stopped for the new interval to take
    // effect.
    if (timer_.isActive()) timer_.stop();
    zastosuj();
}

void TTimer::zastosuj() {
    if (wlaczony_ && interwal_ > 0) {
        if (!timer_.isActive()) timer_.start(interwal_);
    } else {
        // An interval of 0 must stop the timer: a QTimer started with 0 fires on each turn of the
        // event loop.
        timer_.stop();
    }
}

// ---- TBalloonHint ----------------------------------------------------------

namespace {
// The application's style with the balloon's wake-up delay.
class StylDymka : public QProxyStyle {
public:
    explicit StylDymka(int opoznienieMs) : opoznienie_(opoznienieMs) {}
    int styleHint(StyleHint hint, const QStyleOption* opcja, const QWidget* w, QStyleHintReturn* wynik) const override {
        if (hint == SH_ToolTip_WakeUpDelay) return opoznienie_;
        return QProxyStyle::styleHint(hint, opcja, w, wynik);
    }

private:
    int opoznienie_;
};
}  // namespace

TBalloonHint::TBalloonHint(QObject* rodzic, int opoznienieMs, int ukrycieMs)
    : QObject(rodzic), opoznienie_(opoznienieMs), ukrycie_(ukrycieMs), styl_(new StylDymka(opoznienieMs)) {
    // QWidget::setStyle does not take ownership, so the parent set here is what frees the style.
    styl_->setParent(this);
}

// The style brings the delay, the filter brings the events, and the property is the mark dolaczony
// looks for.
void TBalloonHint::dolacz(QWidget* w) {
    w->setStyle(styl_);
    w->installEventFilter(this);
    w->setProperty("qd72BalloonHint", true);
}

// Checks the delay in force besides the mark, so a control later given another style no longer
// counts as attached.
bool TBalloonHint::dolaczony(const QWidget* w) const {
    return w->property("qd72BalloonHint").toBool() && w->style() != nullptr &&
           w->style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, w) == opoznienie_;
}

bool TBalloonHint::eventFilter(QObject* o, QEvent* e) {
    auto* w = qobject_cast<QWidget*>(o);
    if (w == nullptr) return false;
    switch (e->type()) {
        case QEvent::ToolTip:
            if (w->toolTip().isEmpty()) return false;
            if (dymek_ == nullptr) dymek_ = new TDymek;
            dymek_->pokaz(w, w->toolTip(), ukrycie_);
            // Consuming the event keeps Qt from showing its plain tool tip beside the balloon.
            return true;
        case QEvent::Leave:
        case QEvent::MouseButtonPress:
        case QEvent::Hide:
            // The balloon is shared, so only events of the control it belongs to may hide it. The
            // event still goes on to that control.
            if (dymek_ != nullptr && dymek_->wlasciciel() == w) dymek_->hide();
            return false;
        default: return false;
    }
}

// The balloon is a window without a parent, so nothing else deletes it; it is nullptr if no hint
// was shown.
TBalloonHint::~TBalloonHint() { delete dymek_; }

// ---- TDymek ----------------------------------------------------------------

namespace {
constexpr int wysokoscDzioba = 8;  // the pointer from the balloon to its control
constexpr int promien = 6;
constexpr int margines = 6;
}  // namespace

TDymek::TDymek() : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("TDymek"));
    // Leaves the area around the pointer and the rounded corners see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    ukryj_.setSingleShot(true);
    connect(&ukryj_, &QTimer::timeout, this, &QWidget::hide);
}

void TDymek::pokaz(QWidget* dla, const QString& tekst, int ukrycieMs) {
    wlasciciel_ = dla;
    tekst_ = tekst;
    const QFontMetrics fm(font());
    const QRect r = fm.boundingRect(QRect(0, 0, 320, 1000), Qt::TextWordWrap, tekst_);
    // A text of 100 by 15 pixels gives a window of 114 by 37: a margin on both sides, 2 pixels for
    // the outline and, in height, 8 for the pointer.
    resize(r.width() + 2 * margines + 2, r.height() + 2 * margines + wysokoscDzioba + 2);
    // Below the control, its pointer at the control's middle third.
    move(dla->mapToGlobal(QPoint(dla->width() / 3, dla->height())));
    show();
    raise();
    update();
    // Starting a running timer again restarts it, so a hint that replaces another gets its full
    // time.
    ukryj_.start(ukrycieMs);
}

void TDymek::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half pixels centre the one-pixel outline on whole pixels. A window of 114 by 37 gives a
    // frame of 113 by 28 starting 8.5 down.
    const QRectF ramka(0.5, wysokoscDzioba + 0.5, width() - 1.0, height() - wysokoscDzioba - 1.0);
    QPainterPath sciezka;
    sciezka.addRoundedRect(ramka, promien, promien);
    QPolygonF dziob;
    // The base lies half a pixel inside the frame, so united joins both shapes into one outline
    // with no line between them.
    dziob << QPointF(12, wysokoscDzioba + 1) << QPointF(16, 0.5) << QPointF(24, wysokoscDzioba + 1);
    QPainterPath d;
    d.addPolygon(dziob);
    sciezka = sciezka.united(d);
    p.setPen(palette().color(QPalette::ToolTipText));
    p.setBrush(palette().color(QPalette::ToolTipBase));
    p.drawPath(sciezka);
    p.setPen(palette().color(QPalette::ToolTipText));
    p.drawText(ramka.adjusted(margines, margines, -margines, -margines), Qt::TextWordWrap, tekst_);
}

// ---- TUpDown ---------------------------------------------------------------

TUpDown::TUpDown(QWidget* rodzic, QLineEdit* edycja, int min, int max, int pozycja, int krok)
    : QWidget(rodzic), edycja_(edycja), min_(min), max_(max), pozycja_(pozycja), krok_(krok) {
    auto* uklad = new QVBoxLayout(this);
    uklad->setContentsMargins(0, 0, 0, 0);
    uklad->setSpacing(0);
    gora_ = new QToolButton(this);
    dol_ = new QToolButton(this);
    gora_->setArrowType(Qt::UpArrow);
    dol_->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {gora_, dol_}) {
        b->setAutoRepeat(true);
        b->setFixedSize(16, 10);
        uklad->addWidget(b);
    }
    connect(gora_, &QToolButton::clicked, this, [this] { setPosition(pozycja_ + krok_); });
    connect(dol_, &QToolButton::clicked, this, [this] { setPosition(pozycja_ - krok_); });
    edycja_->setText(QString::number(pozycja_));
    // textEdited comes only from typing, so the setText in setPosition does not come back through
    // zEdycji.
    connect(edycja_, &QLineEdit::textEdited, this, &TUpDown::zEdycji);
}

void TUpDown::setPosition(int p) {
    const int byla = pozycja_;
    // With max 10 and step 3, a click up from 9 asks for 12 and gets 10. min_ must not exceed
    // max_, as std::clamp requires.
    pozycja_ = std::clamp(p, min_, max_);
    // Written even when the position stays, which replaces typed text that zEdycji did not accept.
    edycja_->setText(QString::number(pozycja_));
    if (pozycja_ != byla) emit zmieniono(pozycja_);
}

void TUpDown::zEdycji(const QString& tekst) {
    bool ok = false;
    const int v = tekst.toInt(&ok);
    // Text that is no number or out of range leaves the position and the edit alone, so with min
    // 10 the operator can type "1" on the way to "15".
    if (ok && v >= min_ && v <= max_ && v != pozycja_) {
        pozycja_ = v;
        emit zmieniono(pozycja_);
    }
}

// ---- TDateTimePicker ---------------------------------------------------------

TDateTimePicker::TDateTimePicker(QWidget* rodzic) : QWidget(rodzic) {
    auto* uklad = new QHBoxLayout(this);
    uklad->setContentsMargins(0, 0, 0, 0);
    uklad->setSpacing(2);
    wybor_ = new QCheckBox(this);
    edycja_ = new QTimeEdit(this);
    // Hours are not shown but stay in the value: 01:02:03 appears as 02:03.
    edycja_->setDisplayFormat(QStringLiteral("mm:ss"));
    uklad->addWidget(wybor_);
    uklad->addWidget(edycja_, 1);
}

QTime TDateTimePicker::Time() const { return edycja_->time(); }
void TDateTimePicker::setTime(const QTime& t) { edycja_->setTime(t); }
bool TDateTimePicker::Checked() const { return wybor_->isChecked(); }

// ---- TStatusBar ------------------------------------------------------------

TStatusBar::TStatusBar(QWidget* rodzic) : QStatusBar(rodzic) {
    setSizeGripEnabled(false);
    setFixedHeight(19);
    const int szerokosci[3] = {163, 140, 0};
    for (int i = 0; i < 3; ++i) {
        panele_[i] = new QLabel(this);
        panele_[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panele_[i]->setObjectName(QStringLiteral("StatusBarPanel%1").arg(i));
        if (szerokosci[i] > 0) {
            panele_[i]->setFixedWidth(szerokosci[i]);
            addWidget(panele_[i]);
        } else {
            addWidget(panele_[i], 1);
        }
    }
}

void TStatusBar::ustaw(int i, const QString& tekst) {
    if (panele_[i]->text() != tekst) panele_[i]->setText(tekst);
}

// ---- TFileListBox ----------------------------------------------------------

TFileListBox::TFileListBox(QWidget* rodzic, const QString& maska) : QListWidget(rodzic), maska_(maska) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(this, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* biezacy) {
        // The current item is null when the selection goes away, and the edit then keeps its text.
        if (biezacy != nullptr && edycja_ != nullptr) edycja_->setText(biezacy->text());
    });
}

void TFileListBox::setDirectory(const QString& folder) {
    folder_ = folder;
    Update();
}

QStringList TFileListBox::nazwy() const {
    QStringList l;
    for (int i = 0; i < count(); ++i) l.append(item(i)->text());
    return l;
}

void TFileListBox::Update() {
    const QStringList filtry = maska_.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    QDir d(folder_);
    // The empty folder is handled first because a QDir with an empty path means the working
    // directory. A lister, when set, replaces both the folder and the mask.
    const QStringList pliki = folder_.isEmpty() ? QStringList{}
                              : lister_       ? lister_(folder_)
                                              : d.entryList(filtry, QDir::Files, QDir::Name | QDir::IgnoreCase);
    // Refilling can change the current item; with signals blocked no file name reaches the edit,
    // which ends up showing the mask.
    blockSignals(true);
    clear();
    addItems(pliki);
    setCurrentRow(-1);
    blockSignals(false);
    if (edycja_ != nullptr) edycja_->setText(maska_);
}

// ---- TDirectoryListBox -----------------------------------------------------

TDirectoryListBox::TDirectoryListBox(QWidget* rodzic) : QListWidget(rodzic) {
    // The path comes from the item's data, since its label is indented and shortened. It is copied
    // out before the call, because wypelnij deletes the item.
    connect(this, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* it) { setDirectory(it->data(Qt::UserRole).toString()); });
}

bool TDirectoryListBox::setDirectory(const QString& folder) {
    const QFileInfo info(folder);
    if (folder.isEmpty() || !info.isDir()) return false;
    // Cleaning lets "/a/../b" compare equal to "/b", so choosing the current folder again neither
    // refills the list nor emits.
    const QString pelny = QDir::cleanPath(info.absoluteFilePath());
    if (pelny == folder_) return true;
    folder_ = pelny;
    wypelnij();
    // Emitted last, so a listener that asks Directory() gets the new folder and finds the list
    // filled.
    emit zmieniono();
    return true;
}

void TDirectoryListBox::wypelnij() {
    clear();
    const QIcon otwarty = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon zamkniety = style()->standardIcon(QStyle::SP_DirIcon);
    QStringList sciezka;
    // Climbs until cdUp fails, putting each folder in front: "/home/a" gives "/", "/home",
    // "/home/a".
    for (QDir d(folder_);;) {
        sciezka.prepend(d.absolutePath());
        if (!d.cdUp()) break;
    }
    int glebokosc = 0;
    for (const QString& p : sciezka) {
        // The root has no name of its own, so its whole path is shown.
        const QString nazwa = glebokosc == 0 ? p : QDir(p).dirName();
        auto* it = new QListWidgetItem(otwarty, QString(glebokosc, QLatin1Char(' ')) + nazwa, this);
        it->setData(Qt::UserRole, p);
        ++glebokosc;
    }
    // The last item so far is the current folder; this must come before its subfolders are added.
    setCurrentRow(count() - 1);
    const QStringList pod = QDir(folder_).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QString& p : pod) {
        // glebokosc is now one more than the current folder's indent: under "/home/a", itself
        // indented by 2, subfolders get 3 spaces.
        auto* it = new QListWidgetItem(zamkniety, QString(glebokosc, QLatin1Char(' ')) + p, this);
        it->setData(Qt::UserRole, QDir(folder_).absoluteFilePath(p));
    }
}

// ---- TDriveComboBox --------------------------------------------------------

TDriveComboBox::TDriveComboBox(QWidget* rodzic) : QComboBox(rodzic) {
    for (const QStorageInfo& s : QStorageInfo::mountedVolumes()) {
        if (s.isValid() && s.isReady()) addItem(s.rootPath());
    }
    // activated comes from the operator's choice only, not from setCurrentIndex in pokazDla.
    connect(this, &QComboBox::activated, this, [this](int i) { emit wybranoNaped(itemText(i)); });
}

void TDriveComboBox::pokazDla(const QString& folder) {
    const QString korzen = QStorageInfo(folder).rootPath();
    int i = findText(korzen);
    // A file system mounted after the list was filled is added now. With an empty root i stays -1,
    // which leaves nothing selected.
    if (i < 0 && !korzen.isEmpty()) {
        addItem(korzen);
        i = count() - 1;
    }
    blockSignals(true);
    setCurrentIndex(i);
    blockSignals(false);
}

}  // namespace qd72
