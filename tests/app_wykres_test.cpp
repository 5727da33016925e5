// The chart tab in the real window: records appear on the chart at their instants,
// zooming stops following, the health view turns red for an overdue system and shows the
// serial link's failure and the operator's lines, a file loads on the worker and can be
// cancelled, a gap in a file breaks its lines, CSV and PNG are written.
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTabWidget>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "app/wykres.h"
#include "app/wykres_widok.h"
#include "app_pomoc.h"

using namespace qd72;
using namespace qd72::test;

namespace {

// The frame most tests below send. Its L values, NeTx of 59 s, T 22.2 and Bat 4.0 come back as
// expected results, and its first 11 characters are the system name that one test replaces, so a
// change here has to be followed there.
const char* const ramka =
    "QD72L4N7608  00:09:13  L1  -29.89 L2  -30.57 L3  -30.61 L4  -30.30 < Err000077 NeTx 00:00:59  T 22.2 Bat  4.0 >";

// The chart's line drawing against a picture drawn by hand: steep strokes a pixel a row,
// a flat one a pixel a column, a point alone, two lines in one column with rows between
// them left empty, and a line cut at the image's edge.
TEST(LinieWykresu, EveryPixelOfTheLinesAndNoneBetween) {
    // Starts fully transparent, so a pixel equal to kolor can come from rysujLinie alone.
    QImage obraz(8, 10, QImage::Format_ARGB32_Premultiplied);
    obraz.fill(Qt::transparent);
    const QRgb kolor = qRgb(200, 0, 0);
    // Puts the strokes one after another into a single polygon and notes the index at which each
    // begins. For the six strokes below, of 2, 2, 3, 1, 2 and 2 points, the starts are 0, 2, 4, 7,
    // 8 and 10.
    auto linie = [&](std::initializer_list<std::initializer_list<QPointF>> l) {
        QPolygonF p;
        std::vector<int> odcinki;
        for (const auto& odcinek : l) {
            // Taken before the stroke's points are appended, or it would be the start of the next
            // stroke.
            odcinki.push_back(static_cast<int>(p.size()));
            for (const QPointF& q : odcinek) p.append(q);
        }
        rysujLinie(obraz, p, odcinki, kolor);
    };
    // Coordinates ending in .5 are pixel centres, so (1.5, 3.5) is column 1, row 3.
    linie({{{1.5, 1.5}, {1.5, 3.5}},              // column 1, rows 1-3
           {{1.5, 6.5}, {1.5, 8.5}},              // column 1, rows 6-8: 4 and 5 stay empty
           {{2.5, 4.5}, {4.5, 8.5}, {4.5, 2.5}},  // steep across columns, then up column 4
           {{6.5, 0.5}},                          // a point alone
           {{4.5, 9.5}, {7.5, 9.5}},              // flat along the last row
           {{6.5, 5.5}, {12.0, 5.5}}});           // cut at the right edge
    // The expected image, row by row. The steep stroke from (2.5, 4.5) to (4.5, 8.5) moves half a
    // column a row: at the centres of rows 4 to 8 its x is 2.5, 3.0, 3.5, 4.0 and 4.5, which gives
    // columns 2, 3, 3, 4 and 4.
    const char* const obrazek[10] = {
        "......#.",  //
        ".#......",  //
        ".#..#...",  //
        ".#..#...",  //
        "..#.#...",  //
        "...##.##",  //
        ".#.##...",  //
        ".#..#...",  //
        ".#..#...",  //
        "....####",  //
    };
    // Both directions count: a missing pixel fails and so does an extra one, such as a join
    // between two strokes.
    for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 8; ++c)
            EXPECT_EQ(obraz.pixel(c, r) == kolor, obrazek[r][c] == '#') << "column " << c << ", row " << r;
}

// Starts the window with labels L1 to L4 and brings the chart tab to the front before each test.
// Tests feed it either through odbierz, the way a frame from the TCP server arrives, or straight
// through the tab's dodajRekord and otworzPlik.
class WykresTest : public OknoTest {
protected:
    // Set in SetUp and points into the window held by f, so it is valid only as long as that
    // window lives.
    TZakladkaWykresu* w = nullptr;

    // The window must be really on screen, since tests wait for repaints and for the health view,
    // which refreshes by itself while shown. A failed assertion here keeps the test body from
    // running.
    void SetUp() override {
        for (int i = 1; i <= 4; ++i) czujnik(i, "L" + QString::number(i));
        uruchom();
        w = K<TZakladkaWykresu>(*f, "TabSheetWykres");
        K<QTabWidget>(*f, "PageControl1")->setCurrentWidget(w);
        f->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(f.get()));
    }
    // A frame as the TCP server hands it over (the health view expects a WiFi logger by its NeTx).
    void odbierz(const std::string& linia) { f->rdzen().podajLinie(ZrodloLinii::tcp, linia); }
    // A missing control is reported here, but EXPECT_NE does not stop the test and the null
    // pointer is still returned.
    template <typename T>
    T* kontrolka(const char* nazwa) const {
        T* k = w->findChild<T*>(QString::fromLatin1(nazwa));
        EXPECT_NE(k, nullptr) << nazwa;
        return k;
    }
    // Writes duzy.avd with ile records of four values each and returns its path. The offsets of 10
    // keep every time field at two digits. Record 6 is stamped 10:10:16, which the limit test
    // expects, and record 50 goes back to 10:10:10 after 10:10:59, so the times do not rise
    // steadily.
    QString plikRekordow(int ile) {
        QByteArray b;
        for (int i = 0; i < ile; ++i)
            b += "QD72L4N7609 2026-12-14 " + QByteArray::number(10 + i / 3600 % 10) + ":" +
                 QByteArray::number(10 + i / 60 % 50) + ":" + QByteArray::number(10 + i % 50) + " L1 " +
                 QByteArray::number(i % 100) + " L2 -30.57 L3 -30.61 L4 -30.30\r\n";
        zapisz("duzy.avd", b);
        return sciezka("duzy.avd");
    }
};

TEST_F(WykresTest, TheFourthTabAfterTheThreePages) {
    QTabWidget* strony = K<QTabWidget>(*f, "PageControl1");
    // QTabWidget counts hidden tabs too, so page 2, which other tests find hidden after start-up,
    // still takes its place and the chart has index 3.
    EXPECT_EQ(strony->count(), 4);
    EXPECT_EQ(strony->indexOf(w), 3);
    EXPECT_EQ(strony->tabText(3), "Wykres");
}

TEST_F(WykresTest, ARecordAppearsOnTheChart) {
    odbierz(ramka);
    const struct {
        const char* etykieta;
        float wartosc;
    } oczekiwane[] = {{"L1", -29.89f}, {"L2", -30.57f}, {"L3", -30.61f}, {"L4", -30.30f}};
    // The expected numbers are floats widened to double, because the comparison below is exact and
    // -29.89f widened is not the double -29.89.
    for (const auto& o : oczekiwane) {
        SCOPED_TRACE(o.etykieta);
        // The chart takes a record at a later repaint, so the test has to wait. Until then the
        // label may have no point list and punkty gives null.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            const QList<QPointF>* l = w->widok()->punkty(o.etykieta);
            return l && l->size() == 1;
        }));
        const QPointF p = w->widok()->punkty(o.etykieta)->front();
        EXPECT_EQ(p.y(), static_cast<double>(o.wartosc));
        // Points carry milliseconds, while czasOd and czasDo are in seconds.
        EXPECT_GE(p.x(), w->widok()->czasOd() * 1000.0);
        EXPECT_LE(p.x(), w->widok()->czasDo() * 1000.0);
    }
    EXPECT_EQ(w->wyborSystemu()->currentText(), "QD72L4N7608");
    EXPECT_TRUE(w->widok()->sledzi());

    // A check box per label hides its line.
    QCheckBox* l2 = kontrolka<QCheckBox>("Etykieta_L2");
    ASSERT_NE(l2, nullptr);
    EXPECT_TRUE(l2->isChecked());
    // The same kind of frame is sent again with L2 hidden. Waiting for the second point of L1
    // shows that the repaint took the record, and only then does an empty L2 mean anything.
    l2->click();
    EXPECT_FALSE(w->widok()->widoczna("L2"));
    odbierz(ramka);
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->widok()->punkty("L1")->size() == 2; }));
    EXPECT_TRUE(w->widok()->punkty("L2")->empty());
}

// Each round puts in two records, makes one gesture, checks that a newer record leaves the view
// where it is, and then goes back to following. The window is shared by the three rounds, so the
// last steps of one are the starting state of the next.
TEST_F(WykresTest, ZoomOrPanStopsFollowingUntilAskedBack) {
    enum class Gest { kolko, przesuniecie, prostokat };
    int dzien = 10;
    for (const Gest g : {Gest::kolko, Gest::przesuniecie, Gest::prostokat}) {
        SCOPED_TRACE(static_cast<int>(g));
        TWidokWykresu* v = w->widok();
        // Must be built before the next line advances dzien. The rounds then get days 10, 11 and
        // 12 in the text with offsets of 0, 24 and 48 hours, so each round's records are newer
        // than those before.
        const std::string data = "QD72L4N7608 2026-12-" + std::to_string(dzien) + " ";
        const Czas rano = std::chrono::system_clock::from_time_t(1'797'240'600) + std::chrono::hours(24 * (dzien++ - 10));
        w->dodajRekord(data + "09:30:00 L1 1 L2 5", rano);
        w->dodajRekord(data + "09:40:00 L1 2 L2 6", rano + std::chrono::minutes(10));
        // Makes the chart take the records at once, so the range can be read below without
        // waiting.
        w->odswiezTeraz();
        ASSERT_TRUE(v->sledzi());
        const double przedOd = v->czasOd(), przedDo = v->czasDo(), przedYMin = v->yMin();
        const QPoint srodek = v->viewport()->rect().center();
        if (g == Gest::kolko) {
            // An angle of 240 is two notches of an ordinary wheel, turned to zoom in. sendEvent
            // delivers it before it returns.
            QWheelEvent e(srodek, v->viewport()->mapToGlobal(srodek), QPoint(), QPoint(0, 240), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(v->viewport(), &e);
            EXPECT_LT(v->czasDo() - v->czasOd(), przedDo - przedOd);
        } else {
            // Dragging with the left button pans and with the right one zooms to a rectangle. Both
            // drags cover 120 by 80 pixels about the centre, so the vertical range has to change
            // as well.
            const Qt::MouseButton przycisk = g == Gest::przesuniecie ? Qt::LeftButton : Qt::RightButton;
            QTest::mousePress(v->viewport(), przycisk, {}, srodek - QPoint(60, 40));
            QTest::mouseMove(v->viewport(), srodek + QPoint(60, 40));
            QTest::mouseRelease(v->viewport(), przycisk, {}, srodek + QPoint(60, 40));
            EXPECT_NE(v->yMin(), przedYMin) << "both axes move";
        }
        EXPECT_FALSE(v->sledzi());
        EXPECT_TRUE(kontrolka<QPushButton>("SledzNajnowsze")->isEnabled());

        // A newer record does not move a zoomed view.
        const double od = v->czasOd(), doCzasu = v->czasDo();
        // Far outside the zoomed range, so a view that still followed would have to move.
        w->dodajRekord(data + "11:00:00 L1 3 L2 7", rano + std::chrono::minutes(90));
        w->odswiezTeraz();
        EXPECT_EQ(v->czasOd(), od);
        EXPECT_EQ(v->czasDo(), doCzasu);

        kontrolka<QPushButton>("SledzNajnowsze")->click();
        EXPECT_TRUE(v->sledzi());
        EXPECT_FALSE(kontrolka<QPushButton>("SledzNajnowsze")->isEnabled());
        EXPECT_EQ(v->czasDo(), v->system()->najnowszy) << "following the newest record again";
        EXPECT_EQ(v->czasDo() - v->czasOd(), 3600.0) << "in the time window chosen (1 h)";
        // The hour now ends at 11:00, so the record with 3 and 7 is the one inside it, and the
        // vertical range must hold both values.
        EXPECT_LE(v->yMin(), 3.0);
        EXPECT_GE(v->yMax(), 7.0);
    }
}

TEST_F(WykresTest, HealthTurnsRedWhenASystemIsOverdue) {
    Czas teraz = std::chrono::system_clock::now();
    // The tab asks this clock for the time. It reads teraz by reference, so assigning teraz below
    // moves time for the health view without waiting.
    w->zegar = [&] { return teraz; };
    QTableWidget* t = w->tabelaZdrowia();
    w->odswiezTeraz();
    EXPECT_EQ(t->rowCount(), 0) << "the names registered in advance wait for their first frame";
    odbierz(ramka);  // "QD72L4N7608" is registered at start-up: this frame matches it
    // The limit counts from the reception stamp, so the test reads the stamp back rather than use
    // teraz, which was set before the frame was sent.
    const Czas ramkaCzas = f->model().systemy[0].czasOdbioru;  // its stamp
    ASSERT_TRUE(QTest::qWaitFor([&] { return t->rowCount() == 1 && t->item(0, 6)->text() == "4.0"; }));
    EXPECT_EQ(t->item(0, 0)->text(), "QD72L4N7608");
    EXPECT_EQ(t->item(0, 1)->text(), "WIFI");
    EXPECT_EQ(t->item(0, 6)->text(), "4.0");
    EXPECT_EQ(t->item(0, 7)->text(), "22.2");

    const QColor czerwony(220, 40, 40);
    // NeTx 59 s: due within 118 s, overdue after.
    teraz = ramkaCzas + std::chrono::seconds(118);
    // 118 s shown as text. Waiting for it makes sure the table was refreshed with the new time
    // before its colour is checked at the very edge of the limit.
    ASSERT_TRUE(QTest::qWaitFor([&] { return t->item(0, 3)->text() == "1 min 58 s"; }, 3000));
    EXPECT_NE(t->item(0, 0)->background().color(), czerwony);
    EXPECT_EQ(t->item(0, 5)->text(), "OK");

    // One millisecond past twice the NeTx is enough, so the limit itself still counts as in time.
    teraz = ramkaCzas + std::chrono::seconds(118) + std::chrono::milliseconds(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return t->item(0, 0)->background().color() == czerwony; }, 3000))
        << "the view refreshes by itself while shown";
    EXPECT_EQ(t->item(0, 5)->text(), QString::fromUtf8("SPÓŹNIONY"));

    odbierz(ramka);  // a new frame: not overdue any more
    // Brought up to the new frame's arrival, as the clock still stood where the test had put it.
    teraz = std::chrono::system_clock::now();
    ASSERT_TRUE(QTest::qWaitFor([&] { return t->item(0, 0)->background().color() != czerwony; }, 3000));

    std::string ramka9 = ramka;
    // Replaces the 11 characters of the system name and leaves the values as they are. The unknown
    // name must get a row of its own below the first.
    ramka9.replace(0, 11, "QD72L4N7609");
    odbierz(ramka9);
    ASSERT_TRUE(QTest::qWaitFor([&] { return t->rowCount() == 2; }, 3000));
    EXPECT_EQ(t->item(1, 0)->text(), "QD72L4N7609");
}

TEST_F(WykresTest, OperatorLinesBelowTheHealthTable) {
    w->ustawKomunikat("folder", QString::fromUtf8("Rekordy zapisywane w folderze startowym."));
    w->ustawKomunikat("tcp", QString::fromUtf8("Port TCP: odrzucono 3 linie."));
    w->ustawKomunikat("folder", QString::fromUtf8("Rekordy zapisywane w /tmp."));  // in place
    ASSERT_NE(w->komunikat("folder"), nullptr);
    ASSERT_NE(w->komunikat("tcp"), nullptr);
    EXPECT_TRUE(w->komunikat("folder")->isVisible());
    EXPECT_EQ(w->komunikat("folder")->text(), QString::fromUtf8("Rekordy zapisywane w /tmp."));
    // Heights are mapped into the tab's own coordinates, so widgets with different parents can be
    // compared.
    auto y = [&](QWidget* k) { return k->mapTo(w, QPoint()).y(); };
    // The layout places new labels when events are processed, hence the wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return y(w->komunikat("folder")) < y(w->komunikat("tcp")); }, 3000))
        << "in the order the keys came";
    EXPECT_GT(y(w->komunikat("folder")), y(w->tabelaZdrowia()) + w->tabelaZdrowia()->height() - 1)
        << "below the table";

    w->usunKomunikat("folder");
    EXPECT_EQ(w->komunikat("folder"), nullptr);
    // The label itself must be gone, not just hidden or dropped from the lookup, and that without
    // an event loop turn after usunKomunikat.
    EXPECT_EQ(w->findChild<QLabel*>("Komunikat_folder"), nullptr);
    EXPECT_EQ(w->komunikat("tcp")->text(), QString::fromUtf8("Port TCP: odrzucono 3 linie."));
    w->usunKomunikat("nie ma");  // nothing happens

    // The link's failure and the broker's state keep their own lines.
    w->stanMqtt(QStringLiteral("MQTT: connected"), std::chrono::system_clock::now());
    EXPECT_TRUE(w->opisMqtt()->isVisible());
    EXPECT_TRUE(w->opisMqtt()->text().startsWith("MQTT: connected o "));
    EXPECT_EQ(w->opisBleduLacza()->text(), QString::fromUtf8("Ostatni błąd łącza USB: brak"));
}

TEST_F(WykresTest, RecordsKeepTheirInstantWhenTheClockIsSetBack) {
    // Stamped 1000, 2000, 1500 and 2500 s: the third is drawn with the second, each keeps
    // its own time text in the CSV.
    w->wyborOkna()->setCurrentIndex(3);  // everything
    const struct {
        const char* linia;
        int sekundy;
    } rekordy[] = {{"QD72L4N7608 2026-12-14 09:30:00 L1 1", 1000},
                   {"QD72L4N7608 2026-12-14 09:46:40 L1 2", 2000},
                   {"QD72L4N7608 2026-12-14 09:38:20 L1 3", 1500},
                   {"QD72L4N7608 2026-12-14 09:55:00 L1 4", 2500}};
    // The instant is passed beside the line, apart from the time written in it, so the two can be
    // told apart in the results.
    for (const auto& r : rekordy) w->dodajRekord(r.linia, Czas(std::chrono::seconds(r.sekundy)));
    w->odswiezTeraz();
    const QList<QPointF>* l1 = w->widok()->punkty("L1");
    ASSERT_NE(l1, nullptr);
    // In milliseconds. The third record, stamped 1500 s after one of 2000 s, is raised to 2000 s,
    // so x does not fall and two points share it in order of arrival.
    EXPECT_EQ(*l1, (QList<QPointF>{{1000000.0, 1.0}, {2000000.0, 2.0}, {2000000.0, 3.0}, {2500000.0, 4.0}}));

    // Stands in for the file dialog, which would otherwise wait for an operator.
    w->wybierzDoZapisu = [&](const QString&, const QString&) { return sciezka("zywe.csv"); };
    kontrolka<QPushButton>("EksportCsv")->click();
    // The export runs apart from the window's thread, so the file may be read only after pracuje
    // turns false.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->pracuje(); }, 10000));
    EXPECT_EQ(czytaj("zywe.csv"),
              "system,time,L1\r\n"
              "QD72L4N7608,2026-12-14 09:30:00,1\r\n"
              "QD72L4N7608,2026-12-14 09:46:40,2\r\n"
              "QD72L4N7608,2026-12-14 09:38:20,3\r\n"
              "QD72L4N7608,2026-12-14 09:55:00,4\r\n");
}

TEST_F(WykresTest, TheSerialLinksFailureIsKept) {
    QLabel* blad = w->opisBleduLacza();
    EXPECT_EQ(blad->text(), QString::fromUtf8("Ostatni błąd łącza USB: brak"));
    // A path in the test's own folder that does not exist, so opening it fails on whatever machine
    // runs the test.
    K<QComboBox>(*f, "ComboBox1")->setCurrentText(sciezka("nie_ma_takiego_portu"));
    f->ToolButton12Click();  // the exchange cannot open the port
    ASSERT_TRUE(QTest::qWaitFor([&] { return blad->text().contains(QString::fromUtf8("Błąd otwarcia com..")); }, 3000))
        << blad->text().toStdString();
}

// The same file is opened twice: first cancelled, then loaded to its end. The hook after the first
// record holds the worker at a known point, so neither half depends on how fast the file is read.
TEST_F(WykresTest, AFileLoadsOnTheWorkerAndCanBeCancelled) {
    const QString plik = plikRekordow(3000);
    QPushButton* anuluj = kontrolka<QPushButton>("AnulujWykres");

    // Cancelled while the worker is held after its first record: nothing changes but the
    // message.
    std::atomic<bool> trzyma{false};
    w->opcjeWczytania.poPierwszymRekordzie = [&](Postep& p) {
        trzyma = true;
        const auto koniec = std::chrono::steady_clock::now() + std::chrono::seconds(10);  // a failure, not a hang
        while (!p.anuluj.load() && std::chrono::steady_clock::now() < koniec)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    // Called directly here, while the second load goes through the button and the file choice
    // hook.
    w->otworzPlik(plik);
    EXPECT_TRUE(w->pasekPostepu()->isVisible());
    // Cancelling waits until the worker is inside the hook, so the load has begun and cannot have
    // finished.
    ASSERT_TRUE(QTest::qWaitFor([&] { return trzyma.load(); }, 10000));
    anuluj->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->pracuje(); }, 10000));
    EXPECT_TRUE(w->opis()->text().contains("przerwane")) << w->opis()->text().toStdString();
    // No history and just the live source in the list: a cancelled load leaves no half-read file
    // behind.
    EXPECT_EQ(w->historia(), nullptr);
    EXPECT_EQ(w->wyborZrodla()->count(), 1);

    // To the end, the worker held until the window's thread has gone on meanwhile.
    std::atomic<int> tyki{0};
    // The timer fires in the window's thread when its events are processed, so the ticks count the
    // turns that thread gets while the worker is held.
    QTimer tykanie;
    QObject::connect(&tykanie, &QTimer::timeout, [&] { ++tyki; });
    tykanie.start(1);
    // Replaced only after the first load has ended, since the worker calls this hook. The new one
    // lets the worker go on after three ticks or after 10 s.
    w->opcjeWczytania.poPierwszymRekordzie = [&](Postep&) {
        const auto koniec = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (tyki.load() < 3 && std::chrono::steady_clock::now() < koniec)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    w->wybierzDoOtwarcia = [&](const QString&, const QString&) { return plik; };
    kontrolka<QPushButton>("OtworzAvd")->click();
    EXPECT_TRUE(anuluj->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->pracuje(); }, 10000));
    EXPECT_GE(tyki.load(), 3) << "the window's thread went on while the worker worked";
    EXPECT_FALSE(w->pasekPostepu()->isVisible());
    EXPECT_FALSE(anuluj->isVisible());
    ASSERT_NE(w->historia(), nullptr);
    EXPECT_EQ(w->wyborZrodla()->currentText(), "Plik: duzy.avd");
    EXPECT_EQ(w->wyborSystemu()->currentText(), "QD72L4N7609");
    EXPECT_EQ(w->opis()->text(), QString::fromUtf8("duzy.avd: 3000 rekordów, pominięto 0 linii."));
    EXPECT_EQ(w->wyborOkna()->currentText(), QString::fromUtf8("całość"));
    // The series keeps all 3000 records; the thinning concerns the points drawn.
    EXPECT_EQ(w->widok()->system()->serie[0]->seria.rozmiar(), 3000u);
    EXPECT_GT(w->widok()->punkty("L1")->size(), 0);
    // Two points a pixel column and two more. A chart 600 pixels wide may thus hold at most 1202
    // points for the 3000 records.
    EXPECT_LE(w->widok()->punkty("L1")->size(), 2 * w->widok()->width() + 2) << "decimated to the plot's width";

    // Live records keep coming in meanwhile and are there when the source goes back.
    odbierz(ramka);
    // Index 0 is the live source, and its system is the one whose frame came while the file was
    // shown.
    w->wyborZrodla()->setCurrentIndex(0);
    EXPECT_EQ(w->wyborSystemu()->currentText(), "QD72L4N7608");
}

TEST_F(WykresTest, AFileBeyondTheLimitShowsItsBeginningAndSaysSo) {
    const QString plik = plikRekordow(10);  // 4 values a record
    // Whole records are taken: seven make 28 values and an eighth would make 32. The last one kept
    // is record 6, stamped 10:10:16 as the message says.
    w->opcjeWczytania.limitWartosci = 30;
    w->otworzPlik(plik);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->pracuje(); }, 10000));
    ASSERT_NE(w->historia(), nullptr);
    EXPECT_EQ(w->widok()->system()->serie[0]->seria.rozmiar(), 7u);
    EXPECT_EQ(w->opis()->text(), QString::fromUtf8("duzy.avd: plik za duży dla wykresu, pokazano pierwsze 7 rekordów "
                                                   "(do 2026-12-14 10:10:16): wykres mieści najwyżej 30 wartości."));
}

TEST_F(WykresTest, AGapInAFileBreaksItsLines) {
    // A record a minute for three hours, nothing for six, three hours more.
    QByteArray b;
    for (int i = 0; i < 360; ++i) {
        // Record 179 is at 08:59 and record 180 at 15:00, where the extra six hours begin.
        const QDateTime t = QDateTime(QDate(2026, 12, 14), QTime(6, 0)).addSecs(60 * i + (i >= 180 ? 6 * 3600 : 0));
        // L1 swings between 15 and 25 and L2 between 10 and 16, both varying, so their lines are
        // easy to find on either side of the gap.
        b += "QD72L4N7609 " + t.toString("yyyy-MM-dd HH:mm:ss").toLatin1() + " L1 " +
             QByteArray::number(20 + 5 * std::sin(i / 20.0)) + " L2 " + QByteArray::number(10 + i % 7) + "\r\n";
    }
    zapisz("przerwa.avd", b);
    w->otworzPlik(sciezka("przerwa.avd"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->pracuje(); }, 10000));
    TWidokWykresu* v = w->widok();
    const QList<QPointF>* l1 = v->punkty("L1");
    ASSERT_NE(l1, nullptr);
    // One gap in the data gives exactly one break mark in the list of points.
    EXPECT_EQ(std::count_if(l1->begin(), l1->end(), jestPrzerwa), 1);

    // Nothing is drawn across the gap: its pixel columns hold no line of L1 or L2.
    const QImage obraz = v->grab().toImage();
    // The plot area is taken from the chart through the scene to the view's pixels, where the
    // picture is scanned.
    const QRectF o = v->mapFromScene(v->chart()->mapToScene(v->chart()->plotArea())).boundingRect();
    // Turns seconds into a pixel column by proportion: czasOd falls on the plot's left edge and
    // czasDo on its right.
    auto x = [&](double sekundy) { return o.left() + (sekundy - v->czasOd()) / (v->czasDo() - v->czasOd()) * o.width(); };
    // The last instant before the gap and the first one after it.
    const double koniec = v->system()->serie[0]->seria.czasy()[179], poczatek = v->system()->serie[0]->seria.czasy()[180];
    // Counts pixels that match a line's colour exactly, over the height of the plot, from column
    // od to column doX inclusive.
    auto kolorowe = [&](int od, int doX) {
        int n = 0;
        for (int px = od; px <= doX; ++px)
            for (int py = static_cast<int>(o.top()); py < static_cast<int>(o.bottom()); ++py) {
                const QColor c = obraz.pixelColor(px, py);
                n += c == TWidokWykresu::kolorEtykiety("L1") || c == TWidokWykresu::kolorEtykiety("L2");
            }
        return n;
    };
    // Three pixels are left out at each end so the lines' own ends do not count.
    EXPECT_EQ(kolorowe(static_cast<int>(x(koniec)) + 3, static_cast<int>(x(poczatek)) - 3), 0);
    // Lines must be found on both sides; otherwise the zero above could come from a wrong colour
    // or a wrong area.
    EXPECT_GT(kolorowe(static_cast<int>(o.left()) + 3, static_cast<int>(x(koniec)) - 3), 0);
    EXPECT_GT(kolorowe(static_cast<int>(x(poczatek)) + 3, static_cast<int>(o.right()) - 3), 0);
}

TEST_F(WykresTest, CsvOfTheShownSourceAndPng) {
    odbierz(ramka);
    odbierz(ramka);
    // Given without an extension: the export must add .csv, since zywe.csv is what is read below.
    w->wybierzDoZapisu = [&](const QString&, const QString&) { return sciezka("zywe"); };
    // Entry 1 is the semicolon, and with it comes the decimal comma.
    w->wyborSeparatora()->setCurrentIndex(1);
    kontrolka<QPushButton>("EksportCsv")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->pracuje(); }, 10000));
    const QStringList wiersze = QString::fromUtf8(czytaj("zywe.csv")).split("\r\n");
    ASSERT_EQ(wiersze.size(), 4) << w->opis()->text().toStdString();  // header, two rows, the last line end
    EXPECT_EQ(wiersze[0], "system;time;L1;L2;L3;L4");
    EXPECT_TRUE(wiersze[1].startsWith("QD72L4N7608;"));
    // The digits are kept as they came, so -30.30 becomes -30,30 with its last zero.
    EXPECT_TRUE(wiersze[1].endsWith(";-29,89;-30,57;-30,61;-30,30"));

    // From here on a file is the shown source, so the same button must export its columns and not
    // the live records.
    w->otworzPlik(QStringLiteral(QD72_TEST_DATA "/wykres.avd"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->pracuje(); }, 10000));
    w->wyborSeparatora()->setCurrentIndex(0);
    w->wybierzDoZapisu = [&](const QString&, const QString&) { return sciezka("plik.csv"); };
    kontrolka<QPushButton>("EksportCsv")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w->pracuje(); }, 10000));
    EXPECT_TRUE(czytaj("plik.csv").startsWith("system,time,L1,L2,L3,L4,L5,L10,L12,L13,T\r\n"));
    // The header and five records.
    EXPECT_EQ(czytaj("plik.csv").count("\r\n"), 6);

    w->wybierzDoZapisu = [&](const QString&, const QString&) { return sciezka("wykres"); };
    kontrolka<QPushButton>("ZapiszPng")->click();
    const QImage obraz(sciezka("wykres.png"));
    EXPECT_FALSE(obraz.isNull());
    // The picture is in device pixels, which are more than the widget's size on a scaled display.
    EXPECT_EQ(obraz.size(), w->widok()->size() * w->widok()->devicePixelRatio());
}

}  // namespace

// Alarm levels in the window: the value cell and the chart line in the level's colour while
// it lasts (warning amber, alarm red), the chart tab's list of active and recent alarms,
// bounded, and a bad rule line said on the chart tab.
TEST_F(OknoTest, AlarmLevelsColourTheCellAndTheLineAndFillTheList) {
    czujnik(1, "L1");
    czujnik(2, "L2");
    // After logger and channel come the low alarm, low warning, high warning and high alarm, then
    // the hysteresis. L1 warns from 30 and alarms from 35 with a hysteresis of 1; L2 has just a
    // low warning at 0. The third line is bad on purpose.
    zapisz("alarmy.txt", "* L1 - - 30 35 1\n* L2 - 0 - -\nzla linia\n");
    uruchom();
    auto* w = K<TZakladkaWykresu>(*f, "TabSheetWykres");
    K<QTabWidget>(*f, "PageControl1")->setCurrentWidget(w);
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.get()));
    // The key counts the messages from 0, while the text gives the line in the file.
    ASSERT_NE(w->komunikat("alarmy:0"), nullptr);
    EXPECT_EQ(w->komunikat("alarmy:0")->text(),
              QString::fromUtf8("alarmy.txt, wiersz 3: za mało kolumn: logger, kanał, cztery progi (\"-\" gdy "
                                "nieużywany) i histereza (\"zla linia\"): pominięty."));
    QTableWidget* lista = w->tabelaAlarmow();
    EXPECT_TRUE(lista->isVisible());
    EXPECT_EQ(lista->rowCount(), 0);

    const QColor bursztyn(0xFF, 0xBF, 0x00), czerwony(0xFF, 0x30, 0x30);
    QTableWidget* siatka = K<QTableWidget>(*f, "StringGrid1");
    const auto tlo = [&](int kolumna) { return siatka->item(1, kolumna)->background(); };  // L1, L2
    // Sends a frame with the given values; a channel left out of them is simply not in the frame.
    const auto odbierz = [&](const char* wartosci) {
        f->rdzen().podajLinie(ZrodloLinii::tcp, std::string("QD72L4N7608 00:00:01 ") + wartosci + " < >");
    };
    // Joins a row's texts from column 1 on. Column 0 is left out, and for it the test looks at the
    // background alone.
    const auto wiersz = [&](int r) {
        QStringList t;
        for (int c = 1; c < lista->columnCount(); ++c) t << lista->item(r, c)->text();
        return t.join('|');
    };

    odbierz("L1 31.0 L2 5.0");
    // One alarm gives two rows: the lasting one on top and below it the change that began it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return lista->rowCount() == 2; }, 3000));
    // Values as the records show them.
    // The grid follows at the log's pace, its colours with its values.
    EXPECT_TRUE(QTest::qWaitFor([&] { return tlo(0).color() == bursztyn; }, 2000));
    // A value within its limits has no brush at all, which is not the same as a white background.
    EXPECT_EQ(tlo(1).style(), Qt::NoBrush);
    // The chart takes the record at its next repaint.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->widok()->kolorLinii("L1") == bursztyn; }, 3000));
    EXPECT_EQ(w->widok()->kolorLinii("L2"), TWidokWykresu::kolorEtykiety("L2"));
    EXPECT_EQ(wiersz(0), QString::fromUtf8("QD72L4N7608|L1|ostrzeżenie górne|31.0|trwa"));
    EXPECT_EQ(lista->item(0, 0)->background().color(), bursztyn);
    EXPECT_EQ(wiersz(1), QString::fromUtf8("QD72L4N7608|L1|ostrzeżenie górne|31.0|wejście"));

    odbierz("L1 36.0 L2 -1.0");
    // Lasting alarms come first, here two, and then the changes: L1's warning, L1's alarm and L2's
    // warning.
    ASSERT_TRUE(QTest::qWaitFor([&] { return lista->item(0, 1)->text() == "QD72L4N7608" && lista->rowCount() == 5; }, 3000));
    EXPECT_EQ(wiersz(0), QString::fromUtf8("QD72L4N7608|L1|alarm górny|36.0|trwa"));  // 2 lasting, 3 changes
    EXPECT_EQ(wiersz(1), QString::fromUtf8("QD72L4N7608|L2|ostrzeżenie dolne|-1.0|trwa"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return tlo(0).color() == czerwony && tlo(1).color() == bursztyn; }, 2000));
    EXPECT_EQ(w->widok()->kolorLinii("L1"), czerwony);
    EXPECT_EQ(w->widok()->kolorLinii("L2"), bursztyn);
    {
        // Painted, not only set: the cells' pixels carry the colours.
        const QImage obraz = siatka->viewport()->grab().toImage();
        const auto piksel = [&](int kolumna) {
            const QRect r = siatka->visualItemRect(siatka->item(1, kolumna));
            // Taken 3 pixels inside the cell's left edge at mid height, since an exact match needs
            // plain background and not the value's text.
            return obraz.pixelColor(r.left() + 3, r.center().y());
        };
        EXPECT_EQ(piksel(0), czerwony);
        EXPECT_EQ(piksel(1), bursztyn);
    }
    // Runs only when the variable holds a path, so an ordinary run writes no picture.
    if (const QByteArray zapis = qgetenv("QD72_ZRZUT_OKNA"); !zapis.isEmpty()) {
        // The README's picture: the measurement page with a warning and an alarm.
        auto* strony = K<QTabWidget>(*f, "PageControl1");
        strony->setCurrentIndex(1);
        f->resize(1079, 570);
        QApplication::processEvents();
        EXPECT_TRUE(f->grab().save(QString::fromLocal8Bit(zapis)));
        // Puts the chart tab back in front, as the steps below had it before the picture.
        strony->setCurrentWidget(w);
    }

    // L1 falls well below 29, the warning level less its hysteresis, and L2 rises above 0, so both
    // alarms end.
    odbierz("L1 20.0 L2 5.0");
    EXPECT_TRUE(QTest::qWaitFor([&] { return tlo(0).style() == Qt::NoBrush && tlo(1).style() == Qt::NoBrush; }, 2000));
    // Waits for the text, because the row count is 5 both before and after: two lasting rows go
    // and two ending changes come.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return wiersz(0) == QString::fromUtf8("QD72L4N7608|L2|ostrzeżenie dolne|5.0|koniec"); }, 3000));
    EXPECT_EQ(lista->rowCount(), 5);  // the 5 changes
    EXPECT_EQ(w->widok()->kolorLinii("L1"), TWidokWykresu::kolorEtykiety("L1"));

    // Bounded: the newest changes only.
    for (int i = 0; i < 60; ++i) {
        // Each round adds a beginning and an end. With the 5 changes above that makes 125, more
        // than the 100 rows the list keeps.
        odbierz("L1 31.0");
        odbierz("L1 20.0");
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return lista->rowCount() == 100; }, 3000));
    EXPECT_EQ(wiersz(0), QString::fromUtf8("QD72L4N7608|L1|ostrzeżenie górne|20.0|koniec"));
    // The newest change is on top, so ends stand in the even rows and beginnings in the odd ones,
    // down to row 99.
    EXPECT_EQ(wiersz(99), QString::fromUtf8("QD72L4N7608|L1|ostrzeżenie górne|31.0|wejście"));
}
