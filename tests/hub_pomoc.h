// The real parts of the hub's tests: a site (a qd72rec fed over its TCP port by a qd72sim),
// the hub as a process of its own, and a look into the store it writes.
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "folder_testowy.h"
#include "hub/baza.h"
#include "mqtt_broker.h"
#include "wolny_port.h"

namespace qd72test {

// A site: its folder, its qd72rec publishing under sites/<name>, and a simulated logger
// sending a frame over WiFi every okresMs.
class TMiejsce {
public:
    TMiejsce(const QString& katalog, QString nazwa, QString system)
        : nazwa_(std::move(nazwa)), system_(std::move(system)), folder_(katalog + "/" + nazwa_),
          port_(qd72::test::wolnyPort()) {
        QDir().mkpath(folder_);
        qd72::test::zapiszUstawieniaTestowe(folder_, QString::number(port_), true);
        for (int i = 1; i <= 4; ++i) qd72::test::zapiszCzujnik(folder_, i, "L" + QString::number(i));
        // L1 has a unit: the records carry it, and both CSVs name it with --units.
        QFile l1(folder_ + "/sensors/L1.txt");
        if (l1.open(QIODevice::Append)) l1.write("Jednostka mm\r\n");
    }
    ~TMiejsce() {
        zatrzymajLogger();
        if (rec_.state() != QProcess::NotRunning) {
            rec_.terminate();
            rec_.waitForFinished(10000);
        }
    }

    bool uruchom(const std::string& url) {
        rec_.setStandardErrorFile(folder_ + "/qd72rec.log", QIODevice::Append);
        rec_.start(QStringLiteral(QD72_BIN_DIR "/qd72rec"),
                   {"--folder", folder_, "--mqtt", QString::fromStdString(url), "--mqtt-topic", "sites/" + nazwa_});
        return rec_.waitForStarted(10000) &&
               QTest::qWaitFor([&] { return przyjmujePolaczenia(port_) || rec_.state() == QProcess::NotRunning; }, 20000) &&
               rec_.state() == QProcess::Running;
    }
    void uruchomLogger(int okresMs) {
        sim_.setStandardOutputFile(QProcess::nullDevice());
        sim_.setStandardErrorFile(QProcess::nullDevice());
        sim_.start(QStringLiteral(QD72_BIN_DIR "/qd72sim"),
                   {"--wifi", "--tcp-port", QString::number(port_), "--period-ms", QString::number(okresMs), "--name",
                    system_, "--drift", "0.01", "--noise", "0.5", "--seed", "7"});
        sim_.waitForStarted(10000);
    }
    void zatrzymajLogger() {
        if (sim_.state() == QProcess::NotRunning) return;
        sim_.terminate();
        if (!sim_.waitForFinished(5000)) {
            sim_.kill();
            sim_.waitForFinished(5000);
        }
    }
    // Records in its measurement file: what qd72rec numbered and published, seq 1 to this.
    long rekordow() const {
        QFile f(folder_ + "/pomiary.avd");
        if (!f.open(QIODevice::ReadOnly)) return 0;
        return f.readAll().count("\r\n");
    }
    // Waits until the file stops growing (the logger stopped, every frame written).
    long czekajNaKoniec() {
        long bylo = -1;
        for (int i = 0; i < 100; ++i) {
            const long n = rekordow();
            if (n == bylo) return n;
            bylo = n;
            QTest::qWait(300);
        }
        return bylo;
    }

    const QString& nazwa() const { return nazwa_; }
    const QString& system() const { return system_; }
    const QString& folder() const { return folder_; }

private:
    QString nazwa_, system_, folder_;
    int port_;
    QProcess rec_, sim_;
};

// qd72hub as a process: started with its arguments, stopped or killed.
class THubProces {
public:
    THubProces(QString folder, QStringList argumenty) : folder_(std::move(folder)), argumenty_(std::move(argumenty)) {
        QDir().mkpath(folder_);
    }
    ~THubProces() { zatrzymaj(); }
    bool uruchom() {
        p_.setStandardErrorFile(folder_ + "/qd72hub.log", QIODevice::Append);
        p_.setStandardOutputFile(QProcess::nullDevice());
        p_.start(QStringLiteral(QD72_BIN_DIR "/qd72hub"), QStringList{"--folder", folder_} + argumenty_);
        return p_.waitForStarted(10000);
    }
    void zabij() {
        p_.kill();  // SIGKILL
        p_.waitForFinished(10000);
    }
    int zatrzymaj() {
        if (p_.state() == QProcess::NotRunning) return p_.exitCode();
        p_.terminate();
        if (!p_.waitForFinished(20000)) {
            p_.kill();
            p_.waitForFinished(5000);
            return -1;
        }
        return p_.exitStatus() == QProcess::NormalExit ? p_.exitCode() : -1;
    }
    bool dziala() const { return p_.state() == QProcess::Running; }
    QString dziennik() const {
        QFile f(folder_ + "/qd72hub.log");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    const QString& folder() const { return folder_; }

private:
    QString folder_;
    QStringList argumenty_;
    QProcess p_;
};

// A look into the hub's store, through the hub's own connection code.
class TPodglad {
public:
    explicit TPodglad(std::unique_ptr<qd72::hub::TBaza> b) : b_(std::move(b)) {}
    // The first column of each row as text; empty when the database cannot be read now.
    std::vector<std::string> wiersze(const std::string& sql) {
        std::vector<std::string> w;
        qd72::hub::BladBazy blad;
        if (!b_->otwarta() && !b_->otworz(blad)) return w;
        if (!b_->wykonaj(sql, {}, [&](const qd72::hub::TWiersz& r) { w.emplace_back(r.pusty(0) ? "" : r.tekst(0)); }, blad)) {
            b_->zamknij();
            w.clear();
        }
        return w;
    }
    long liczba(const std::string& sql) {
        const auto w = wiersze(sql);
        return w.empty() ? -1 : std::atol(w[0].c_str());
    }
    // "count distinct min max" of a site's stored records (both tables).
    std::string seqMiejsca(const QString& miejsce) {
        const std::string m = miejsce.toStdString();
        const auto w = wiersze(
            "SELECT CAST(COUNT(*) AS TEXT) || ' ' || CAST(COUNT(DISTINCT k.klient || ':' || CAST(r.seq AS TEXT)) AS TEXT) "
            "|| ' ' || CAST(MIN(r.seq) AS TEXT) || ' ' || CAST(MAX(r.seq) AS TEXT) FROM (SELECT rejestrator, seq FROM rekordy "
            "UNION ALL SELECT rejestrator, seq FROM rekordy_odlegle) r JOIN rejestratory k ON k.id = r.rejestrator "
            "JOIN miejsca s ON s.id = k.miejsce WHERE s.nazwa = '" + m + "'");
        return w.empty() ? std::string() : w[0];
    }
    // Complete: seq 1 to n, each once, for each site.
    static std::string pelne(long n) {
        return std::to_string(n) + " " + std::to_string(n) + " 1 " + std::to_string(n);
    }

private:
    std::unique_ptr<qd72::hub::TBaza> b_;
};

}  // namespace qd72test
