// The live values grid: which channel records it shows and in which cell.
#include <gtest/gtest.h>

#include "recording/rejestrator.h"

namespace qd72 {
namespace {

TEST(Siatka, LabelsL1ToL12HaveTheirCells) {
    // Two rows of six: rows count from 1, columns from 0, so L7 lands in row 2, column 0. The
    // label must match exactly; a leading zero, a small letter or a trailing character gives no
    // cell.
    struct Przypadek {
        const char* etykieta;
        int wiersz, kolumna;  // 0: no cell
    } przypadki[] = {
        {"L1", 1, 0}, {"L6", 1, 5}, {"L7", 2, 0}, {"L12", 2, 5},
        {"L0", 0, 0}, {"L13", 0, 0}, {"L01", 0, 0}, {"l1", 0, 0}, {"L", 0, 0}, {"L1a", 0, 0}, {"", 0, 0},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.etykieta);
        const auto k = komorkaSiatki(p.etykieta);
        if (p.wiersz == 0) {
            EXPECT_FALSE(k);
            continue;
        }
        ASSERT_TRUE(k);
        EXPECT_EQ(k->wiersz, p.wiersz);
        EXPECT_EQ(k->kolumna, p.kolumna);
    }
}

TEST(Siatka, OnlyRecordsZeroToElevenWhoseReadingConverted) {
    // Six channels are labelled and two survive: L13 and L01 have no cell, L3 sits in record 20,
    // and the reading "abc" of L2 does not convert.
    TQD72 m;
    m.kanaly[0].etykieta = "L12";
    m.kanaly[11].etykieta = "L7";
    m.kanaly[5].etykieta = "L13";
    m.kanaly[20].etykieta = "L3";
    m.kanaly[7].etykieta = "L01";
    m.kanaly[3].etykieta = "L2";
    m.zarejestrujSystem("QD72X");
    m.parsujRamke("QD72X 00:00:01 L12 1.5 L7 -2 L13 9 L01 8 L3 7 L2 abc < >", true);
    const auto w = wartosciSiatki(m);
    ASSERT_EQ(w.size(), 2u);
    // Values come in the order of channel records, not of cells: record 0 holds L12 and so
    // precedes record 11 with L7. The whole number -2 gains two decimals, while 1.5 keeps its
    // text.
    EXPECT_EQ(w[0].komorka.wiersz, 2);
    EXPECT_EQ(w[0].komorka.kolumna, 5);
    EXPECT_EQ(w[0].tekst, "1.5");
    EXPECT_EQ(w[1].komorka.kolumna, 0);
    EXPECT_EQ(w[1].tekst, "-2.00");
}

}  // namespace
}  // namespace qd72
