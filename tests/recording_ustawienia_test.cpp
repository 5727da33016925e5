// The 12-line settings file without a window: what is written, what is read back, and
// the lines that cannot hold their value.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "recording/ustawienia.h"

namespace qd72 {
namespace {

// The whole literal, zero bytes included.
template <std::size_t N>
QByteArray bajty(const char (&s)[N]) {
    // N counts the terminating zero of the literal, hence the minus one. Building the array from
    // the pointer alone would stop at the first zero byte and lose the rest of the test file.
    return QByteArray(s, N - 1);
}

// Each test gets a fresh temporary folder, removed afterwards. The two helpers reach the settings
// file directly, so the tests can set up and check its raw bytes without the code under test.
class UstawieniaTest : public ::testing::Test {
protected:
    QTemporaryDir katalog;
    // The file is opened without text mode, so the bytes land exactly as given. A failed ASSERT
    // here leaves only this helper; the calling test goes on, already marked as failed.
    void zapisz(const QByteArray& tresc) {
        QFile p(QDir(katalog.path()).filePath("qd72progconfig.txt"));
        ASSERT_TRUE(p.open(QIODevice::WriteOnly));
        p.write(tresc);
    }
    // A file that cannot be opened gives an empty array, the same as an empty file.
    QByteArray czytaj() {
        QFile p(QDir(katalog.path()).filePath("qd72progconfig.txt"));
        return p.open(QIODevice::ReadOnly) ? p.readAll() : QByteArray();
    }
};

TEST_F(UstawieniaTest, WhatIsWrittenIsReadBack) {
    // Nearly every field differs from its default, and both boxes that start out checked are
    // cleared, so a line that was skipped on writing or reading would show up.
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
    // The filled settings go last because the byte comparison after the loop looks at the file
    // they leave behind.
    for (const Ustawienia& u : {domyslneUstawienia(katalog.path()), pelne}) {
        ASSERT_FALSE(zapiszUstawienia(katalog.path(), u));
        const OdczytUstawien o = czytajUstawienia(katalog.path());
        EXPECT_TRUE(o.zPliku);
        EXPECT_TRUE(o.bledy.empty()) << o.bledy.front().powod.toStdString();
        EXPECT_EQ(o.u, u);
    }
    // Windows-1250, CR LF, 12 lines; "true" or nothing for the boxes.
    EXPECT_EQ(czytaj(), "/dev/ttyUSB0\r\n/home/operator/pomiary ci\x9c" "nienia\r\n9001\r\npr\xf3" "ba.avd\r\n01:02:03\r\n"
                        "true\r\n7\r\n250\r\ntrue\r\n\xa3ucja \xaf" "ak\r\n\r\n\r\n");
}

TEST_F(UstawieniaTest, AMissingFileGivesTheFirstRunsValues) {
    const OdczytUstawien o = czytajUstawienia(katalog.path());
    // A missing file is told apart from a read one by this flag alone; it is not reported as an
    // error.
    EXPECT_FALSE(o.zPliku);
    EXPECT_TRUE(o.bledy.empty());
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
    // Line ends may be CR LF or LF, and lines absent from the end of the file count as empty. Only
    // the number of reports is checked here, not their wording.
    struct Przypadek {
        const char* opis;
        QByteArray plik;
        int bledow;
        QString nazwa;
        QTime okres;
        int co;
        bool wszystkie;
    } przypadki[] = {
        {"short file: empty lines", "com2\r\n", 3, "", QTime(0, 1, 0), 1, false},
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
        {"lines past the 12th are not read", bajty("c\n\n1\nx\n\n\n2\n1\n\n\n\n\n\0abc\n"), 0, "x", QTime(0, 1, 0), 2,
         false},
    };
    // Placeholder
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.opis);
        zapisz(p.plik);
        const OdczytUstawien o = czytajUstawienia(katalog.path());
        EXPECT_TRUE(o.zPliku);
        EXPECT_EQ(o.bledy.size(), static_cast<std::size_t>(p.bledow));
        EXPECT_EQ(o.u.plik, p.nazwa);
        EXPECT_EQ(o.u.okres, p.okres);
        EXPECT_EQ(o.u.co, p.co);
        EXPECT_EQ(o.u.wszystkie, p.wszystkie);
    }
}

// One line at a time in an otherwise good file: what is taken, what is reported, and what
// the check for a single value refuses (the same, and a line 5 that is no time) or sets.
TEST(RozbiorUstawien, EachLineAtItsEdges) {
    const std::vector<std::string> dobre = {"com1", "/x", "8011", "pomiary.avd", "00:01:00", "",
                                            "1",    "100", "",    "",            "true",     "true"};
    // One line number with one text, run through the whole-file reader, the check of a single
    // value and the setter of a single value. The two messages are separate because the reader may
    // accept quietly what the check refuses.
    struct Przypadek {
        int nr;
        std::string linia;
        const char* zgloszony;  // what the reader reports; nullptr: nothing
        const char* odmowa;     // what the check of one value says; nullptr: taken
        std::function<void(Ustawienia&)> oczekiwane;
        std::optional<quint16> port;  // line 3 only
    };
    // These helpers build the change a row expects in the settings. A refused port is still kept
    // as text by the reader, so its rows expect the bad text in portTcp along with the report.
    const auto port = [](const char* t) { return [t](Ustawienia& u) { u.portTcp = t; }; };
    const auto co = [](int n) { return [n](Ustawienia& u) { u.co = n; }; };
    const auto linii = [](int n) { return [n](Ustawienia& u) { u.maxLinii = n; }; };
    // The settings stay at the good file's values, either because the text fell back to the
    // default or because it means the same, as "0" does for a box that is already checked.
    const auto bez = [](Ustawienia&) {};
    const Przypadek tabela[] = {
        {3, "1", nullptr, nullptr, port("1"), 1},
        {3, "65535", nullptr, nullptr, port("65535"), 65535},
        {3, "0", "Port TCP musi być liczbą od 1 do 65535 ('0').", "Port TCP musi być liczbą od 1 do 65535 ('0').",
         port("0"), {}},
        {3, "65536", "Port TCP musi być liczbą od 1 do 65535 ('65536').", "Port TCP musi być liczbą od 1 do 65535 ('65536').",
         port("65536"), {}},
        {3, "70000", "Port TCP musi być liczbą od 1 do 65535 ('70000').", "Port TCP musi być liczbą od 1 do 65535 ('70000').",
         port("70000"), {}},
        {3, "2x8x9x9x1", "'2x8x9x9x1' is not a valid integer value", "'2x8x9x9x1' is not a valid integer value",
         port("2x8x9x9x1"), {}},
        {3, "-1", "Port TCP musi być liczbą od 1 do 65535 ('-1').", "Port TCP musi być liczbą od 1 do 65535 ('-1').",
         port("-1"), {}},
        {3, "99999999999", "Port TCP musi być liczbą od 1 do 65535 ('99999999999').",
         "Port TCP musi być liczbą od 1 do 65535 ('99999999999').", port("99999999999"), {}},
        {3, "80.5", "'80.5' is not a valid integer value", "'80.5' is not a valid integer value", port("80.5"), {}},
        {3, "", "'' is not a valid integer value", "'' is not a valid integer value", port(""), {}},
        {3, "abc", "'abc' is not a valid integer value", "'abc' is not a valid integer value", port("abc"), {}},
        {3, std::string("80\0" "11", 5), "Linia zawiera bajt zerowy; użyto wartości domyślnej (qd72progconfig.txt, linia 3)",
         "Linia zawiera bajt zerowy; użyto wartości domyślnej (qd72progconfig.txt, linia 3)", bez, {}},
        {7, "1", nullptr, nullptr, co(1), {}},
        {7, "100", nullptr, nullptr, co(100), {}},
        {7, "101", nullptr, nullptr, co(100), {}},
        {7, "0", nullptr, nullptr, co(1), {}},
        {7, "-7", nullptr, nullptr, co(1), {}},
        {7, "", "'' is not a valid integer value", "'' is not a valid integer value", bez, {}},
        {7, "5x", "'5x' is not a valid integer value", "'5x' is not a valid integer value", bez, {}},
        {8, "9999", nullptr, nullptr, linii(9999), {}},
        {8, "10000", nullptr, nullptr, linii(9999), {}},
        {8, "1", nullptr, nullptr, linii(1), {}},
        {8, "0", nullptr, nullptr, linii(1), {}},
        {8, "99999999999", "'99999999999' is not a valid integer value", "'99999999999' is not a valid integer value", bez,
         {}},
        {5, "23:59:59", nullptr, nullptr, [](Ustawienia& u) { u.okres = QTime(23, 59, 59); }, {}},
        {5, "25:00:00", nullptr, "'25:00:00' is not a valid time", bez, {}},
        {11, "", nullptr, nullptr, [](Ustawienia& u) { u.serwerNaStarcie = false; }, {}},
        {11, "0", nullptr, nullptr, bez, {}},
    };
    std::string tekstDobrych;
    for (const auto& l : dobre) tekstDobrych += l + "\r\n";
    // The starting point for setting one value below, taken from the reader itself so that both
    // ways begin with equal settings.
    const Ustawienia zDobrych = rozbierzUstawienia(tekstDobrych, "/start").u;
    for (const Przypadek& p : tabela) {
        SCOPED_TRACE(std::to_string(p.nr) + ": " + p.linia);
        std::string tresc;
        // Rebuilds the file with only line p.nr replaced; the vector counts from 0 and the
        // settings lines from 1.
        for (std::size_t i = 0; i < dobre.size(); ++i)
            tresc += (static_cast<int>(i) + 1 == p.nr ? p.linia : dobre[i]) + "\r\n";
        Ustawienia oczekiwane = domyslneUstawienia("/start");
        // The one good line that differs from the defaults for the start folder "/start".
        oczekiwane.folder = "/x";
        p.oczekiwane(oczekiwane);

        const RozbiorUstawien r = rozbierzUstawienia(tresc, "/start");
        EXPECT_EQ(r.u, oczekiwane);
        if (p.zgloszony) {
            // Must hold before zle[0] is read; a failure ends the whole test, not just this row.
            ASSERT_EQ(r.zle.size(), 1u);
            EXPECT_EQ(r.zle[0].nr, p.nr);
            EXPECT_EQ(r.zle[0].powod, QString::fromUtf8(p.zgloszony));
        } else {
            EXPECT_TRUE(r.zle.empty());
        }
        // Compares the optional as a whole, so an accepted value must give no message and a
        // refused one exactly this message.
        EXPECT_EQ(bladLiniiUstawien(p.nr, p.linia),
                  p.odmowa ? std::optional<QString>(QString::fromUtf8(p.odmowa)) : std::nullopt);
        // One value set the same way: taken as the reader takes it, or nothing changes.
        Ustawienia zmieniane = zDobrych;
        EXPECT_EQ(zastosujLinieUstawien(zmieniane, p.nr, p.linia).has_value(), p.odmowa != nullptr);
        // This is where the setter parts from the reader: for port "70000" the reader keeps the
        // text and reports it, while the setter refuses it and leaves 8011 in place.
        EXPECT_EQ(zmieniane, p.odmowa ? zDobrych : oczekiwane);
        if (p.nr == 3) {
            // The conversion from std::string goes by length, so the row with a zero byte reaches
            // the port check whole instead of as "80". Only 1 and 65535 in the table yield a port.
            EXPECT_EQ(portTcpZTekstu(QString::fromStdString(p.linia)), p.port);
        }
    }
    // No single value may carry a line end, and there are lines 1 to 12 only.
    EXPECT_TRUE(bladLiniiUstawien(4, "a.avd\r\nb"));
    EXPECT_TRUE(bladLiniiUstawien(0, "x"));
    EXPECT_TRUE(bladLiniiUstawien(13, "x"));
    EXPECT_FALSE(bladLiniiUstawien(12, "x"));
}

TEST_F(UstawieniaTest, AFileFarTooBigIsUnreadable) {
    // A whole settings file is a few hundred bytes; the reader stops at 1 MiB.
    const QByteArray poczatek = "com7\r\n\r\n8011\r\n";
    zapisz(poczatek + QByteArray(1048576 - poczatek.size(), ' '));
    OdczytUstawien o = czytajUstawienia(katalog.path());
    EXPECT_TRUE(o.zPliku);
    EXPECT_EQ(o.u.portCom, "com7");
    // One byte more and nothing of the file is used: even com7 gives way to the default, and a
    // single report covers the whole file.
    zapisz(poczatek + QByteArray(1048577 - poczatek.size(), ' '));
    o = czytajUstawienia(katalog.path());
    EXPECT_FALSE(o.zPliku);
    EXPECT_EQ(o.u, domyslneUstawienia(katalog.path()));
    ASSERT_EQ(o.bledy.size(), 1u);
    EXPECT_TRUE(o.bledy[0].powod.startsWith("Nie można odczytać pliku ")) << o.bledy[0].powod.toStdString();
}

TEST_F(UstawieniaTest, AFailedWriteKeepsTheOldFile) {
    zapisz("com3\r\n");
    // With owner read as the only permission left, the write is meant to fail while czytaj can
    // still open the file. A process running as root is not held back by these bits, so the test
    // needs an ordinary user.
    QFile::setPermissions(QDir(katalog.path()).filePath("qd72progconfig.txt"), QFile::ReadOwner);
    const auto blad = zapiszUstawienia(katalog.path(), domyslneUstawienia(katalog.path()));
    ASSERT_TRUE(blad);
    // The old content must survive byte for byte, so the file may not be emptied before the write
    // is known to be possible.
    EXPECT_EQ(czytaj(), "com3\r\n");
}

}  // namespace
}  // namespace qd72
