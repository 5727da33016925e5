// The command exchange end to end: a real pseudo-terminal with qd72sim behind it.
#include "link/polecenia.h"
#include "link/wymiana.h"
#include "link_sim.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTimer>

#include <stdexcept>

using namespace qd72;
using qd72test::TSymulator;
using qd72test::TZapisOkna;

namespace {

class Wymiana : public ::testing::Test {
protected:
    void start(const QStringList& opcje = {}) {
        ASSERT_TRUE(sim.uruchom(opcje));
        portCom.nazwaPortu = sim.sciezka;
    }
    void wymien(std::int32_t tryb, std::string_view polecenie) {
        portCom.trybOdpowiedzi = tryb;
        portCom.polecenie = std::string(polecenie);
        wymiana(portCom, okno);
    }
    // After every exchange: the port is closed and the status bar says so.
    void sprawdzZamkniety() {
        EXPECT_FALSE(portCom.trwaWymiana);
        EXPECT_FALSE(portCom.uchwyt.isOpen());
        EXPECT_EQ(portCom.portOtwarty, 0);
        EXPECT_FALSE(okno.otwarty);
    }

    TSymulator sim;
    TPortCom portCom;
    TZapisOkna okno;
};

TEST_F(Wymiana, MeasurementRequestHandsOverExactlyOneFrame) {
    start();
    wymien(trybPomiar, polecenieDAT);

    ASSERT_EQ(okno.ramki.size(), 1u);
    const QString ramka = QString::fromStdString(okno.ramki[0]);
    EXPECT_TRUE(QRegularExpression(QStringLiteral(
                    "^QD72L4N7608  \\d\\d:\\d\\d:\\d\\d  L1  -29\\.89 L2  -30\\.57 L3  -30\\.61 "
                    "L4  -30\\.30 < Err000000 M_S 00:10:00  T 22\\.2 Bat  4\\.0 >$"))
                    .match(ramka)
                    .hasMatch())
        << ramka.toStdString();
    EXPECT_EQ(portCom.odebrane, okno.ramki[0] + "\r");
    EXPECT_TRUE(portCom.polecenie.empty());
    EXPECT_TRUE(okno.liniePamieci.empty());
    EXPECT_EQ(sim.odebrane(), QStringList{QStringLiteral("?DAT  &")});
    EXPECT_EQ(okno.nazwaPortu, sim.sciezka);
    EXPECT_TRUE(okno.bylOtwarty);
    EXPECT_GT(okno.stanow, 0);
    sprawdzZamkniety();
}

TEST_F(Wymiana, LinesAfterTheFirstInTheSameChunkAreStillHandled) {
    // Mode 7 ends after its first line, but the rest of that read is scanned.
    start({"--junk", "noise\\r\\n"});
    wymien(trybPomiar, polecenieDAT);
    ASSERT_EQ(okno.ramki.size(), 1u);
    EXPECT_EQ(okno.ramki[0].rfind("QD72L4N7608  ", 0), 0u);
}

TEST_F(Wymiana, ShortAnswersAndTheirChecks) {
    start();
    wymien(trybPolecenie, polecenieWifiOn);
    EXPECT_EQ(portCom.odebrane, "WIFI ON\n\r");
    EXPECT_TRUE(odpowiedzWifiOnOK(portCom.odebrane));

    wymien(trybPolecenie, polecenieWifiOff);
    EXPECT_TRUE(odpowiedzWifiOffOK(portCom.odebrane));
    EXPECT_FALSE(odpowiedzWifiOnOK(portCom.odebrane));

    wymien(trybPolecenie, polecenieOkresu(0, 1, 0));
    EXPECT_TRUE(odpowiedzOkresuOK(portCom.odebrane)) << portCom.odebrane;

    wymien(trybPolecenie, polecenieSAVEM);
    EXPECT_TRUE(odpowiedzSAVEM_OK(portCom.odebrane));

    EXPECT_TRUE(okno.ramki.empty());
    EXPECT_EQ(sim.odebrane(), (QStringList{"WIFI ON &", "WIFI OFF &", "M_SP 00:01:00  WIFI ON &", "SAVEM &"}));
    sprawdzZamkniety();
}

TEST_F(Wymiana, AnswerSplitOverReadsFailsTheExactCheck) {
    // Chunks further apart than the 500 ms gap of mode 1: only the last one is kept.
    start({"--split", "3", "--split-delay", "700"});
    wymien(trybPolecenie, polecenieSAVEM);
    EXPECT_EQ(portCom.odebrane, "\r");
    EXPECT_FALSE(odpowiedzSAVEM_OK(portCom.odebrane));
    sprawdzZamkniety();
}

struct PrzypadekZnakuKonca {
    std::int32_t tryb;
    int pozycja;
    bool konczy;
};

class ZnakKonca : public Wymiana, public ::testing::WithParamInterface<PrzypadekZnakuKonca> {};

TEST_P(ZnakKonca, EndsTheReplyInModes1And7Only) {
    const auto p = GetParam();
    start({"--sub-at", QString::number(p.pozycja), "--memory-lines", "3"});
    wymien(p.tryb, "?MEM &");
    const std::string pierwsza = " 00:10:00  L1  -29.89 L2  -30.57 L3  -30.61 L4  -30.30";
    if (p.konczy) {
        EXPECT_EQ(portCom.odebrane, pierwsza.substr(0, static_cast<std::size_t>(p.pozycja)));
        EXPECT_TRUE(okno.liniePamieci.empty());
    } else {
        // Data in mode 5: the reply goes on. The first line, with the byte inside it, is
        // dropped and counted like any line with a control byte; the other two come.
        ASSERT_EQ(okno.liniePamieci.size(), 2u);
        EXPECT_EQ(okno.odrzuconych, 1);
        EXPECT_EQ(okno.liniePamieci[0].substr(0, 8), "00:20:00");
        EXPECT_EQ(okno.liniePamieci[1].substr(0, 8), "00:30:00");
    }
    sprawdzZamkniety();
}

INSTANTIATE_TEST_SUITE_P(Tryby, ZnakKonca,
                         ::testing::Values(PrzypadekZnakuKonca{trybPolecenie, 12, true},
                                           PrzypadekZnakuKonca{trybPolecenie, 0, true},
                                           PrzypadekZnakuKonca{trybPomiar, 12, true},
                                           PrzypadekZnakuKonca{trybSerwis, 12, false}));

TEST(CzasyOdczytu, TheLoggersTimeOutsByDefault) {
    TPortCom port;
    EXPECT_EQ(port.czasy.limitMs, 5000);
    for (const auto& [tryb, przerwa] : {std::pair{trybPolecenie, 500}, {trybSerwis, 10}, {trybPomiar, 10}}) {
        port.trybOdpowiedzi = tryb;
        EXPECT_EQ(port.przerwaOdczytu(), przerwa) << tryb;
        EXPECT_EQ(port.limitOdczytu(), 5000) << tryb;
    }
}

// The total time-out, set short for the test, ends an exchange that gets no answer.
TEST_F(Wymiana, SilentLoggerEndsAfterTheTotalTimeOut) {
    start({"--no-answer"});
    portCom.czasy.limitMs = 300;
    QElapsedTimer czas;
    czas.start();
    wymien(trybPomiar, polecenieDAT);
    EXPECT_GE(czas.elapsed(), 300 - 5);
    EXPECT_LT(czas.elapsed(), 3000);
    EXPECT_TRUE(portCom.odebrane.empty());
    EXPECT_TRUE(portCom.polecenie.empty());
    EXPECT_TRUE(okno.ramki.empty());
    sprawdzZamkniety();
}

// A frame carries the moment its read pass brought it, not the start of the exchange.
TEST_F(Wymiana, FrameIsStampedWhenItsReadEnds) {
    start({"--reply-delay", "300"});
    const Czas przed = std::chrono::system_clock::now();
    wymien(trybPomiar, polecenieDAT);
    const Czas po = std::chrono::system_clock::now();
    ASSERT_EQ(okno.czasyRamek.size(), 1u);
    EXPECT_GE(okno.czasyRamek[0], przed + std::chrono::milliseconds(300));
    EXPECT_LE(okno.czasyRamek[0], po);
}

// Ended from outside (the window closes): the read waiting returns at once, what it had
// is still handled, and no read follows.
TEST_F(Wymiana, EndedFromOutsideKeepsWhatCameAndReadsNoMore) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QStringList opcje{"--split-delay", "1500"};
    for (const QByteArray& kawalek : {QByteArray("QD72a\rQD72b"), QByteArray("\rQD72c\n\r")}) {
        QFile f(folder.filePath(QString::number(opcje.size())));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(kawalek);
        opcje << "--reply-file" << f.fileName();
    }
    start(opcje);
    portCom.przerwij();  // no exchange runs: nothing happens
    // Mode 1 waits 500 ms after the last byte; here long enough for the close to come first.
    portCom.czasy.przerwaPolecenieMs = 3000;
    QTimer::singleShot(300, [&] { portCom.przerwij(); });
    QElapsedTimer czas;
    czas.start();
    wymien(trybPolecenie, polecenieSAVEM);
    EXPECT_LT(czas.elapsed(), 1200);
    EXPECT_EQ(okno.ramki, std::vector<std::string>{"QD72a"});
    EXPECT_EQ(portCom.odebrane, "QD72a\rQD72b");
    EXPECT_FALSE(portCom.przerwane());
    sprawdzZamkniety();
}

TEST_F(Wymiana, SecondExchangeWhileOneWaitsIsDropped) {
    start({"--reply-delay", "300"});
    bool drugaWrocila = false;
    bool trwalaPierwsza = false;
    QTimer::singleShot(100, [&] {
        // What a timer tick or a click does while the window handles events.
        trwalaPierwsza = portCom.trwaWymiana;
        const std::string stare = portCom.polecenie;
        wymiana(portCom, okno);
        drugaWrocila = portCom.polecenie == stare;
    });
    wymien(trybPomiar, polecenieDAT);
    EXPECT_TRUE(trwalaPierwsza);
    EXPECT_TRUE(drugaWrocila);
    ASSERT_EQ(okno.ramki.size(), 1u);
    EXPECT_EQ(portCom.odebrane, okno.ramki[0] + "\r");
    EXPECT_EQ(sim.odebrane().size(), 1);
    sprawdzZamkniety();
}

TEST_F(Wymiana, ServiceTextIsSentAsItStands) {
    start();
    wymien(trybSerwis, polecenieSerwisStart);
    EXPECT_TRUE(portCom.polecenie.empty());
    EXPECT_EQ(sim.odebrane(), QStringList{QStringLiteral("  &")});
    EXPECT_TRUE(okno.ramki.empty());
    EXPECT_TRUE(okno.memo1.empty());
}

TEST_F(Wymiana, MemoryReadOutGoesOverSeparatelyWithStampedLines) {
    // Long enough to need many reads.
    start({"--memory-lines", "300"});
    wymien(trybSerwis, "?MEM &");
    EXPECT_TRUE(okno.ramki.empty());
    ASSERT_EQ(okno.liniePamieci.size(), 300u);
    ASSERT_EQ(okno.memo1.size(), 300u);
    const QRegularExpression znacznik(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d  00:10:00  L1  -29\\.89 "));
    EXPECT_TRUE(znacznik.match(QString::fromStdString(okno.memo1[0])).hasMatch()) << okno.memo1[0];
    EXPECT_EQ(okno.liniePamieci[0], "00:10:00  L1  -29.89 L2  -30.57 L3  -30.61 L4  -30.30");
    EXPECT_EQ(okno.liniePamieci[299].substr(0, 9), "50:00:00 ");
    EXPECT_EQ(portCom.odebrane.substr(portCom.odebrane.size() - 2), "\n\r");
    sprawdzZamkniety();
}

// A logger that ends its last line with CR and then the list with LF CR sends CR LF CR:
// that ends the reply at once. Waiting for silence instead would leave the last read empty.
TEST_F(Wymiana, ListEndedAfterItsLastCarriageReturnEndsTheReply) {
    start({"--end-after-cr", "--memory-lines", "3"});
    wymien(trybSerwis, "?MEM &");
    ASSERT_EQ(okno.liniePamieci.size(), 3u);
    ASSERT_GE(portCom.odebrane.size(), 3u);
    EXPECT_EQ(portCom.odebrane.substr(portCom.odebrane.size() - 3), "\r\n\r");
    sprawdzZamkniety();
}

TEST_F(Wymiana, VanishedPortEndsTheExchangeAndTheNextOneWorksAgain) {
    // The logger dies 40 bytes into the frame, while the program waits for the rest.
    start({"--hangup-after", "40"});
    wymien(trybPomiar, polecenieDAT);
    EXPECT_TRUE(okno.ramki.empty());
    EXPECT_GT(okno.bledowOdczytu, 0);
    sprawdzZamkniety();
    // The exchange's event loop may already have seen the exit; then there is nothing to wait for.
    ASSERT_TRUE(sim.proces.state() == QProcess::NotRunning || sim.proces.waitForFinished(5000));

    TSymulator nowy;
    ASSERT_TRUE(nowy.uruchom());
    portCom.nazwaPortu = nowy.sciezka;
    wymien(trybPomiar, polecenieDAT);
    EXPECT_EQ(okno.ramki.size(), 1u);
    sprawdzZamkniety();
}

TEST_F(Wymiana, EmptyPortNameFailsToOpen) {
    portCom.nazwaPortu.clear();
    wymien(trybPomiar, polecenieDAT);
    EXPECT_NE(portCom.bledyOtwarcia & TPortCom::otwarcieNieudane, 0u);
    EXPECT_GT(okno.bledowWysylania, 0);
    EXPECT_EQ(portCom.polecenie, polecenieDAT);
    EXPECT_TRUE(portCom.odebrane.empty());
    EXPECT_TRUE(okno.ramki.empty());
    sprawdzZamkniety();
}

TEST_F(Wymiana, OverlongCommandIsRefusedWhole) {
    start();
    const std::string dlugie(TPortCom::maxPolecenie + 1, 'A');
    wymien(trybSerwis, dlugie);
    EXPECT_NE(portCom.bledyZapisu, 0u);
    EXPECT_EQ(portCom.polecenie, dlugie);
    EXPECT_GT(okno.bledowWysylania, 0);
    // Nothing of it reached the logger: the next command arrives clean.
    wymien(trybPomiar, polecenieDAT);
    EXPECT_EQ(sim.odebrane(), QStringList{QStringLiteral("?DAT  &")});
    EXPECT_EQ(okno.ramki.size(), 1u);
}

struct PrzypadekDlugiejLinii {
    int dlugosc;
    bool przekazana;
};

class DlugaLinia : public Wymiana, public ::testing::WithParamInterface<PrzypadekDlugiejLinii> {};

TEST_P(DlugaLinia, LongerThanTheCapIsDroppedUpToItsCarriageReturn) {
    const auto p = GetParam();
    start({"--long-line", QString::number(p.dlugosc), "--memory-lines", "3"});
    wymien(trybSerwis, "?MEM &");
    ASSERT_EQ(okno.ramki.size(), p.przekazana ? 1u : 0u);
    if (p.przekazana) {
        EXPECT_EQ(okno.ramki[0].size(), static_cast<std::size_t>(p.dlugosc));
    }
    // The lines after the long one are whole either way.
    ASSERT_EQ(okno.liniePamieci.size(), 3u);
    EXPECT_EQ(okno.liniePamieci[0], "00:10:00  L1  -29.89 L2  -30.57 L3  -30.61 L4  -30.30");
    sprawdzZamkniety();
}

INSTANTIATE_TEST_SUITE_P(Dlugosci, DlugaLinia,
                         ::testing::Values(PrzypadekDlugiejLinii{16384, true},
                                           PrzypadekDlugiejLinii{16385, false},
                                           PrzypadekDlugiejLinii{100000, false}));

TEST_F(Wymiana, FailingReceiverLeavesThePortClosedAndTheGuardFree) {
    start();
    okno.przyRamce = [](const std::string&) { throw std::runtime_error("disk full"); };
    portCom.trybOdpowiedzi = trybPomiar;
    portCom.polecenie = std::string(polecenieDAT);
    EXPECT_THROW(wymiana(portCom, okno), std::runtime_error);
    EXPECT_FALSE(portCom.trwaWymiana);
    EXPECT_FALSE(portCom.uchwyt.isOpen());
    okno.przyRamce = nullptr;
    wymien(trybPomiar, polecenieDAT);
    EXPECT_EQ(okno.ramki.size(), 2u);
}

}  // namespace
