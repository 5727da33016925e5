// The window against the simulated logger on a pseudo-terminal: measurements, the
// cycle, link switches with their enabling rules, command captions, service commands,
// memory read-out, and what happens to clicks and closes during an exchange.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>

#include "app_pomoc.h"
#include "link_sim.h"

using namespace qd72;
using namespace qd72::test;

namespace {
class UsbOknaTest : public OknoTest {
protected:
    qd72test::TSymulator sim;

    TForm1& start(QStringList opcje = {}) {
        opcje << "--channels" << "4" << "--name" << "QD72L4N7608";
        EXPECT_TRUE(sim.uruchom(opcje));
        for (int i = 1; i <= 4; ++i) czujnik(i, "L" + QString::number(i));
        uruchom();
        K<QComboBox>(*f, "ComboBox1")->setCurrentText(QString::fromStdString(sim.sciezka));
        return *f;
    }
    // Enabled state of ToolButton12, 17, 7, 8, 21, Button1, DateTimePicker1.
    std::array<bool, 7> wlaczone() const {
        return {K<QToolButton>(*f, "ToolButton12")->isEnabled(), K<TPrzyciskStanu>(*f, "ToolButton17")->isEnabled(), K<QToolButton>(*f, "ToolButton7")->isEnabled(),
                K<QToolButton>(*f, "ToolButton8")->isEnabled(),  K<QToolButton>(*f, "ToolButton21")->isEnabled(), K<QPushButton>(*f, "Button1")->isEnabled(),
                K<TDateTimePicker>(*f, "DateTimePicker1")->isEnabled()};
    }
    // The link states' rows: ToolButton12, 17, 7, 8, 21, Button1, DateTimePicker1.
    static constexpr std::array<bool, 7> stanStart{false, false, false, true, true, true, true};
    static constexpr std::array<bool, 7> stanUsb{true, true, true, true, true, true, true};
    static constexpr std::array<bool, 7> stanWifi{false, false, false, true, false, false, false};
    int liczbaRekordow() const { return static_cast<int>(czytaj("pomiary.avd").count("\r\n")); }
};
}  // namespace

TEST_F(UsbOknaTest, SwitchToUsbThenOneMeasurementReachesFileAndGrid) {
    TForm1& o = start();
    EXPECT_EQ(o.portSzeregowy().nazwaPortu, sim.sciezka);
    o.ToolButton8Click();
    EXPECT_EQ(wlaczone(), stanUsb);
    o.ToolButton12Click();
    EXPECT_EQ(sim.odebrane(), QStringList({"WIFI OFF &", "?DAT  &"}));
    EXPECT_EQ(liczbaRekordow(), 1);
    EXPECT_TRUE(czytaj("pomiary.avd").startsWith("QD72L4N7608 "));
    EXPECT_FALSE(komorkaSiatki(o, 1, 0).isEmpty());
    EXPECT_FALSE(komorkaSiatki(o, 1, 3).isEmpty());
    EXPECT_EQ(K<TStatusBar>(o, "StatusBar")->panel(0)->text(), QString::fromStdString(sim.sciezka));
    EXPECT_EQ(K<TStatusBar>(o, "StatusBar")->panel(1)->text(), "Rozlączony");
    EXPECT_EQ(o.model().systemy[0].jestNeTx, 0);  // over USB the frame carries no NeTx
}

TEST_F(UsbOknaTest, PeriodicCycleAsksAtOnceThenEveryPeriodAndStops) {
    TForm1& o = start();
    o.ToolButton8Click();
    K<TDateTimePicker>(o, "DateTimePicker1")->setTime(QTime(0, 0, 1));
    o.ToolButton17Click();
    EXPECT_TRUE(K<TPrzyciskStanu>(o, "ToolButton17")->isChecked());
    EXPECT_TRUE(K<TTimer>(o, "Timer2")->Enabled());
    EXPECT_EQ(K<TTimer>(o, "Timer2")->Interval(), 1000);
    EXPECT_EQ(liczbaRekordow(), 1);  // the click itself asked
    EXPECT_TRUE(QTest::qWaitFor([&] { return liczbaRekordow() >= 3; }, 5000));
    o.ToolButton17Click();  // the stopping click asks once more
    EXPECT_FALSE(K<TPrzyciskStanu>(o, "ToolButton17")->isChecked());
    EXPECT_FALSE(K<TTimer>(o, "Timer2")->Enabled());
    // Stopped: a marker set one period (and the timer's slack) after the stop comes
    // with no tick before it.
    QSignalSpy tyki(K<TTimer>(o, "Timer2"), &TTimer::OnTimer);
    const int po = liczbaRekordow();
    QTimer znacznik;
    znacznik.setSingleShot(true);
    znacznik.setTimerType(Qt::PreciseTimer);
    znacznik.start(1100);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !znacznik.isActive(); }, 5000));
    EXPECT_EQ(tyki.count(), 0);
    EXPECT_EQ(liczbaRekordow(), po);

    o.ToolButton17Click();
    o.ToolButton10Click();
    EXPECT_FALSE(K<TPrzyciskStanu>(o, "ToolButton17")->isChecked());
    EXPECT_FALSE(K<TTimer>(o, "Timer2")->Enabled());
    EXPECT_TRUE(K<QToolButton>(o, "ToolButton7")->isEnabled());
}

TEST_F(UsbOknaTest, SwitchesToWifiAndBackFollowTheEnablingTable) {
    TForm1& o = start();
    K<QCheckBox>(o, "CheckBox7")->setChecked(false);
    o.CheckBox7Click();
    EXPECT_EQ(wlaczone(), stanStart);
    o.ToolButton8Click();
    K<TDateTimePicker>(o, "DateTimePicker1")->setTime(QTime(0, 0, 1));
    o.ToolButton17Click();
    ASSERT_TRUE(K<TTimer>(o, "Timer2")->Enabled());
    o.ToolButton7Click();
    EXPECT_EQ(wlaczone(), stanWifi);
    EXPECT_FALSE(K<TTimer>(o, "Timer2")->Enabled());
    EXPECT_TRUE(K<TPrzyciskStanu>(o, "ToolButton17")->isChecked());  // stays shown pressed
    o.ToolButton10Click();
    EXPECT_TRUE(K<QToolButton>(o, "ToolButton7")->isEnabled());
    K<QCheckBox>(o, "CheckBox7")->setChecked(true);
    o.ToolButton8Click();
    EXPECT_EQ(wlaczone(), stanUsb);  // zeroing enabled despite the lock
    EXPECT_EQ(sim.odebrane(), QStringList({"WIFI OFF &", "?DAT  &", "WIFI ON &", "WIFI OFF &"}));

    K<TDateTimePicker>(o, "DateTimePicker1")->setTime(QTime(0, 2, 0));
    o.Button1Click();
    EXPECT_EQ(sim.odebrane().last(), "M_SP 00:02:00  WIFI ON &");
    EXPECT_EQ(K<QPushButton>(o, "Button1")->text(), "OK!");
    EXPECT_EQ(wlaczone(), stanWifi);
}

TEST_F(UsbOknaTest, AnswersSplitOverChunksFailTheExactChecks) {
    // "WIFI " and "OFF\n\r" (or "SAVEM" and "\n\r") come in two reads.
    TForm1& o = start({"--split", "5", "--split-delay", "700"});
    K<QToolButton>(o, "ToolButton12")->setEnabled(true);
    K<TPrzyciskStanu>(o, "ToolButton17")->setEnabled(true);
    o.ToolButton8Click();
    EXPECT_FALSE(K<QToolButton>(o, "ToolButton12")->isEnabled());  // a failed switch disables 12 and 17, nothing else
    EXPECT_FALSE(K<TPrzyciskStanu>(o, "ToolButton17")->isEnabled());
    EXPECT_FALSE(K<QToolButton>(o, "ToolButton7")->isEnabled());
    o.ButtonSM6Click();
    EXPECT_EQ(K<QPushButton>(o, "ButtonSM6")->text(), "Pamiętaj WIFI/IP, Błąd!.");
    sim.zatrzymaj();

    qd72test::TSymulator dobry;
    ASSERT_TRUE(dobry.uruchom());
    K<QComboBox>(o, "ComboBox1")->setCurrentText(QString::fromStdString(dobry.sciezka));
    o.ButtonSM6Click();
    EXPECT_EQ(K<QPushButton>(o, "ButtonSM6")->text(), "Pamiętaj WIFI/IP, OK!.");
}

// Clicks during an exchange are dropped; a close during it does not wait for the logger:
// the exchange ends after its current read pass and the settings are written at once.
TEST_F(UsbOknaTest, ClicksDuringAnExchangeAreDroppedAndACloseEndsIt) {
    TForm1& o = start();
    o.show();
    K<QCheckBox>(o, "CheckBox4")->setChecked(true);
    bool zamknieteOdRazu = false;
    QTimer::singleShot(100, &o, [&] {
        ASSERT_TRUE(o.portSzeregowy().trwaWymiana);
        o.ToolButton12Click();
        o.Button4Click();
        o.close();
        zamknieteOdRazu = !o.isVisible();
        // Written before the close returned: line 6 says "Wyświetlaj wszystkie pomiary."
        EXPECT_EQ(czytaj("qd72progconfig.txt").split('\n').value(5), "true\r");
    });
    o.ToolButton8Click();  // mode 1: the logger's answer and its 500 ms gap are not waited for
    EXPECT_TRUE(zamknieteOdRazu);
    EXPECT_EQ(sim.odebrane(), QStringList({"WIFI OFF &"}));
}

// A close asked for while the switch to WiFi waits for the logger: the handler finishes
// (and starts the server), then the window closes and its server is stopped for good.
TEST_F(UsbOknaTest, NothingStartsAgainAfterACloseDuringAnExchange) {
    TForm1& o = start();
    o.show();
    ASSERT_FALSE(o.serwerTcp().aktywny());
    QTimer::singleShot(100, &o, [&] { o.close(); });
    o.ToolButton7Click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !o.isVisible(); }, 5000));
    EXPECT_EQ(sim.odebrane(), QStringList({"WIFI ON &"}));
    EXPECT_FALSE(o.serwerTcp().aktywny());
    o.ToolButton7Click();  // even a late click cannot start it again
    EXPECT_FALSE(o.serwerTcp().aktywny());
}

TEST_F(UsbOknaTest, ServiceBoxSendsItsTextAndMemoryReadOutRegistersNothing) {
    TForm1& o = start({"--memory-lines", "3"});
    o.Button4Click();
    EXPECT_EQ(sim.odebrane(), QStringList({"  &"}));
    EXPECT_EQ(K<TMemo>(o, "Memo1")->linie(), QStringList({"  &", ""}));

    K<QComboBox>(o, "ComboBox2")->setCurrentIndex(7);
    ASSERT_EQ(K<QComboBox>(o, "ComboBox2")->currentText(), "?MEM &");
    K<TMemo>(o, "Memo1")->wyczysc();
    o.Button4Click();
    ASSERT_EQ(K<TMemo>(o, "Memo1")->liczbaLinii(), 5);
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\d \d\d:\d\d  \d\d:\d\d:\d\d )").match(K<TMemo>(o, "Memo1")->linia(1)).hasMatch())
        << K<TMemo>(o, "Memo1")->linia(1).toStdString();
    EXPECT_EQ(o.model().iloscSystemow, 2);
    EXPECT_EQ(liczbaRekordow(), 0);
    EXPECT_EQ(czytaj("pomiary_pamiec.txt").count("\r\n"), 3) << K<TStatusBar>(o, "StatusBar")->panel(2)->text().toStdString();
    EXPECT_EQ(K<TMemo>(o, "Memo2")->liczbaLinii(), 3);
    EXPECT_FALSE(K<TTimer>(o, "Timer1")->Enabled());
}

TEST_F(UsbOknaTest, ServiceItemsDescribeThemselvesAndTheWifiResetNeedsTwoClicks) {
    TForm1& o = uruchom();
    emit K<QComboBox>(o, "ComboBox2")->activated(7);
    EXPECT_EQ(K<TMemo>(o, "Memo1")->linie().last(), "7");
    EXPECT_EQ(K<QLabel>(o, "Label4")->text(), "Czytaj pamięć.");
    emit K<QComboBox>(o, "ComboBox2")->lineEdit()->textEdited("MOJE &");
    EXPECT_EQ(K<TMemo>(o, "Memo1")->linie().last(), "-1");
    EXPECT_EQ(K<QLabel>(o, "Label4")->text(), "...");
    EXPECT_EQ(K<QComboBox>(o, "ComboBox2")->count(), 12);
    EXPECT_TRUE(K<QPushButton>(o, "Button2")->toolTip().endsWith("192.168.4.1"));

    EXPECT_FALSE(K<QPushButton>(o, "Button2")->isEnabled());
    K<QCheckBox>(o, "CheckBox8")->setChecked(true);
    o.CheckBox8Click();
    EXPECT_TRUE(K<QPushButton>(o, "Button2")->isEnabled());
    K<QComboBox>(o, "ComboBox1")->setCurrentText("");  // no port: the send fails at once
    o.Button2Click();
    EXPECT_FALSE(K<QPushButton>(o, "Button2")->isEnabled());
    EXPECT_FALSE(K<QCheckBox>(o, "CheckBox8")->isChecked());
}

TEST_F(UsbOknaTest, NoPortShowsTheOpenErrorAndTheServiceTextTwice) {
    TForm1& o = uruchom();
    K<QComboBox>(o, "ComboBox1")->setCurrentText("");
    QStringList panel1;
    o.Button4Click();
    EXPECT_EQ(K<TMemo>(o, "Memo1")->linie(), QStringList({"  &", "  &"}));
    EXPECT_EQ(K<TStatusBar>(o, "StatusBar")->panel(1)->text(), "Rozlączony");
}
