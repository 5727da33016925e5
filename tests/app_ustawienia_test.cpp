// The settings file, the measurement view's file and their failures at start-up and shutdown.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QToolButton>

#include <sys/resource.h>

#include "app/wykres.h"

#include "app_pomoc.h"

using namespace qd72;
using namespace qd72::test;

// Two windows run one after the other on the same folder. The first fills the controls and closes,
// the files are then checked as bytes, and the second must show the same values without opening a
// box.
TEST_F(OknoTest, SettingsWrittenAtCloseAreReadBackUnchanged) {
    // Made before the first start, so the list box is pointed at a folder that exists and the
    // second start finds it again.
    QDir(katalog.path()).mkdir("pomiary");
    {
        TForm1& o = uruchom();
        K<QComboBox>(o, "ComboBox1")->setCurrentText("/dev/ttyUSB0");
        K<TDirectoryListBox>(o, "DirectoryListBox1")->setDirectory(sciezka("pomiary"));
        K<QLineEdit>(o, "LabeledEdit1")->setText("9001");
        K<QLineEdit>(o, "Edit2")->setText("próba.avd");
        K<TDateTimePicker>(o, "DateTimePicker1")->setTime(QTime(1, 2, 3));
        K<QCheckBox>(o, "CheckBox4")->setChecked(true);
        K<TUpDown>(o, "UpDown1")->setPosition(7);
        K<TUpDown>(o, "UpDown2")->setPosition(250);
        K<QCheckBox>(o, "CheckBox5")->setChecked(true);
        K<QLineEdit>(o, "LabeledEdit2")->setText("Łucja");
        K<QCheckBox>(o, "CheckBox6")->setChecked(false);
        K<QCheckBox>(o, "CheckBox7")->setChecked(false);
        K<TMemo>(o, "Memo2")->dodaj("rekord 1");
        zamknij();
    }
    // One setting per line with CR LF ends. A checked box is written as "true" and an unchecked
    // one as an empty line, so CheckBox6 and CheckBox7 give the two empty lines at the end.
    const QByteArray plik = czytaj("qd72progconfig.txt");
    // The folder is expected in UTF-8, but ó and Ł as the single bytes F3 and A3. The literal is
    // split after \xf3 because the b and a that follow are hex digits and would join the escape.
    EXPECT_EQ(plik, "/dev/ttyUSB0\r\n" + QDir::toNativeSeparators(sciezka("pomiary")).toUtf8() +
                        "\r\n9001\r\npr\xf3" "ba.avd\r\n01:02:03\r\ntrue\r\n7\r\n250\r\ntrue\r\n\xa3ucja\r\n\r\n\r\n");
    // Written because CheckBox5 is checked. With it unchecked, closing leaves the view's file
    // alone, as a later test shows.
    EXPECT_EQ(czytaj("qd72editline.txt"), "rekord 1\r\n");

    // The second start has nothing but the two files to take its values from.
    TForm1& o = uruchom();
    EXPECT_TRUE(okna.empty());
    EXPECT_EQ(K<QComboBox>(o, "ComboBox1")->currentText(), "/dev/ttyUSB0");
    EXPECT_EQ(K<QLabel>(o, "Label3")->text(), sciezka("pomiary"));
    EXPECT_EQ(K<TDirectoryListBox>(o, "DirectoryListBox1")->Directory(), sciezka("pomiary"));
    EXPECT_EQ(K<QLineEdit>(o, "LabeledEdit1")->text(), "9001");
    EXPECT_EQ(K<QLineEdit>(o, "Edit2")->text(), "próba.avd");  // survives the browser's refill at start-up
    EXPECT_EQ(K<TDateTimePicker>(o, "DateTimePicker1")->Time(), QTime(1, 2, 3));
    EXPECT_TRUE(K<QCheckBox>(o, "CheckBox4")->isChecked());
    EXPECT_EQ(K<TUpDown>(o, "UpDown1")->Position(), 7);
    EXPECT_EQ(K<TUpDown>(o, "UpDown2")->Position(), 250);
    EXPECT_TRUE(K<QCheckBox>(o, "CheckBox5")->isChecked());
    EXPECT_EQ(K<QLineEdit>(o, "LabeledEdit2")->text(), "Łucja");
    // The title is the name, four spaces and then tytul. With an empty name the spaces stay, which
    // the table test below relies on.
    EXPECT_EQ(o.windowTitle(), "Łucja    " + TForm1::tytul);
    EXPECT_FALSE(K<QCheckBox>(o, "CheckBox6")->isChecked());
    EXPECT_FALSE(K<QCheckBox>(o, "CheckBox7")->isChecked());
    EXPECT_TRUE(K<QToolButton>(o, "ToolButton21")->isEnabled());
    EXPECT_EQ(K<TMemo>(o, "Memo2")->linie(), QStringList({"rekord 1"}));
    EXPECT_FALSE(o.listaPlikowDoOdswiezenia());
}

TEST_F(OknoTest, ShortAndOddSettingsFiles) {
    // One settings file and what the window must show after starting on it: bledy holds the box
    // texts in the order they open, co and maks the positions of UpDown1 and UpDown2, okres the
    // time, wszystkie CheckBox4 and blokada CheckBox7.
    struct Przypadek {
        const char* opis;
        QByteArray plik;
        std::vector<QString> bledy;
        int co, maks;
        QTime okres;
        bool wszystkie, blokada;
    };
    const Przypadek tabela[] = {
        // lines 7 and 8 at step 3, then the TCP port (line 3) at step 7: no server
        {"empty file: empty lines", "",
         {"'' is not a valid integer value", "'' is not a valid integer value", "'' is not a valid integer value"},
         1, 100, QTime(0, 1, 0), false, false},
        {"any text checks a box", "com2\r\n\r\n8011\r\nx.avd\r\n00:05:00\r\n0\r\n3\r\n20\r\n\r\n\r\n\r\nfalse\r\n",
         {}, 3, 20, QTime(0, 5, 0), true, true},
        {"a port out of range, at step 7", "com2\r\n\r\n70000\r\nx.avd\r\n00:05:00\r\n\r\n3\r\n20\r\n\r\n\r\n\r\n\r\n",
         {"Port TCP musi być liczbą od 1 do 65535 ('70000')."}, 3, 20, QTime(0, 5, 0), false, false},
        {"bad time ignored, bad spinner reported", "com2\n\n8011\nx.avd\n25:00:00\n\nabc\n9x\n\n\n\n\n",
         {"'abc' is not a valid integer value", "'9x' is not a valid integer value"}, 1, 100, QTime(0, 1, 0), false,
         false},
    };
    for (const Przypadek& p : tabela) {
        SCOPED_TRACE(p.opis);
        okna.clear();
        // The file has to be in place before uruchom, since the settings are read during start-up.
        zapisz("qd72progconfig.txt", p.plik);
        TForm1& o = uruchom();
        // Stops here on a different number of boxes, because the loop below indexes bledy by the
        // position in okna.
        ASSERT_EQ(okna.size(), p.bledy.size());
        for (std::size_t i = 0; i < okna.size(); ++i) EXPECT_EQ(okna[i].tekst, p.bledy[i]);
        EXPECT_EQ(K<TUpDown>(o, "UpDown1")->Position(), p.co);
        EXPECT_EQ(K<TUpDown>(o, "UpDown2")->Position(), p.maks);
        EXPECT_EQ(K<TDateTimePicker>(o, "DateTimePicker1")->Time(), p.okres);
        EXPECT_EQ(K<QCheckBox>(o, "CheckBox4")->isChecked(), p.wszystkie);
        EXPECT_EQ(K<QCheckBox>(o, "CheckBox7")->isChecked(), p.blokada);
        EXPECT_EQ(o.windowTitle(), "    " + TForm1::tytul);
        // Start-up always completes.
        EXPECT_FALSE(K<QTabWidget>(o, "PageControl1")->isTabVisible(2));
        EXPECT_EQ(o.model().iloscSystemow, 2);
        EXPECT_EQ(K<QToolButton>(o, "ToolButton21")->isEnabled(), !p.blokada);
        // Destroys this case's window before the next round writes its own settings and starts
        // another.
        f.reset();
    }
}

// A remembered measurement folder that is not there at start-up (a disk mounted late) is
// kept: the records go to the start-up folder until it exists, then into it, and the chart
// tab says so once, without a box.
TEST_F(OknoTest, AMissingRememberedFolderIsKeptAndTakesTheRecordsOnceItExists) {
    const QString pozniej = sciezka("dysk/pomiary");
    zapisz("qd72progconfig.txt", "com1\r\n" + pozniej.toUtf8() +
                                     "\r\n8011\r\npomiary.avd\r\n00:01:00\r\n\r\n1\r\n100\r\n\r\n\r\n\r\ntrue\r\n");
    TForm1& o = uruchom();
    EXPECT_TRUE(okna.empty());
    // The label keeps the remembered folder while the list box stands on the start-up folder. The
    // two differ on purpose: taking the list box's folder as the setting would lose the remembered
    // one.
    EXPECT_EQ(K<QLabel>(o, "Label3")->text(), pozniej);
    EXPECT_EQ(K<TDirectoryListBox>(o, "DirectoryListBox1")->Directory(), katalog.path());
    EXPECT_EQ(K<QLineEdit>(o, "Edit2")->text(), "pomiary.avd");
    EXPECT_FALSE(K<QTabWidget>(o, "PageControl1")->isTabVisible(2));
    EXPECT_EQ(o.model().iloscSystemow, 2);
    auto* wykres = K<TZakladkaWykresu>(o, "TabSheetWykres");
    ASSERT_NE(wykres->komunikat("folder"), nullptr);  // said before any record
    EXPECT_EQ(wykres->komunikat("folder")->text(),
              QString::fromUtf8("Folder pomiarów %1 nie istnieje: rekordy idą do folderu startowego %2.")
                  .arg(pozniej, katalog.path()));

    const std::string ramka = "QD72L4N7608 00:00:01 L1 1.5 < >";
    o.odbierzLinie(ramka);
    // Each record ends with one CR LF, so counting them counts the records.
    EXPECT_EQ(czytaj("pomiary.avd").count("\r\n"), 1);
    EXPECT_TRUE(okna.empty());
    ASSERT_TRUE(QDir(katalog.path()).mkpath("dysk/pomiary"));
    o.odbierzLinie(ramka);  // mid-run: into the folder the moment it exists
    EXPECT_EQ(czytaj("dysk/pomiary/pomiary.avd").count("\r\n"), 1);
    // Still one record here: the second went to the new folder alone and the first was not moved
    // after it.
    EXPECT_EQ(czytaj("pomiary.avd").count("\r\n"), 1);
    EXPECT_EQ(wykres->komunikat("folder"), nullptr);
    EXPECT_TRUE(okna.empty());
    zamknij();
    // Closing must write back the remembered folder and not the one the list box fell back to.
    EXPECT_TRUE(czytaj("qd72progconfig.txt").startsWith("com1\r\n" + QDir::toNativeSeparators(pozniej).toUtf8() + "\r\n"));
}

TEST_F(OknoTest, ViewFileReadOnlyWhenRemembered) {
    zapisz("qd72editline.txt", "stara 1\r\nstara 2\r\n");
    {
        TForm1& o = uruchom();  // first run: "Pamiętaj treść edytora:" unchecked
        EXPECT_EQ(K<TMemo>(o, "Memo2")->liczbaLinii(), 0);
        K<TMemo>(o, "Memo2")->dodaj("nowa");
        zamknij();
    }
    EXPECT_EQ(czytaj("qd72editline.txt"), "stara 1\r\nstara 2\r\n");  // neither updated nor deleted
    QByteArray ustawienia = czytaj("qd72progconfig.txt");
    ustawienia.replace("\r\n100\r\n\r\n", "\r\n1\r\ntrue\r\n");  // max 1 line, remember the view
    zapisz("qd72progconfig.txt", ustawienia);
    TForm1& o = uruchom();
    EXPECT_EQ(K<TUpDown>(o, "UpDown2")->Position(), 1);
    EXPECT_EQ(K<TMemo>(o, "Memo2")->linie(), QStringList({"stara 1", "stara 2"}));  // the cap applies only when appending
}

TEST_F(OknoTest, UnwritableSettingsAreReportedAndTheWindowStillCloses) {
    TForm1& o = uruchom();
    // A folder where the file should be: it cannot be replaced, whoever runs the test.
    QFile::remove(sciezka("qd72progconfig.txt"));
    ASSERT_TRUE(QDir(katalog.path()).mkdir("qd72progconfig.txt"));
    // The window is shown first, since one that was not shown would pass the isVisible check
    // without having closed.
    o.show();
    o.close();
    EXPECT_FALSE(o.isVisible());
    ASSERT_EQ(okna.size(), 1u);
    EXPECT_TRUE(okna[0].tekst.contains("qd72progconfig.txt"));
}

// A disk that fills up (here a file size limit) at close: the old settings and view files
// stay whole, and each failure is reported.
TEST_F(OknoTest, AFullDiskAtCloseKeepsTheOldFilesWhole) {
    TForm1& o = uruchom();
    // Makes closing write the view's file as well, so that both writes meet the limit.
    K<QCheckBox>(o, "CheckBox5")->setChecked(true);
    K<TMemo>(o, "Memo2")->dodaj(QString(200, 'r'));
    // Written after start-up, so this text is not in the window and can be told from the 200
    // characters that closing tries to save.
    zapisz("qd72editline.txt", "stara linia\r\n");
    const QByteArray ustawienia = czytaj("qd72progconfig.txt");
    rlimit stary{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &stary), 0);
    rlimit maly = stary;
    // Eight bytes is less than either file needs. Lowering just the soft limit lets the process
    // raise it again afterwards.
    maly.rlim_cur = 8;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &maly), 0);
    o.show();
    o.close();
    // Restored before the checks, because the limit holds for every file the process writes. No
    // assertion stands between the two setrlimit calls, so a failed check cannot leave it in
    // force.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &stary), 0);
    EXPECT_FALSE(o.isVisible());
    // The settings are written first and their failure does not keep the view's file from being
    // tried.
    ASSERT_EQ(okna.size(), 2u);
    EXPECT_TRUE(okna[0].tekst.contains("qd72progconfig.txt"));
    EXPECT_TRUE(okna[1].tekst.contains("qd72editline.txt"));
    EXPECT_EQ(czytaj("qd72progconfig.txt"), ustawienia);
    EXPECT_EQ(czytaj("qd72editline.txt"), "stara linia\r\n");
    // The settings and the view's file. Hidden entries are counted too, so a leftover whose name
    // starts with a dot would show.
    EXPECT_EQ(QDir(katalog.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);  // no temporary file left
}
