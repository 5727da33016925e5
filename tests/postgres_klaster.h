// A throw-away PostgreSQL 15 cluster for a test: initdb and pg_ctl from Debian's
// /usr/lib/postgresql/15/bin in a temporary folder, listening on a free loopback port only.
// It runs as the current user; as root (PostgreSQL refuses to), as the user postgres
// through runuser, in a folder that user owns. Connections over TCP need the password
// (scram-sha-256), read from a .pgpass-format file as the hub reads it.
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <libpq-fe.h>
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "wolny_port.h"

namespace qd72test {

class TKlasterPostgres {
public:
    static constexpr const char* binaria = "/usr/lib/postgresql/15/bin";
    static constexpr const char* uzytkownik = "qd72";
    static constexpr const char* haslo = "tajne-haslo-testu";

    TKlasterPostgres() : port_(qd72::test::wolnyPort()) {}
    ~TKlasterPostgres() { zatrzymaj(true); }
    TKlasterPostgres(const TKlasterPostgres&) = delete;
    TKlasterPostgres& operator=(const TKlasterPostgres&) = delete;

    static bool dostepny() { return QFile::exists(QStringLiteral("/usr/lib/postgresql/15/bin/initdb")); }

    // initdb, the settings, start; then a database per name given to baza().
    bool uruchom(std::string& blad) {
        if (!katalog_.isValid()) return zle(blad, "no temporary folder");
        const QString k = katalog_.path();
        dane_ = k + QStringLiteral("/dane");
        QDir().mkpath(dane_);
        plikHasla_ = k + QStringLiteral("/pgpass");
        {
            QFile f(plikHasla_);
            if (!f.open(QIODevice::WriteOnly)) return zle(blad, "no pgpass");
            f.write(QByteArray("127.0.0.1:") + QByteArray::number(port_) + ":*:" + uzytkownik + ":" + haslo + "\n");
            f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        }
        QFile pw(k + QStringLiteral("/haslo-initdb"));
        if (!pw.open(QIODevice::WriteOnly)) return zle(blad, "no password file");
        pw.write(haslo);
        pw.close();
        if (::geteuid() == 0) {
            // The cluster's files belong to postgres; the folder above lets it in.
            const passwd* p = ::getpwnam("postgres");
            if (p == nullptr) return zle(blad, "no user postgres");
            QFile::setPermissions(k, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                         QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
            for (const QString& f : {dane_, pw.fileName(), k})
                if (::chown(QFile::encodeName(f).constData(), p->pw_uid, p->pw_gid) != 0)
                    return zle(blad, "chown failed");
        }
        if (!uruchomProgram(QStringLiteral("initdb"),
                            {QStringLiteral("-D"), dane_, QStringLiteral("-U"), QString::fromLatin1(uzytkownik),
                             QStringLiteral("--pwfile"), pw.fileName(), QStringLiteral("--auth-local=trust"),
                             QStringLiteral("--auth-host=scram-sha-256"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                             QStringLiteral("--locale=C"), QStringLiteral("--no-sync")},
                            blad))
            return false;
        QFile konf(dane_ + QStringLiteral("/postgresql.auto.conf"));
        if (!konf.open(QIODevice::Append)) return zle(blad, "no postgresql.auto.conf");
        konf.write(QByteArray("listen_addresses = '127.0.0.1'\nport = ") + QByteArray::number(port_) +
                   "\nunix_socket_directories = '" + QFile::encodeName(k) +
                   "'\nfsync = off\nsynchronous_commit = off\nfull_page_writes = off\nshared_buffers = 32MB\n"
                   "max_connections = 40\nlog_min_messages = warning\n");
        konf.close();
        return start(blad);
    }

    bool start(std::string& blad) {
        return uruchomProgram(QStringLiteral("pg_ctl"),
                              {QStringLiteral("-D"), dane_, QStringLiteral("-l"), katalog_.path() + QStringLiteral("/log"),
                               QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("start")},
                              blad);
    }

    // Stops the server: "fast" lets connections go, "immediate" is a crash.
    void zatrzymaj(bool natychmiast = false) {
        if (dane_.isEmpty()) return;
        std::string b;
        uruchomProgram(QStringLiteral("pg_ctl"),
                       {QStringLiteral("-D"), dane_, QStringLiteral("-m"),
                        natychmiast ? QStringLiteral("immediate") : QStringLiteral("fast"), QStringLiteral("-w"),
                        QStringLiteral("stop")},
                       b);
    }

    // A fresh database of that name, and its URI for the hub (no password in it).
    std::string baza(const std::string& nazwa, std::string& blad) {
        if (!sql("postgres", "CREATE DATABASE " + nazwa, blad)) return {};
        return uri(nazwa);
    }
    std::string uri(const std::string& nazwa) const {
        return "postgresql://" + std::string(uzytkownik) + "@127.0.0.1:" + std::to_string(port_) + "/" + nazwa;
    }
    std::string plikHasla() const { return plikHasla_.toStdString(); }
    int port() const { return port_; }

    // One statement; its rows, each column's text joined by "|", one row a line.
    bool sql(const std::string& baza, const std::string& zapytanie, std::string& wynik) {
        const std::string conn = "host=127.0.0.1 port=" + std::to_string(port_) + " user=" + uzytkownik +
                                 " dbname=" + baza + " passfile=" + plikHasla();
        PGconn* c = PQconnectdb(conn.c_str());
        if (PQstatus(c) != CONNECTION_OK) {
            wynik = PQerrorMessage(c);
            PQfinish(c);
            return false;
        }
        PGresult* r = PQexec(c, zapytanie.c_str());
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
        wynik.clear();
        if (!ok) wynik = PQresultErrorMessage(r);
        for (int i = 0; ok && i < PQntuples(r); ++i) {
            for (int k = 0; k < PQnfields(r); ++k) wynik.append(k ? "|" : "").append(PQgetvalue(r, i, k));
            wynik.push_back('\n');
        }
        PQclear(r);
        PQfinish(c);
        return ok;
    }

private:
    bool zle(std::string& blad, const char* t) {
        blad = t;
        return false;
    }
    bool uruchomProgram(const QString& program, QStringList argumenty, std::string& blad) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        QString sciezka = QString::fromLatin1(binaria) + QLatin1Char('/') + program;
        if (::geteuid() == 0) {
            argumenty.prepend(sciezka);
            argumenty = QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--")} + argumenty;
            sciezka = QStringLiteral("runuser");
        }
        p.start(sciezka, argumenty);
        if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            blad = (program + QStringLiteral(": ") + QString::fromLocal8Bit(p.readAll())).toStdString();
            return false;
        }
        return true;
    }

    QTemporaryDir katalog_;
    QString dane_, plikHasla_;
    int port_;
};

// The test process's one cluster, made by the first test that asks for it and stopped at
// the process's end; nullptr when PostgreSQL 15 is missing or does not start (the reason is
// then a test failure).
inline TKlasterPostgres* klasterTestow() {
    static std::unique_ptr<TKlasterPostgres> k = [] {
        std::unique_ptr<TKlasterPostgres> n;
        if (!TKlasterPostgres::dostepny()) return n;
        n = std::make_unique<TKlasterPostgres>();
        std::string b;
        if (!n->uruchom(b)) {
            ADD_FAILURE() << b;
            n.reset();
        }
        return n;
    }();
    return k.get();
}

}  // namespace qd72test
