// Soak: junk on the window's TCP server while well-behaved loggers send frames.
// Random bytes, NUL bytes, half lines cut off by a disconnect, a client that never
// sends, a megabyte without CR and many short-lived connections must neither stop
// the loggers' frames from being recorded nor upset the window.
#include <QLabel>
#include <QTcpSocket>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "app_pomoc.h"
#include "wolny_port.h"
#include "link_sim.h"

using namespace qd72;
using namespace qd72::test;

namespace {

constexpr std::size_t ileDobrych = 3;
const std::array<QByteArray, ileDobrych> dobre{"QD72L4N7608", "QD72L4N7609", "QD72L4N7610"};
// Names of lines that must never be recorded: they are never finished by a CR.
const QByteArray polowa = "QD72POLOWA  00:09:13  L1  -29.";
const QByteArray poDuzej = "QD72PODUZEJ  00:00:01 ";

using Liczniki = std::array<int, ileDobrych>;

class ZalewOknaTest : public OknoTest {
protected:
    // Settings with the server on at start-up, on a free port, log cap 100.
    TForm1& startZSerwerem() {
        zapiszUstawieniaTestowe(katalog.path(), QString::number(wolnyPort()), true);
        return uruchom();
    }
    QList<QByteArray> rekordy() const { return czytaj("pomiary.avd").split('\n'); }
    Liczniki rekordyDobrych() const {
        Liczniki n{};
        for (const QByteArray& r : rekordy())
            for (std::size_t i = 0; i < ileDobrych; ++i)
                if (r.startsWith(dobre[i] + ' ')) ++n[i];
        return n;
    }
    // Every good logger has at least `ile` records more than in `od`, and warunek holds.
    bool czekajNaRekordy(const Liczniki& od, int ile, const std::function<bool()>& warunek = [] { return true; }) {
        return QTest::qWaitFor(
            [&] {
                const Liczniki n = rekordyDobrych();
                for (std::size_t i = 0; i < ileDobrych; ++i)
                    if (n[i] < od[i] + ile) return false;
                return warunek();
            },
            30000);
    }
    std::unique_ptr<QTcpSocket> klient() {
        auto k = std::make_unique<QTcpSocket>();
        k->connectToHost(QHostAddress::LocalHost, f->serwerTcp().port());
        return k;
    }
};

// Many short-lived connections in one go: some reset at once, some send a whole junk
// line and close, some close in the middle of a line (which is never handed over).
std::vector<std::unique_ptr<QTcpSocket>> krotkie(quint16 port, int ile) {
    std::vector<std::unique_ptr<QTcpSocket>> w;
    for (int i = 0; i < ile; ++i) {
        auto k = std::make_unique<QTcpSocket>();
        QTcpSocket* g = k.get();
        QObject::connect(g, &QTcpSocket::connected, g, [g, i] {
            switch (i % 3) {
                case 0: g->abort(); break;
                case 1: g->write("krotkie " + QByteArray::number(i) + "\r"); g->disconnectFromHost(); break;
                default: g->write(polowa); g->disconnectFromHost(); break;
            }
        });
        g->connectToHost(QHostAddress::LocalHost, port);
        w.push_back(std::move(k));
    }
    return w;
}

bool wszystkieZamkniete(const std::vector<std::unique_ptr<QTcpSocket>>& k) {
    for (const auto& g : k)
        if (g->state() != QAbstractSocket::UnconnectedState) return false;
    return true;
}

}  // namespace

TEST_F(ZalewOknaTest, JunkClientsNeitherStopTheLoggersNorUpsetTheWindow) {
    TForm1& o = startZSerwerem();
    ASSERT_TRUE(o.serwerTcp().aktywny());
    const quint16 port = o.serwerTcp().port();
    qsizetype najdluzszaLinia = 0;
    QObject::connect(&o.serwerTcp(), &TSerwerTcp::odebranoLinie, &o,
                     [&](const std::string& l) { najdluzszaLinia = std::max(najdluzszaLinia, static_cast<qsizetype>(l.size())); });

    std::array<qd72test::TSymulator, ileDobrych> loggery;
    for (std::size_t i = 0; i < ileDobrych; ++i)
        ASSERT_TRUE(loggery[i].uruchom({"--wifi", "--name", QString::fromLatin1(dobre[i]), "--period-ms", "20",
                                        "--tcp-port", QString::number(port), "--reconnect-ms", "50"},
                                       false));
    // All three registered and recording before the junk comes.
    ASSERT_TRUE(czekajNaRekordy({}, 3));

    const Liczniki przedSmieciami = rekordyDobrych();
    auto milczacy = klient();
    auto losowy = klient();
    auto zera = klient();
    auto duzy = klient();
    for (QTcpSocket* k : {milczacy.get(), losowy.get(), zera.get(), duzy.get()}) ASSERT_TRUE(k->waitForConnected(5000));
    std::mt19937 los(72);
    QByteArray smieci(64 * 1024, '\0');
    for (char& c : smieci) c = static_cast<char>(los() & 0xFF);
    losowy->write(smieci);
    zera->write(QByteArray(20000, '\0') + '\r' + QByteArray(3000, '\0'));
    duzy->write(QByteArray(1024 * 1024, 'Z'));
    duzy->write('\r' + poDuzej + '\r');
    auto fala1 = krotkie(port, 60);
    auto fala2 = krotkie(port, 60);

    // The loggers keep being recorded while all that goes on, and the connection that
    // sent the megabyte works again after its CR.
    ASSERT_TRUE(czekajNaRekordy(przedSmieciami, 20, [&] {
        return wszystkieZamkniete(fala1) && wszystkieZamkniete(fala2) &&
               czytaj("pomiary.avd").contains("\n" + poDuzej.left(poDuzej.indexOf(' ')) + ' ');
    }));

    // The junk clients leave; only the loggers and the silent client stay connected,
    // and the loggers go on being recorded.
    for (QTcpSocket* k : {losowy.get(), zera.get(), duzy.get()}) k->disconnectFromHost();
    const Liczniki poSmieciach = rekordyDobrych();
    ASSERT_TRUE(czekajNaRekordy(poSmieciach, 10, [&] { return o.serwerTcp().liczbaPolaczen() == ileDobrych + 1; }));
    EXPECT_EQ(milczacy->state(), QAbstractSocket::ConnectedState);

    // Nothing unfinished was handed over, the megabyte least of all.
    EXPECT_LE(najdluzszaLinia, 16384u);
    for (const QByteArray& r : rekordy()) EXPECT_FALSE(r.startsWith("QD72POLOWA")) << r.left(80).toStdString();

    // The window is as it should be: no error box, server on, loggers registered and
    // active, log within its cap, the status panel showing the loggers.
    EXPECT_TRUE(okna.empty()) << okna.front().tekst.toStdString();
    EXPECT_TRUE(o.serwerTcp().aktywny());
    ASSERT_LE(o.model().iloscSystemow, 10);
    for (const QByteArray& nazwa : dobre) {
        int aktywny = -1;
        for (int i = 0; i < o.model().iloscSystemow; ++i)
            if (o.model().systemy[static_cast<std::size_t>(i)].nazwaSystemu == nazwa.toStdString())
                aktywny = o.model().systemy[static_cast<std::size_t>(i)].aktywny;
        EXPECT_EQ(aktywny, 1) << nazwa.toStdString();
    }
    EXPECT_LE(K<TMemo>(o, "Memo2")->liczbaLinii(), 100);
    ASSERT_TRUE(QTest::qWaitFor([&] { return K<TMemo>(o, "Memo1")->linie().contains("System: QD72L4N7610"); }, 5000));
    EXPECT_TRUE(K<QLabel>(o, "Label10")->text().startsWith("Połączony.."));
}
