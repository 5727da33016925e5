// Measurement files read back and written as CSV: the fixture holds several systems, a
// record without values, labels beyond L12, a label repeated in one record, a name in
// Windows-1250, a value that needs quoting, a frame line and an empty line among the
// records, CR LF and LF line ends, and a torn last line.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <sstream>
#include <string>
#include <vector>

#include "chart/csv.h"

namespace qd72 {
namespace {

const QString fixture = QStringLiteral(QD72_TEST_DATA "/wykres.avd");

TEST(Csv, FixtureAgainstItsCsv) {
    struct Przypadek {
        char separator;
        const char* csv;
    } przypadki[] = {
        {',',
         "system,time,L1,L2,L3,L4,L5,L10,L12,L13,T\r\n"
         "QD72L4N7608,2026-12-14 09:30:00,-29.89,-30.57,-30.61,-30.30,,,,,\r\n"
         "QD72L4N7609,2026-12-14 09:30:01,,,,,,,,,\r\n"
         "QD72L4N7608,2026-12-14 09:30:02,-29.80,-30.50,,,,,,7.5,21.0\r\n"
         "QD72\xc5\x81\xc3\xb3" "d\xc5\xba,2026-12-14 09:30:03,,,,,,\"\"\"x;y,z\"\"\",1.5,,\r\n"
         "QD72L4N7609,2026-12-14 09:30:04,.5,,,,-12.5,,,,\r\n"},
        {';',
         "system;time;L1;L2;L3;L4;L5;L10;L12;L13;T\r\n"
         "QD72L4N7608;2026-12-14 09:30:00;-29,89;-30,57;-30,61;-30,30;;;;;\r\n"
         "QD72L4N7609;2026-12-14 09:30:01;;;;;;;;;\r\n"
         "QD72L4N7608;2026-12-14 09:30:02;-29,80;-30,50;;;;;;7,5;21,0\r\n"
         "QD72\xc5\x81\xc3\xb3" "d\xc5\xba;2026-12-14 09:30:03;;;;;;\"\"\"x;y,z\"\"\";1,5;;\r\n"
         "QD72L4N7609;2026-12-14 09:30:04;,5;;;;-12,5;;;;\r\n"},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.separator);
        std::ostringstream wy;
        QString blad;
        StatystykaAvd st;
        ASSERT_TRUE(avdNaCsv(fixture, wy, OpcjeCsv{p.separator}, &blad, &st)) << blad.toStdString();
        EXPECT_EQ(wy.str(), p.csv);
        EXPECT_EQ(st.rekordy, 5);
        EXPECT_EQ(st.pominiete, 3);  // the frame line, the empty line, the torn last line
        EXPECT_TRUE(st.urwana);
    }
}

TEST(Csv, LinesInMemoryAsTheFileWouldBe) {
    // The live chart's records: the same conversion, no torn line possible.
    const std::vector<std::string> linie = {"QD72A 2026-01-02 03:04:05 L2 1.25 X 3", "not a record",
                                            "QD72B 2026-01-02 03:04:06 L1 -2"};
    std::ostringstream wy;
    QString blad;
    ASSERT_TRUE(linieNaCsv(linie, wy, OpcjeCsv{}, &blad));
    EXPECT_EQ(wy.str(),
              "system,time,L1,L2,X\r\n"
              "QD72A,2026-01-02 03:04:05,,1.25,3\r\n"
              "QD72B,2026-01-02 03:04:06,-2,,\r\n");
}

// Units asked for: each label's header names the units its systems' sensor sets give, a
// logger's own set before the shared one; the rows do not change.
TEST(Csv, UnitsInTheHeaderWhenAskedFor) {
    const std::vector<std::string> linie = {"QD72A 2026-01-02 03:04:05 L1 1 L2 1.25 X 3",
                                            "QD72B 2026-01-02 03:04:06 L1 -2 L2 4 L3 5",
                                            "QD72C 2026-01-02 03:04:07 L1 7 \xB1 1"};
    auto j = std::make_shared<JednostkiKanalow>();
    j->wspolne = {{"L1", "mm"}, {"L2", "°C"}, {"\xB1", "µm/m"}, {"L9", "bar"}};
    j->systemow["QD72B"] = {{"L1", "bar"}, {"L3", "mm, \"x\""}};
    std::ostringstream wy;
    QString blad;
    ASSERT_TRUE(linieNaCsv(linie, wy, OpcjeCsv(',', j), &blad));
    EXPECT_EQ(wy.str(),
              "system,time,\"L1 [mm, bar]\",L2 [°C],\"L3 [mm, \"\"x\"\"]\",X,± [µm/m]\r\n"
              "QD72A,2026-01-02 03:04:05,1,1.25,,3,\r\n"
              "QD72B,2026-01-02 03:04:06,-2,4,5,,\r\n"
              "QD72C,2026-01-02 03:04:07,7,,,,1\r\n");
    // Without the option the header is as it always was.
    std::ostringstream bez;
    ASSERT_TRUE(linieNaCsv(linie, bez, OpcjeCsv{}, &blad));
    EXPECT_TRUE(bez.str().rfind("system,time,L1,L2,L3,X,±\r\n", 0) == 0) << bez.str();
}

class Pliki : public ::testing::Test {
protected:
    QTemporaryDir katalog;
    QString zapisz(const QByteArray& tresc) {
        const QString sciezka = katalog.filePath("p.avd");
        QFile f(sciezka);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(tresc);
        return sciezka;
    }
};

TEST_F(Pliki, LineEndsAndTheLastLine) {
    struct Przypadek {
        QByteArray tresc;
        std::int64_t rekordy, pominiete;
        bool urwana;
    } przypadki[] = {
        {"A 2026-12-14 09:30:00 L1 1", 1, 0, false},             // whole record without line end
        {"A 2026-12-14 09:30:00 L1 1 L2", 0, 1, true},           // torn after a label
        {"A 2026-12-14 09:30:00 L1 1\r\nA 2026-12-14 09:3", 1, 1, true},  // torn in the time
        {"A 2026-12-14 09:30:00 L1 1\r", 1, 0, false},           // CR of a CR LF that lost its LF
        {"A 2026-12-14 09:30:00 L1 1\nA 2026-12-14 09:30:01 L1 2\r\n", 2, 0, false},
        {"\r\n\n", 0, 2, false},
        {"", 0, 0, false},
        {QByteArray(70000, 'x') + "\nA 2026-12-14 09:30:00 L1 1\n", 1, 1, false},  // past the line limit
        {"A 2026-12-14 09:30:00 L1 1\n" + QByteArray(70000, 'x'), 1, 1, true},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.tresc.left(60).toStdString());
        StatystykaAvd st;
        QString blad;
        ASSERT_TRUE(czytajAvd(zapisz(p.tresc), [](const WidokRekordu&) {}, st, nullptr, &blad));
        EXPECT_EQ(st.rekordy, p.rekordy);
        EXPECT_EQ(st.pominiete, p.pominiete);
        EXPECT_EQ(st.urwana, p.urwana);
    }
}

TEST_F(Pliki, LinesAcrossReadChunksArriveWhole) {
    // Some 2.5 MB: the reader's chunks end in the middle of lines.
    QByteArray tresc;
    const int ile = 30000;
    for (int i = 0; i < ile; ++i)
        tresc += "QD72L4N7608 2026-12-14 09:30:00 L1 " + QByteArray::number(i) + " L2 -30.57 L3 -30.61 L4 " +
                 QByteArray::number(-i) + (i % 2 ? "\r\n" : "\n");
    int nastepny = 0;
    bool poKolei = true;
    StatystykaAvd st;
    Postep postep;
    ASSERT_TRUE(czytajAvd(
        zapisz(tresc),
        [&](const WidokRekordu& w) {
            poKolei = poKolei && w.pary.size() == 4 && w.pary[0].wartosc == std::to_string(nastepny) &&
                      w.pary[3].wartosc == std::to_string(-nastepny);
            ++nastepny;
        },
        st, &postep, nullptr));
    EXPECT_TRUE(poKolei);
    EXPECT_EQ(st.rekordy, ile);
    EXPECT_EQ(st.pominiete, 0);
    EXPECT_EQ(postep.promile.load(), 1000);
}

TEST(CzytnikAvd, ChunksOfAnySizeGiveTheSameLines) {
    // Lines at the length limit (65,536 bytes in, 65,537 out), CR LF and LF, a torn last line.
    const std::string poczatek = "A 2026-12-14 09:30:00 L1 ";
    const std::string tresc = "A 2026-12-14 09:30:00 L1 1\n" + poczatek + std::string(65536 - poczatek.size(), '2') +
                              "\n" + poczatek + std::string(65537 - poczatek.size(), '3') + "\nA 2026-12-14 09:30:01 L1 4\r\n" +
                              "\r\nA 2026-12-14 09:30:0";
    const std::vector<std::size_t> oczekiwane = {1, 65536 - poczatek.size(), 1};  // the lengths of the values
    for (const std::size_t porcja : {std::size_t{1}, std::size_t{2}, std::size_t{4096}, std::size_t{65535},
                                     std::size_t{65536}, std::size_t{65537}, tresc.size()}) {
        SCOPED_TRACE(porcja);
        std::vector<std::size_t> dlugosci;
        TCzytnikAvd c([&](const WidokRekordu& w) { dlugosci.push_back(w.pary.at(0).wartosc.size()); });
        for (std::size_t i = 0; i < tresc.size(); i += porcja) c.dodaj(std::string_view(tresc).substr(i, porcja));
        c.zakoncz();
        EXPECT_EQ(dlugosci, oczekiwane);
        EXPECT_EQ(c.statystyka().rekordy, 3);
        EXPECT_EQ(c.statystyka().pominiete, 3);  // the long line, the empty line, the torn line
        EXPECT_TRUE(c.statystyka().urwana);
    }
}

TEST_F(Pliki, ALongLineAcrossTheReadBoundaryIsSkipped) {
    // The file is read 1 MiB at a time; an 80,000-byte line begins 40,000 bytes before that.
    QByteArray tresc;
    int i = 0;
    const auto rekord = [&] { tresc += "QD72L4N7608 2026-12-14 09:30:00 L1 " + QByteArray::number(i++) + "\r\n"; };
    while (tresc.size() < 1048576 - 40000) rekord();
    const qsizetype poczatekDlugiej = tresc.size();
    const QByteArray poczatek = "QD72L4N7608 2026-12-14 09:30:00 L1 ";
    tresc += poczatek + QByteArray(80000 - poczatek.size() - 2, '5') + "\r\n";
    ASSERT_LT(poczatekDlugiej, 1048576);
    ASSERT_GT(tresc.size(), 1048576);
    const int przed = i;
    for (int k = 0; k < 3; ++k) rekord();
    std::vector<int> wartosci;
    StatystykaAvd st;
    ASSERT_TRUE(czytajAvd(
        zapisz(tresc), [&](const WidokRekordu& w) { wartosci.push_back(std::stoi(std::string(w.pary.at(0).wartosc))); },
        st, nullptr, nullptr));
    EXPECT_EQ(st.rekordy, przed + 3);
    EXPECT_EQ(st.pominiete, 1);
    EXPECT_FALSE(st.urwana);
    ASSERT_EQ(wartosci.size(), static_cast<std::size_t>(przed + 3));
    EXPECT_EQ(wartosci[static_cast<std::size_t>(przed - 1)], przed - 1);
    EXPECT_EQ(wartosci[static_cast<std::size_t>(przed)], przed);
    EXPECT_EQ(wartosci.back(), przed + 2);
}

TEST_F(Pliki, AtMost10000DistinctLabels) {
    // 100 records of 100 new labels each, and one more label in a last record.
    for (const int etykiet : {10000, 10001}) {
        SCOPED_TRACE(etykiet);
        std::vector<std::string> linie;
        for (int e = 0; e < etykiet; ++e) {
            if (e % 100 == 0) linie.emplace_back("QD72A 2026-12-14 09:30:00");
            linie.back() += " E" + std::to_string(e) + " " + std::to_string(e);
        }
        QByteArray tresc;
        for (const auto& l : linie) tresc += QByteArray::fromStdString(l) + "\r\n";
        const QString avd = zapisz(tresc);
        const QString csv = katalog.filePath(QStringLiteral("w%1.csv").arg(etykiet));
        QString blad;
        StatystykaAvd st;
        const bool zPliku = zapiszCaly(
            csv, [&](std::ostream& wy, QString* b) { return avdNaCsv(avd, wy, OpcjeCsv{}, b, &st); }, &blad);
        std::ostringstream zLinii;
        QString bladLinii;
        const bool zPamieci = linieNaCsv(linie, zLinii, OpcjeCsv{}, &bladLinii);
        if (etykiet == 10000) {
            ASSERT_TRUE(zPliku) << blad.toStdString();
            ASSERT_TRUE(zPamieci) << bladLinii.toStdString();
            QFile f(csv);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            const QByteArray naglowek = f.readLine();
            EXPECT_EQ(naglowek.count(','), 10001);
            EXPECT_TRUE(naglowek.endsWith(",E9999\r\n"));
            EXPECT_EQ(f.readAll().count('\n'), 100);
            EXPECT_EQ(QByteArray::fromStdString(zLinii.str()).count('\n'), 101);
        } else {
            EXPECT_FALSE(zPliku);
            EXPECT_EQ(blad, "more than 10000 distinct labels");
            EXPECT_FALSE(QFile::exists(csv));
            EXPECT_FALSE(zPamieci);
            EXPECT_EQ(bladLinii, "more than 10000 distinct labels");
            EXPECT_TRUE(zLinii.str().empty());
        }
    }
}

TEST(Csv, TextThatASpreadsheetWouldRunIsEscaped) {
    // A formula-like name, label and values get a leading "'"; numbers stay as recorded.
    const std::vector<std::string> linie = {
        "=1+2 2026-12-14 09:30:00 L1 -29.89 L2 +SUM(A1) L3 @A1 L4 -x L5 + L6 =1,5 L7 +5 L8 \tx L9 \rx =L 1e3"};
    struct Przypadek {
        char separator;
        const char* csv;
    } przypadki[] = {
        {',',
         "system,time,L1,L2,L3,L4,L5,L6,L7,L8,L9,'=L\r\n"
         "'=1+2,2026-12-14 09:30:00,-29.89,'+SUM(A1),'@A1,'-x,'+,\"'=1,5\",+5,'\tx,\"'\rx\",1e3\r\n"},
        {';',
         "system;time;L1;L2;L3;L4;L5;L6;L7;L8;L9;'=L\r\n"
         "'=1+2;2026-12-14 09:30:00;-29,89;'+SUM(A1);'@A1;'-x;'+;'=1,5;+5;'\tx;\"'\rx\";1e3\r\n"},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.separator);
        std::ostringstream wy;
        QString blad;
        ASSERT_TRUE(linieNaCsv(linie, wy, OpcjeCsv{p.separator}, &blad));
        EXPECT_EQ(wy.str(), p.csv);
    }
}

TEST_F(Pliki, FailuresAreReported) {
    std::ostringstream wy;
    QString blad;
    EXPECT_FALSE(avdNaCsv(katalog.filePath("brak.avd"), wy, OpcjeCsv{}, &blad));
    EXPECT_FALSE(blad.isEmpty());

    // Written whole or not at all: a failed write leaves the old file as it was.
    const QString cel = zapisz("stara tresc");
    EXPECT_FALSE(zapiszCaly(
        cel,
        [](std::ostream& o, QString* b) {
            o << "polowa";
            *b = QStringLiteral("przerwano");
            return false;
        },
        &blad));
    EXPECT_EQ(blad, "przerwano");
    QFile f(cel);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "stara tresc");
    EXPECT_FALSE(QFile::exists(cel + ".tmp"));

    EXPECT_FALSE(zapiszCaly(katalog.filePath("brak/x.csv"), [](std::ostream&, QString*) { return true; }, &blad));
}

}  // namespace
}  // namespace qd72
