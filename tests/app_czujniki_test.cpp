// The sensors list in the window: binding at start-up, the viewer, zeroing and its lock.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeWidget>

#include <QTest>

#include <map>

#include "app/wykres.h"
#include "app/wykres_widok.h"
#include "app_pomoc.h"

using namespace qd72;
using namespace qd72::test;

namespace {
class CzujnikiOknaTest : public OknoTest {
protected:
    void SetUp() override {
        QDir(katalog.path()).mkdir("sensors");
        const QDir przyklady(QStringLiteral(QD72_SOURCE_DIR "/examples/sensors"));
        for (const QString& n : przyklady.entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(przyklady.filePath(n), sciezka("sensors/" + n)));
    }
    void kliknij(const QString& wpis) {
        const auto it = K<TFileListBox>(*f, "FileListBox2")->findItems(wpis, Qt::MatchExactly);
        ASSERT_EQ(it.size(), 1);
        K<TFileListBox>(*f, "FileListBox2")->setCurrentItem(it[0]);
        f->FileListBox2Click();
    }
};
}  // namespace

TEST_F(CzujnikiOknaTest, StartUpListsAndBindsTheSensorsFolder) {
    TForm1& o = uruchom();
    EXPECT_TRUE(okna.empty());
    EXPECT_EQ(K<TFileListBox>(o, "FileListBox2")->nazwy().first(), "cisnienie_P1.txt");
    EXPECT_EQ(K<TFileListBox>(o, "FileListBox2")->nazwy().size(), 7);
    const struct { std::size_t rekord; const char* etykieta; float zero, mnoznik; } oczekiwane[] = {
        {1, "L1", 0.0f, 1.0f}, {2, "L2", 0.012f, 2.5f}, {5, "L5", -0.02f, 10.0f}, {6, "L6", 0.01f, 12.5f},
    };
    for (const auto& e : oczekiwane) {
        const TPomiar& k = o.model().kanaly[e.rekord];
        EXPECT_EQ(k.etykieta, e.etykieta);
        EXPECT_EQ(k.zero, e.zero);
        EXPECT_EQ(k.mnoznik, e.mnoznik);
    }
    EXPECT_EQ(o.model().kanaly[5].plikCzujnika, "przemieszczenie_Y.txt");

    // A frame now shows converted values: (reading - zero) x scale.
    o.odbierzLinie("QD72L4N7608 00:00:01 L2 1.012 < >");
    EXPECT_EQ(komorkaSiatki(o, 1, 1, "2.500"), "2.500");
}

// A logger with its own folder sensors/<system>/: its frames are converted with its own set
// and the grid shows them so; the other logger keeps the shared files; the sensors list does
// not show the folder; the health table names each logger's set; the window keeps 10 places.
TEST_F(CzujnikiOknaTest, ALoggersOwnFolderConvertsItsFramesInTheWindow) {
    QDir(katalog.path()).mkpath("sensors/QD72L4N7609");
    zapisz("sensors/QD72L4N7609/cisnienie.txt", "Chanel L2\r\nInput 2\r\nS_C 0\r\ns_b 100\r\nJednostka bar\r\n");
    zapisz("sensors/QD72L4N7609/temperatura.txt", "Chanel L3\r\nInput 3\r\nS_C 0\r\ns_b 1\r\nJednostka \xB0" "C\r\n");
    TForm1& o = uruchom();
    EXPECT_TRUE(okna.empty());
    EXPECT_EQ(K<TFileListBox>(o, "FileListBox2")->nazwy().size(), 7);
    EXPECT_EQ(o.model().limitSystemow(), 10);

    o.odbierzLinie("QD72L4N7609 00:00:01 L2 1.012 L3 5 < >");
    EXPECT_EQ(komorkaSiatki(o, 1, 1, "101.200"), "101.200");
    o.odbierzLinie("QD72L4N7608 00:00:01 L2 1.012 < >");
    EXPECT_EQ(komorkaSiatki(o, 1, 1, "2.500"), "2.500");

    auto* wykres = K<TZakladkaWykresu>(o, "TabSheetWykres");
    wykres->odswiezTeraz();
    QTableWidget* t = wykres->tabelaZdrowia();
    ASSERT_EQ(t->rowCount(), 2);
    std::map<QString, QString> zestawy;
    for (int r = 0; r < 2; ++r) zestawy[t->item(r, 0)->text()] = t->item(r, 8)->text();
    EXPECT_EQ(zestawy, (std::map<QString, QString>{{"QD72L4N7608", QString::fromUtf8("wspólny")},
                                                   {"QD72L4N7609", "QD72L4N7609"}}));
    EXPECT_EQ(t->horizontalHeaderItem(8)->text(), "Czujniki");

    // The chart: each label with its unit; one unit at a time on the value axis.
    K<QTabWidget>(o, "PageControl1")->setCurrentWidget(wykres);
    wykres->odswiezTeraz();
    wykres->wyborSystemu()->setCurrentText("QD72L4N7609");
    ASSERT_EQ(wykres->wyborSystemu()->currentText(), "QD72L4N7609");
    auto* l2 = K<QCheckBox>(*wykres, "Etykieta_L2");
    auto* l3 = K<QCheckBox>(*wykres, "Etykieta_L3");
    EXPECT_EQ(l2->text(), "L2 [bar]");
    EXPECT_EQ(l3->text(), QString::fromUtf8("L3 [°C]"));
    auto* jednostka = K<QComboBox>(*wykres, "JednostkaWykresu");
    ASSERT_EQ(jednostka->count(), 3);
    EXPECT_EQ(wykres->widok()->jednostka(), "") << "two units: none named on the one axis";
    jednostka->setCurrentText("bar");
    EXPECT_TRUE(l2->isChecked());
    EXPECT_FALSE(l3->isChecked());
    EXPECT_EQ(wykres->widok()->jednostka(), "bar");
    jednostka->setCurrentIndex(0);
    EXPECT_TRUE(l2->isChecked() && l3->isChecked());
    EXPECT_EQ(wykres->widok()->jednostka(), "");
    // The shared set's L2 has no unit.
    wykres->wyborSystemu()->setCurrentText("QD72L4N7608");
    EXPECT_EQ(K<QCheckBox>(*wykres, "Etykieta_L2")->text(), "L2");
    EXPECT_FALSE(jednostka->isVisibleTo(wykres));
}

TEST_F(CzujnikiOknaTest, ViewerShowsPolishTextAndRowsUpToNote) {
    TForm1& o = uruchom();
    K<QTabWidget>(o, "TabbedNotebook1")->setCurrentWidget(K<QTreeWidget>(o, "TreeView2"));
    kliknij("przemieszczenie_Y.txt");
    EXPECT_EQ(K<QLabel>(o, "Label7")->text(), "przemieszczenie_Y.txt");
    EXPECT_EQ(K<QTabWidget>(o, "TabbedNotebook1")->currentWidget(), K<QTableWidget>(o, "StringGrid2"));
    ASSERT_EQ(K<TMemo>(o, "Memo4")->liczbaLinii(), 6);
    EXPECT_EQ(K<TMemo>(o, "Memo4")->linia(0), "Type Czujnik przemieszczeń trójosiowy, oś Y");
    EXPECT_TRUE(K<TMemo>(o, "Memo4")->linia(5).contains("Łukasz Żak"));
    ASSERT_EQ(K<QTableWidget>(o, "StringGrid2")->rowCount(), 5);  // the "Note" line ends the grid
    EXPECT_EQ(K<QTableWidget>(o, "StringGrid2")->item(0, 1)->text(), "Czujnik");
    EXPECT_EQ(K<QTableWidget>(o, "StringGrid2")->item(1, 1)->text(), "L5");
    EXPECT_EQ(K<QTableWidget>(o, "StringGrid2")->item(4, 1)->text(), "10");

    // An entry whose file vanished: nothing changes but the page.
    QFile::remove(sciezka("sensors/temperatura_T1.txt"));
    K<QTabWidget>(o, "TabbedNotebook1")->setCurrentWidget(K<QTreeWidget>(o, "TreeView2"));
    kliknij("temperatura_T1.txt");
    EXPECT_EQ(K<TMemo>(o, "Memo4")->linia(0), "Type Czujnik przemieszczeń trójosiowy, oś Y");
    EXPECT_EQ(K<QTabWidget>(o, "TabbedNotebook1")->currentWidget(), K<QTableWidget>(o, "StringGrid2"));
    EXPECT_TRUE(okna.empty());
}

TEST_F(CzujnikiOknaTest, BadInputReportedOnStatusPanelAndStartUpGoesOn) {
    zapisz("sensors/zly.txt", "Chanel L9\r\nInput 12\r\nS_C 0\r\ns_b 1\r\n");
    zapisz("sensors/zzz.txt", "Chanel L8\r\nInput 8\r\nS_C 0,5\r\ns_b 1\r\n");
    TForm1& o = uruchom();
    // the decimal comma is reported in a box and on the panel; its record stays unbound
    ASSERT_EQ(okna.size(), 1u);
    EXPECT_TRUE(okna[0].tekst.contains("0,5"));
    EXPECT_EQ(K<TStatusBar>(o, "StatusBar")->panel(2)->text(), okna[0].tekst);
    EXPECT_TRUE(o.model().kanaly[8].etykieta.empty());
    EXPECT_EQ(o.model().kanaly[7].etykieta, "L7");  // earlier entries bound
    EXPECT_EQ(o.model().iloscSystemow, 2);          // and start-up finished
    EXPECT_FALSE(K<QTabWidget>(o, "PageControl1")->isTabVisible(2));

    QFile::remove(sciezka("sensors/zzz.txt"));
    okna.clear();
    TForm1& z = uruchom();
    EXPECT_EQ(K<TStatusBar>(z, "StatusBar")->panel(2)->text(), "Błędny lub brak parametru!  zly.txt");
}

TEST_F(CzujnikiOknaTest, ZeroingAsksWritesAndHonoursTheLock) {
    zapisz("sensors/os.txt", "Chanel L10\r\nInput 10\r\nS_C 0.1\r\ns_b 1\r\n");
    TForm1& o = uruchom();
    EXPECT_FALSE(K<QToolButton>(o, "ToolButton21")->isEnabled());  // locked by default
    K<QCheckBox>(o, "CheckBox7")->setChecked(false);
    o.CheckBox7Click();
    EXPECT_TRUE(K<QToolButton>(o, "ToolButton21")->isEnabled());
    K<QCheckBox>(o, "CheckBox7")->setChecked(true);
    o.CheckBox7Click();
    EXPECT_FALSE(K<QToolButton>(o, "ToolButton21")->isEnabled());

    const TPomiar& k = o.model().kanaly[10];
    ASSERT_EQ(k.etykieta, "L10");
    o.odbierzLinie("QD72L4N7608 00:00:01 L10 -2.5 < >");
    ASSERT_EQ(k.poprawny, 1);

    okna.clear();
    odpowiedzi = {QMessageBox::No};
    o.ToolButton21Click();
    EXPECT_EQ(okna[0].tekst, "Uwaga opcja KASUJE bieżące ustawienia!!");
    EXPECT_EQ(okna[0].tytul, "Ostrzeżenie !");
    EXPECT_EQ(k.zero, 0.1f);

    odpowiedzi = {QMessageBox::Yes};
    o.ToolButton21Click();
    EXPECT_EQ(k.zero, -2.5f);
    EXPECT_EQ(k.strZero, "-2.5");
    EXPECT_EQ(czytaj("sensors/os.txt"), "Chanel L10\r\nInput 10\r\nS_C -2.5\r\ns_b 1\r\n");
    EXPECT_FALSE(QFile::exists(sciezka("sensors/newparametercreate.tmp")));
}

// A sensor file an editor saved as UTF-8: the viewer shows "°C", not "Â°C", and its unit
// reaches the chart as it is.
TEST_F(OknoTest, AUtf8SensorFileShowsItsOwnCharacters) {
    QDir(katalog.path()).mkdir("sensors");
    zapisz("sensors/t.txt", "\xEF\xBB\xBF" "Chanel L1\r\nInput 1\r\nS_C 0\r\ns_b 1\r\nJednostka \xC2\xB0" "C\r\nNote k\xCE\xA9\r\n");
    TForm1& o = uruchom();
    EXPECT_TRUE(okna.empty());
    EXPECT_EQ(o.model().kanaly[1].etykieta, "L1");  // the BOM is no part of the Chanel row
    EXPECT_EQ(o.rdzen().jednostka("QD72L4N7608", "L1"), "\xC2\xB0" "C");
    o.pokazCzujnik("t.txt");
    ASSERT_EQ(K<TMemo>(o, "Memo4")->liczbaLinii(), 6);
    EXPECT_EQ(K<TMemo>(o, "Memo4")->linia(0), "Chanel L1");
    EXPECT_EQ(K<TMemo>(o, "Memo4")->linia(4), "Jednostka °C");
    EXPECT_EQ(K<TMemo>(o, "Memo4")->linia(5), "Note kΩ");
    EXPECT_EQ(K<QTableWidget>(o, "StringGrid2")->item(4, 1)->text(), "°C");
}

TEST_F(OknoTest, WithoutASensorsFolderTheListIsEmpty) {
    zapisz("inny.txt", "Input 3\r\n");
    TForm1& o = uruchom();
    EXPECT_EQ(K<TFileListBox>(o, "FileListBox2")->count(), 0);
    EXPECT_TRUE(okna.empty());
    EXPECT_EQ(K<TStatusBar>(o, "StatusBar")->panel(2)->text(), "");
}

// The example folder as a new user meets it: every channel's zero taken in the window is
// still there after a restart.
TEST_F(CzujnikiOknaTest, ExampleZerosSurviveARestart) {
    {
        TForm1& o = uruchom();
        K<QCheckBox>(o, "CheckBox7")->setChecked(false);
        o.CheckBox7Click();
        o.odbierzLinie("QD72L4N7608 00:00:01 L1 21.5 L2 1.02 L3 45.0 L4 0.10 L5 -0.05 L6 0.02 L7 0.0100 < >");
        odpowiedzi = {QMessageBox::Yes};
        o.ToolButton21Click();
        EXPECT_FALSE(K<TStatusBar>(o, "StatusBar")->panel(2)->text().startsWith("Zero"));  // nothing kept in memory only
        zamknij();
    }
    TForm1& o = uruchom();
    const float zera[8] = {0, 21.5f, 1.02f, 45.0f, 0.10f, -0.05f, 0.02f, 0.0100f};
    for (std::size_t n = 1; n <= 7; ++n) EXPECT_EQ(o.model().kanaly[n].zero, zera[n]) << n;
}

// Choosing an entry with the keyboard shows it as a click does.
TEST_F(CzujnikiOknaTest, KeyboardChoiceShowsTheSensor) {
    TForm1& o = uruchom();
    o.show();
    TFileListBox* lista = K<TFileListBox>(o, "FileListBox2");
    lista->setFocus();
    lista->setCurrentRow(0);
    QTest::keyClick(lista, Qt::Key_Down);
    EXPECT_EQ(K<QLabel>(o, "Label7")->text(), "przemieszczenie_X.txt");
    ASSERT_GT(K<TMemo>(o, "Memo4")->liczbaLinii(), 0);
    EXPECT_EQ(K<TMemo>(o, "Memo4")->linia(0), "Type Czujnik przemieszczeń trójosiowy, oś X");
}
