// Frames wait only where processing them would change what a handler is working on (the
// start-up until the sensors are bound and the known systems registered, the zeroing
// between reading the values and writing the files), never for a person: a box open
// holds nothing.
#include <QCheckBox>
#include <QTcpSocket>
#include <QTest>
#include <QToolButton>
#include <sys/stat.h>

#include "app_pomoc.h"
#include "wolny_port.h"

using namespace qd72;
using namespace qd72::test;

namespace {

class ZajetoscTest : public OknoTest {
protected:
    QTcpSocket klient;

    void polaczISlij(const QByteArray& ramki) {
        if (klient.state() != QAbstractSocket::ConnectedState) {
            klient.connectToHost(QHostAddress::LocalHost, f->serwerTcp().port());
            ASSERT_TRUE(klient.waitForConnected(5000));
        }
        klient.write(ramki);
        ASSERT_TRUE(klient.waitForBytesWritten(5000));
    }
    int liczbaRekordow() const { return static_cast<int>(czytaj("pomiary.avd").count("\r\n")); }
};

}  // namespace

// A box of the start-up holds no frame: the sensor files' boxes come once the sensors
// are bound and the known systems registered, and frames that arrive while one is open are
// recorded at once, converted with the bound sensors, under their known systems.
TEST_F(ZajetoscTest, StartUpBoxesComeAfterBindingAndHoldNothing) {
    zapiszUstawieniaTestowe(katalog.path(), QString::number(wolnyPort()), true);
    QDir(katalog.path()).mkdir("sensors");
    zapisz("sensors/a.txt", "Chanel L1\r\nInput 1\r\nS_C 1\r\ns_b 2\r\n");
    zapisz("sensors/b.txt", "Chanel L2\r\nInput 2\r\nS_C 0,5\r\ns_b 1\r\n");  // its error box
    zbuduj();
    bool wPudelku = false;
    f->komunikat = [&](const QString& tekst, const QString&, QMessageBox::StandardButtons) {
        okna.push_back({tekst, {}});
        wPudelku = true;
        // A logger connected to the server of step 8 sends while the box is open.
        polaczISlij("QD72L4N7609  00:00:01 L1 5 < NeTx 00:00:59 T 20 Bat 3.9 >\r"
                    "QD72L4N7608  00:00:01 L1 3 < NeTx 00:00:59 T 20 Bat 3.9 >\r");
        EXPECT_TRUE(QTest::qWaitFor([&] { return liczbaRekordow() == 2; }, 5000));
        return QMessageBox::Ok;
    };
    f->FormCreate();
    ASSERT_TRUE(wPudelku);
    const TQD72& m = f->model();
    ASSERT_EQ(m.iloscSystemow, 2);
    EXPECT_EQ(m.systemy[0].nazwaSystemu, "QD72L4N7608");
    EXPECT_EQ(m.systemy[1].nazwaSystemu, "QD72L4N7609");
    // Both frames matched their own known system and read the bound channel.
    EXPECT_EQ(m.systemy[1].iloscPomiarow, 1);
    EXPECT_EQ(m.systemy[1].aktywny, 1);
    EXPECT_EQ(m.systemy[0].iloscPomiarow, 1);
    const QList<QByteArray> r = czytaj("pomiary.avd").split('\n');
    ASSERT_GE(r.size(), 2);
    EXPECT_TRUE(r[0].startsWith("QD72L4N7609 ") && r[0].contains(" L1 8.0\r")) << r[0].toStdString();
    EXPECT_TRUE(r[1].startsWith("QD72L4N7608 ") && r[1].contains(" L1 4.0\r")) << r[1].toStdString();
}

// Zeroing: the question holds nothing (the zero is the reading at the moment of Yes); the
// files change all together or not at all, and a failure is told once they are done, while
// frames flow.
TEST_F(ZajetoscTest, ZeroingTakesTheReadingOfItsMomentAndItsBoxesHoldNothing) {
    zapiszUstawieniaTestowe(katalog.path(), QString::number(wolnyPort()), true);
    QDir(katalog.path()).mkdir("sensors");
    zapisz("sensors/a.txt", "Chanel L1\r\nInput 1\r\nS_C 0\r\ns_b 1\r\n");
    zapisz("sensors/b.txt", "Chanel L2\r\nInput 2\r\nS_C 0.2\r\ns_b 1\r\n");
    ::chmod(sciezka("sensors/a.txt").toLocal8Bit().constData(), 0444);  // its rewrite fails: "Save error..."
    TForm1& o = uruchom();
    K<QCheckBox>(o, "CheckBox7")->setChecked(false);
    o.CheckBox7Click();
    o.odbierzLinie("QD72L4N7608 00:00:01 L1 1.0 L2 1.5 < >");

    o.komunikat = [&](const QString& tekst, const QString&, QMessageBox::StandardButtons) {
        okna.push_back({tekst, {}});
        if (tekst != "Save error...") {
            // While the question is open a frame brings new readings: recorded at once.
            polaczISlij("QD72L4N7608 00:00:02 L1 1.0 L2 2.5 < >\r");
            EXPECT_TRUE(QTest::qWaitFor([&] { return o.model().kanaly[2].strWart == "2.5"; }, 5000));
            return QMessageBox::Yes;
        }
        // a.txt cannot be written, so neither is b.txt; a frame while this box is open is
        // recorded at once.
        EXPECT_EQ(czytaj("sensors/b.txt"), "Chanel L2\r\nInput 2\r\nS_C 0.2\r\ns_b 1\r\n");
        polaczISlij("QD72L4N7608 00:00:03 L1 1.0 L2 3.5 < >\r");
        EXPECT_TRUE(QTest::qWaitFor([&] { return o.model().kanaly[2].strWart == "3.5"; }, 5000));
        return QMessageBox::Ok;
    };
    o.ToolButton21Click();
    ASSERT_EQ(okna.back().tekst, "Save error...");
    EXPECT_EQ(czytaj("sensors/b.txt"), "Chanel L2\r\nInput 2\r\nS_C 0.2\r\ns_b 1\r\n");
    // The zeroing log says what was to change, and that nothing did.
    const QList<QByteArray> dziennik = czytaj("qd72zerowanie.txt").split('\n');
    ASSERT_EQ(dziennik.size(), 4) << czytaj("qd72zerowanie.txt").toStdString();
    EXPECT_TRUE(dziennik[0].endsWith(" a.txt S_C kolumna 1 (L1, QD72L4N7608): 0 -> 1.0\r")) << dziennik[0].toStdString();
    EXPECT_TRUE(dziennik[1].endsWith(" b.txt S_C kolumna 1 (L2, QD72L4N7608): 0.2 -> 2.5\r")) << dziennik[1].toStdString();
    EXPECT_TRUE(dziennik[2].contains(QByteArray("zerowanie nieudane"))) << dziennik[2].toStdString();
    ::chmod(sciezka("sensors/a.txt").toLocal8Bit().constData(), 0644);
}
