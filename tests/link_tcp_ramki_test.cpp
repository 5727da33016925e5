// Line framing of the TCP server: what one connection's bytes turn into.
#include "link_tcp_wspolne.h"

namespace qd72::test {
namespace {

using namespace std::string_literals;

struct PrzypadekRamki {
    const char* nazwa;
    std::vector<QByteArray> kawalki;  // written one after another
    std::vector<std::string> linie;   // expected hand-offs, in order
};

QByteArray powtorz(char c, qsizetype n) { return QByteArray(n, c); }

const std::string ramka =
    "QD72L4N7609  00:01:12 L1 -2.34 L2 -12.5 L10 -00 L7  -9.21  < Err777707 NeTx 00:00:59  T  22.5 Bat  3.9 >";

// A frame line of exactly n characters.
QByteArray ramkaDlugosci(char c, qsizetype n) { return "QD72" + QByteArray(n - 4, c); }

std::vector<PrzypadekRamki> przypadkiRamek() {
    return {
        {"frame ended by CR", {QByteArray::fromStdString(ramka + "\r")}, {ramka}},
        {"LF before CR stays", {"QD72abc\n\r"}, {"QD72abc\n"}},
        {"LF after CR is dropped as over USB", {"QD72abc\r\nQD72def\r"}, {"QD72abc", "QD72def"}},
        {"not a frame is dropped", {"hello logger\r GET / HTTP/1.1\r\nHost: x\r\n\r\nQD72ok\r"}, {"QD72ok"}},
        {"prefix in lower case or after a blank is no frame", {"qd72L4N7608 x\r QD72L4N7608 x\r"}, {}},
        {"bytes above 127 read as ?", {"QD72A\x80\xC3\xB3\xFF" "B\r"}, {"QD72A????B"}},
        {"blanks and NUL kept", {QByteArray("QD72 a\0b \r", 10)}, {"QD72 a\0b "s}},
        {"several lines and an empty one in one write", {"QD72a\rQD72b\r\rQD72c\r"}, {"QD72a", "QD72b", "QD72c"}},
        {"line split over writes", {"QD7", "2 ab", "c def", "\r"}, {"QD72 abc def"}},
        {"longest line accepted", {ramkaDlugosci('x', 16384) + '\r'}, {ramkaDlugosci('x', 16384).toStdString()}},
        {"one character more dropped, next one kept", {ramkaDlugosci('y', 16385) + "\rQD72next\r"}, {"QD72next"}},
        {"overlong line in pieces dropped",
         {ramkaDlugosci('y', 16384 - 10), powtorz('z', 20), powtorz('y', 50) + "\rQD72next\r"},
         {"QD72next"}},
        {"huge line without CR dropped", {powtorz('q', 3 * 1024 * 1024), "\rQD72after\r"}, {"QD72after"}},
        {"full line after overlong one", {ramkaDlugosci('y', 16389) + '\r' + ramkaDlugosci('w', 16384) + '\r'},
         {ramkaDlugosci('w', 16384).toStdString()}},
    };
}

class RamkiTcp : public SerwerTcpTest, public ::testing::WithParamInterface<PrzypadekRamki> {};

TEST_P(RamkiTcp, HandsOverExactlyTheLinesSent) {
    auto k = polacz();
    for (const auto& kawalek : GetParam().kawalki) wyslij(*k, kawalek);
    // A marker line shows that nothing else came before it and that the
    // connection still works.
    wyslij(*k, "QD72KONIEC\r");
    ASSERT_TRUE(czekaj([&] { return !linie.empty() && linie.back() == "QD72KONIEC"; }));
    linie.pop_back();
    EXPECT_EQ(linie, GetParam().linie);
    EXPECT_EQ(k->state(), QAbstractSocket::ConnectedState);
}

INSTANTIATE_TEST_SUITE_P(Ramki, RamkiTcp, ::testing::ValuesIn(przypadkiRamek()),
                         [](const ::testing::TestParamInfo<PrzypadekRamki>& p) {
                             std::string n = p.param.nazwa;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

// A connection that ends hands over nothing for its end; what it sent whole still arrives,
// an unfinished line does not.
TEST_F(SerwerTcpTest, ClosedConnectionHandsOverNothing) {
    for (const bool przerwij : {false, true}) {
        linie.clear();
        auto k = polacz();
        wyslij(*k, "QD72a\rQD72b\rQD72niedokonczona");
        if (przerwij)
            k->abort();
        else
            k->disconnectFromHost();
        ASSERT_TRUE(czekaj([&] { return serwer.liczbaPolaczen() == 0; }));
        EXPECT_EQ(linie, (std::vector<std::string>{"QD72a", "QD72b"})) << "abort: " << przerwij;
    }
    // The server goes on for the next logger.
    auto k = polacz();
    wyslij(*k, "QD72dalej\r");
    ASSERT_TRUE(czekajNaLinie(3));
    EXPECT_EQ(linie.back(), "QD72dalej");
}

// Lines already sent when the logger closes at once are all delivered.
TEST_F(SerwerTcpTest, LinesSentJustBeforeCloseAllArrive) {
    std::string dane;
    for (int i = 0; i < 3000; ++i) dane += "QD72 line " + std::to_string(i) + "\r";
    {
        SurowyKlient k(serwer.port());
        ASSERT_TRUE(k.polaczony());
        ASSERT_TRUE(k.wyslijWszystko(dane));
    }
    ASSERT_TRUE(czekajNaLinie(3000));
    ASSERT_TRUE(czekaj([&] { return serwer.liczbaPolaczen() == 0; }));
    ASSERT_EQ(linie.size(), 3000u);
    for (int i = 0; i < 3000; ++i) EXPECT_EQ(linie[static_cast<std::size_t>(i)], "QD72 line " + std::to_string(i));
}

}  // namespace
}  // namespace qd72::test
