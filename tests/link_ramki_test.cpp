// Line framing of both links, one table: the same bytes, in the same pieces, sent by a
// client to the TCP server and by qd72sim over a pseudo-terminal to the serial exchange.
#include "link/polecenia.h"
#include "link/wymiana.h"
#include "link_sim.h"
#include "link_tcp_wspolne.h"

#include <QFile>
#include <QTemporaryDir>

#include <optional>

namespace qd72::test {
namespace {

using namespace std::string_literals;
using Linie = std::vector<std::string>;

struct PrzypadekRamki {
    const char* nazwa;
    std::vector<QByteArray> kawalki;  // written one after another
    std::vector<std::string> tcp;     // hand-offs of the TCP server, in order
    // Frames of the serial exchange, in order; as over TCP when not given.
    std::optional<std::vector<std::string>> szeregowe = std::nullopt;
    bool konczyOdpowiedz = false;     // serial: an LF CR ends the reply inside the case
    bool tylkoTcp = false;            // a NUL ends a serial chunk: no such serial case
};

// Sent after every case: over TCP the LF stays, on the serial line it ends the reply.
const QByteArray znacznik = "QD72KONIEC\n\r";

QByteArray powtorz(char c, qsizetype n) { return QByteArray(n, c); }

const std::string ramka =
    "QD72L4N7609  00:01:12 L1 -2.34 L2 -12.5 L10 -00 L7  -9.21  < Err777707 NeTx 00:00:59  T  22.5 Bat  3.9 >";

// A frame line of exactly n characters.
QByteArray ramkaDlugosci(char c, qsizetype n) { return "QD72" + QByteArray(n - 4, c); }
std::string ramkaDlugosciS(char c, qsizetype n) { return ramkaDlugosci(c, n).toStdString(); }

std::vector<PrzypadekRamki> przypadkiRamek() {
    return {
        {"frame ended by CR", {QByteArray::fromStdString(ramka + "\r")}, {ramka}},
        {"LF before CR stays over TCP, ends the serial reply",
         {"QD72abc\n\r", "QD72late\r"}, {"QD72abc\n", "QD72late"}, Linie{"QD72abc"}, true},
        {"LF CR split over two reads", {"QD72abc\n", "\rQD72def\r"}, {"QD72abc\n", "QD72def"},
         Linie{"QD72abc", "QD72def"}, true},
        {"LF after CR is dropped", {"QD72abc\r\nQD72def\r"}, {"QD72abc", "QD72def"}},
        {"LF after CR is dropped across reads", {"QD72abc\r", "\nQD72def\r"}, {"QD72abc", "QD72def"}},
        {"LF after CR before a CR ends the serial reply", {"QD72a\r\n\rQD72b\r"}, {"QD72a", "QD72b"},
         std::nullopt, true},
        {"CR LF CR split after the CR ends the serial reply", {"QD72a\r", "\n\r", "QD72late\r"},
         {"QD72a", "QD72late"}, Linie{"QD72a"}, true},
        {"CR LF CR split after the LF ends the serial reply", {"QD72a\r\n", "\r", "QD72late\r"},
         {"QD72a", "QD72late"}, Linie{"QD72a"}, true},
        {"CR LF CR in three reads ends the serial reply", {"QD72a\r", "\n", "\r", "QD72late\r"},
         {"QD72a", "QD72late"}, Linie{"QD72a"}, true},
        {"dropped LF alone in a read, then a line: no LF CR", {"QD72a\r", "\n", "QD72b\r"}, {"QD72a", "QD72b"}},
        {"LF alone ends no line, and inside a frame makes it none", {"QD72a\nQD72FORGED 1 < >\rQD72b\r"}, {"QD72b"}},
        {"control byte in the name or before the trailer's end: no frame",
         {"QD72A\tB 1 < >\rQD72C 1\x1b[2J < >\rQD72D 1\x7f < >\rQD72E 1 < >\r"}, {"QD72E 1 < >"}},
        {"control bytes after the trailer stay", {"QD72E 1 < >\x1b\r"}, {"QD72E 1 < >\x1b"}},
        {"not a frame is dropped (a CR LF CR of it ends the serial reply)",
         {"hello logger\r GET / HTTP/1.1\r\nHost: x\r\n\r\nQD72ok\r"}, {"QD72ok"}, std::nullopt, true},
        {"QD72 anywhere is a frame over TCP, only first on serial",
         {"qd72L4N7608 x\r QD72L4N7608 x\r>>QD72abc\rQD72first\r"},
         {" QD72L4N7608 x", ">>QD72abc", "QD72first"}, Linie{"QD72first"}},
        {"bytes above 127 read as ? over TCP", {"QD72A\x80\xC3\xB3\xFF" "B\r"}, {"QD72A????B"},
         Linie{"QD72A\x80\xC3\xB3\xFF" "B"}},
        // One high byte at each of the eight places of the line's second word.
        {"a byte above 127 at each place of a word reads as ? over TCP",
         {"QD72pqrs\xE9tuvwxyztu\rQD72pqrss\xE9uvwxyztu\rQD72pqrsst\xE9vwxyztu\rQD72pqrsstu\xE9wxyztu\r"
          "QD72pqrsstuv\xE9xyztu\rQD72pqrsstuvw\xE9yztu\rQD72pqrsstuvwx\xE9ztu\rQD72pqrsstuvwxy\xE9tu\r"},
         {"QD72pqrs?tuvwxyztu", "QD72pqrss?uvwxyztu", "QD72pqrsst?vwxyztu", "QD72pqrsstu?wxyztu",
          "QD72pqrsstuv?xyztu", "QD72pqrsstuvw?yztu", "QD72pqrsstuvwx?ztu", "QD72pqrsstuvwxy?tu"},
         Linie{"QD72pqrs\xE9tuvwxyztu", "QD72pqrss\xE9uvwxyztu", "QD72pqrsst\xE9vwxyztu", "QD72pqrsstu\xE9wxyztu",
               "QD72pqrsstuv\xE9xyztu", "QD72pqrsstuvw\xE9yztu", "QD72pqrsstuvwx\xE9ztu", "QD72pqrsstuvwxy\xE9tu"}},
        {"NUL before the trailer's end drops the line, after it stays, over TCP",
         {QByteArray("QD72 a\0b \r\0QD72c\rQD72d < >\0\r", 28)}, {"QD72d < >\0"s}, std::nullopt, false, true},
        {"several lines and an empty one in one write", {"QD72a\rQD72b\r\rQD72c\r"}, {"QD72a", "QD72b", "QD72c"}},
        {"line split over writes", {"QD7", "2 ab", "c def", "\r"}, {"QD72 abc def"}},
        {"longest line accepted", {ramkaDlugosci('x', 16384) + '\r'}, {ramkaDlugosciS('x', 16384)}},
        {"longest line with LF CR: its LF counts over TCP only", {ramkaDlugosci('x', 16384) + "\n\r"}, {},
         Linie{ramkaDlugosciS('x', 16384)}, true},
        {"one character more dropped, next one kept", {ramkaDlugosci('y', 16385) + "\rQD72next\r"}, {"QD72next"}},
        {"overlong line in pieces dropped",
         {ramkaDlugosci('y', 16384 - 10), powtorz('z', 20), powtorz('y', 50) + "\rQD72next\r"},
         {"QD72next"}},
        {"tail of an overlong line is no line",
         {ramkaDlugosci('a', 16374), powtorz('b', 20), ramkaDlugosci('c', 50) + "\rQD72next\r"},
         {"QD72next"}},
        {"dropped line ending LF CR still ends the serial reply",
         {ramkaDlugosci('y', 16390) + "\n\r", "QD72late\r"}, {"QD72late"}, Linie{}, true},
        {"huge line without CR dropped", {powtorz('q', 3 * 1024 * 1024), "\rQD72after\r"}, {"QD72after"}},
        {"full line after overlong one", {ramkaDlugosci('y', 16389) + '\r' + ramkaDlugosci('w', 16384) + '\r'},
         {ramkaDlugosciS('w', 16384)}},
    };
}

std::string nazwaTestu(const ::testing::TestParamInfo<PrzypadekRamki>& p) {
    std::string n = p.param.nazwa;
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
}

class RamkiTcp : public SerwerTcpTest, public ::testing::WithParamInterface<PrzypadekRamki> {};

TEST_P(RamkiTcp, HandsOverExactlyTheLinesSent) {
    auto k = polacz();
    for (const auto& kawalek : GetParam().kawalki) wyslij(*k, kawalek);
    // The marker shows that nothing else came before it and that the connection still works.
    wyslij(*k, znacznik);
    ASSERT_TRUE(czekaj([&] { return !linie.empty() && linie.back() == "QD72KONIEC\n"; }));
    linie.pop_back();
    EXPECT_EQ(linie, GetParam().tcp);
    EXPECT_EQ(k->state(), QAbstractSocket::ConnectedState);
}

INSTANTIATE_TEST_SUITE_P(Ramki, RamkiTcp, ::testing::ValuesIn(przypadkiRamek()), nazwaTestu);

class RamkiSzeregowe : public ::testing::TestWithParam<PrzypadekRamki> {};

TEST_P(RamkiSzeregowe, HandsOverExactlyTheFramesSent) {
    const auto& p = GetParam();
    // The pieces as the logger's answer, each a read of its own.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QStringList opcje{"--split-delay", "40"};
    std::vector<QByteArray> kawalki = p.kawalki;
    kawalki.push_back(znacznik);
    for (std::size_t i = 0; i < kawalki.size(); ++i) {
        QFile f(folder.filePath(QString::number(i)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(kawalki[i]), kawalki[i].size());
        opcje << "--reply-file" << f.fileName();
    }
    qd72test::TSymulator sim;
    ASSERT_TRUE(sim.uruchom(opcje));
    TPortCom portCom;
    portCom.nazwaPortu = sim.sciezka;
    portCom.czasy.limitMs = 2000;  // a case that went wrong ends soon
    portCom.trybOdpowiedzi = trybSerwis;
    portCom.polecenie = "?MEM &";
    qd72test::TZapisOkna okno;
    wymiana(portCom, okno);

    std::vector<std::string> oczekiwane = p.szeregowe.value_or(p.tcp);
    if (!p.konczyOdpowiedz) oczekiwane.push_back("QD72KONIEC");
    EXPECT_EQ(okno.ramki, oczekiwane);
    EXPECT_TRUE(okno.liniePamieci.empty());
}

// A zero byte ends a serial chunk: the cases that carry one are TCP's only.
std::vector<PrzypadekRamki> przypadkiSzeregowe() {
    std::vector<PrzypadekRamki> w;
    for (auto& p : przypadkiRamek())
        if (!p.tylkoTcp) w.push_back(std::move(p));
    return w;
}

INSTANTIATE_TEST_SUITE_P(Ramki, RamkiSzeregowe, ::testing::ValuesIn(przypadkiSzeregowe()), nazwaTestu);

}  // namespace
}  // namespace qd72::test
