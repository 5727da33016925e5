// The window's TCP server and status panel: start-up activation, labels, hand-offs
// from real loopback connections, the simulated logger switched to WiFi.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QToolButton>

#include "app_pomoc.h"
#include "link_sim.h"
#include "wolny_port.h"

using namespace qd72;
using namespace qd72::test;

namespace {
const QByteArray ramka =
    "QD72L4N7608  00:09:13  L1  -29.89 L2  -30.57 < Err000077 NeTx 00:00:59  T 22.2 Bat  4.0 >";

class WifiOknaTest : public OknoTest {
protected:
    // Settings with the server on at start-up, on a free port.
    TForm1& startZSerwerem() {
        zapiszUstawieniaTestowe(katalog.path(), QString::number(wolnyPort()), true);
        return uruchom();
    }
    int liczbaRekordow() const { return static_cast<int>(czytaj("pomiary.avd").count("\r\n")); }
};
}  // namespace

TEST_F(WifiOknaTest, StartUpActivatesTheServerAndLinesReachThePipeline) {
    TForm1& o = startZSerwerem();
    ASSERT_TRUE(o.serwerTcp().aktywny());
    EXPECT_TRUE(QRegularExpression(R"(^Właczony serwer TCP: \d\d:\d\d:\d\d$)").match(K<QLabel>(o, "Label10")->text()).hasMatch());
    EXPECT_EQ(K<QLabel>(o, "Label11")->text(), "Włączone połączenie TCP/IP");

    QTcpSocket klient;
    klient.connectToHost(QHostAddress::LocalHost, o.serwerTcp().port());
    ASSERT_TRUE(klient.waitForConnected(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return K<QLabel>(o, "Label10")->text().startsWith("Połączony.."); }, 5000));
    EXPECT_TRUE(QRegularExpression(R"(^Połączony\.\.\d\d:\d\d:\d\d\.\d\d\d$)").match(K<QLabel>(o, "Label10")->text()).hasMatch());

    // Over WiFi, as over USB, only frames are recorded: a stray line is dropped and counted.
    klient.write(ramka + "\r" + "not a frame\r" + ramka + "\r");
    ASSERT_TRUE(QTest::qWaitFor([&] { return liczbaRekordow() == 2; }, 5000));
    EXPECT_EQ(o.serwerTcp().odrzuconeLinie(), 1u);
    EXPECT_EQ(K<QPushButton>(o, "Button1")->text(), "Send");
    EXPECT_FALSE(K<QPushButton>(o, "Button1")->isEnabled());
    // The status panel follows about 300 ms after the frames.
    ASSERT_TRUE(QTest::qWaitFor([&] { return K<TMemo>(o, "Memo1")->linie().contains(" Transmisja: WIFI"); }, 5000));
    EXPECT_EQ(K<TMemo>(o, "Memo1")->linia(0), "System: QD72L4N7608");
    EXPECT_TRUE(K<TMemo>(o, "Memo1")->linie().contains(" Akumulator OK!, Uaku[V]=4.0"));
    EXPECT_FALSE(K<TTimer>(o, "Timer1")->Enabled());

    // A closing connection hands nothing over: no record of an empty system.
    klient.write("QD72L4N7608 unfinished");
    klient.disconnectFromHost();
    // The server lets a connection go once it has drained it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return o.serwerTcp().liczbaPolaczen() == 0; }, 5000));
    EXPECT_EQ(liczbaRekordow(), 2);
    EXPECT_EQ(o.model().iloscSystemow, 2);  // the stray line registered no system
}

// The port edit converts its text as a whole number: a whole number that is no port says
// the range, any other text is the conversion error, and the port for the next activation
// stays the last good one.
TEST_F(WifiOknaTest, PortEditConvertsItsTextAndAppliesAtTheNextActivation) {
    TForm1& o = startZSerwerem();
    const quint16 pierwszy = o.serwerTcp().port();
    const quint16 drugi = wolnyPort();
    auto* edycja = K<QLineEdit>(o, "LabeledEdit1");

    struct {
        const char* tekst;
        const char* blad;
    } const zle[] = {
        {"", "'' is not a valid integer value"},
        {"8011x", "'8011x' is not a valid integer value"},
        {"abc", "'abc' is not a valid integer value"},
        {"0", "Port TCP musi być liczbą od 1 do 65535 ('0')."},
        {"65536", "Port TCP musi być liczbą od 1 do 65535 ('65536')."},
        {"70000", "Port TCP musi być liczbą od 1 do 65535 ('70000')."},
    };
    for (const auto& p : zle) {
        okna.clear();
        edycja->setText(QString::fromLatin1(p.tekst));
        ASSERT_EQ(okna.size(), 1u) << p.tekst;
        EXPECT_EQ(okna[0].tekst, QString::fromUtf8(p.blad));
        EXPECT_EQ(edycja->text(), QString::fromLatin1(p.tekst));  // the text stays as typed
    }
    okna.clear();
    edycja->setText(QString::number(drugi));
    EXPECT_TRUE(okna.empty());
    EXPECT_EQ(o.serwerTcp().port(), pierwszy);  // the active server keeps its port
    o.serwerTcp().dezaktywuj();
    o.serwerTcp().aktywuj();
    EXPECT_EQ(o.serwerTcp().port(), drugi);
    o.serwerTcp().dezaktywuj();
    edycja->setText("65535");
    edycja->setText("65536");  // refused: the last good port stays
    EXPECT_EQ(o.serwerTcp().domyslnyPort(), 65535);
}

TEST_F(WifiOknaTest, ATakenPortIsReportedAndStartUpCompletes) {
    QTcpServer zajety;
    ASSERT_TRUE(zajety.listen(QHostAddress::Any, 0));
    zapiszUstawieniaTestowe(katalog.path(), QString::number(zajety.serverPort()), true);
    TForm1& o = uruchom();
    EXPECT_FALSE(o.serwerTcp().aktywny());
    ASSERT_EQ(okna.size(), 1u);
    EXPECT_TRUE(okna[0].tekst.contains(QString::number(zajety.serverPort())));
    EXPECT_EQ(o.model().iloscSystemow, 2);
    EXPECT_FALSE(K<QTabWidget>(o, "PageControl1")->isTabVisible(2));
}

TEST_F(WifiOknaTest, LoggerSwitchedToWifiSendsFramesToTheServer) {
    TForm1& o = uruchom();  // server off at start-up: the switch turns it on
    K<QLineEdit>(o, "LabeledEdit1")->setText("0");
    qd72test::TSymulator sim;
    // The simulator learns the port only once the server listens: start it after a first
    // activation on an ephemeral port, then let the switch find the server active.
    ASSERT_TRUE(o.serwerTcp().aktywuj());
    const quint16 port = o.serwerTcp().port();
    o.serwerTcp().dezaktywuj();
    K<QLineEdit>(o, "LabeledEdit1")->setText(QString::number(port));
    ASSERT_TRUE(sim.uruchom({"--channels", "2", "--name", "QD72L4N7608", "--period-ms", "200", "--tcp-port",
                             QString::number(port), "--reconnect-ms", "50"},
                            false));
    K<QComboBox>(o, "ComboBox1")->setCurrentText(QString::fromStdString(sim.sciezka));
    o.ToolButton7Click();
    ASSERT_TRUE(o.serwerTcp().aktywny());
    EXPECT_EQ(o.serwerTcp().port(), port);
    ASSERT_TRUE(QTest::qWaitFor([&] { return liczbaRekordow() >= 3; }, 5000));
    EXPECT_EQ(K<QPushButton>(o, "Button1")->text(), "Send");
    ASSERT_TRUE(QTest::qWaitFor([&] { return K<TMemo>(o, "Memo1")->linie().contains(" Transmisja: WIFI"); }, 5000));
    EXPECT_EQ(o.model().systemy[0].jestNeTx, 1);

    o.ToolButton8Click();  // back to USB: the logger stops sending and closes its connection
    EXPECT_TRUE(K<QToolButton>(o, "ToolButton12")->isEnabled());
    EXPECT_TRUE(K<QPushButton>(o, "Button1")->isEnabled());
    EXPECT_EQ(K<QPushButton>(o, "Button1")->text(), "Send");  // the caption stays
    ASSERT_TRUE(QTest::qWaitFor([&] { return o.serwerTcp().liczbaPolaczen() == 0; }, 5000));
    const int po = liczbaRekordow();
    // A measurement asked over USB then is the next record: nothing came over WiFi meanwhile,
    // and the logger never connected again.
    o.ToolButton12Click();
    EXPECT_EQ(liczbaRekordow(), po + 1);
    EXPECT_EQ(sim.log().count("TCP connected"), 1);
}
