// Every received line through the real window: record file, log, grid, echo, timer.
#include <QCheckBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>

#include "app_pomoc.h"

using namespace qd72;
using namespace qd72::test;

namespace {
const char* const ramka =
    "QD72L4N7608  00:09:13  L1  -29.89 L2  -30.57 L3  -30.61 L4  -30.30 < Err000077 NeTx 00:00:59  T 22.2 Bat  4.0 >";

class ZapisTest : public OknoTest {
protected:
    void SetUp() override {
        uruchom();
        for (int i = 1; i <= 4; ++i) f->qd72.kanaly[static_cast<std::size_t>(i)].etykieta = "L" + std::to_string(i);
    }
    void odbierz(const std::string& linia, int razy = 1) {
        for (int i = 0; i < razy; ++i) {
            f->odebranaLinia = linia;
            f->przetworzRamke();
        }
    }
    QStringList rekordy(const QString& nazwa = "pomiary.avd") const {
        const QByteArray b = czytaj(nazwa);
        if (b.isEmpty()) return {};
        EXPECT_TRUE(b.endsWith("\r\n"));
        return QString::fromLatin1(b.chopped(2)).split("\r\n");
    }
};
}  // namespace

TEST_F(ZapisTest, RecordLineGoesToFileLogAndGrid) {
    odbierz(ramka);
    const QStringList r = rekordy();
    ASSERT_EQ(r.size(), 1);
    EXPECT_TRUE(QRegularExpression(R"(^QD72L4N7608 \d{4}-\d\d-\d\d \d\d:\d\d:\d\d L1 -29\.89 L2 -30\.57 L3 -30\.61 L4 -30\.30$)")
                    .match(r[0]).hasMatch()) << r[0].toStdString();
    EXPECT_EQ(f->Memo2->linie(), r);
    EXPECT_EQ(f->StatusBar->panel(2)->text(), "Zapisano do pliku: pomiary.avd");
    EXPECT_TRUE(QRegularExpression(R"(^\d\d:\d\d:\d\d$)").match(f->Label1->text()).hasMatch());
    const char* oczekiwane[4] = {"-29.89", "-30.57", "-30.61", "-30.30"};
    for (int c = 0; c < 4; ++c) EXPECT_EQ(f->StringGrid1->item(1, c)->text(), oczekiwane[c]);
    EXPECT_TRUE(f->Timer1->Enabled());
    EXPECT_EQ(f->Memo4->liczbaLinii(), 0);  // no raw echo unless asked

    f->CheckBox2->setChecked(true);
    odbierz(ramka);
    EXPECT_EQ(f->Memo4->linie(), QStringList({ramka}));
}

TEST_F(ZapisTest, EveryNthFrameIsATick) {
    struct Przypadek { int n; bool doPliku, wszystkie; int wPliku, wDzienniku; };
    const Przypadek tabela[] = {
        {1, true, false, 4, 4}, {3, true, false, 1, 1}, {2, true, false, 2, 2},
        {2, true, true, 2, 4},   {2, false, false, 0, 2}, {3, false, true, 0, 4},
    };
    for (const Przypadek& p : tabela) {
        SCOPED_TRACE(testing::Message() << "N=" << p.n << " file=" << p.doPliku << " all=" << p.wszystkie);
        QFile::remove(sciezka("pomiary.avd"));
        f->Memo2->wyczysc();
        f->rejestrator.licznikZapisu = 0;
        f->StatusBar->ustaw(2, "bez zmian");
        f->UpDown1->setPosition(p.n);
        f->CheckBox1->setChecked(p.doPliku);
        f->CheckBox4->setChecked(p.wszystkie);
        odbierz(ramka, 4);
        EXPECT_EQ(rekordy().size(), p.wPliku);
        EXPECT_EQ(f->Memo2->liczbaLinii(), p.wDzienniku);
        if (!p.doPliku) {
            EXPECT_EQ(f->StatusBar->panel(2)->text(), "bez zmian");
        }
    }
}

TEST_F(ZapisTest, LogKeepsItsCapOneLinePerLine) {
    for (int i = 0; i < 150; ++i) odbierz("QD72L4N7608 00:00:01 L1 " + std::to_string(i) + " < >");
    ASSERT_EQ(f->Memo2->liczbaLinii(), 100);
    EXPECT_TRUE(f->Memo2->linia(0).endsWith(" 50.00"));  // two characters: two decimals
    EXPECT_TRUE(f->Memo2->linia(99).endsWith(" 149.000"));
    f->UpDown2->setPosition(10);
    odbierz(ramka);
    EXPECT_EQ(f->Memo2->liczbaLinii(), 100);
    f->Memo2->odswiezWidok();
    EXPECT_EQ(f->Memo2->document()->blockCount(), 100);
    EXPECT_EQ(f->Memo2->toPlainText().split('\n'), f->Memo2->linie());
}

// The view is brought up to date sparingly while lines keep coming, yet it follows them
// during a flood (not only once it ends) and matches them afterwards by itself.
TEST_F(ZapisTest, LogViewFollowsAFloodByItself) {
    QElapsedTimer zalew;
    zalew.start();
    int ramki = 0;
    bool widokWTrakcie = false;
    while (zalew.elapsed() < 300) {
        odbierz("QD72L4N7608 00:00:01 L1 " + std::to_string(ramki++) + " < >");
        QCoreApplication::processEvents();
        widokWTrakcie = widokWTrakcie || !f->Memo2->toPlainText().isEmpty();
    }
    EXPECT_TRUE(widokWTrakcie) << ramki << " frames";
    EXPECT_TRUE(QTest::qWaitFor([&] { return f->Memo2->toPlainText().split('\n') == f->Memo2->linie(); }, 2000));
    EXPECT_TRUE(f->Memo2->linie().back().contains(" L1 " + QString::number(ramki - 1) + "."));
}

TEST_F(ZapisTest, FileNameRules) {
    struct Przypadek { QString nazwa, plik; };
    const Przypadek tabela[] = {
        {"dane", "dane.avd"}, {"dane.avd.bak", "dane.avd.bak"}, {"DANE.AVD", "DANE.AVD.avd"}, {"", ".avd"},
    };
    for (const Przypadek& p : tabela) {
        f->Edit2->setText(p.nazwa);
        odbierz(ramka);
        EXPECT_EQ(rekordy(p.plik).size(), 1) << p.plik.toStdString();
        EXPECT_EQ(f->StatusBar->panel(2)->text(), "Zapisano do pliku: " + p.nazwa);
    }
}

TEST_F(ZapisTest, UnwritableFileIsNeverReportedAsWritten) {
    f->Edit2->setText(TForm1::maskaPlikow);  // what the file list leaves after a folder change
    odbierz(ramka);
    EXPECT_EQ(f->StatusBar->panel(2)->text(), "Błąd otwarcia pliku..");
    EXPECT_EQ(f->Memo2->liczbaLinii(), 1);  // the log and the grid go on
    EXPECT_EQ(f->StringGrid1->item(1, 0)->text(), "-29.89");

    QDir(katalog.path()).mkdir("katalog.avd");
    f->Edit2->setText("katalog.avd");
    odbierz(ramka);
    EXPECT_EQ(f->StatusBar->panel(2)->text(), "Błąd otwarcia pliku..");

    if (QFile::exists("/dev/full")) {  // opens, but every write fails
        QFile::link("/dev/full", sciezka("pelny.avd"));
        f->Edit2->setText("pelny.avd");
        odbierz(ramka);
        EXPECT_TRUE(f->StatusBar->panel(2)->text().startsWith("Błąd zapisu do pliku: pelny.avd"))
            << f->StatusBar->panel(2)->text().toStdString();
    }
}

TEST_F(ZapisTest, GridShowsOnlyRecordsZeroToElevenWithLabelsL1ToL12) {
    for (std::size_t i = 0; i < 128; ++i) f->qd72.kanaly[i].etykieta.clear();
    f->qd72.kanaly[0].etykieta = "L12";
    f->qd72.kanaly[11].etykieta = "L7";
    f->qd72.kanaly[5].etykieta = "L13";
    f->qd72.kanaly[20].etykieta = "L3";
    f->qd72.kanaly[7].etykieta = "L01";
    odbierz("QD72L4N7608 00:00:01 L12 1.5 L7 -2 L13 9 L01 8 L3 7 < >");
    EXPECT_EQ(f->StringGrid1->item(2, 5)->text(), "1.5");
    EXPECT_EQ(f->StringGrid1->item(2, 0)->text(), "-2.00");
    for (int c = 0; c < 6; ++c) EXPECT_EQ(f->StringGrid1->item(1, c)->text(), "") << c;
    // a frame without L12 keeps its cell
    odbierz("QD72L4N7608 00:00:01 L7 3 < >");
    EXPECT_EQ(f->StringGrid1->item(2, 5)->text(), "1.5");
    EXPECT_EQ(f->StringGrid1->item(2, 0)->text(), "3.0");
}

TEST_F(ZapisTest, RegisteringFrameRecordsNoForeignResults) {
    odbierz(ramka);
    odbierz("QD72NOWY 00:00:01 L1 5 < >");
    const QStringList r = rekordy();
    ASSERT_EQ(r.size(), 2);
    EXPECT_TRUE(QRegularExpression(R"(^QD72NOWY \d{4}-\d\d-\d\d \d\d:\d\d:\d\d$)").match(r[1]).hasMatch())
        << r[1].toStdString();
}
