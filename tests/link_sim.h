// Test helpers of the serial link: the simulated logger as a child process on a
// pseudo-terminal, and a receiver that records what an exchange hands over.
#pragma once

#include "link/port_com.h"
#include "link/wymiana.h"

#include <QProcess>
#include <QStringList>
#include <QTcpServer>
#include <QTest>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace qd72test {

// qd72sim with the given options. Its WiFi side is pointed at a listening socket
// of this object, so a switch to WiFi never reaches anything else.
class TSymulator {
public:
    TSymulator() = default;
    TSymulator(const TSymulator&) = delete;
    TSymulator& operator=(const TSymulator&) = delete;
    ~TSymulator() { zatrzymaj(); }

    // Starts the simulator and reads its device path; false when it does not come.
    // With wlasnySerwer false the options must name the --tcp-port to use.
    bool uruchom(QStringList opcje = {}, bool wlasnySerwer = true) {
        if (wlasnySerwer) {
            if (!serwer.isListening() && !serwer.listen(QHostAddress::LocalHost, 0)) return false;
            opcje << QStringLiteral("--tcp-port") << QString::number(serwer.serverPort());
        }
        opcje << QStringLiteral("--seed") << QStringLiteral("1");
        proces.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proces.start(QStringLiteral(QD72_BIN_DIR "/qd72sim"), opcje);
        if (!QTest::qWaitFor([&] { return proces.canReadLine(); }, 10000)) return false;
        sciezka = proces.readLine().trimmed().toStdString();
        return !sciezka.empty();
    }

    // Standard output lines after the device path ("RX <command>", ...).
    QStringList log() {
        while (proces.canReadLine()) wiersze << QString::fromLatin1(proces.readLine()).chopped(1);
        return wiersze;
    }
    bool czekajNaLog(const QString& linia, int ms = 5000) {
        return QTest::qWaitFor([&] { return log().contains(linia); }, ms);
    }
    // Commands the simulator received, in order.
    QStringList odebrane() {
        QStringList w;
        for (const QString& l : log())
            if (l.startsWith(QStringLiteral("RX "))) w << l.mid(3);
        return w;
    }

    void zatrzymaj() {
        if (proces.state() == QProcess::NotRunning) return;
        proces.terminate();
        if (!proces.waitForFinished(5000)) {
            proces.kill();
            proces.waitForFinished(5000);
        }
    }

    QProcess proces;
    QTcpServer serwer;
    std::string sciezka;

private:
    QStringList wiersze;
};

// Records everything an exchange tells whoever runs it.
struct TZapisOkna : qd72::TOdbiorcaWymiany {
    std::vector<std::string> ramki;
    std::vector<qd72::Czas> czasyRamek;
    std::vector<std::string> liniePamieci;
    std::vector<std::string> memo1;
    std::string nazwaPortu;
    bool otwarty = false;      // the last state told
    bool bylOtwarty = false;   // open at some point
    int stanow = 0;            // states told
    int bledowWysylania = 0;
    int bledowOdczytu = 0;
    std::function<void(const std::string&)> przyRamce;

    void ramka(const std::string& linia, qd72::Czas czas) override {
        ramki.push_back(linia);
        czasyRamek.push_back(czas);
        if (przyRamce) przyRamce(linia);
    }
    void liniaPamieci(const std::string& linia, qd72::Czas) override { liniePamieci.push_back(linia); }
    void liniaSerwisowa(const std::string& linia) override { memo1.push_back(linia); }
    void stanPortu(const std::string& nazwa, bool o) override {
        nazwaPortu = nazwa;
        otwarty = o;
        bylOtwarty = bylOtwarty || o;
        ++stanow;
    }
    void bladWysylania() override { ++bledowWysylania; }
    void bladOdczytu() override { ++bledowOdczytu; }
    void liniaOdrzucona() override { ++odrzuconych; }
    int odrzuconych = 0;
};

}  // namespace qd72test
