// Measurement files read back and written as CSV: the fixture holds several systems, a
// record without values, labels beyond L12, a label repeated in one record, a name in
// Windows-1250, a value that needs quoting, a frame line and an empty line among the
// records, CR LF and LF line ends, and a torn last line.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <sstream>
#include <string>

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
