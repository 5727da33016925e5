// The 12-line settings file without a window: what is written, what is read back, and
// the lines that cannot hold their value.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "recording/ustawienia.h"

namespace qd72 {
namespace {

// The whole literal, zero bytes included.
template <std::size_t N>
QByteArray bajty(const char (&s)[N]) {
    return QByteArray(s, N - 1);
}

class UstawieniaTest : public ::testing::Test {
protected:
    QTemporaryDir katalog;
    void zapisz(const QByteArray& tresc) {
        QFile p(QDir(katalog.path()).filePath("qd72progconfig.txt"));
        ASSERT_TRUE(p.open(QIODevice::WriteOnly));
        p.write(tresc);
    }
    QByteArray czytaj() {
        QFile p(QDir(katalog.path()).filePath("qd72progconfig.txt"));
        return p.open(QIODevice::ReadOnly) ? p.readAll() : QByteArray();
    }
};

TEST_F(UstawieniaTest, WhatIsWrittenIsReadBack) {
    Ustawienia pelne;
    pelne.portCom = "/dev/ttyUSB0";
    pelne.folder = "/home/operator/pomiary ciśnienia";
    pelne.portTcp = "9001";
    pelne.plik = "próba.avd";
    pelne.okres = QTime(1, 2, 3);
    pelne.wszystkie = true;
    pelne.co = 7;
    pelne.maxLinii = 250;
    pelne.pamietajEdytor = true;
    pelne.uzytkownik = "Łucja Żak";
    pelne.serwerNaStarcie = false;
    pelne.blokujZerowanie = false;
    for (const Ustawienia& u : {domyslneUstawienia(katalog.path()), pelne}) {
        ASSERT_FALSE(zapiszUstawienia(katalog.path(), u));
        const OdczytUstawien o = czytajUstawienia(katalog.path());
        EXPECT_TRUE(o.zPliku);
        EXPECT_TRUE(o.bledy.isEmpty()) << o.bledy.join('\n').toStdString();
        EXPECT_EQ(o.u, u);
    }
    // Windows-1250, CR LF, 12 lines; "true" or nothing for the boxes.
    EXPECT_EQ(czytaj(), "/dev/ttyUSB0\r\n/home/operator/pomiary ci\x9c" "nienia\r\n9001\r\npr\xf3" "ba.avd\r\n01:02:03\r\n"
                        "true\r\n7\r\n250\r\ntrue\r\n\xa3ucja \xaf" "ak\r\n\r\n\r\n");
}

TEST_F(UstawieniaTest, AMissingFileGivesTheFirstRunsValues) {
    const OdczytUstawien o = czytajUstawienia(katalog.path());
    EXPECT_FALSE(o.zPliku);
    EXPECT_TRUE(o.bledy.isEmpty());
    EXPECT_EQ(o.u.portCom, "com1");
    EXPECT_EQ(o.u.folder, katalog.path());
    EXPECT_EQ(o.u.portTcp, "8011");
    EXPECT_EQ(o.u.plik, "pomiary.avd");
    EXPECT_EQ(o.u.okres, QTime(0, 1, 0));
    EXPECT_FALSE(o.u.wszystkie);
    EXPECT_EQ(o.u.co, 1);
    EXPECT_EQ(o.u.maxLinii, 100);
    EXPECT_FALSE(o.u.pamietajEdytor);
    EXPECT_TRUE(o.u.uzytkownik.isEmpty());
    EXPECT_TRUE(o.u.serwerNaStarcie);
    EXPECT_TRUE(o.u.blokujZerowanie);
}

TEST_F(UstawieniaTest, LinesThatCannotHoldTheirValue) {
    struct Przypadek {
        const char* opis;
        QByteArray plik;
        int bledow;
        QString nazwa;
        QTime okres;
        int co;
        bool wszystkie;
    } przypadki[] = {
        {"short file: empty lines", "com2\r\n", 2, "", QTime(0, 1, 0), 1, false},
        {"any text checks a box; LF alone ends a line", "c\n\n1\nx.avd\n00:05:00\n0\n3\n20\n\n\n\n \n", 0, "x.avd",
         QTime(0, 5, 0), 3, true},
        {"a time as the platform reads it", "c\n\n1\nx\n0:02:00\n\n1\n1\n", 0, "x", QTime(0, 2, 0), 1, false},
        {"hours and minutes", "c\n\n1\nx\n00:02\n\n1\n1\n", 0, "x", QTime(0, 2, 0), 1, false},
        {"no time: hour 25", "c\n\n1\nx\n25:00:00\n\n1\n1\n", 0, "x", QTime(0, 1, 0), 1, false},
        {"no time: letters", "c\n\n1\nx\nab:cd\n\n1\n1\n", 0, "x", QTime(0, 1, 0), 1, false},
        {"spinner not a number", "c\n\n1\nx\n\n\nabc\n9x\n", 2, "x", QTime(0, 1, 0), 1, false},
        {"a zero byte in the file name", bajty("c\n\n1\npom\0iary.avd\n\n\n4\n1\n"), 1, "pomiary.avd",
         QTime(0, 1, 0), 4, false},
        {"a zero byte in a spinner line", bajty("c\n\n1\nx\n\n\n4\0\n1\n"), 1, "x", QTime(0, 1, 0), 1, false},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.opis);
        zapisz(p.plik);
        const OdczytUstawien o = czytajUstawienia(katalog.path());
        EXPECT_TRUE(o.zPliku);
        EXPECT_EQ(o.bledy.size(), p.bledow) << o.bledy.join('\n').toStdString();
        EXPECT_EQ(o.u.plik, p.nazwa);
        EXPECT_EQ(o.u.okres, p.okres);
        EXPECT_EQ(o.u.co, p.co);
        EXPECT_EQ(o.u.wszystkie, p.wszystkie);
    }
}

TEST_F(UstawieniaTest, AFailedWriteKeepsTheOldFile) {
    zapisz("com3\r\n");
    QFile::setPermissions(QDir(katalog.path()).filePath("qd72progconfig.txt"), QFile::ReadOwner);
    const auto blad = zapiszUstawienia(katalog.path(), domyslneUstawienia(katalog.path()));
    ASSERT_TRUE(blad);
    EXPECT_EQ(czytaj(), "com3\r\n");
}

}  // namespace
}  // namespace qd72
