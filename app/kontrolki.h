// Small controls with the behaviour the window relies on: a memo with a line API whose
// view catches up once per event-loop turn, a timer with Enabled/Interval semantics,
// an up-down spinner tied to an edit, a time picker with its check box, a status bar
// of three panels, and the linked drive/folder/file browser.
#pragma once

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTime>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QCheckBox;
class QProxyStyle;
class QTimeEdit;

namespace qd72 {

// Memo: the lines are the truth; the text view is brought up to date lazily: at once
// after a quiet spell, and at most every odstepWidokuMs while lines keep coming, so
// that thousands of lines a second cost a few view updates, not one per line or turn.
// Read-only unless made editable (setReadOnly(false)): then what the operator types in
// the view becomes the lines, taken from the view when they are next needed.
class TMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int odstepWidokuMs = 50;

    explicit TMemo(QWidget* rodzic = nullptr);
    void dodaj(const QString& linia);
    // A line of Windows-1250 bytes, and then, while there are more lines than limit, the
    // first one goes (at most one: as dodaj and usunPierwsza). It becomes text only when
    // it is looked at or shown, so that lines which come and go faster than the view is
    // brought up to date are never converted.
    void dodajCp1250(std::string_view bajty, int limit);
    void usunPierwsza();
    void wyczysc();
    void ustawLinie(const QStringList& linie);
    int liczbaLinii() const {
        if (edytowany_) zWidoku();
        return static_cast<int>(linie_.size() + czekajace_.ile);
    }
    const QString& linia(int i) const {
        uzgodnij();
        return linie_[static_cast<std::size_t>(i)];
    }
    QStringList linie() const;
    // Brings the view up to date now (tests and grabs).
    void odswiezWidok();

private:
    void zaplanuj();
    void uzgodnij() const;  // the waiting lines become text, after the others
    void zWidoku() const;   // the lines from the view the operator edited
    mutable bool edytowany_ = false;  // the operator changed the view since the lines were taken
    bool wlasnaZmiana_ = false;       // the view is being brought up to date
    mutable std::deque<QString> linie_;
    // Lines not yet text, oldest first: a ring whose strings keep their room for reuse.
    struct Czekajace {
        std::vector<std::string> pierscien;
        std::size_t pierwsza = 0;
        std::size_t ile = 0;
        std::string& operator[](std::size_t i) { return pierscien[(pierwsza + i) % pierscien.size()]; }
    };
    mutable Czekajace czekajace_;
    mutable int widokLinii_ = 0;   // lines the view shows
    mutable int doUsuniecia_ = 0;  // leading view lines already gone from linie_
    bool przebuduj_ = false;    // the view must be rebuilt whole
    QTimer odswiezanie_;
    QElapsedTimer odOdswiezenia_;  // since the view was last brought up to date
};

// Timer as the window's timers behave: enabling a running timer does not restart it,
// and an interval of 0 never fires.
class TTimer : public QObject {
    Q_OBJECT
public:
    explicit TTimer(QObject* rodzic, int interwal, bool wlaczony);
    bool Enabled() const { return wlaczony_; }
    void setEnabled(bool w);
    int Interval() const { return interwal_; }
    void setInterval(int ms);
signals:
    void OnTimer();

private:
    void zastosuj();
    QTimer timer_;
    int interwal_;
    bool wlaczony_;
};

// A tool button shown pressed or released by its handler alone: a click does not
// toggle it, so the handler is the one owner of the state.
class TPrzyciskStanu : public QToolButton {
    Q_OBJECT
public:
    using QToolButton::QToolButton;

protected:
    void nextCheckState() override {}
};

// A balloon: the hint in a rounded frame whose pointer shows its control.
class TDymek : public QWidget {
    Q_OBJECT
public:
    TDymek();
    void pokaz(QWidget* dla, const QString& tekst, int ukrycieMs);
    const QWidget* wlasciciel() const { return wlasciciel_; }
    const QString& tekst() const { return tekst_; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QWidget* wlasciciel_ = nullptr;
    QString tekst_;
    QTimer ukryj_;
};

// Balloon hints for the controls attached to it: shown after Delay() ms of hovering,
// hidden after HidePause() ms. Other controls keep the platform's plain hints.
class TBalloonHint : public QObject {
    Q_OBJECT
public:
    TBalloonHint(QObject* rodzic, int opoznienieMs, int ukrycieMs);
    ~TBalloonHint() override;
    void dolacz(QWidget* w);
    bool dolaczony(const QWidget* w) const;
    int Delay() const { return opoznienie_; }
    int HidePause() const { return ukrycie_; }
    // The balloon shown last (nullptr before the first one).
    const TDymek* dymek() const { return dymek_; }

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    int opoznienie_;
    int ukrycie_;
    QProxyStyle* styl_;
    TDymek* dymek_ = nullptr;
};

// Up-down spinner that shows its position in an associated edit.
class TUpDown : public QWidget {
    Q_OBJECT
public:
    TUpDown(QWidget* rodzic, QLineEdit* edycja, int min, int max, int pozycja, int krok);
    int Position() const { return pozycja_; }
    void setPosition(int p);
    int Min() const { return min_; }
    int Max() const { return max_; }
    QToolButton* gora() const { return gora_; }
    QToolButton* dol() const { return dol_; }
signals:
    void zmieniono(int pozycja);

private:
    void zEdycji(const QString& tekst);
    QLineEdit* edycja_;
    QToolButton* gora_;
    QToolButton* dol_;
    int min_, max_, pozycja_, krok_;
};

// Time picker "mm:ss" with up-down arrows and its own (unused) check box; hours count too.
class TDateTimePicker : public QWidget {
    Q_OBJECT
public:
    explicit TDateTimePicker(QWidget* rodzic);
    QTime Time() const;
    void setTime(const QTime& t);
    bool Checked() const;
    QTimeEdit* edycja() const { return edycja_; }
    QCheckBox* wybor() const { return wybor_; }

private:
    QCheckBox* wybor_;
    QTimeEdit* edycja_;
};

// Status bar of three text panels (163 px, 140 px, the rest).
class TStatusBar : public QStatusBar {
    Q_OBJECT
public:
    explicit TStatusBar(QWidget* rodzic);
    QLabel* panel(int i) const { return panele_[i]; }
    void ustaw(int i, const QString& tekst);

private:
    QLabel* panele_[3];
};

// File list of one folder: files matching a mask (";"-separated), no folders, no hidden
// files, sorted without regard to case. Linked to an edit: selecting a file puts its name
// there; refilling with nothing selected puts the mask there.
class TFileListBox : public QListWidget {
    Q_OBJECT
public:
    TFileListBox(QWidget* rodzic, const QString& maska);
    void setDirectory(const QString& folder);
    QString Directory() const { return folder_; }
    QString Mask() const { return maska_; }
    void setFileEdit(QLineEdit* e) { edycja_ = e; }
    // Where the names come from, when not from the folder and the mask.
    void setLister(std::function<QStringList(const QString& folder)> l) { lister_ = std::move(l); }
    void Update();  // rereads the folder
    QStringList nazwy() const;

private:
    QString folder_;
    QString maska_;
    QLineEdit* edycja_ = nullptr;
    std::function<QStringList(const QString&)> lister_;
};

// Folder list: the path from the root down to the current folder, then its subfolders.
// Activating an item (double click, Enter) moves there.
class TDirectoryListBox : public QListWidget {
    Q_OBJECT
public:
    explicit TDirectoryListBox(QWidget* rodzic);
    QString Directory() const { return folder_; }
    // Returns false (and stays) when the folder does not exist.
    bool setDirectory(const QString& folder);
signals:
    void zmieniono();

private:
    void wypelnij();
    QString folder_;
};

// Drive chooser: on Linux the mounted file systems.
class TDriveComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit TDriveComboBox(QWidget* rodzic);
    void pokazDla(const QString& folder);  // selects the file system holding the folder
signals:
    void wybranoNaped(const QString& korzen);
};

}  // namespace qd72
