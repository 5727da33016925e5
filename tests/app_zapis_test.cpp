// Every received line through the real window: record file, log, grid, echo, timer.
#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QHeaderView>
#include <QScrollBar>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>

#include <sys/resource.h>

#include "app_pomoc.h"

using namespace qd72;
using namespace qd72::test;

namespace {
const char* const ramka =
    "QD72L4N7608  00:09:13  L1  -29.89 L2  -30.57 L3  -30.61 L4  -30.30 < Err000077 NeTx 00:00:59  T 22.2 Bat  4.0 >";

class ZapisTest : public OknoTest {
protected:
    void SetUp() override {
        for (int i = 1; i <= 4; ++i) czujnik(i, "L" + QString::number(i));
        uruchom();
    }
    void odbierz(const std::string& linia, int razy = 1) {
        for (int i = 0; i < razy; ++i) {
            f->odbierzLinie(linia);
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
    EXPECT_EQ(K<TMemo>(*f, "Memo2")->linie(), r);
    EXPECT_EQ(K<TStatusBar>(*f, "StatusBar")->panel(2)->text(), "Zapisano do pliku: pomiary.avd");
    EXPECT_TRUE(QRegularExpression(R"(^\d\d:\d\d:\d\d$)").match(K<QLabel>(*f, "Label1")->text()).hasMatch());
    const char* oczekiwane[4] = {"-29.89", "-30.57", "-30.61", "-30.30"};
    for (int c = 0; c < 4; ++c) EXPECT_EQ(komorkaSiatki(*f, 1, c, oczekiwane[c]), oczekiwane[c]);
    EXPECT_TRUE(K<TTimer>(*f, "Timer1")->Enabled());
    EXPECT_EQ(K<TMemo>(*f, "Memo4")->liczbaLinii(), 0);  // no raw echo unless asked

    K<QCheckBox>(*f, "CheckBox2")->setChecked(true);
    odbierz(ramka);
    EXPECT_EQ(K<TMemo>(*f, "Memo4")->linie(), QStringList({ramka}));
    // Control bytes after a frame's end (a module's LF, a NUL, an escape) are shown, never raw.
    odbierz(std::string(ramka) + std::string("\n\0\x1b", 3));
    EXPECT_EQ(K<TMemo>(*f, "Memo4")->linie(), QStringList({ramka, QString(ramka) + "\\n\\x00\\x1B"}));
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
        f.reset();  // a fresh window counts frames from 0
        uruchom();
        K<TStatusBar>(*f, "StatusBar")->ustaw(2, "bez zmian");
        K<TUpDown>(*f, "UpDown1")->setPosition(p.n);
        K<QCheckBox>(*f, "CheckBox1")->setChecked(p.doPliku);
        K<QCheckBox>(*f, "CheckBox4")->setChecked(p.wszystkie);
        odbierz(ramka, 4);
        EXPECT_EQ(rekordy().size(), p.wPliku);
        EXPECT_EQ(K<TMemo>(*f, "Memo2")->liczbaLinii(), p.wDzienniku);
        if (!p.doPliku) {
            EXPECT_EQ(K<TStatusBar>(*f, "StatusBar")->panel(2)->text(), "bez zmian");
        }
    }
}

TEST_F(ZapisTest, LogKeepsItsCapOneLinePerLine) {
    for (int i = 0; i < 150; ++i) odbierz("QD72L4N7608 00:00:01 L1 " + std::to_string(i) + " < >");
    ASSERT_EQ(K<TMemo>(*f, "Memo2")->liczbaLinii(), 100);
    EXPECT_TRUE(K<TMemo>(*f, "Memo2")->linia(0).endsWith(" 50.00"));  // two characters: two decimals
    EXPECT_TRUE(K<TMemo>(*f, "Memo2")->linia(99).endsWith(" 149.000"));
    K<TUpDown>(*f, "UpDown2")->setPosition(10);
    odbierz(ramka);
    EXPECT_EQ(K<TMemo>(*f, "Memo2")->liczbaLinii(), 100);
    K<TMemo>(*f, "Memo2")->odswiezWidok();
    EXPECT_EQ(K<TMemo>(*f, "Memo2")->document()->blockCount(), 100);
    EXPECT_EQ(K<TMemo>(*f, "Memo2")->toPlainText().split('\n'), K<TMemo>(*f, "Memo2")->linie());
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
        widokWTrakcie = widokWTrakcie || !K<TMemo>(*f, "Memo2")->toPlainText().isEmpty();
    }
    EXPECT_TRUE(widokWTrakcie) << ramki << " frames";
    EXPECT_TRUE(QTest::qWaitFor([&] { return K<TMemo>(*f, "Memo2")->toPlainText().split('\n') == K<TMemo>(*f, "Memo2")->linie(); }, 2000));
    EXPECT_TRUE(K<TMemo>(*f, "Memo2")->linie().back().contains(" L1 " + QString::number(ramki - 1) + "."));
}

TEST_F(ZapisTest, FileNameRules) {
    struct Przypadek { QString nazwa, plik; };
    const Przypadek tabela[] = {
        {"dane", "dane.avd"}, {"dane.avd.bak", "dane.avd.bak"}, {"DANE.AVD", "DANE.AVD.avd"}, {"", ".avd"},
    };
    for (const Przypadek& p : tabela) {
        K<QLineEdit>(*f, "Edit2")->setText(p.nazwa);
        odbierz(ramka);
        EXPECT_EQ(rekordy(p.plik).size(), 1) << p.plik.toStdString();
        EXPECT_EQ(K<TStatusBar>(*f, "StatusBar")->panel(2)->text(), "Zapisano do pliku: " + p.nazwa);
    }
}

// The log keeps the last records up to its cap, oldest first, whether the view has shown
// the earlier ones or not.
TEST_F(ZapisTest, TheLogKeepsTheLastRecordsInOrderUpToItsCap) {
    K<TUpDown>(*f, "UpDown2")->setPosition(3);
    TMemo* dziennik = K<TMemo>(*f, "Memo2");
    for (int i = 1; i <= 5; ++i) odbierz("QD72L4N7608 00:00:01 L1 " + std::to_string(i) + " < >");
    EXPECT_EQ(dziennik->linie(), rekordy().mid(2));
    dziennik->odswiezWidok();
    for (int i = 6; i <= 7; ++i) odbierz("QD72L4N7608 00:00:01 L1 " + std::to_string(i) + " < >");
    EXPECT_EQ(dziennik->liczbaLinii(), 3);
    EXPECT_EQ(dziennik->linie(), rekordy().mid(4));
    dziennik->odswiezWidok();
    EXPECT_EQ(dziennik->toPlainText(), rekordy().mid(4).join('\n'));
}

TEST_F(ZapisTest, UnwritableFileIsNeverReportedAsWritten) {
    K<QLineEdit>(*f, "Edit2")->setText(TForm1::maskaPlikow);  // what the file list leaves after a folder change
    odbierz(ramka);
    EXPECT_EQ(K<TStatusBar>(*f, "StatusBar")->panel(2)->text(), "Błąd otwarcia pliku..");
    EXPECT_EQ(K<TMemo>(*f, "Memo2")->liczbaLinii(), 1);  // the log and the grid go on
    EXPECT_EQ(komorkaSiatki(*f, 1, 0, "-29.89"), "-29.89");

    QDir(katalog.path()).mkdir("katalog.avd");
    K<QLineEdit>(*f, "Edit2")->setText("katalog.avd");
    odbierz(ramka);
    EXPECT_EQ(K<TStatusBar>(*f, "StatusBar")->panel(2)->text(), "Błąd otwarcia pliku..");

}

// A disk that fills up (here: a file size limit) part way through a record: the record is
// not in the file at all, the failure is reported, and the next record starts its own line.
TEST_F(ZapisTest, ARecordThatDoesNotFitLeavesTheFileWhole) {
    odbierz(ramka);
    const qint64 rozmiar = QFileInfo(sciezka("pomiary.avd")).size();
    rlimit stary{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &stary), 0);
    rlimit maly = stary;
    maly.rlim_cur = static_cast<rlim_t>(rozmiar + 20);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &maly), 0);
    odbierz(ramka);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &stary), 0);
    EXPECT_TRUE(K<TStatusBar>(*f, "StatusBar")->panel(2)->text().startsWith("Błąd zapisu do pliku: pomiary.avd ("))
        << K<TStatusBar>(*f, "StatusBar")->panel(2)->text().toStdString();
    EXPECT_EQ(QFileInfo(sciezka("pomiary.avd")).size(), rozmiar);
    odbierz(ramka);
    EXPECT_EQ(K<TStatusBar>(*f, "StatusBar")->panel(2)->text(), "Zapisano do pliku: pomiary.avd");
    const QStringList r = rekordy();
    ASSERT_EQ(r.size(), 2);
    for (const QString& l : r) EXPECT_TRUE(l.startsWith("QD72L4N7608 ")) << l.toStdString();
}

TEST_F(ZapisTest, AFrameWithoutALabelKeepsItsCell) {
    odbierz("QD72L4N7608 00:00:01 L1 1.5 L4 -2 < >");
    EXPECT_EQ(komorkaSiatki(*f, 1, 0, "1.5"), "1.5");
    EXPECT_EQ(komorkaSiatki(*f, 1, 3, "-2.00"), "-2.00");
    odbierz("QD72L4N7608 00:00:01 L4 3 < >");
    EXPECT_EQ(komorkaSiatki(*f, 1, 3, "3.0"), "3.0");
    EXPECT_EQ(komorkaSiatki(*f, 1, 0), "1.5");
}

// The value grid draws a value from the left and never cuts it: a column widens past its
// 46 px to fit its value, the grid and Panel2 with it, nothing to scroll; each cell's
// tooltip names the value, its logger and its time, so two loggers' values side by side
// are told apart.
TEST_F(ZapisTest, TheGridShowsEveryValueWholeAndSaysWhoseItIs) {
    f->resize(1079, 550);
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.get()));
    auto* siatka = K<QTableWidget>(*f, "StringGrid1");
    auto* panel = K<QFrame>(*f, "Panel2");
    const auto calaWidoczna = [&] {
        // Every cell's text within its cell, every cell within the grid, the grid within Panel2.
        const QFontMetrics fm(siatka->font());
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 6; ++c) {
                const QTableWidgetItem* it = siatka->item(r, c);
                EXPECT_TRUE(it->textAlignment() & Qt::AlignLeft) << r << "," << c;
                EXPECT_LE(fm.horizontalAdvance(it->text()) + 6, siatka->columnWidth(c)) << it->text().toStdString();
                EXPECT_GE(siatka->columnWidth(c), 46);
            }
        EXPECT_EQ(siatka->horizontalScrollBar()->maximum(), 0);
        EXPECT_LE(siatka->horizontalHeader()->length(), siatka->viewport()->width());
        EXPECT_LE(siatka->mapTo(panel, QPoint(siatka->width(), 0)).x(), panel->width());
    };
    const int szerokoscPanelu = panel->width();

    odbierz("QD72L4N7608 00:00:01 L1 104.0100 L2 -12345.678 L3 1.5 < >");
    ASSERT_EQ(komorkaSiatki(*f, 1, 1, "-12345.678"), "-12345.678");
    EXPECT_EQ(komorkaSiatki(*f, 1, 0), "104.0100");
    QApplication::processEvents();
    calaWidoczna();
    EXPECT_GT(siatka->columnWidth(1), 46);
    EXPECT_EQ(siatka->columnWidth(2), 46);  // "1.5" fits the least width
    EXPECT_GT(panel->width(), szerokoscPanelu);
    const QRegularExpression podpowiedz(R"(^L2: -12345\.678\nQD72L4N7608, \d{4}-\d\d-\d\d \d\d:\d\d:\d\d$)");
    EXPECT_TRUE(podpowiedz.match(siatka->item(1, 1)->toolTip()).hasMatch()) << siatka->item(1, 1)->toolTip().toStdString();
    if (const QByteArray zapis = qgetenv("QD72_ZRZUT_SIATKI"); !zapis.isEmpty()) {
        EXPECT_TRUE(f->grab().save(QString::fromLocal8Bit(zapis)));
    }

    // Another logger's L3 beside the first one's L1 and L2; a shorter L2 narrows its column.
    odbierz("QD72L4N7609 00:00:01 L3 2.25 < >");
    odbierz("QD72L4N7608 00:00:02 L2 7.5 < >");
    ASSERT_EQ(komorkaSiatki(*f, 1, 1, "7.5"), "7.5");
    ASSERT_EQ(komorkaSiatki(*f, 1, 2, "2.25"), "2.25");
    QApplication::processEvents();
    calaWidoczna();
    EXPECT_EQ(siatka->columnWidth(1), 46);
    EXPECT_TRUE(siatka->item(1, 0)->toolTip().startsWith("L1: 104.0100\nQD72L4N7608, "));
    EXPECT_TRUE(siatka->item(1, 2)->toolTip().startsWith("L3: 2.25\nQD72L4N7609, "));
    EXPECT_TRUE(siatka->item(1, 1)->toolTip().startsWith("L2: 7.5\nQD72L4N7608, "));
}

// A new logger's first frame is recorded with its own values, never another's.
TEST_F(ZapisTest, RegisteringFrameRecordsItsOwnValues) {
    odbierz(ramka);
    odbierz("QD72NOWY 00:00:01 L1 5 < >");
    const QStringList r = rekordy();
    ASSERT_EQ(r.size(), 2);
    EXPECT_TRUE(QRegularExpression(R"(^QD72NOWY \d{4}-\d\d-\d\d \d\d:\d\d:\d\d    L1 5\.0$)").match(r[1]).hasMatch())
        << r[1].toStdString();
}
