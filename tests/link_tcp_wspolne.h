// Shared pieces of the TCP server tests: a listening server on an ephemeral
// loopback port that records every hand-off, and client helpers.
#pragma once

#include "link/tcp_serwer.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qd72::test {

inline constexpr int czekanieMs = 20000;

// Runs the event loop until warunek holds or the time is up. Wakes on every event,
// so a flood of small socket reads is not slowed by polling pauses.
bool czekaj(const std::function<bool()>& warunek, int ms = czekanieMs);

class SerwerTcpTest : public ::testing::Test {
protected:
    void SetUp() override {
        QObject::connect(&serwer, &TSerwerTcp::odebranoLinie, &serwer,
                         [this](const std::string& l) {
                             linie.push_back(l);
                             if (przyLinii) przyLinii(l);
                         });
        QObject::connect(&serwer, &TSerwerTcp::poPowiazaniu, &serwer, [this] { ++powiazan; });
        QObject::connect(&serwer, &TSerwerTcp::polaczono, &serwer, [this] { ++polaczen; });
        serwer.ustawDomyslnyPort(0);
        QString blad;
        ASSERT_TRUE(serwer.aktywuj(&blad)) << blad.toStdString();
        ASSERT_NE(serwer.port(), 0);
    }

    // A client connected to the server and accepted by it.
    std::unique_ptr<QTcpSocket> polacz(const QHostAddress& adres = QHostAddress(QHostAddress::LocalHost)) {
        const std::size_t bylo = serwer.liczbaPolaczen();
        auto k = std::make_unique<QTcpSocket>();
        k->connectToHost(adres, serwer.port());
        EXPECT_TRUE(czekaj(
            [&] { return k->state() == QAbstractSocket::ConnectedState && serwer.liczbaPolaczen() > bylo; }));
        return k;
    }

    // Writes the bytes and waits until they have left the client.
    static void wyslij(QTcpSocket& k, const QByteArray& dane) {
        k.write(dane);
        EXPECT_TRUE(czekaj([&] { return k.bytesToWrite() == 0; }));
    }

    bool czekajNaLinie(std::size_t n) {
        return czekaj([&] { return linie.size() >= n; });
    }

    TSerwerTcp serwer;
    std::vector<std::string> linie;
    std::function<void(const std::string&)> przyLinii;
    int powiazan = 0;
    int polaczen = 0;
};

// A plain blocking socket on 127.0.0.1: connects and sends without the event loop,
// so the server finds the bytes already waiting when it next looks.
class SurowyKlient {
public:
    explicit SurowyKlient(quint16 port);
    ~SurowyKlient();
    SurowyKlient(const SurowyKlient&) = delete;
    SurowyKlient& operator=(const SurowyKlient&) = delete;

    bool polaczony() const { return fd_ >= 0; }
    // Sends everything, blocking.
    bool wyslijWszystko(const std::string& dane);
    // Switches to non-blocking sends.
    void bezBlokowania();
    // Sends what the socket takes now; the count sent (0 when it would block).
    std::size_t wyslijIle(const char* dane, std::size_t n);
    // The server has closed the connection (checked without waiting).
    bool zamkniety() const;

private:
    int fd_ = -1;
};

}  // namespace qd72::test
