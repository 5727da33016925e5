// The TCP server's lines around a connection's end (the framing table is link_ramki_test).
#include "link_tcp_wspolne.h"

namespace qd72::test {
namespace {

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
