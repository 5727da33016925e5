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

std::vector<PrzypadekRamki> przypadkiRamek() {
    const qsizetype max = TSerwerTcp::maxDlugoscLinii;
    return {
        {"frame ended by CR", {QByteArray::fromStdString(ramka + "\r")}, {ramka}},
        {"LF before CR stays", {"abc\n\r"}, {"abc\n"}},
        {"LF after CR starts the next line", {"abc\r\ndef\r"}, {"abc", "\ndef"}},
        {"not a frame is still handed over", {"hello logger\r"}, {"hello logger"}},
        {"bytes above 127 read as ?", {"A\x80\xC3\xB3\xFF" "B\r"}, {"A????B"}},
        {"blanks and NUL kept", {QByteArray(" a\0b \r", 6)}, {" a\0b "s}},
        {"several lines and an empty one in one write", {"a\rb\r\rc\r"}, {"a", "b", "", "c"}},
        {"line split over writes", {"QD7", "2 ab", "c def", "\r"}, {"QD72 abc def"}},
        {"longest line accepted", {powtorz('x', max) + '\r'}, {std::string(max, 'x')}},
        {"overlong line dropped, next one kept", {powtorz('y', max + 1) + "\rnext\r"}, {"next"}},
        {"overlong line in pieces dropped",
         {powtorz('y', max - 10), powtorz('z', 20), powtorz('y', 50) + "\rnext\r"},
         {"next"}},
        {"huge line without CR dropped", {powtorz('q', 3 * 1024 * 1024), "\rafter\r"}, {"after"}},
        {"full line after overlong one", {powtorz('y', max + 5) + '\r' + powtorz('w', max) + '\r'},
         {std::string(max, 'w')}},
    };
}

class RamkiTcp : public SerwerTcpTest, public ::testing::WithParamInterface<PrzypadekRamki> {};

TEST_P(RamkiTcp, HandsOverExactlyTheLinesSent) {
    auto k = polacz();
    for (const auto& kawalek : GetParam().kawalki) wyslij(*k, kawalek);
    // A marker line shows that nothing else came before it and that the
    // connection still works.
    wyslij(*k, "KONIEC\r");
    ASSERT_TRUE(czekaj([&] { return !linie.empty() && linie.back() == "KONIEC"; }));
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
        wyslij(*k, "a\rb\rniedokonczona");
        if (przerwij)
            k->abort();
        else
            k->disconnectFromHost();
        ASSERT_TRUE(czekaj([&] { return serwer.liczbaPolaczen() == 0; }));
        EXPECT_EQ(linie, (std::vector<std::string>{"a", "b"})) << "abort: " << przerwij;
    }
    // The server goes on for the next logger.
    auto k = polacz();
    wyslij(*k, "dalej\r");
    ASSERT_TRUE(czekajNaLinie(3));
    EXPECT_EQ(linie.back(), "dalej");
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
