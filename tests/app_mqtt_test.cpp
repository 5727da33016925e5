// The window and qd72rec publish their records to a real broker when asked: the window
// when its working folder holds "qd72mqtt.txt", qd72rec with --mqtt (or the same file).
#include <QLabel>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <csignal>

#include "app/wykres.h"
#include "app_pomoc.h"
#include "mqtt_broker.h"

using namespace qd72;
using namespace qd72::test;

namespace {

// Runs a real broker with a subscriber on it and checks which records arrive, first from the
// window, then from the qd72rec process. SetUp() gives each test its own broker, and a subscriber
// is ready before anything is published, so that no message passes unheard. The same frame enters
// the window through odbierzLinie() and the recorder over TCP, and the tests then poll the
// subscriber until the expected topic and text appear.
const char* const ramka =
    "QD72L4N7608  00:09:13  L1  -29.89 L2  -30.57 < Err000077 NeTx 00:00:59  T 22.2 Bat  4.0 >";

class MqttTest : public OknoTest {
protected:
    // Declared before the broker and so destroyed after it: the folder is there for as long as the
    // broker runs.
    QTemporaryDir folderBrokera;
    std::unique_ptr<qd72test::TBroker> broker;

    void SetUp() override {
        // A skip here, like a failed assertion below, keeps the test body from running, so the
        // tests can use broker without checking for null.
        if (qd72test::programMosquitto().isEmpty()) GTEST_SKIP() << "mosquitto is not installed";
        broker = std::make_unique<qd72test::TBroker>(folderBrokera.path().toStdString());
        ASSERT_TRUE(broker->uruchom());
    }
    // The topic must match exactly, the text only somewhere in the message, so a test can look at
    // one field of a record.
    static bool zawiera(const std::vector<qd72test::TWiadomosc>& w, const std::string& temat, const std::string& tekst) {
        for (const auto& m : w)
            if (m.temat == temat && m.tresc.find(tekst) != std::string::npos) return true;
        return false;
    }
};

}  // namespace

TEST_F(MqttTest, TheWindowPublishesWhenItsFolderAsks) {
    // The file takes the recorder's options, one to a line, beside a # line. The topic joins the
    // given prefix, the logger's name from the frame and "record": zaklad/QD72L4N7608/record.
    zapisz("qd72mqtt.txt", QByteArray("# records of this site\n--mqtt ") + broker->url().c_str() + "\n--mqtt-topic zaklad\n");
    for (int i = 1; i <= 2; ++i) czujnik(i, "L" + QString::number(i));
    qd72test::TSubskrybent sub(broker->port(), "zaklad/#");
    ASSERT_TRUE(sub.czekajNaZapis());
    TForm1& o = uruchom();
    EXPECT_TRUE(okna.empty());
    o.odbierzLinie(ramka);
    ASSERT_TRUE(QTest::qWaitFor([&] { return zawiera(sub.wiadomosci(), "zaklad/QD72L4N7608/record", "\"L1\": -29.89"); },
                                10000));
    EXPECT_TRUE(zawiera(sub.wiadomosci(), "zaklad/QD72L4N7608/record", "\"battery\": 4.0"));
    // The error is published as a string, which keeps the leading zeros of Err000077.
    EXPECT_TRUE(zawiera(sub.wiadomosci(), "zaklad/QD72L4N7608/record", "\"error\": \"000077\""));
    // The chart tab says where the records go.
    EXPECT_FALSE(K<QLabel>(o, "StanMqtt")->isHidden());
    EXPECT_TRUE(K<QLabel>(o, "StanMqtt")->text().startsWith("MQTT"));
    // The settings file does not change for it.
    zamknij();
    EXPECT_EQ(czytaj("qd72progconfig.txt").count("\r\n"), 12);
}

TEST_F(MqttTest, AFolderWithoutTheFileDoesNotPublish) {
    // "#" matches every ordinary topic, so a record sent under any such name would be counted.
    qd72test::TSubskrybent sub(broker->port(), "#");
    ASSERT_TRUE(sub.czekajNaZapis());
    TForm1& o = uruchom();
    o.odbierzLinie(ramka);
    EXPECT_FALSE(o.rdzen().publikuje());
    // isHidden() tells the label's own state, whether or not its window and tab are shown.
    EXPECT_TRUE(K<QLabel>(o, "StanMqtt")->isHidden());
    EXPECT_FALSE(QFileInfo::exists(sciezka("qd72mqtt-kolejka")));
    // A marker published after the record is all the broker has had.
    const QString mosquittoPub = QStandardPaths::findExecutable("mosquitto_pub");
    if (mosquittoPub.isEmpty()) return;
    QProcess znacznik;
    // With "-q 1" the program waits for the broker's acknowledgement before it exits, so a
    // finished process means the marker was delivered.
    znacznik.start(mosquittoPub, {"-h", "127.0.0.1", "-p", QString::number(broker->port()), "-q", "1", "-t",
                                  "znacznik", "-m", "1"});
    ASSERT_TRUE(znacznik.waitForFinished(10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sub.ile() > 0; }, 5000));
    ASSERT_EQ(sub.ile(), 1u);
    EXPECT_EQ(sub.wiadomosci()[0].temat, "znacznik");
}

TEST_F(MqttTest, AWrongFileIsReportedAndStartUpGoesOn) {
    zapisz("qd72mqtt.txt", "--mqtt ftp://127.0.0.1:1\n");
    TForm1& o = uruchom();
    ASSERT_EQ(okna.size(), 1u);
    EXPECT_TRUE(okna[0].tekst.startsWith("qd72mqtt.txt")) << okna[0].tekst.toStdString();
    // The two systems are loaded although the file was refused, which shows that start-up went on
    // past the message.
    EXPECT_EQ(o.model().iloscSystemow, 2);
}

TEST_F(MqttTest, TheRecorderPublishesWithItsOption) {
    QTcpServer wolny;
    // Port 0 lets the system pick a free port; its number is kept and the listener closed so that
    // the recorder can take it.
    wolny.listen(QHostAddress::LocalHost, 0);
    const quint16 port = wolny.serverPort();
    wolny.close();
    zapiszUstawieniaTestowe(katalog.path(), QString::number(port), true);
    // No --mqtt-topic is given to the recorder, so its topics start with qd72.
    qd72test::TSubskrybent sub(broker->port(), "qd72/#");
    ASSERT_TRUE(sub.czekajNaZapis());
    QProcess rec;
    rec.setProcessChannelMode(QProcess::MergedChannels);
    rec.start(QStringLiteral(QD72_BIN_DIR "/qd72rec"),
              {"--folder", katalog.path(), "--mqtt", QString::fromStdString(broker->url())});
    QString log;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // readAll() empties the buffer, so the pieces are gathered until the whole phrase is
            // there. Connecting before the recorder listens would be refused.
            log += QString::fromUtf8(rec.readAll());
            return log.contains("nasłuch na porcie TCP");
        },
        10000)) << log.toStdString();
    QTcpSocket k;
    k.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(k.waitForConnected(5000));
    k.write(QByteArray(ramka) + "\r");
    ASSERT_TRUE(k.waitForBytesWritten(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return zawiera(sub.wiadomosci(), "qd72/QD72L4N7608/record", "\"seq\": 1"); }, 10000));
    ::kill(static_cast<pid_t>(rec.processId()), SIGTERM);
    ASSERT_TRUE(rec.waitForFinished(10000));
    EXPECT_EQ(rec.exitCode(), 0);
    // Output written since the last poll is still unread and may hold the line looked for.
    log += QString::fromUtf8(rec.readAll());
    EXPECT_TRUE(log.contains("publikacja rekordów do")) << log.toStdString();
}
