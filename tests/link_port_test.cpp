// The serial port record on its own, against qd72sim on a pseudo-terminal.
#include "link/port_com.h"
#include "link_sim.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

using namespace qd72;
using qd72test::TSymulator;

namespace {

// One mode, the pause in ms between the simulator's pieces, and the text the first read must
// return.
struct PrzypadekTrybu {
    std::int32_t tryb;
    int przerwaKawalkowMs;
    const char* pierwszyOdczyt;
};

class TrybOdczytu : public ::testing::TestWithParam<PrzypadekTrybu> {};

// "SAVEM\n\r" comes as "SAV", "EM\n", "\r": one read takes what comes within its
// gap time-out (500 ms in mode 1, 10 ms in modes 5 and 7).
TEST_P(TrybOdczytu, GapTimeOutDecidesWhatOneReadTakes) {
    const auto p = GetParam();
    TSymulator sim;
    ASSERT_TRUE(sim.uruchom({"--split", "3", "--split-delay", QString::number(p.przerwaKawalkowMs)}));
    TPortCom port;
    port.nazwaPortu = sim.sciezka;
    port.trybOdpowiedzi = p.tryb;
    port.otworz();
    ASSERT_EQ(port.portOtwarty, 1);
    EXPECT_EQ(port.bledyOtwarcia, 0u);
    port.polecenie = "SAVEM &";
    port.wyslij();
    EXPECT_EQ(port.bledyZapisu, 0u);
    // A command that went out is cleared; one that could not be written stays, as the test with
    // the missing port shows.
    EXPECT_TRUE(port.polecenie.empty());
    port.czytajDalej = 1;
    port.czytaj();
    EXPECT_EQ(port.odebrane, p.pierwszyOdczyt);
    // A read that got data leaves the request standing, so the caller can read on for the pieces
    // that are still to come.
    EXPECT_EQ(port.czytajDalej, 1);
    EXPECT_EQ(port.stanOdczytu, 0);
    port.zamknij();
    EXPECT_EQ(port.portOtwarty, 0);
    // Both the flag and the handle itself must show the port closed.
    EXPECT_FALSE(port.uchwyt.isOpen());
}

// In command mode a pause of 100 ms is within the 500 ms gap, so the three pieces join, while 700
// ms ends the read after "SAV". In the other two modes 100 ms is already longer than the 10 ms
// gap.
INSTANTIATE_TEST_SUITE_P(Tryby, TrybOdczytu,
                         ::testing::Values(PrzypadekTrybu{trybPolecenie, 100, "SAVEM\n\r"},
                                           PrzypadekTrybu{trybPolecenie, 700, "SAV"},
                                           PrzypadekTrybu{trybSerwis, 100, "SAV"},
                                           PrzypadekTrybu{trybPomiar, 100, "SAV"}));

// The simulated memory of 200 lines is longer than one read can take. The first read must stop
// exactly at rozmiarOdczytu, and what is left must still be there for the second.
TEST(Port, ReadTakesAtMostTheReadSize) {
    TSymulator sim;
    ASSERT_TRUE(sim.uruchom({"--memory-lines", "200"}));
    TPortCom port;
    port.nazwaPortu = sim.sciezka;
    port.trybOdpowiedzi = trybSerwis;
    port.otworz();
    port.polecenie = "?MEM &";
    port.wyslij();
    port.czytajDalej = 1;
    port.czytaj();
    EXPECT_EQ(port.odebrane.size(), static_cast<std::size_t>(TPortCom::rozmiarOdczytu));
    port.czytaj();
    EXPECT_FALSE(port.odebrane.empty());
}

TEST(Port, SendIsPacedAndKeepsTheEventLoopRunning) {
    TSymulator sim;
    ASSERT_TRUE(sim.uruchom());
    TPortCom port;
    port.nazwaPortu = sim.sciezka;
    port.otworz();
    // Kept as a separate copy because wyslij empties port.polecenie, and the text is needed
    // afterwards for the length and the log.
    const std::string polecenie = "M_SP 00:01:00  WIFI ON &";
    port.polecenie = polecenie;
    int tykniecia = 0;
    QTimer zegar;
    // The test runs no event loop of its own between starting the timer and the check, so a tick
    // can only come from events handled inside wyslij.
    QObject::connect(&zegar, &QTimer::timeout, [&] { ++tykniecia; });
    zegar.start(5);
    QElapsedTimer czas;
    czas.start();
    port.wyslij();
    const auto ms = czas.elapsed();
    EXPECT_GE(ms, static_cast<qint64>(polecenie.size()));  // one byte per millisecond at most
    EXPECT_GT(tykniecia, 0);                                 // the window was serviced meanwhile
    EXPECT_EQ(port.bledyZapisu, 0u);
    EXPECT_TRUE(sim.czekajNaLog(QStringLiteral("RX ") + QString::fromStdString(polecenie)));
}

// A failed open is not fatal: later calls report it through their own fields. The write sets
// zlyUchwyt and keeps the command, and the read clears czytajDalej, so a loop that reads while it
// is set comes to an end.
TEST(Port, NotOpenedPortReportsInvalidHandleOnWrite) {
    TPortCom port;
    port.nazwaPortu = "/dev/qd72-no-such-port";
    port.otworz();
    EXPECT_EQ(port.bledyOtwarcia, TPortCom::otwarcieNieudane);
    EXPECT_EQ(port.portOtwarty, 0);
    port.polecenie = "SAVEM &";
    port.wyslij();
    EXPECT_EQ(port.bledyZapisu, TPortCom::zlyUchwyt);
    EXPECT_EQ(port.polecenie, "SAVEM &");
    port.czytajDalej = 1;
    port.czytaj();
    EXPECT_EQ(port.czytajDalej, 0);
    EXPECT_TRUE(port.odebrane.empty());
}

// Any path the system takes is tried whole; only what no path can be is refused.
TEST(Port, PortTextsRefusedOnlyWhenNoPathCanBeThem) {
    const std::string dlugiById =
        "/dev/serial/by-id/usb-QD72_Logger_Systems_QD72L4N7608_USB_Serial_0123456789ABCDEF-if00-port0";
    ASSERT_GE(dlugiById.size(), 80u);
    // opisOdrzucony comes on top of otwarcieNieudane when the text was refused without being
    // tried. The explicit length 11 keeps the zero byte and the S0 after it in the string; without
    // it the text would end at /dev/tty. The two long names are 5 + 4096 = 4101 and 5 + 4090 =
    // 4095 characters, and the second leaves just room for the closing zero in 4096.
    struct {
        std::string nazwa;
        std::uint32_t bledy;
    } const przypadki[] = {
        {"", TPortCom::otwarcieNieudane | TPortCom::opisOdrzucony},
        {std::string("/dev/tty\0S0", 11), TPortCom::otwarcieNieudane | TPortCom::opisOdrzucony},
        {"/dev/" + std::string(4096, 'x'), TPortCom::otwarcieNieudane | TPortCom::opisOdrzucony},
        {dlugiById, TPortCom::otwarcieNieudane},
        {"/dev/" + std::string(4090, 'x'), TPortCom::otwarcieNieudane},  // 4095: fits PATH_MAX
    };
    for (const auto& p : przypadki) {
        TPortCom port;
        port.nazwaPortu = p.nazwa;
        port.otworz();
        // Prints the length, since the names may hold a zero byte or thousands of characters.
        EXPECT_EQ(port.bledyOtwarcia, p.bledy) << p.nazwa.size();
        EXPECT_EQ(port.portOtwarty, 0);
        // Only a name that was really tried must stand in opisPortu, whole and not cut.
        if (p.bledy == TPortCom::otwarcieNieudane) {
            EXPECT_EQ(port.opisPortu, p.nazwa);
        }
    }
}

// A stable name near 90 characters, as /dev/serial/by-id gives them, reaches the logger.
TEST(Port, LongStableNameReachesTheLogger) {
    TSymulator sim;
    ASSERT_TRUE(sim.uruchom());
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString nazwa = folder.filePath(QStringLiteral("usb-QD72_Logger_Systems_QD72L4N7608_USB_Serial_0123456789AB-if00-port0"));
    // The length depends on where the temporary folder lies, so it is checked before the name is
    // used as a long one.
    ASSERT_GE(nazwa.size(), 87);
    ASSERT_TRUE(QFile::link(QString::fromStdString(sim.sciezka), nazwa));
    TPortCom port;
    port.nazwaPortu = nazwa.toStdString();
    port.otworz();
    EXPECT_EQ(port.bledyOtwarcia, 0u);
    ASSERT_EQ(port.portOtwarty, 1);
    port.polecenie = "SAVEM &";
    port.wyslij();
    EXPECT_EQ(port.bledyZapisu, 0u);
    // The simulator's log shows that the bytes arrived through the link, which an open without
    // errors would not prove.
    EXPECT_TRUE(sim.czekajNaLog(QStringLiteral("RX SAVEM &")));
    port.zamknij();
}

// The port box offers the stable names as full paths beside the system's own names.
TEST(Port, AvailablePortsListTheStableNames) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Given in the order B, A so that the expected A, B proves the sorting. The links point at no
    // device and must be listed all the same.
    const QStringList nazwy{QStringLiteral("usb-QD72_B-if00-port0"), QStringLiteral("usb-QD72_A-if00-port0")};
    for (const QString& n : nazwy) ASSERT_TRUE(QFile::link(QStringLiteral("/dev/qd72-no-such-device"), folder.filePath(n)));
    const QStringList porty = dostepnePorty(folder.path());
    ASSERT_GE(porty.size(), 2);
    // The machine's own ports come first and vary, so only the last two entries are compared.
    EXPECT_EQ(porty.mid(porty.size() - 2),
              (QStringList{folder.filePath(nazwy[1]), folder.filePath(nazwy[0])}));
    // A folder that does not exist adds nothing and is no error.
    EXPECT_EQ(dostepnePorty(folder.filePath(QStringLiteral("none"))).size(), porty.size() - 2);
}

// Only com in either case with one digit from 1 to 9 is translated, to the ttyS number one lower:
// com9 gives ttyS8. A second digit, a zero or a trailing blank makes it other text, which is
// passed on unchanged.
TEST(NazwaUrzadzenia, ShortComNamesAreTheFirstSerialPortsAnyOtherTextIsWhole) {
    const std::vector<std::pair<std::string, QString>> przypadki{
        {"com1", "/dev/ttyS0"},   {"com9", "/dev/ttyS8"},        {"COM3", "/dev/ttyS2"},
        {"com10", "com10"},       {"com0", "com0"},              {"com3 ", "com3 "},
        {"ttyUSB0", "ttyUSB0"},   {"/dev/pts/7", "/dev/pts/7"},
    };
    for (const auto& [opis, urzadzenie] : przypadki)
        EXPECT_EQ(nazwaUrzadzenia(opis), urzadzenie) << opis;
}

// Taking just the first digit of com10 would open ttyS0, a different device from the one asked
// for; a failed open is the right result here.
TEST(NazwaUrzadzenia, Com10DoesNotOpenCom1) {
    TPortCom port;
    port.nazwaPortu = "com10";
    port.otworz();
    EXPECT_EQ(port.opisPortu, "com10");
    EXPECT_NE(port.uchwyt.portName(), nazwaUrzadzenia("com1"));
    EXPECT_EQ(port.bledyOtwarcia, TPortCom::otwarcieNieudane);
}

}  // namespace
