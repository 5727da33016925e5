// qd72hub's costs, each against its floor in the same run:
//  - inserts: records/s through the store into SQLite and into PostgreSQL 15 (a throw-away
//    cluster), batches of 1,000; floor: a bare loop inserting the same rows into the same
//    tables with the same transaction size, one prepared INSERT per row. Goal: >= 0.8. For
//    PostgreSQL also against one unnest() INSERT per batch, the fastest plain form (the
//    store's own), without a goal: what looking for repeats and marking hours costs.
//  - fleet load: 20 sites publishing 1,000 records/s in all for --seconds (default 15) to a
//    Mosquitto on loopback; the hub (on SQLite) and a bare libmosquitto client that only
//    receives the same messages, both persistent at QoS 1. Their CPU: ratio, goal <= 3.
//  - query: one channel of one logger over 30 days at one record a minute (43,200 rows) in a
//    store of 1,000 loggers (the others a record an hour), warm; floor: a plain prepared
//    SELECT of the same rows on the same connection. Goal: <= 1.3.
//
//   bench_hub [--seconds S] [--rows N]      (N: records of the insert figure, default 100000)
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <libpq-fe.h>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/tcp_podloga.h"
#include "hub/magazyn.h"
#include "tests/mqtt_broker.h"
#include "tests/postgres_klaster.h"

namespace {

using namespace qd72::hub;

// A day in milliseconds, the unit of the czas column: 24 * 3600 * 1000.
constexpr std::int64_t dzien = 86400000;

// Wall time on the steady clock, so waits for the database count and a change of the system time
// does not. f is called once, so the indirection of std::function costs nothing per row.
double sekundy(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Takes a copy because it sorts. Nine samples give the fifth in order; an even count gives the
// upper of the two middle ones. An empty list gives 0, which ocena counts as missed when it is the
// floor.
double mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// wiecej tells the direction: rates must reach cel (>=), times and CPU must stay under it (<=). A
// floor of 0 or less means it was not measured and fails either way; without that test its ratio
// of 0 would meet every "<=" goal.
bool ocena(const char* co, double zmierzone, double podloga, const char* jednostka, double cel, bool wiecej) {
    const double r = podloga > 0 ? zmierzone / podloga : 0.0;
    const bool ok = podloga > 0 && (wiecej ? r >= cel : r <= cel);
    std::printf("%s: measured %.4g %s, floor %.4g %s; ratio %.2f, goal %s %.2f  [%s]\n", co, zmierzone, jednostka,
                podloga, jednostka, r, wiecej ? ">=" : "<=", cel, ok ? "ok" : "MISSED");
    std::fflush(stdout);
    return ok;
}

// Only L1 changes with i: 1234 gives 234 - 500 and 34, so -266.34. i must not be negative, or the
// part after the point would get a sign of its own.
std::string wartosci(int i) {
    char b[128];
    std::snprintf(b, sizeof b, "{\"L1\": %d.%02d, \"L2\": -30.57, \"L3\": 12.5, \"L4\": 0.031}", i % 1000 - 500, i % 100);
    return b;
}

// The records of the insert figure: 20 sites of one recorder and 5 loggers each, seq in order.
std::vector<std::vector<Wpis>> porcje(long n, std::int64_t t0, std::uint64_t seqOd) {
    // Everything follows from i: record 45 is site5, rec5, system QD72S45, seq seqOd + 2, time t0
    // + 45 ms. As 100 is a multiple of 20, a system stays with one recorder, and no recorder gets
    // the same seq twice. The last batch is shorter when n is not a multiple of 1,000.
    std::vector<std::vector<Wpis>> p;
    for (long i = 0; i < n; ++i) {
        if (i % 1000 == 0) p.emplace_back();
        Wpis w;
        w.rodzaj = Wpis::Rodzaj::rekord;
        w.miejsce = "site" + std::to_string(i % 20);
        w.klient = "rec" + std::to_string(i % 20);
        w.rekord.seq = seqOd + static_cast<std::uint64_t>(i / 20);
        w.rekord.system = "QD72S" + std::to_string(i % 100);
        w.rekord.czasMs = t0 + i;
        w.rekord.przesuniecieS = 3600;
        w.rekord.wartosci = wartosci(static_cast<int>(i));
        w.rekord.bateria = "4.0";
        w.rekord.temperatura = "21.5";
        w.rekord.blad = "000000";
        w.odebrano = t0 + i;
        p.back().push_back(std::move(w));
    }
    return p;
}

// The ids a store gave the batch's recorders and systems (the floor writes the same rows).
void ids(TMagazyn& m, std::vector<std::int64_t>& rej, std::vector<std::int64_t>& sys) {
    // The position is the number in the name: rej[5] is the id of rec5, sys[45] that of QD72S45.
    // An id stays 0 when its name is not in the store, so the records of przygotuj have to be
    // written first.
    BladBazy b;
    rej.assign(20, 0);
    sys.assign(100, 0);
    for (int i = 0; i < 20; ++i)
        m.baza().wykonaj("SELECT id FROM rejestratory WHERE klient = $1", {"rec" + std::to_string(i)},
                         [&](const TWiersz& w) { rej[static_cast<std::size_t>(i)] = w.liczba(0); }, b);
    for (int i = 0; i < 100; ++i)
        m.baza().wykonaj("SELECT id FROM systemy WHERE nazwa = $1", {"QD72S" + std::to_string(i)},
                         [&](const TWiersz& w) { sys[static_cast<std::size_t>(i)] = w.liczba(0); }, b);
}

// A store made ready for a figure: the tables, the ids, the day's partition.
std::unique_ptr<TMagazyn> przygotuj(std::unique_ptr<TBaza> baza, std::int64_t t0) {
    // The 100 records written below are just enough to name all 20 recorders and 100 systems once.
    // They take seq 1 to 5 of each recorder, below the 100 at which the timed records start.
    auto m = std::make_unique<TMagazyn>(std::move(baza), TMagazyn::Ustawienia{});
    BladBazy b;
    if (!m->otworz(b)) {
        std::fprintf(stderr, "store: %s\n", b.tekst.c_str());
        return nullptr;
    }
    std::vector<Los> los;
    for (auto& p : porcje(100, t0, 1)) m->zapisz(p, t0, los, {}, b);
    return m;
}

// Each call of nowa must open another database: the first becomes the floor's, the second the
// store's. plik (SQLite) or uri with hasla (PostgreSQL) must name the one opened first, as the
// floor goes there on a connection of its own. True when the goal is met and each batch was
// stored.
bool wstawienia(const char* nazwa, const std::function<std::unique_ptr<TBaza>()>& nowa, bool pg, long n,
                const std::string& plik, const std::string& uri, const std::string& hasla) {
    // Records of the coming hour, as a live stream's: no hour of theirs closes during the run.
    const std::int64_t t0 = (QDateTime::currentMSecsSinceEpoch() / 3600000 + 1) * 3600000 + 60000;
    // Floor: a store of its own for its tables, written by a bare loop.
    auto mp = przygotuj(nowa(), t0);
    auto mz = przygotuj(nowa(), t0);
    if (!mp || !mz) return false;
    std::vector<std::int64_t> rej, sys;
    // The floor's rows need the ids of the floor's own database, so they are read before mp is let
    // go.
    ids(*mp, rej, sys);
    // Built before any clock starts, so making the texts counts for neither side, and both write
    // the same records.
    const auto dane = porcje(n, t0, 100);
    double podloga = 0, podlogaUnnest = 0;
    if (!pg) {
        mp.reset();
        sqlite3* db = nullptr;
        sqlite3_open(plik.c_str(), &db);
        // In WAL mode with synchronous=NORMAL a commit does not wait for a sync of the log; the
        // disk is synced at checkpoints. The floor is then mostly the cost of the inserts
        // themselves.
        sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO rekordy (rejestrator, seq, czas, przesuniecie, system, wartosci, jednostki, bateria, "
                           "temperatura, blad, odebrano) VALUES (?1, ?2, ?3, ?4, ?5, ?6, NULL, ?7, ?8, ?9, ?10)",
                           -1, &s, nullptr);
        podloga = sekundy([&] {
            // Runs on over the batches like the index in porcje, so i % 20 and i % 100 find the
            // ids that belong to the names in the record.
            long i = 0;
            for (const auto& p : dane) {
                // Takes the write lock at the start; one transaction per batch spreads the cost of
                // a commit over 1,000 rows.
                sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
                for (const Wpis& w : p) {
                    const RekordHub& r = w.rekord;
                    sqlite3_bind_int64(s, 1, rej[static_cast<std::size_t>(i % 20)]);
                    sqlite3_bind_int64(s, 2, static_cast<sqlite3_int64>(r.seq));
                    sqlite3_bind_int64(s, 3, r.czasMs);
                    sqlite3_bind_int(s, 4, r.przesuniecieS);
                    sqlite3_bind_int64(s, 5, sys[static_cast<std::size_t>(i % 100)]);
                    // SQLITE_STATIC makes SQLite read the text where it lies instead of copying
                    // it. That holds because dane is not touched until the loop is over.
                    sqlite3_bind_text(s, 6, r.wartosci.data(), static_cast<int>(r.wartosci.size()), SQLITE_STATIC);
                    sqlite3_bind_text(s, 7, r.bateria.data(), static_cast<int>(r.bateria.size()), SQLITE_STATIC);
                    sqlite3_bind_text(s, 8, r.temperatura.data(), static_cast<int>(r.temperatura.size()), SQLITE_STATIC);
                    sqlite3_bind_text(s, 9, r.blad.data(), static_cast<int>(r.blad.size()), SQLITE_STATIC);
                    sqlite3_bind_int64(s, 10, w.odebrano);
                    sqlite3_step(s);
                    // A statement must be reset before it can be bound again. The old values stay
                    // bound, but all ten are set anew for each row.
                    sqlite3_reset(s);
                    ++i;
                }
                sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            }
        });
        // Finalized first: sqlite3_close refuses to close a connection that still has statements.
        sqlite3_finalize(s);
        sqlite3_close(db);
    } else {
        mp.reset();
        const std::string conn = uri + "?passfile=" + hasla;
        PGconn* c = PQconnectdb(conn.c_str());
        // The bare loop: one prepared INSERT per row (seq moved past the unnest floor's rows).
        PQclear(PQprepare(c, "r",
                          "INSERT INTO rekordy (rejestrator, seq, czas, przesuniecie, system, wartosci, jednostki, bateria, "
                          "temperatura, blad, odebrano) VALUES ($1, $2, $3, $4, $5, $6, NULL, $7, $8, $9, $10)",
                          0, nullptr));
        podloga = sekundy([&] {
            long i = 0;
            // The numbers as text, since the parameters go over in text form. The strings are used
            // again for each row, and v points into them only until its insert has returned.
            std::string t[6];
            for (const auto& p : dane) {
                PQclear(PQexec(c, "BEGIN"));
                for (const Wpis& w : p) {
                    const RekordHub& r = w.rekord;
                    t[0] = std::to_string(rej[static_cast<std::size_t>(i % 20)]);
                    // With 100,000 records the unnest floor writes seq 100 to 5099 and this loop
                    // 10000100 to 10005099, so the two can fill the same table without meeting.
                    t[1] = std::to_string(r.seq + 10000000);
                    t[2] = std::to_string(r.czasMs);
                    t[3] = std::to_string(r.przesuniecieS);
                    t[4] = std::to_string(sys[static_cast<std::size_t>(i % 100)]);
                    t[5] = std::to_string(w.odebrano);
                    const char* v[10] = {t[0].c_str(), t[1].c_str(), t[2].c_str(), t[3].c_str(), t[4].c_str(),
                                         r.wartosci.c_str(), r.bateria.c_str(), r.temperatura.c_str(), r.blad.c_str(),
                                         t[5].c_str()};
                    // One round trip per row. The null lengths and formats mean that each
                    // parameter is a zero-terminated text; the server takes the types from the
                    // columns, as PQprepare named none.
                    PQclear(PQexecPrepared(c, "r", 10, v, nullptr, nullptr, 0));
                    ++i;
                }
                PQclear(PQexec(c, "COMMIT"));
            }
        });
        // unnest turns the eleven arrays into rows by position, so each must get one element per
        // record, in the order of the column list. The casts are needed because unnest accepts
        // arrays of any type and the server could not tell which one is meant.
        PQclear(PQprepare(c, "w",
                          "INSERT INTO rekordy (rejestrator, seq, czas, przesuniecie, system, wartosci, jednostki, bateria, "
                          "temperatura, blad, odebrano) SELECT * FROM unnest($1::bigint[], $2::bigint[], $3::bigint[], "
                          "$4::int[], $5::bigint[], $6::text[], $7::text[], $8::text[], $9::text[], $10::text[], $11::bigint[])",
                          0, nullptr));
        // Writing the array texts is inside the timed part: it is work this form needs for every
        // batch.
        podlogaUnnest = sekundy([&] {
            long i = 0;
            for (const auto& p : dane) {
                // k[j] is the array literal for parameter j + 1. The opening brace makes its size
                // 1, by which dodaj knows that no comma is due yet.
                std::string k[11];
                for (auto& x : k) x = "{";
                auto dodaj = [](std::string& t, const std::string& v, bool tekst) {
                    if (t.size() > 1) t += ',';
                    if (!tekst) return void(t += v);
                    t += '"';
                    for (char z : v) {
                        if (z == '"' || z == '\\') t += '\\';
                        t += z;
                    }
                    t += '"';
                };
                for (const Wpis& w : p) {
                    const RekordHub& r = w.rekord;
                    dodaj(k[0], std::to_string(rej[static_cast<std::size_t>(i % 20)]), false);
                    dodaj(k[1], std::to_string(r.seq), false);
                    dodaj(k[2], std::to_string(r.czasMs), false);
                    dodaj(k[3], std::to_string(r.przesuniecieS), false);
                    dodaj(k[4], std::to_string(sys[static_cast<std::size_t>(i % 100)]), false);
                    dodaj(k[5], r.wartosci, true);
                    // Without quotes this is the SQL null for the units; in quotes it would be the
                    // word NULL.
                    dodaj(k[6], "NULL", false);
                    dodaj(k[7], r.bateria, true);
                    dodaj(k[8], r.temperatura, true);
                    dodaj(k[9], r.blad, true);
                    dodaj(k[10], std::to_string(w.odebrano), false);
                    ++i;
                }
                const char* v[11];
                // The pointer is taken after the closing brace is added, since appending may move
                // the string. Nothing changes k after this.
                for (int j = 0; j < 11; ++j) v[j] = (k[j] += '}').c_str();
                PQclear(PQexec(c, "BEGIN"));
                PGresult* r = PQexecPrepared(c, "w", 11, v, nullptr, nullptr, 0);
                if (PQresultStatus(r) != PGRES_COMMAND_OK) std::fprintf(stderr, "floor: %s", PQresultErrorMessage(r));
                PQclear(r);
                PQclear(PQexec(c, "COMMIT"));
            }
        });
        PQfinish(c);
    }
    std::vector<Los> los;
    BladBazy b;
    bool dobrze = true;
    const double zmierzone = sekundy([&] {
        // zapisz stands before the && so that a failed batch does not stop the ones after it.
        for (const auto& p : dane) dobrze = mz->zapisz(p, t0, los, {}, b) && dobrze;
    });
    if (!dobrze) std::fprintf(stderr, "store: %s\n", b.tekst.c_str());
    char co[128];
    std::snprintf(co, sizeof co, "inserts into %s, %ld records in batches of 1000 (floor: a row per INSERT)", nazwa, n);
    // Times become rates here, so more is better: 1.0 s against a floor of 0.9 s for 100,000
    // records is 100,000 against 111,111 records/s, a ratio of 0.90.
    const bool ok = ocena(co, static_cast<double>(n) / zmierzone, static_cast<double>(n) / podloga, "records/s", 0.8, true);
    // Stays 0 for SQLite, which has no such floor. The ratio of the two times, floor over
    // measured, is the ratio of the rates.
    if (podlogaUnnest > 0)
        std::printf("  against one unnest() INSERT per batch: %.4g records/s; ratio %.2f (no goal)\n",
                    static_cast<double>(n) / podlogaUnnest, podlogaUnnest / zmierzone);
    return ok && dobrze;
}

bool zapytanie(const char* nazwa, const std::function<std::unique_ptr<TBaza>()>& nowa, bool pg) {
    // Midnight UTC 31 days back, by integer division. The 30 days asked for thus end at
    // yesterday's midnight and lie wholly in the past.
    const std::int64_t t0 = (QDateTime::currentMSecsSinceEpoch() / dzien - 31) * dzien;
    auto m = std::make_unique<TMagazyn>(nowa(), TMagazyn::Ustawienia{});
    BladBazy b;
    if (!m->otworz(b)) return false;
    // A partition per day, and the 1,000 loggers with their ids.
    std::vector<Wpis> dni;
    // One record a day from t0 to today's midnight. They also create the one place, "fleet", that
    // the loggers below are attached to; their system QD72WARM stays out of the query.
    for (int d = 0; d <= 31; ++d) {
        Wpis w;
        w.rodzaj = Wpis::Rodzaj::rekord;
        w.miejsce = "fleet";
        w.klient = "warm";
        w.rekord.seq = static_cast<std::uint64_t>(d + 1);
        w.rekord.system = "QD72WARM";
        w.rekord.czasMs = t0 + d * dzien;
        w.rekord.wartosci = "{}";
        dni.push_back(w);
    }
    std::vector<Los> los;
    m->zapisz(dni, QDateTime::currentMSecsSinceEpoch(), los, {}, b);
    TBaza& db = m->baza();
    // Makes QD72L0 to QD72L999 for each row of miejsca, so there must be just the one place or the
    // names would come up twice. The recursive counter is a form that SQLite and PostgreSQL both
    // take.
    db.wykonaj("INSERT INTO systemy (miejsce, nazwa) SELECT m.id, 'QD72L' || CAST(s.i AS TEXT) FROM miejsca m, "
               "(WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999) SELECT i FROM n) s",
               {}, b);
    std::int64_t cel = 0;
    db.wykonaj("SELECT id FROM systemy WHERE nazwa = 'QD72L0'", {}, [&](const TWiersz& w) { cel = w.liczba(0); }, b);
    const std::string wartosc = "'{\"L1\": ' || CAST(i % 1000 AS TEXT) || '.25, \"L2\": -30.57, \"L3\": 12.5, \"L4\": 0.031}'";
    // Both forms give a column i from 0 to the number put in for %d, that number included; hence
    // the - 1 where a count is meant.
    const std::string n = pg ? "generate_series(0, %d) AS i" : "(WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < %d) SELECT i FROM n) x";
    char bufor[256];
    // All loggers' rows in time order, as a store fills: the queried logger's lie among the others'.
    std::snprintf(bufor, sizeof bufor, n.c_str(), 30 * 1440 - 1);
    const std::string minuty = bufor;
    std::snprintf(bufor, sizeof bufor, n.c_str(), 30 * 24 - 1);
    const std::string godziny = bufor;
    // $1 is the queried logger's id, $2 is t0. It gets 43,200 rows and the other 999 get 720 each,
    // 762,480 in all. Each of the others is shifted by its id in seconds, so they do not all
    // record at the same instant. i is cast to BIGINT before the multiplication because 43,199 *
    // 60,000 is past the 32-bit range of PostgreSQL's int.
    const std::string wstaw =
        "INSERT INTO rekordy (rejestrator, seq, czas, przesuniecie, system, wartosci, bateria, temperatura, blad, odebrano) "
        "SELECT * FROM (SELECT CAST($1 AS BIGINT) AS r, i + 1 AS q, CAST($2 AS BIGINT) + CAST(i AS BIGINT) * 60000 AS c, 3600 AS p, "
        "CAST($1 AS BIGINT) AS s, " + wartosc + " AS w, '4.0' AS b, '21.5' AS t, '000000' AS e, CAST($2 AS BIGINT) AS o FROM " +
        minuty + " UNION ALL SELECT s.id, i + 1, CAST($2 AS BIGINT) + CAST(i AS BIGINT) * 3600000 + s.id * 1000, 3600, s.id, " + wartosc +
        ", '4.0', '21.5', '000000', CAST($2 AS BIGINT) FROM systemy s, " + godziny +
        " WHERE s.nazwa LIKE 'QD72L%' AND s.id <> CAST($1 AS BIGINT)) u ORDER BY c";
    QElapsedTimer budowa;
    budowa.start();
    if (!db.wykonaj(wstaw, {cel, t0}, b)) {
        std::fprintf(stderr, "query store: %s\n", b.tekst.c_str());
        return false;
    }
    long wierszy = 0;
    db.wykonaj("SELECT COUNT(*) FROM rekordy", {}, [&](const TWiersz& w) { wierszy = static_cast<long>(w.liczba(0)); }, b);
    // Gives PostgreSQL's planner statistics of the rows just loaded, so that its plans do not
    // depend on when autovacuum comes round.
    if (pg) db.skrypt("ANALYZE", b);
    std::printf("query store (%s): %ld records of 1,000 loggers, built in %.1f s\n", nazwa, wierszy,
                static_cast<double>(budowa.elapsed()) / 1000.0);
    std::vector<PunktKanalu> p;
    std::size_t ilePodlogi = 0;
    auto mierz = [&] {
        return sekundy([&] { m->historiaKanalu("fleet", "QD72L0", "L1", t0, t0 + 30 * dzien, p, b); });
    };
    // Copies the time and the whole values text of each row but does not look inside it. Finding
    // L1 in the JSON is therefore part of what the ratio shows.
    auto podloga = [&] {
        return sekundy([&] {
            std::vector<std::pair<std::int64_t, std::string>> w;
            db.wykonaj("SELECT czas, przesuniecie, wartosci FROM rekordy WHERE system = $1 AND czas BETWEEN $2 AND $3 "
                       "ORDER BY czas",
                       {cel, t0, t0 + 30 * dzien},
                       [&](const TWiersz& r) { w.emplace_back(r.liczba(0), std::string(r.tekst(2))); }, b);
            ilePodlogi = w.size();
        });
    };
    for (int i = 0; i < 3; ++i) mierz(), podloga();  // warm
    std::vector<double> z, f;
    // The two take turns, so a slow spell of the machine falls on both and not on one side's
    // samples.
    for (int i = 0; i < 9; ++i) {
        z.push_back(mierz());
        f.push_back(podloga());
    }
    std::printf("  %zu points of L1 (floor: %zu rows)\n", p.size(), ilePodlogi);
    char co[96];
    std::snprintf(co, sizeof co, "query of one channel over 30 days, %s", nazwa);
    // The count keeps a quick but incomplete answer from passing. p is the same vector over all 12
    // calls, so historiaKanalu has to replace its content, not add to it.
    return ocena(co, mediana(z) * 1000, mediana(f) * 1000, "ms", 1.3, false) && p.size() == 30 * 1440;
}

// The bare client of the fleet figure, a process of its own: receives until n messages came.
int golyKlient(int port, long n) {
    // The address of ile goes to mosquitto_new as the user pointer and comes back in the message
    // callback, which only counts. The subscription is made once the broker has accepted the
    // connection.
    mosquitto_lib_init();
    std::atomic<long> ile{0};
    mosquitto* m = mosquitto_new("bench-hub-bare", false, &ile);
    mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_connect_v5_callback_set(m, [](mosquitto* k, void*, int rc, int, const mosquitto_property*) {
        if (rc == 0) mosquitto_subscribe(k, nullptr, "sites/+/+/record", 1);
    });
    mosquitto_message_v5_callback_set(m, [](mosquitto*, void* o, const mosquitto_message*, const mosquitto_property*) {
        ++*static_cast<std::atomic<long>*>(o);
    });
    // flota waits for this line before it publishes. stdout is a pipe there, so without the flush
    // the text would sit in the buffer.
    mosquitto_subscribe_callback_set(m, [](mosquitto*, void*, int, int, const int*) { std::printf("subscribed\n"); std::fflush(stdout); });
    mosquitto_connect_bind_v5(m, "127.0.0.1", port, 30, nullptr, nullptr);
    // -1 until a message has come, so connecting and subscribing stay out of the figure. The loop
    // ends at n messages or on a connection error; a quiet second is no error, and the wait in
    // flota sets the limit.
    double od = -1;
    while (ile < n && mosquitto_loop(m, 1000, 1) == MOSQ_ERR_SUCCESS)
        if (od < 0 && ile > 0) od = qd72::bench::cpuProcesu();
    // Its CPU from the first message to the last, as the hub's is taken.
    std::printf("cpu %.6f\n", qd72::bench::cpuProcesu() - od);
    std::fflush(stdout);
    mosquitto_disconnect(m);
    mosquitto_destroy(m);
    return ile >= n ? 0 : 1;
}

// Both receivers must be subscribed before the first record goes out; then the sites publish at a
// fixed pace, and the CPU figures are taken once the bare client has finished and the hub's table
// is full. False at once if a process does not start.
bool flota(int sekund) {
    const int miejsc = 20, naS = 1000;
    const long wszystkich = static_cast<long>(naS) * sekund;
    QTemporaryDir katalog;
    QDir(katalog.path()).mkpath("broker");
    qd72test::TBroker broker(katalog.filePath("broker").toStdString(), {"autosave_interval 1"}, true);
    if (!broker.uruchom()) return false;
    QProcess hub, goly;
    hub.setStandardErrorFile(katalog.filePath("hub.log"));
    hub.start(QStringLiteral(QD72_BIN_DIR "/qd72hub"),
              {"--folder", katalog.path(), "--mqtt", QString::fromStdString(broker.url()), "--mqtt-topic", "sites/+"});
    goly.start(QCoreApplication::applicationFilePath(), {"--bare", QString::number(broker.port()), QString::number(wszystkich)});
    // The output waited for is the bare client's "subscribed". Records published earlier would
    // pass it by, and it would never reach its count.
    if (!hub.waitForStarted() || !goly.waitForStarted() || !goly.waitForReadyRead(10000)) return false;
    QTest::qWait(1500);  // the hub has subscribed too
    std::vector<mosquitto*> klienci;
    for (int i = 0; i < miejsc; ++i) {
        mosquitto* m = mosquitto_new(("site" + std::to_string(i)).c_str(), true, nullptr);
        mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
        mosquitto_connect_bind_v5(m, "127.0.0.1", broker.port(), 30, nullptr, nullptr);
        // Gives each site a network thread, so the publishing loop below does not have to serve 20
        // connections itself.
        mosquitto_loop_start(m);
        klienci.push_back(m);
    }
    // Read after the hub has started and subscribed, so its start-up is not charged to the load.
    const double cpuHubOd = qd72::bench::cpuProcesu(hub.processId());
    const double cpuGolyOd = qd72::bench::cpuProcesu(goly.processId());
    const auto start = std::chrono::steady_clock::now();
    // Each list must start as null for the library to begin a new one. They are built once, used
    // for every record of their site and freed at the end.
    std::vector<mosquitto_property*> wlasnosci(miejsc, nullptr);
    for (int i = 0; i < miejsc; ++i)
        mosquitto_property_add_string_pair(&wlasnosci[static_cast<std::size_t>(i)], MQTT_PROP_USER_PROPERTY, "recorder",
                                           ("rec" + std::to_string(i)).c_str());
    for (long k = 0; k < wszystkich; ++k) {
        // Each record has its own moment counted from the start, record 1,500 at 1.5 s. A late
        // wake-up is caught up with, where fixed pauses would add up and lower the rate.
        std::this_thread::sleep_until(start + std::chrono::microseconds(k * 1000000 / naS));
        // Record 45 goes to site 5 with seq 3 for logger QD72L45; record 95 has the same logger
        // name at site 15. Each site's seq thus rises without gaps while logger names recur at two
        // sites.
        const int s = static_cast<int>(k % miejsc);
        const std::string j = "{\"seq\": " + std::to_string(k / miejsc + 1) + ", \"system\": \"QD72L" +
                              std::to_string(k % 50) + "\", \"time\": \"" +
                              QDateTime::currentDateTime().toOffsetFromUtc(3600).toString(Qt::ISODate).toStdString() +
                              "\", \"values\": " + wartosci(static_cast<int>(k)) +
                              ", \"battery\": 4.0, \"temperature\": 21.5, \"error\": \"000000\"}";
        const std::string t = "sites/site" + std::to_string(s) + "/QD72L" + std::to_string(k % 50) + "/record";
        mosquitto_publish_v5(klienci[static_cast<std::size_t>(s)], nullptr, t.c_str(), static_cast<int>(j.size()), j.data(),
                             1, false, wlasnosci[static_cast<std::size_t>(s)]);
    }
    goly.waitForFinished(60000);
    // Stays -1 if the client did not end in time or printed no figure; ocena then reports a miss.
    double cpuGoly = -1;
    for (const QByteArray& l : goly.readAllStandardOutput().split('\n'))
        if (l.startsWith("cpu ")) cpuGoly = l.mid(4).toDouble();
    qd72::hub::TMagazyn m(qd72::hub::bazaSqlite(katalog.filePath("qd72hub.db").toStdString()), {});
    BladBazy b;
    m.otworz(b);
    long zapisane = 0;
    QElapsedTimer t;
    t.start();
    // The bare client being done does not mean that the hub has written everything, so its table
    // is polled for up to 60 s.
    while (zapisane < wszystkich && t.elapsed() < 60000) {
        m.baza().wykonaj("SELECT COUNT(*) FROM rekordy", {}, [&](const TWiersz& w) { zapisane = static_cast<long>(w.liczba(0)); }, b);
        QTest::qWait(100);
    }
    // Must be read while the hub still runs, so before terminate.
    const double cpuHub = qd72::bench::cpuProcesu(hub.processId()) - cpuHubOd;
    for (auto* k : klienci) {
        // The disconnect comes first because loop_stop without force waits for the thread, and the
        // thread ends only after a disconnect.
        mosquitto_disconnect(k);
        mosquitto_loop_stop(k, false);
        mosquitto_destroy(k);
    }
    for (auto* w : wlasnosci) mosquitto_property_free_all(&w);
    hub.terminate();
    hub.waitForFinished(20000);
    std::printf("fleet load: %d sites, %d records/s for %d s: the hub stored %ld of %ld\n", miejsc, naS, sekund, zapisane,
                wszystkich);
    (void)cpuGolyOd;
    const bool cpuOk = ocena("fleet load, CPU of the hub (SQLite) against a bare client receiving the same", cpuHub,
                             cpuGoly, "s", 3.0, false);
    // Both must hold: a hub that lost records would look cheap.
    return zapisane == wszystkich && cpuOk;
}

}  // namespace

int main(int argc, char** argv) {
    // flota starts this same program again as the bare client. It is handled before Qt is set up,
    // so that process carries only libmosquitto's work.
    if (argc == 4 && std::strcmp(argv[1], "--bare") == 0) return golyKlient(std::atoi(argv[2]), std::atol(argv[3]));
    int sekund = 15;
    long wierszy = 100000;
    // The bound makes sure that an option has a value after it. Unknown words are passed over;
    // --seconds 0 becomes 1 and --rows 10 becomes 1,000, one full batch.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0) sekund = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--rows") == 0) wierszy = std::max(1000L, std::atol(argv[++i]));
    }
    QCoreApplication app(argc, argv);
    QTemporaryDir katalog;
    bool ok = true;
    qd72test::TKlasterPostgres pg;
    std::string blad;
    // Without a usable cluster the PostgreSQL figures are left out and do not count as missed.
    const bool jestPg = qd72test::TKlasterPostgres::dostepny() && pg.uruchom(blad);
    if (!jestPg) std::printf("PostgreSQL 15: not run (%s)\n", blad.c_str());

    const std::string plik = katalog.filePath("wstawienia.db").toStdString();
    int n = 0;
    // The counter gives the two stores the files ending in 0 and 1; the first is the floor's,
    // hence plik + "0". The call stands before && ok here and below, so a missed goal does not
    // keep the later figures from running.
    ok = wstawienia("SQLite", [&] { return bazaSqlite(plik + std::to_string(n++)); }, false, wierszy, plik + "0", {}, {}) && ok;
    if (jestPg) {
        int k = 0;
        std::string uri[2];
        for (auto& u : uri) u = pg.baza("wstawienia" + std::to_string(k++), blad);
        // Back to 0 so that the first store opened gets uri[0], the database the floor is told to
        // use.
        k = 0;
        ok = wstawienia("PostgreSQL", [&] { return bazaPostgres(uri[k++ % 2], pg.plikHasla()); }, true, wierszy, {}, uri[0],
                        pg.plikHasla()) && ok;
    }
    ok = flota(sekund) && ok;
    ok = zapytanie("SQLite", [&] { return bazaSqlite(katalog.filePath("zapytanie.db").toStdString()); }, false) && ok;
    if (jestPg) {
        const std::string u = pg.baza("zapytanie", blad);
        ok = zapytanie("PostgreSQL", [&] { return bazaPostgres(u, pg.plikHasla()); }, true) && ok;
    }
    return ok ? 0 : 1;
}
