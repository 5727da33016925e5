// The calibration dialog in the real window, offscreen, driven by clicks and keys: a channel's
// scale typed and saved, chosen channels zeroed, and the records that follow converted so;
// the lock and the WiFi rule of the zeroing button block it.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyleOptionButton>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include "app/kalibracja_okno.h"
#include "app_pomoc.h"
#include "link_sim.h"

using namespace qd72;
using namespace qd72::test;

namespace {

class KalibracjaOknaTest : public OknoTest {
protected:
    QDir przyklady{QStringLiteral(QD72_SOURCE_DIR "/examples/sensors")};

    void SetUp() override {
        QDir(katalog.path()).mkdir("sensors");
        for (const QString& n : przyklady.entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(przyklady.filePath(n), sciezka("sensors/" + n)));
    }
    QByteArray przyklad(const QString& n) const {
        QFile p(przyklady.filePath(n));
        return p.open(QIODevice::ReadOnly) ? p.readAll() : QByteArray();
    }
    // Settings with the zeroing lock as given and an operator's name.
    TForm1& start(bool blokada) {
        Ustawienia u = ustawieniaTestowe(katalog.path(), QString::number(wolnyPort()), false);
        u.blokujZerowanie = blokada;
        u.uzytkownik = QStringLiteral("Jan Kowalski");
        EXPECT_FALSE(zapiszUstawienia(katalog.path(), u).has_value());
        TForm1& o = uruchom();
        o.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&o));
        return o;
    }
    TKalibracjaCzujnikow* dialog() const { return K<TKalibracjaCzujnikow>(*f, "Kalibracja"); }
    // A click into the field, all of it chosen with the keys, and the new text typed.
    static void wpisz(QLineEdit* pole, const QString& tekst) {
        ASSERT_NE(pole, nullptr);
        QTest::mouseClick(pole, Qt::LeftButton);
        QTest::keyClick(pole, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(pole, tekst);
    }
    static void kliknijPole(QCheckBox* pole) {
        ASSERT_NE(pole, nullptr);
        QStyleOptionButton opcje;
        opcje.initFrom(pole);
        QTest::mouseClick(pole, Qt::LeftButton, {}, pole->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opcje, pole).center());
    }
    QString wartosc(const QString& etykieta) const {
        QTableWidget* t = dialog()->tabela();
        for (int r = 0; r < t->rowCount(); ++r)
            if (t->item(r, 2)->text() == etykieta) return t->item(r, 8)->text();
        return {};
    }
    // The last record of the measurement file.
    QString ostatniRekord() const {
        const QList<QByteArray> linie = czytaj("pomiary.avd").split('\n');
        return linie.size() < 2 ? QString() : QString::fromLatin1(linie[linie.size() - 2]).trimmed();
    }
};

}  // namespace

// An operator opens the dialog from a value cell, types a scale, sees the value change as
// typed, saves; the next record converts so. Then zeroes one chosen channel.
TEST_F(KalibracjaOknaTest, ClickedCalibrationIsWhatTheNextRecordsShow) {
    TForm1& o = start(false);
    o.odbierzLinie("QD72L4N7608 00:00:01 L1 21.50 L2 1.012 < >");
    ASSERT_EQ(komorkaSiatki(o, 1, 1, "2.500"), "2.500");

    // A double click on L2's value cell opens the dialog on L2's row.
    auto* siatka = K<QTableWidget>(o, "StringGrid1");
    const QPoint l2 = siatka->visualItemRect(siatka->item(1, 1)).center();
    QTest::mouseClick(siatka->viewport(), Qt::LeftButton, {}, l2);
    QTest::mouseDClick(siatka->viewport(), Qt::LeftButton, {}, l2);
    TKalibracjaCzujnikow* d = dialog();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
    EXPECT_EQ(d->windowTitle(), "Kalibracja czujników");
    ASSERT_GE(d->tabela()->currentRow(), 0);
    EXPECT_EQ(d->tabela()->item(d->tabela()->currentRow(), 2)->text(), "L2");
    EXPECT_EQ(d->tabela()->item(d->tabela()->currentRow(), 1)->text(), "wspólny (wszystkie loggery)");
    EXPECT_EQ(d->pole("", "L2", KluczKalibracji::zero)->text(), "0.012");
    EXPECT_EQ(d->pole("", "L2", KluczKalibracji::skala)->text(), "2.5");
    EXPECT_EQ(wartosc("L2"), "2.500");
    EXPECT_FALSE(d->przyciskZapisz()->isEnabled());  // nothing typed yet

    // The value follows the typing; a comma is refused as binding refuses it.
    wpisz(d->pole("", "L2", KluczKalibracji::skala), "3,5");
    EXPECT_EQ(wartosc("L2"), "?");
    EXPECT_FALSE(d->przyciskZapisz()->isEnabled());
    EXPECT_EQ(d->pole("", "L2", KluczKalibracji::skala)->toolTip(),
              "'3,5' nie jest liczbą: część dziesiętną oddziela kropka (0.5, nie 0,5)");
    wpisz(d->pole("", "L2", KluczKalibracji::skala), "3");
    EXPECT_EQ(wartosc("L2"), "3.000");
    ASSERT_TRUE(d->przyciskZapisz()->isEnabled());
    QTest::mouseClick(d->przyciskZapisz(), Qt::LeftButton);

    EXPECT_TRUE(okna.empty());
    // Only the bytes of the number changed.
    QByteArray oczekiwany = przyklad("cisnienie_P1.txt");
    oczekiwany.replace("s_b 2.5\r\n", "s_b 3\r\n");
    EXPECT_EQ(czytaj("sensors/cisnienie_P1.txt"), oczekiwany);
    EXPECT_EQ(d->stan()->text(), "Zapisano: L2 [cisnienie_P1.txt]: s_b 2.5 -> 3");
    EXPECT_EQ(K<TStatusBar>(o, "StatusBar")->panel(2)->text(), d->stan()->text());
    EXPECT_FALSE(d->przyciskZapisz()->isEnabled());
    // The file's history, newest first, names the operator.
    ASSERT_GE(d->historia()->rowCount(), 1);
    EXPECT_EQ(d->historia()->item(0, 1)->text(), "s_b");
    EXPECT_EQ(d->historia()->item(0, 3)->text(), "2.5 → 3");
    EXPECT_EQ(d->historia()->item(0, 4)->text(), "Jan Kowalski");

    // The next frame converts with the new scale, as the dialog shows it.
    o.odbierzLinie("QD72L4N7608 00:00:02 L1 21.50 L2 2.012 < >");
    EXPECT_TRUE(ostatniRekord().contains(QRegularExpression(" L1 21.50 +L2 6.000$"))) << ostatniRekord().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return wartosc("L2") == "6.000"; }, 2000)) << wartosc("L2").toStdString();

    // "Zeruj wybrane": L1's reading becomes its zero; every other file keeps its bytes.
    const QStringList inne = {"przemieszczenie_X.txt", "przemieszczenie_Y.txt", "przemieszczenie_Z.txt",
                              "tensometr_E1.txt", "wilgotnosc_H1.txt"};
    kliknijPole(d->wybor("", "L1"));
    odpowiedzi = {QMessageBox::Yes};
    QTest::mouseClick(d->przyciskZeruj(), Qt::LeftButton);
    ASSERT_EQ(okna.size(), 1u);
    EXPECT_EQ(okna[0].tekst, "Bieżący odczyt stanie się zerem (S_C) kanałów: L1 (wspólny).\nZapisać w plikach czujników?");
    QByteArray t1 = przyklad("temperatura_T1.txt");
    t1.replace("S_C 0\r\n", "S_C 21.50\r\n");
    EXPECT_EQ(czytaj("sensors/temperatura_T1.txt"), t1);
    EXPECT_EQ(czytaj("sensors/cisnienie_P1.txt"), oczekiwany);
    for (const QString& n : inne) EXPECT_EQ(czytaj("sensors/" + n), przyklad(n)) << n.toStdString();
    EXPECT_EQ(d->pole("", "L1", KluczKalibracji::zero)->text(), "21.50");
    EXPECT_FALSE(d->wybor("", "L1")->isChecked());
    o.odbierzLinie("QD72L4N7608 00:00:03 L1 21.75 L2 2.012 < >");
    EXPECT_TRUE(ostatniRekord().contains(QRegularExpression(" L1 0.25 +L2 6.000$"))) << ostatniRekord().toStdString();
    const QByteArray dziennik = czytaj("qd72zerowanie.txt");
    EXPECT_TRUE(dziennik.contains(" cisnienie_P1.txt s_b kolumna 1 (L2): 2.5 -> 3; użytkownik: Jan Kowalski\r\n"));
    EXPECT_TRUE(dziennik.contains(" temperatura_T1.txt S_C kolumna 1 (L1, QD72L4N7608): 0 -> 21.50; użytkownik: Jan Kowalski\r\n"));

    if (const QByteArray zrzut = qgetenv("QD72_ZRZUT_KALIBRACJA"); !zrzut.isEmpty()) {
        wpisz(d->pole("", "L3", KluczKalibracji::jednostka), "%RH");
        d->tabela()->setCurrentCell(1, 2);
        EXPECT_TRUE(d->grab().save(QString::fromLocal8Bit(zrzut)));
    }
}

// A file someone changed since the dialog opened is not overwritten; the operator is told,
// and the dialog shows the file's new values with the typed change still waiting.
TEST_F(KalibracjaOknaTest, AFileChangedOnDiskIsNotOverwritten) {
    TForm1& o = start(false);
    QTest::mouseClick(K<QToolButton>(o, "ToolButtonKalibracja"), Qt::LeftButton);
    TKalibracjaCzujnikow* d = dialog();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
    wpisz(d->pole("", "L2", KluczKalibracji::zero), "0.02");
    QByteArray cudzy = przyklad("cisnienie_P1.txt");
    cudzy.replace("s_b 2.5", "s_b 2.6");
    zapisz("sensors/cisnienie_P1.txt", cudzy);
    QTest::mouseClick(d->przyciskZapisz(), Qt::LeftButton);
    ASSERT_EQ(okna.size(), 1u);
    EXPECT_EQ(okna[0].tekst, "Nic nie zapisano: od otwarcia okna zmienił się na dysku plik cisnienie_P1.txt. Okno pokazuje "
                             "teraz jego wartości z dysku; wpisane zmiany czekają na zapis.");
    EXPECT_EQ(czytaj("sensors/cisnienie_P1.txt"), cudzy);
    EXPECT_FALSE(QFile::exists(sciezka("qd72zerowanie.txt")));
    EXPECT_EQ(d->pole("", "L2", KluczKalibracji::skala)->text(), "2.6");
    EXPECT_EQ(d->pole("", "L2", KluczKalibracji::zero)->text(), "0.02");
    // Saved now, over what is on disk.
    okna.clear();
    QTest::mouseClick(d->przyciskZapisz(), Qt::LeftButton);
    EXPECT_TRUE(okna.empty());
    cudzy.replace("S_C 0.012", "S_C 0.02");
    EXPECT_EQ(czytaj("sensors/cisnienie_P1.txt"), cudzy);
    EXPECT_EQ(o.model().kanaly[2].zero, 0.02f);
    EXPECT_EQ(o.model().kanaly[2].mnoznik, 2.5f) << "a value nobody saved in the dialog stays as bound";
}

// The zeroing lock blocks the dialog's Save and "Zeruj wybrane"; so does WiFi, as it does
// the zeroing button; the switch back to USB, which enables that button under the lock too,
// leaves the dialog locked while the box is checked.
TEST_F(KalibracjaOknaTest, TheLockAndWifiBlockTheDialog) {
    qd72test::TSymulator sim;
    ASSERT_TRUE(sim.uruchom({"--channels", "2", "--name", "QD72L4N7608"}));
    TForm1& o = start(true);
    K<QComboBox>(o, "ComboBox1")->setCurrentText(QString::fromStdString(sim.sciezka));
    QTest::mouseClick(K<QToolButton>(o, "ToolButtonKalibracja"), Qt::LeftButton);
    TKalibracjaCzujnikow* d = dialog();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
    wpisz(d->pole("", "L1", KluczKalibracji::zero), "1");
    const auto zablokowany = [&] { return !d->przyciskZapisz()->isEnabled() && !d->przyciskZeruj()->isEnabled(); };
    EXPECT_TRUE(zablokowany());
    EXPECT_EQ(d->stan()->text(), "Zapis zablokowany: zaznaczone „Blokuj zerowanie czujników.” na karcie Ustawienia");

    K<QCheckBox>(o, "CheckBox7")->click();
    EXPECT_FALSE(zablokowany());
    EXPECT_EQ(d->stan()->text(), "");

    o.ToolButton8Click();
    o.ToolButton7Click();  // the logger sends over WiFi now
    ASSERT_FALSE(K<QToolButton>(o, "ToolButton21")->isEnabled());
    EXPECT_TRUE(zablokowany());
    EXPECT_EQ(d->stan()->text(), "Zapis zablokowany: logger nadaje przez WiFi (jak przy „Ustaw zero czujników.”)");

    K<QCheckBox>(o, "CheckBox7")->click();
    o.ToolButton8Click();  // back to USB: the zeroing button comes back, the lock still holds
    ASSERT_TRUE(K<QToolButton>(o, "ToolButton21")->isEnabled());
    EXPECT_TRUE(zablokowany());
    // Nothing reaches a file whatever is asked.
    d->przyciskZapisz()->click();
    EXPECT_EQ(czytaj("sensors/temperatura_T1.txt"), przyklad("temperatura_T1.txt"));
    EXPECT_FALSE(QFile::exists(sciezka("qd72zerowanie.txt")));
}
