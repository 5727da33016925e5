// The window as it stands after start-up, its file browser and its own handlers.
#include <QCheckBox>
#include <QHelpEvent>
#include <QToolTip>
#include <QScrollBar>
#include <QTimer>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QTextCursor>
#include <QTreeWidget>

#include <QCoreApplication>
#include <QTest>

#include "app/teksty.h"
#include "core/tlumaczenia.h"
#include "app_pomoc.h"

using namespace qd72;
using namespace qd72::test;

// A first run starts the TCP server on the default port 8011, which another program may
// hold: the test runs in a network namespace of its own (ctest app_pierwsze_uruchomienie_8011).
TEST_F(OknoTest, DesignStateAfterFirstStart) {
    if (qEnvironmentVariableIsEmpty("QD72_SIEC_WLASNA"))
        GTEST_SKIP() << "binds port 8011: runs as ctest app_pierwsze_uruchomienie_8011, in a network namespace of its own";
    TForm1& o = uruchom(true);
    EXPECT_EQ(o.windowTitle(), TForm1::tytul);
    EXPECT_EQ(K<QTabWidget>(o, "PageControl1")->currentWidget(), K<QWidget>(o, "TabSheet2"));
    EXPECT_TRUE(K<QTabWidget>(o, "PageControl1")->isTabVisible(K<QTabWidget>(o, "PageControl1")->indexOf(K<QWidget>(o, "TabSheet1"))));
    EXPECT_FALSE(K<QTabWidget>(o, "PageControl1")->isTabVisible(K<QTabWidget>(o, "PageControl1")->indexOf(K<QWidget>(o, "TabSheet3"))));
    EXPECT_EQ(K<QTabWidget>(o, "PageControl1")->tabText(1), "Pomiary.");

    struct Stan { QWidget* w; bool wlaczony; };
    for (const Stan& s : {Stan{K<QToolButton>(o, "ToolButton14"), true}, Stan{K<QToolButton>(o, "ToolButton10"), true}, Stan{K<QToolButton>(o, "ToolButton12"), false},
                          Stan{K<TPrzyciskStanu>(o, "ToolButton17"), false}, Stan{K<QToolButton>(o, "ToolButton8"), true}, Stan{K<QToolButton>(o, "ToolButton7"), false},
                          Stan{K<QToolButton>(o, "ToolButton21"), false}, Stan{K<QPushButton>(o, "Button2"), false}, Stan{K<QLineEdit>(o, "Edit3"), false},
                          Stan{K<QCheckBox>(o, "CheckBox3"), false}, Stan{K<QPushButton>(o, "Button1"), true}, Stan{K<TDateTimePicker>(o, "DateTimePicker1"), true}})
        EXPECT_EQ(s.w->isEnabled(), s.wlaczony) << s.w->objectName().toStdString();

    EXPECT_EQ(K<QToolButton>(o, "ToolButton12")->toolTip(), "Pomiar.");
    EXPECT_EQ(K<QToolButton>(o, "ToolButton21")->toolTip(), "Ustaw zero czujników.");
    EXPECT_EQ(K<QCheckBox>(o, "CheckBox1")->text(), "Zapisuj do pliku co ");
    EXPECT_TRUE(K<QCheckBox>(o, "CheckBox1")->isChecked());
    EXPECT_FALSE(K<QCheckBox>(o, "CheckBox2")->isChecked());
    EXPECT_FALSE(K<QCheckBox>(o, "CheckBox8")->isChecked());
    EXPECT_EQ(K<QComboBox>(o, "ComboBox2")->currentText(), "  &");
    EXPECT_EQ(K<QLineEdit>(o, "Edit4")->text(), "pomiar.  Częstość pomiaru:");
    EXPECT_FALSE(K<QLabel>(o, "Label7")->isVisible());

    // first-run defaults
    EXPECT_EQ(K<QComboBox>(o, "ComboBox1")->currentText(), "com1");
    EXPECT_EQ(K<QLabel>(o, "Label3")->text(), katalog.path());
    EXPECT_EQ(K<QLineEdit>(o, "LabeledEdit1")->text(), "8011");
    EXPECT_EQ(K<QLineEdit>(o, "Edit2")->text(), "pomiary.avd");
    EXPECT_EQ(K<TDateTimePicker>(o, "DateTimePicker1")->Time(), QTime(0, 1, 0));
    EXPECT_EQ(K<TUpDown>(o, "UpDown1")->Position(), 1);
    EXPECT_EQ(K<TUpDown>(o, "UpDown2")->Position(), 100);
    EXPECT_EQ(K<QLineEdit>(o, "Edit5")->text(), "100");
    EXPECT_FALSE(K<QCheckBox>(o, "CheckBox4")->isChecked());
    EXPECT_FALSE(K<QCheckBox>(o, "CheckBox5")->isChecked());
    EXPECT_TRUE(K<QCheckBox>(o, "CheckBox6")->isChecked());
    EXPECT_TRUE(K<QCheckBox>(o, "CheckBox7")->isChecked());
    EXPECT_FALSE(o.listaPlikowDoOdswiezenia());

    EXPECT_EQ(K<QTableWidget>(o, "StringGrid1")->item(0, 0)->text(), "L1/L7");
    EXPECT_EQ(K<QTableWidget>(o, "StringGrid1")->item(0, 5)->text(), "L6/L12");
    EXPECT_EQ(K<TStatusBar>(o, "StatusBar")->panel(0)->width(), 163);
    EXPECT_EQ(K<TStatusBar>(o, "StatusBar")->panel(1)->width(), 140);
    EXPECT_EQ(o.model().iloscSystemow, 2);
    EXPECT_EQ(o.model().systemy[1].nazwaSystemu, "QD72L4N7609");
    EXPECT_FALSE(K<TTimer>(o, "Timer1")->Enabled());
    EXPECT_EQ(K<TTimer>(o, "Timer1")->Interval(), 300);
    EXPECT_FALSE(K<TTimer>(o, "Timer2")->Enabled());
    EXPECT_EQ(K<TTimer>(o, "Timer2")->Interval(), 1000);
    ASSERT_EQ(K<QTreeWidget>(o, "TreeView2")->topLevelItemCount(), 1);
    EXPECT_EQ(K<QTreeWidget>(o, "TreeView2")->topLevelItem(0)->childCount(), 4);
    EXPECT_TRUE(o.serwerTcp().aktywny());
    EXPECT_EQ(o.serwerTcp().port(), 8011);
    EXPECT_EQ(K<QLabel>(o, "Label11")->text(), "Włączone połączenie TCP/IP");
    EXPECT_TRUE(okna.empty());

    // Closing writes the 12 settings lines and no measurement view file.
    zamknij();
    EXPECT_EQ(czytaj("qd72progconfig.txt").count("\r\n"), 12);
    EXPECT_FALSE(QFile::exists(sciezka("qd72editline.txt")));
}

TEST_F(OknoTest, FileBrowserFollowsFolderAndFeedsTheFileName) {
    QDir(katalog.path()).mkdir("dane");
    for (const char* n : {"dane/a.avd", "dane/b.TXT", "dane/c.dan", "dane/d.csv", "dane/.ukryty.avd"}) zapisz(n, "x\r\n");
    QDir(katalog.path()).mkdir("dane/pod.avd");
    TForm1& o = uruchom();
    ASSERT_TRUE(K<TDirectoryListBox>(o, "DirectoryListBox1")->setDirectory(sciezka("dane")));
    EXPECT_EQ(K<QLabel>(o, "Label3")->text(), sciezka("dane"));
    EXPECT_EQ(K<QLineEdit>(o, "Edit2")->text(), TForm1::maskaPlikow);  // refilled with nothing selected
    EXPECT_TRUE(o.listaPlikowDoOdswiezenia());
    EXPECT_EQ(K<TFileListBox>(o, "FileListBox1")->nazwy(), QStringList({"a.avd", "b.TXT", "c.dan"}));

    K<TFileListBox>(o, "FileListBox1")->setCurrentRow(2);
    EXPECT_EQ(K<QLineEdit>(o, "Edit2")->text(), "c.dan");
    o.FileListBox1DblClick();
    EXPECT_EQ(K<TMemo>(o, "Memo2")->linie(), QStringList({"x"}));

    // Choosing a file elsewhere moves Label3 but not the folder list.
    o.wybierzDoOtwarcia = [&](const QString& folder, const QString& nazwa) {
        EXPECT_EQ(folder, sciezka("dane"));
        EXPECT_EQ(nazwa, "c.dan");
        return sciezka("inny.avd");
    };
    o.ToolButton1Click();
    EXPECT_EQ(K<QLabel>(o, "Label3")->text(), katalog.path());
    EXPECT_EQ(K<QLineEdit>(o, "Edit2")->text(), "inny.avd");
    EXPECT_EQ(K<TDirectoryListBox>(o, "DirectoryListBox1")->Directory(), sciezka("dane"));
    o.wybierzDoOtwarcia = [](const QString&, const QString&) { return QString(); };
    o.ToolButton1Click();  // cancelled
    EXPECT_EQ(K<QLineEdit>(o, "Edit2")->text(), "inny.avd");

    // An unreadable file at a double click keeps the view and reports the error.
    K<QLineEdit>(o, "Edit2")->setText("brak.avd");
    o.FileListBox1DblClick();
    EXPECT_EQ(K<TMemo>(o, "Memo2")->linie(), QStringList({"x"}));
    ASSERT_EQ(okna.size(), 1u);
    EXPECT_TRUE(okna[0].tekst.contains("brak.avd"));
}

TEST_F(OknoTest, QuestionsAnsweredOnlyByYesAct) {
    TForm1& o = uruchom();
    K<TMemo>(o, "Memo2")->dodaj("linia");
    for (auto odp : {QMessageBox::No, QMessageBox::Cancel}) {
        odpowiedzi = {odp};
        o.ToolButton14Click();
        EXPECT_EQ(K<TMemo>(o, "Memo2")->liczbaLinii(), 1);
    }
    odpowiedzi = {QMessageBox::Yes};
    o.ToolButton14Click();
    EXPECT_EQ(K<TMemo>(o, "Memo2")->liczbaLinii(), 0);
    EXPECT_EQ(okna.back().tekst, "Czy wyczyścić edytor?.");
    EXPECT_EQ(okna.back().tytul, "Ostrzeżenie !");

    // Saving the status text: a new file without asking, an existing one only on Yes.
    K<TMemo>(o, "Memo1")->dodaj("stan ąę");
    o.wybierzDoZapisu = [&](const QString&, const QString&) { return sciezka("stan.txt"); };
    okna.clear();
    o.ToolButton3Click();
    EXPECT_TRUE(okna.empty());
    EXPECT_EQ(czytaj("stan.txt"), QByteArray("stan \xb9\xea\r\n"));
    EXPECT_EQ(K<TStatusBar>(o, "StatusBar")->panel(2)->text(), "Zapamiętano w pliku: " + sciezka("stan.txt"));
    K<TStatusBar>(o, "StatusBar")->ustaw(2, "bez zmian");
    K<TMemo>(o, "Memo1")->dodaj("druga");
    for (auto odp : {QMessageBox::No, QMessageBox::Cancel}) {
        odpowiedzi = {odp};
        o.ToolButton3Click();
        EXPECT_EQ(okna.back().tekst, "Plik istnieje czy nadpisać?");
        EXPECT_EQ(okna.back().tytul, "Uwaga!");
        EXPECT_EQ(czytaj("stan.txt"), QByteArray("stan \xb9\xea\r\n"));
        EXPECT_EQ(K<TStatusBar>(o, "StatusBar")->panel(2)->text(), "bez zmian");
    }
    odpowiedzi = {QMessageBox::Yes};
    o.ToolButton3Click();
    EXPECT_EQ(czytaj("stan.txt"), QByteArray("stan \xb9\xea\r\ndruga\r\n"));

    o.Button3Click();
    EXPECT_TRUE(K<QTabWidget>(o, "PageControl1")->isTabVisible(2));
    o.Button3Click();
    EXPECT_FALSE(K<QTabWidget>(o, "PageControl1")->isTabVisible(2));
}

TEST_F(OknoTest, SystemsTreeFromOutlineFile) {
    zapisz("projectSaveValue.txt", "Obiekt\r\n\tQD72L4N7608\r\n\t\tL1\r\n\tQD72L4N7609\r\nDrugi\r\n");
    TForm1& o = uruchom();
    ASSERT_EQ(K<QTreeWidget>(o, "TreeView2")->topLevelItemCount(), 2);
    EXPECT_EQ(K<QTreeWidget>(o, "TreeView2")->topLevelItem(0)->childCount(), 2);
    EXPECT_EQ(K<QTreeWidget>(o, "TreeView2")->topLevelItem(0)->child(0)->child(0)->text(0), "L1");
    // Choosing a node expands it.
    QTreeWidgetItem* drugi = K<QTreeWidget>(o, "TreeView2")->topLevelItem(0)->child(0);
    EXPECT_FALSE(drugi->isExpanded());
    K<QTreeWidget>(o, "TreeView2")->setCurrentItem(drugi);
    EXPECT_TRUE(drugi->isExpanded());
    zamknij();

    // The first line is a top-level node however it is indented.
    zapisz("projectSaveValue.txt", "\tA\r\n\tB\r\n\t\tC\r\n");
    TForm1& w = uruchom();
    EXPECT_TRUE(okna.empty());
    ASSERT_EQ(K<QTreeWidget>(w, "TreeView2")->topLevelItemCount(), 1);
    EXPECT_EQ(K<QTreeWidget>(w, "TreeView2")->topLevelItem(0)->text(0), "A");
    EXPECT_EQ(K<QTreeWidget>(w, "TreeView2")->topLevelItem(0)->child(0)->child(0)->text(0), "C");
    zamknij();

    // One node per line, a blank line too.
    zapisz("projectSaveValue.txt", "A\r\n\r\nB\r\n");
    TForm1& p = uruchom();
    ASSERT_EQ(K<QTreeWidget>(p, "TreeView2")->topLevelItemCount(), 3);
    EXPECT_EQ(K<QTreeWidget>(p, "TreeView2")->topLevelItem(1)->text(0), "");
    EXPECT_EQ(K<QTreeWidget>(p, "TreeView2")->topLevelItem(2)->text(0), "B");
    zamknij();

    // A line two levels deeper: reported, the built-in tree stays, start-up completes.
    zapisz("projectSaveValue.txt", "A\r\n\t\tB\r\n");
    TForm1& z = uruchom();
    ASSERT_EQ(okna.size(), 1u);
    EXPECT_EQ(K<QTreeWidget>(z, "TreeView2")->topLevelItem(0)->text(0), "QD72");
    EXPECT_FALSE(K<QTabWidget>(z, "PageControl1")->isTabVisible(2));
}

// A close with a real box open: the box gets its cancel answer (the handler does nothing
// more), the settings are written and the program is ended at once, not when somebody
// answers.
TEST_F(OknoTest, ACloseWithABoxOpenAnswersItWithCancelAndEnds) {
    zapiszUstawieniaTestowe(katalog.path(), "8011", false);
    f = std::make_unique<TForm1>(katalog.path());  // the real message boxes
    int kod = -1;
    f->zakonczProgram = [&](int k) { kod = k; };
    f->FormCreate();
    f->show();
    K<TMemo>(*f, "Memo2")->dodaj("linia");
    K<QCheckBox>(*f, "CheckBox4")->setChecked(true);  // a change the settings must carry
    bool pudelko = false;
    QTimer::singleShot(0, f.get(), [&] {
        // The question "Czy wyczyścić edytor?." is open and nobody answers it.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w); b != nullptr && b->isVisible())
                pudelko = b->text() == QString::fromUtf8("Czy wyczyścić edytor?.");
        f->close();
    });
    f->ToolButton14Click();
    EXPECT_TRUE(pudelko);
    EXPECT_EQ(kod, 0);
    EXPECT_FALSE(f->isVisible());
    EXPECT_EQ(K<TMemo>(*f, "Memo2")->linie(), QStringList{"linia"});  // the cancel answer: nothing cleared
    EXPECT_EQ(czytaj("qd72progconfig.txt").split('\n').value(5), "true\r");
    for (QWidget* w : QApplication::topLevelWidgets()) EXPECT_FALSE(qobject_cast<QMessageBox*>(w) && w->isVisible());
}

// Enter in a combo box's edit does not make the typed text an item.
TEST_F(OknoTest, TypedTextIsNoNewItem) {
    TForm1& o = uruchom();
    o.show();
    struct Przypadek {
        const char* nazwa;
        const char* tekst;
    } przypadki[] = {{"ComboBox1", "/dev/ttyUSB7"}, {"ComboBox2", "MEM_ON & "}};
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.nazwa);
        QComboBox* c = K<QComboBox>(o, p.nazwa);
        const int bylo = c->count();
        c->lineEdit()->setText(p.tekst);
        QTest::keyClick(c->lineEdit(), Qt::Key_Return);
        EXPECT_EQ(c->count(), bylo);
        EXPECT_EQ(c->currentText(), p.tekst);
    }
    EXPECT_EQ(K<QComboBox>(o, "ComboBox2")->count(), 12);
    EXPECT_EQ(K<QComboBox>(o, "ComboBox2")->currentIndex(), -1);
}

// Balloon hints: 1500 ms to show, 8000 ms shown, on the controls that have them.
TEST_F(OknoTest, BalloonHintsOnTheirControls) {
    TForm1& o = uruchom();
    const TBalloonHint* dymek = K<TBalloonHint>(o, "BalloonHint1");
    EXPECT_EQ(dymek->Delay(), 1500);
    EXPECT_EQ(dymek->HidePause(), 8000);
    for (const char* n : {"Button2", "Button4", "CheckBox1", "ToolButton14", "ToolButton10", "ToolButton12",
                          "ToolButton17", "ToolButton8", "ToolButton7", "ToolButton21"}) {
        const QWidget* w = K<QWidget>(o, n);
        EXPECT_TRUE(dymek->dolaczony(w)) << n;
        EXPECT_EQ(w->style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay, nullptr, w), 1500) << n;
    }
    EXPECT_FALSE(dymek->dolaczony(K<QWidget>(o, "Edit2")));

    // Its hint comes as a balloon: a window of its own with the hint, at its control.
    o.show();
    QWidget* przycisk = K<QWidget>(o, "ToolButton12");
    QHelpEvent podpowiedz(QEvent::ToolTip, QPoint(5, 5), przycisk->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(przycisk, &podpowiedz);
    ASSERT_NE(dymek->dymek(), nullptr);
    EXPECT_TRUE(dymek->dymek()->isVisible());
    EXPECT_EQ(dymek->dymek()->tekst(), "Pomiar.");
    EXPECT_EQ(dymek->dymek()->wlasciciel(), przycisk);
    EXPECT_FALSE(QToolTip::isVisible());  // not a plain hint
}

// Button2's red caption turns the disabled grey while the lock holds it, red once unlocked;
// the status panel Memo1 wraps its long lines instead of cutting them off.
TEST_F(OknoTest, LockedButtonLooksDisabledAndTheStatusPanelWraps) {
    TForm1& o = uruchom();
    o.resize(1079, 550);
    o.show();
    const auto czerwone = [](QWidget* w) {
        const QImage obraz = w->grab().toImage();
        int n = 0;
        for (int y = 0; y < obraz.height(); ++y)
            for (int x = 0; x < obraz.width(); ++x) {
                const QColor c = obraz.pixelColor(x, y);
                if (c.red() > 150 && c.green() < 90 && c.blue() < 90) ++n;
            }
        return n;
    };
    auto* b2 = K<QPushButton>(o, "Button2");
    ASSERT_FALSE(b2->isEnabled());
    EXPECT_EQ(czerwone(b2), 0);
    QTest::mouseClick(K<QCheckBox>(o, "CheckBox8"), Qt::LeftButton);
    ASSERT_TRUE(b2->isEnabled());
    EXPECT_GT(czerwone(b2), 0);

    auto* memo1 = K<TMemo>(o, "Memo1");
    memo1->dodaj(QString(" Czas następnej transmisji: ") + QString(300, QLatin1Char('9')));
    memo1->odswiezWidok();
    QApplication::processEvents();
    EXPECT_EQ(memo1->horizontalScrollBar()->maximum(), 0);
}

// Memo1 and Memo4 take the operator's typing, Memo2 does not; ToolButton3 saves Memo1 as it
// is shown, edits included, until the status panel's refresh writes it anew.
TEST_F(OknoTest, TheStatusAndServiceMemosAreEditableAndAnEditIsSaved) {
    TForm1& o = uruchom();
    o.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&o));
    EXPECT_FALSE(K<TMemo>(o, "Memo1")->isReadOnly());
    EXPECT_FALSE(K<TMemo>(o, "Memo4")->isReadOnly());
    EXPECT_TRUE(K<TMemo>(o, "Memo2")->isReadOnly());

    auto* memo1 = K<TMemo>(o, "Memo1");
    memo1->ustawLinie({"stan 1", "stan 2"});
    memo1->odswiezWidok();
    memo1->setFocus();
    memo1->moveCursor(QTextCursor::End);
    QTest::keyClicks(memo1, " ok");
    QTest::keyClick(memo1, Qt::Key_Return);
    QTest::keyClicks(memo1, "notatka");
    memo1->moveCursor(QTextCursor::Start);
    QTest::keyClick(memo1, Qt::Key_Delete);  // "stan 1" loses its first letter
    memo1->dodaj("odpowiedź");                  // a reply comes after the edit
    o.wybierzDoZapisu = [&](const QString&, const QString&) { return sciezka("stan.txt"); };
    o.ToolButton3Click();
    EXPECT_EQ(czytaj("stan.txt"), QByteArray("tan 1\r\nstan 2 ok\r\nnotatka\r\nodpowied\x9f\r\n"));
    memo1->odswiezWidok();
    EXPECT_EQ(memo1->toPlainText(), QString::fromUtf8("tan 1\nstan 2 ok\nnotatka\nodpowiedź"));

    // The refresh replaces the text, the edit with it.
    QTest::keyClicks(memo1, "x");
    o.Timer1Timer();
    EXPECT_FALSE(memo1->linie().join('\n').contains("notatka"));

    auto* memo4 = K<TMemo>(o, "Memo4");
    memo4->dodaj("ramka");
    memo4->odswiezWidok();
    memo4->setFocus();
    memo4->moveCursor(QTextCursor::End);
    QTest::keyClicks(memo4, "!");
    EXPECT_EQ(memo4->linie(), QStringList({"ramka!"}));
}

// The folder list keeps its 153 px whatever the window's height; the file list takes the rest.
TEST_F(OknoTest, TheFolderListIs153PixelsHighAtEveryHeight) {
    TForm1& o = uruchom();
    auto* foldery = K<TDirectoryListBox>(o, "DirectoryListBox1");
    auto* pliki = K<TFileListBox>(o, "FileListBox1");
    o.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&o));
    for (const int wysokosc : {550, 800, 400, 1000, 550}) {
        SCOPED_TRACE(wysokosc);
        o.resize(1079, wysokosc);
        ASSERT_TRUE(QTest::qWaitFor([&] { return o.height() == wysokosc; }, 2000));
        QApplication::processEvents();
        EXPECT_EQ(foldery->height(), 153);
        EXPECT_GT(pliki->height(), wysokosc / 4);
    }
}

TEST(TekstyOkna, LinkTexts) {
    EXPECT_EQ(tekstPoPowiazaniu(QTime(8, 3, 9)), QString::fromUtf8("Właczony serwer TCP: 08:03:09"));
    EXPECT_EQ(tekstPoPowiazaniu(QTime(23, 59, 0)), QString::fromUtf8("Właczony serwer TCP: 23:59:00"));
    EXPECT_EQ(tekstPolaczeniaTcp(), QString::fromUtf8("Włączone połączenie TCP/IP"));
    EXPECT_EQ(tekstPolaczono(QTime(8, 3, 9, 45)), QString::fromUtf8("Połączony..08:03:09.045"));
    EXPECT_EQ(tekstPolaczony(), QString::fromUtf8("Polączony"));
    EXPECT_EQ(tekstRozlaczony(), QString::fromUtf8("Rozlączony"));
    EXPECT_EQ(tekstBladOtwarcia(), QString::fromUtf8("Błąd otwarcia com.."));
    EXPECT_EQ(tekstBladCom(), QString::fromUtf8("Błąd com.."));
}

// Qt's own buttons and menus speak the window's language.
TEST(TlumaczeniaQt, BoxButtonsArePolish) {
    if (!zaladujTlumaczeniaQt(*QCoreApplication::instance())) GTEST_SKIP() << "qt6-translations-l10n is not installed";
    QMessageBox b(QMessageBox::NoIcon, "x", "y", QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    EXPECT_EQ(b.button(QMessageBox::Yes)->text(), "&Tak");
    EXPECT_EQ(b.button(QMessageBox::No)->text(), "&Nie");
    EXPECT_EQ(b.button(QMessageBox::Cancel)->text(), "Anuluj");
}
