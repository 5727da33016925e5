// Every control of the window that acts on a click, clicked as a person clicks it: the
// real window shown offscreen, the simulated logger on a pseudo-terminal as its COM port,
// the boxes and file dialogs answered here. Each row says what the click shows; a control
// whose click reaches nothing fails its row.
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <functional>

#include "app/kalibracja_okno.h"
#include "app_pomoc.h"
#include "link_sim.h"

using namespace qd72;
using namespace qd72::test;

namespace {

// Works through one table whose rows name a control, prepare the window and check it after the
// click. For each row nowe() builds a window over freshly reset files, the preparation runs, the
// commands the simulator has already received are counted, kliknij() sends the mouse click and the
// check reads widgets, files and commands. One simulator serves the whole table, so rozkazy()
// leaves out what was counted before the click. A control that cannot be clicked costs only its
// own row, while a fatal assertion ends the run.
const char* const ramka = "QD72L4N7608 00:00:01 L1 1.5 L2 2.5 < >";

class KlikniecieTest : public OknoTest {
protected:
    // Outlives the single rows: each new window is pointed at the same pseudo-terminal path, which
    // the Button2 row compares with the status bar.
    qd72test::TSymulator sim;
    int odebranePrzed = 0;  // commands the logger had received before the click

    // A fresh window as the program starts it, shown, its COM port the simulated logger.
    // The simulated logger answers at once and in one piece: a reply ends 100 ms after its
    // last byte rather than the logger's 500 ms.
    TForm1& nowe() {
        // The old window goes before its files do: while alive it could write them again, and it
        // would share the port with the next window.
        f.reset();
        okna.clear();
        odpowiedzi.clear();
        // Leftovers would spoil later rows: ToolButton12 and ToolButton17 each expect exactly one
        // line in pomiary.avd, and CheckBox1 expects it not to be listed yet.
        for (const char* n : {"qd72progconfig.txt", "pomiary.avd", "stan.txt"}) QFile::remove(sciezka(n));
        // Made again for each row because the ToolButton21 row changes sensors/L1.txt; four of
        // them, as many as the simulator's channels.
        for (int i = 1; i <= 4; ++i) czujnik(i, "L" + QString::number(i));
        uruchom();
        CzasyOdczytu czasy;
        czasy.przerwaPolecenieMs = 100;
        f->rdzen().ustawCzasyOdczytu(czasy);
        // The combo box is editable, so a path that is not among its items can still be set as its
        // text.
        K<QComboBox>(*f, "ComboBox1")->setCurrentText(QString::fromStdString(sim.sciezka));
        f->show();
        // EXPECT and not ASSERT, since a fatal assertion needs a function returning void.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(f.get()));
        return *f;
    }

    // A left click as a person makes it: the control's page shown first, a check box
    // clicked on its box.
    bool kliknij(const char* nazwa) {
        QWidget* w = K<QWidget>(*f, nazwa);
        auto* strony = K<QTabWidget>(*f, "PageControl1");
        // Climbs from the control to the ancestor that is a page of the tab widget. A control
        // outside the tabs matches no page and leaves the current one as it is.
        for (QWidget* p = w; p != nullptr; p = p->parentWidget())
            if (strony->indexOf(p) >= 0) strony->setCurrentWidget(p);
        QCoreApplication::processEvents();  // the page's layout
        // A disabled widget would swallow the click and leave the check to fail for an unclear
        // cause. Returning false makes the loop skip that check.
        if (!w->isVisible() || !w->isEnabled()) {
            ADD_FAILURE() << nazwa << " cannot be clicked: visible " << w->isVisible() << ", enabled " << w->isEnabled();
            return false;
        }
        QPoint gdzie = w->rect().center();
        // Qt accepts a click on the box or its caption only, so the centre of a check box
        // stretched wider than its text may miss. The style says where the box lies, given the
        // size and state that initFrom() copies.
        if (auto* pole = qobject_cast<QCheckBox*>(w)) {
            QStyleOptionButton opcje;
            opcje.initFrom(pole);
            gdzie = pole->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opcje, pole).center();
        }
        QTest::mouseClick(w, Qt::LeftButton, {}, gdzie);
        return true;
    }

    // The commands the logger received on the click, once the first has shown in its log.
    QStringList rozkazy() {
        (void)QTest::qWaitFor([&] { return sim.odebrane().size() > odebranePrzed; }, 2000);
        // The outcome of the wait is not needed: with no new command mid() gives an empty list and
        // the row's comparison fails. With three commands counted before the click and four now,
        // only the fourth is returned.
        return sim.odebrane().mid(odebranePrzed);
    }

    // Everything posted before this point has run (a refresh queued by a handler).
    static void poZaleglych() {
        bool znacznik = false;
        // Qt delivers queued calls of equal priority in the order they were posted, so once this
        // one sets the flag the earlier ones are done.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [&] { znacznik = true; }, Qt::QueuedConnection);
        EXPECT_TRUE(QTest::qWaitFor([&] { return znacznik; }, 2000));
    }

    // Reads f at the moment of the call, so lambdas created once with the table reach the window
    // of the row being run.
    template <class T = QWidget>
    T* k(const char* nazwa) const { return K<T>(*f, nazwa); }
};

}  // namespace

TEST_F(KlikniecieTest, EveryClickableControlDoesWhatItShows) {
    ASSERT_TRUE(sim.uruchom({"--channels", "4", "--name", "QD72L4N7608"}));
    const QString port = QString::fromStdString(sim.sciezka);
    const auto nic = [](TForm1&) {};

    struct Wiersz {
        const char* kontrolka;
        std::function<void(TForm1&)> przygotuj;
        std::function<void(TForm1&)> sprawdz;
    };
    const Wiersz tabela[] = {
        {"Button1", [&](TForm1&) { k<TDateTimePicker>("DateTimePicker1")->setTime(QTime(0, 2, 0)); },
         [&](TForm1& o) {
             // The time set in DateTimePicker1 must come back in the command, which also turns
             // WiFi on; hence the button states and running server seen in the ToolButton7 row.
             EXPECT_EQ(rozkazy(), QStringList({"M_SP 00:02:00  WIFI ON &"}));
             EXPECT_EQ(k<QPushButton>("Button1")->text(), "OK!");
             EXPECT_FALSE(k("Button1")->isEnabled());
             EXPECT_FALSE(k("ToolButton12")->isEnabled());
             EXPECT_TRUE(k("ToolButton8")->isEnabled());
             EXPECT_TRUE(o.serwerTcp().aktywny());
         }},
        {"Button2",
         [&](TForm1& o) {
             // setChecked() emits no clicked(), so the handler is called by hand to unlock
             // Button2.
             k<QCheckBox>("CheckBox8")->setChecked(true);
             o.CheckBox8Click();
         },
         [&](TForm1&) {
             EXPECT_EQ(rozkazy(), QStringList({"CLR_WW &"}));
             // The unlocking is good for one use: after the command the button is disabled and its
             // box unticked again.
             EXPECT_FALSE(k("Button2")->isEnabled());
             EXPECT_FALSE(k<QCheckBox>("CheckBox8")->isChecked());
             EXPECT_EQ(k<TStatusBar>("StatusBar")->panel(0)->text(), port);
             EXPECT_EQ(k<TStatusBar>("StatusBar")->panel(1)->text(), "Rozlączony");
         }},
        {"Button3", nic,
         [&](TForm1&) {
             auto* strony = k<QTabWidget>("PageControl1");
             // The page is hidden after start-up and the button toggles it, so one click must show
             // it.
             EXPECT_TRUE(strony->isTabVisible(strony->indexOf(k("TabSheet3"))));
         }},
        {"Button4", [](TForm1& o) { o.Button3Click(); },
         [&](TForm1&) {
             EXPECT_EQ(rozkazy(), QStringList({"  &"}));
             EXPECT_EQ(k<TMemo>("Memo1")->linie(), QStringList({"  &", ""}));
         }},
        {"ButtonSM6", nic,
         [&](TForm1&) {
             EXPECT_EQ(rozkazy(), QStringList({"SAVEM &"}));
             EXPECT_EQ(k<QPushButton>("ButtonSM6")->text(), "Pamiętaj WIFI/IP, OK!.");
         }},
        {"BitBtn1", [&](TForm1&) { QFile::remove(sciezka("qd72progconfig.txt")); },
         [&](TForm1& o) {
             EXPECT_FALSE(o.isVisible());
             // The preparation removed the settings file, so these 12 lines are written by the
             // click and not left from start-up.
             EXPECT_EQ(czytaj("qd72progconfig.txt").count("\r\n"), 12);
         }},
        {"ToolButton7", [](TForm1& o) { o.ToolButton8Click(); },
         [&](TForm1& o) {
             // ToolButton8Click() in the preparation enables this button; the command it sends was
             // counted before the click and so is not in the list.
             EXPECT_EQ(rozkazy(), QStringList({"WIFI ON &"}));
             for (const char* n : {"ToolButton7", "ToolButton12", "ToolButton17", "Button1"})
                 EXPECT_FALSE(k(n)->isEnabled()) << n;
             EXPECT_TRUE(k("ToolButton8")->isEnabled());
             EXPECT_TRUE(o.serwerTcp().aktywny());
         }},
        {"ToolButton8", nic,
         [&](TForm1&) {
             EXPECT_EQ(rozkazy(), QStringList({"WIFI OFF &"}));
             // Rows that click ToolButton7, ToolButton12 or ToolButton17 rely on this by calling
             // ToolButton8Click() first.
             for (const char* n : {"ToolButton12", "ToolButton17", "ToolButton7"}) EXPECT_TRUE(k(n)->isEnabled()) << n;
         }},
        {"ToolButton10",
         [&](TForm1& o) {
             o.ToolButton17Click();  // the cycle runs; the switch to WiFi is not yet offered
             // Both states are confirmed before the click, since otherwise the check could pass
             // with the click doing nothing.
             ASSERT_TRUE(k<TTimer>("Timer2")->Enabled());
             ASSERT_FALSE(k("ToolButton7")->isEnabled());
         },
         [&](TForm1&) {
             EXPECT_FALSE(k<TPrzyciskStanu>("ToolButton17")->isChecked());
             EXPECT_FALSE(k<TTimer>("Timer2")->Enabled());
             EXPECT_TRUE(k("ToolButton7")->isEnabled());
         }},
        {"ToolButton12", [](TForm1& o) { o.ToolButton8Click(); },
         [&](TForm1& o) {
             EXPECT_EQ(rozkazy(), QStringList({"?DAT  &"}));
             // The reply must travel the whole way: one line in the file, the value in the grid
             // and the file's name in the status bar.
             EXPECT_EQ(czytaj("pomiary.avd").count("\r\n"), 1);
             EXPECT_EQ(komorkaSiatki(o, 1, 0, "-29.89"), "-29.89");
             EXPECT_EQ(k<TStatusBar>("StatusBar")->panel(2)->text(), "Zapisano do pliku: pomiary.avd");
         }},
        {"ToolButton14",
         [&](TForm1&) {
             // Gives the memo something to lose; an empty one would pass without being cleared.
             k<TMemo>("Memo2")->dodaj("linia");
             odpowiedzi = {QMessageBox::Yes};
         },
         [&](TForm1&) {
             ASSERT_EQ(okna.size(), 1u);
             EXPECT_EQ(okna[0].tekst, "Czy wyczyścić edytor?.");
             EXPECT_EQ(k<TMemo>("Memo2")->liczbaLinii(), 0);
         }},
        {"ToolButton17", [](TForm1& o) { o.ToolButton8Click(); },
         [&](TForm1&) {
             EXPECT_EQ(rozkazy(), QStringList({"?DAT  &"}));
             EXPECT_TRUE(k<TPrzyciskStanu>("ToolButton17")->isChecked());
             EXPECT_TRUE(k<TTimer>("Timer2")->Enabled());
             // The next measurement is a minute away, so the single command and record checked
             // here come from the click itself.
             EXPECT_EQ(k<TTimer>("Timer2")->Interval(), 60000);
             EXPECT_EQ(czytaj("pomiary.avd").count("\r\n"), 1);
         }},
        {"ToolButton21",
         [&](TForm1& o) {
             k<QCheckBox>("CheckBox7")->setChecked(false);
             o.CheckBox7Click();
             // Supplies the reading to be taken as zero: L1 1.5 in this frame becomes S_C 1.5 in
             // sensors/L1.txt.
             o.odbierzLinie(ramka);
             odpowiedzi = {QMessageBox::Yes};
         },
         [&](TForm1&) {
             ASSERT_FALSE(okna.empty());
             EXPECT_EQ(okna[0].tekst, "Uwaga opcja KASUJE bieżące ustawienia!!");
             EXPECT_EQ(czytaj("sensors/L1.txt"), "Chanel L1\r\nInput 1\r\nS_C 1.5\r\ns_b 1\r\n");
         }},
        {"ToolButtonKalibracja", nic,
         [&](TForm1&) {
             auto* d = k<TKalibracjaCzujnikow>("Kalibracja");
             EXPECT_TRUE(d->isVisible());
             EXPECT_EQ(d->windowTitle(), "Kalibracja czujników");
             EXPECT_EQ(d->tabela()->rowCount(), 4);
         }},
        {"ToolButton3",
         [&](TForm1& o) {
             k<TMemo>("Memo1")->ustawLinie({"stan"});
             // Answers in place of the save dialog. nowe() removed stan.txt, so no question about
             // overwriting comes up.
             o.wybierzDoZapisu = [&](const QString&, const QString&) { return sciezka("stan.txt"); };
         },
         [&](TForm1&) {
             EXPECT_EQ(czytaj("stan.txt"), "stan\r\n");
             EXPECT_EQ(k<TStatusBar>("StatusBar")->panel(2)->text(), "Zapamiętano w pliku: " + sciezka("stan.txt"));
         }},
        // The file list shows a new measurement file at its first record once the
        // recording settings have changed.
        {"CheckBox1", [&](TForm1&) { k<QCheckBox>("CheckBox1")->setChecked(false); },
         [&](TForm1& o) {
             ASSERT_TRUE(k<QCheckBox>("CheckBox1")->isChecked());
             ASSERT_FALSE(k<TFileListBox>("FileListBox1")->nazwy().contains("pomiary.avd"));
             o.odbierzLinie(ramka);
             // The file list is refreshed by a queued call, so it is still the old one until the
             // queue has run.
             poZaleglych();
             EXPECT_TRUE(k<TFileListBox>("FileListBox1")->nazwy().contains("pomiary.avd"));
             EXPECT_EQ(k<QLineEdit>("Edit2")->text(), "pomiary.avd");
         }},
        {"CheckBox7", nic,
         [&](TForm1&) {
             // CheckBox7 locks its button while ticked, CheckBox8 unlocks its own while ticked;
             // the two rows therefore expect opposite ticks.
             EXPECT_FALSE(k<QCheckBox>("CheckBox7")->isChecked());
             EXPECT_TRUE(k("ToolButton21")->isEnabled());
         }},
        {"CheckBox8", nic,
         [&](TForm1&) {
             EXPECT_TRUE(k<QCheckBox>("CheckBox8")->isChecked());
             EXPECT_TRUE(k("Button2")->isEnabled());
         }},
        {"ToolButton1",
         [&](TForm1& o) {
             // Only the folder is made: the chosen file need not exist for its path to be split
             // between Label3 and Edit2.
             QDir(katalog.path()).mkdir("inny");
             o.wybierzDoOtwarcia = [&](const QString&, const QString&) { return sciezka("inny/wybrany.avd"); };
         },
         [&](TForm1&) {
             EXPECT_EQ(k<QLabel>("Label3")->text(), sciezka("inny"));
             EXPECT_EQ(k<QLineEdit>("Edit2")->text(), "wybrany.avd");
         }},
    };

    for (const Wiersz& w : tabela) {
        SCOPED_TRACE(w.kontrolka);
        TForm1& o = nowe();
        w.przygotuj(o);
        // An ASSERT inside a lambda leaves only that lambda, so the failure has to be looked for
        // here. It covers the test so far, so a fatal failure in an earlier row's check stops the
        // table here too.
        if (::testing::Test::HasFatalFailure()) return;
        // Taken after the preparation, whose handlers may send commands of their own.
        odebranePrzed = static_cast<int>(sim.odebrane().size());
        if (!kliknij(w.kontrolka)) continue;
        w.sprawdz(o);
    }
}
