// The hub's store on both engines: a real SQLite file and a real PostgreSQL 15 cluster made
// for the test. Every record once, a repeat that differs refused and kept aside, the far
// ones apart, the hours computed and computed again, retention, and the readers' queries.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdio>

#include <memory>
#include <string>
#include <vector>

#include "hub/magazyn.h"
#include "postgres_klaster.h"

namespace {

using namespace qd72::hub;

// The store takes its time as an argument, so a fixed clock gives the same results on any day.
// Noon lies on a whole hour, so teraz - n * godzina starts an hour: teraz - 5 * godzina is 07:00
// UTC.
constexpr std::int64_t teraz = 1797336000000LL;  // 2026-12-15T12:00:00Z
constexpr std::int64_t godzina = 3600000, dzien = 86400000;

// A complete record entry in which a test varies only what it is about. The values go in as raw
// JSON text, so a test can check that 1.50 comes back as 1.50. The message body holds only the
// seq, which is enough to recognise it among the refused ones.
Wpis rekord(std::uint64_t seq, std::int64_t czas, const std::string& wartosci, const std::string& klient = "rec-a",
            const std::string& system = "QD72L4N7608", const std::string& miejsce = "wawa") {
    Wpis w;
    w.rodzaj = Wpis::Rodzaj::rekord;
    w.miejsce = miejsce;
    w.klient = klient;
    w.rekord.seq = seq;
    w.rekord.system = system;
    w.rekord.czasMs = czas;
    w.rekord.przesuniecieS = 3600;
    w.rekord.wartosci = wartosci;
    w.rekord.bateria = "4.0";
    w.temat = "sites/" + miejsce + "/" + system + "/record";
    w.tresc = "{\"seq\": " + std::to_string(seq) + "}";
    w.odebrano = teraz;
    return w;
}

// Each test runs once per engine on a store of its own: a SQLite file in the fixture's temporary
// folder, or a new database in the PostgreSQL cluster that the tests share.
class HubStore : public ::testing::TestWithParam<TBaza::Silnik> {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so no test meets the null m_ that
        // is left here.
        if (GetParam() == TBaza::Silnik::postgres && !qd72test::klasterTestow()) GTEST_SKIP() << "no PostgreSQL 15";
        // Static, because the fixture is built anew for each test while the cluster lives on; a
        // member would start at 1 each time and give two tests the same database name.
        static int n = 0;
        nazwa_ = "magazyn" + std::to_string(++n);
        if (GetParam() == TBaza::Silnik::postgres) {
            std::string b;
            uri_ = qd72test::klasterTestow()->baza(nazwa_, b);
            ASSERT_FALSE(uri_.empty()) << b;
        }
        m_ = nowy({});
    }
    // Opens one more store on the same database as m_. That lets a test write under one set of
    // limits, go on under another, and read the result through m_.
    std::unique_ptr<TMagazyn> nowy(TMagazyn::Ustawienia u) {
        auto baza = GetParam() == TBaza::Silnik::postgres ? bazaPostgres(uri_, qd72test::klasterTestow()->plikHasla())
                                                          : bazaSqlite(dir_.filePath("hub.db").toStdString());
        auto m = std::make_unique<TMagazyn>(std::move(baza), u);
        BladBazy b;
        // EXPECT and not ASSERT, since ASSERT needs a function that returns void.
        EXPECT_TRUE(m->otworz(b)) << b.tekst;
        return m;
    }
    // Gives one outcome per entry, in the order of the batch. The kiedy argument is the moment the
    // store takes as now, so a test can deliver a record again "a day later" without waiting.
    std::vector<Los> zapisz(TMagazyn& m, const std::vector<Wpis>& w, std::int64_t kiedy = teraz) {
        std::vector<Los> los;
        BladBazy b;
        EXPECT_TRUE(m.zapisz(w, kiedy, los, {}, b)) << b.tekst;
        return los;
    }
    // The rows of a query, each column's text joined by "|".
    std::vector<std::string> wiersze(const std::string& sql) {
        std::vector<std::string> w;
        BladBazy b;
        // Only column 0 is read, so a query that needs more joins it in SQL, as seq || ' ' ||
        // powod does, and casts its numbers to TEXT.
        EXPECT_TRUE(m_->baza().wykonaj(sql, {}, [&](const TWiersz& r) { w.emplace_back(r.tekst(0)); }, b)) << b.tekst;
        return w;
    }
    // Hourly rows of one hour (or all, godzina 0): "label min mean max count", numbers as %g.
    std::vector<std::string> godzinowe(std::int64_t h) {
        std::vector<std::string> w;
        BladBazy b;
        // The hour is named by its start in milliseconds, and 0 switches the filter off because $1
        // = 0 then holds for each row.
        EXPECT_TRUE(m_->baza().wykonaj(
            "SELECT etykieta, minimum, srednia, maksimum, liczba FROM godzinowe WHERE godzina = $1 OR $1 = 0 "
            "ORDER BY godzina, etykieta",
            {h},
            [&](const TWiersz& r) {
                char t[128];
                // With %g a value prints without trailing zeros, so both engines give the same
                // text: -0.5, 7, 100.
                std::snprintf(t, sizeof t, "%s %g %g %g %lld", std::string(r.tekst(0)).c_str(), r.rzeczywista(1),
                              r.rzeczywista(2), r.rzeczywista(3), static_cast<long long>(r.liczba(4)));
                w.emplace_back(t);
            },
            b))
            << b.tekst;
        return w;
    }
    std::string jedna(const std::string& sql) {
        const auto w = wiersze(sql);
        // A marker of its own tells "no row" from a row whose text is empty.
        return w.empty() ? std::string("(none)") : w[0];
    }

    // Declared before m_, so it is destroyed after it: the store lets go of its file before the
    // folder is removed.
    QTemporaryDir dir_;
    std::string nazwa_, uri_;
    std::unique_ptr<TMagazyn> m_;
};

TEST_P(HubStore, EveryRecordOnceAndARepeatThatDiffersIsRefusedAndKeptAside) {
    // Two hours back is recent enough for the record to count as an ordinary one.
    const std::int64_t t = teraz - 2 * godzina;
    EXPECT_EQ(zapisz(*m_, {rekord(1, t, "{\"L1\": 1.50}"), rekord(2, t + 1000, "{\"L1\": 2.50}")}),
              (std::vector<Los>{Los::nowy, Los::nowy}));
    // Delivered again: nothing changes. Seq 2 again, with the same seq twice in one batch.
    EXPECT_EQ(zapisz(*m_, {rekord(2, t + 1000, "{\"L1\": 2.50}"), rekord(3, t + 2000, "{\"L1\": 3.5}"),
                           rekord(3, t + 2000, "{\"L1\": 3.5}")}),
              (std::vector<Los>{Los::powtorzony, Los::nowy, Los::powtorzony}));
    // A recorder whose queue was lost numbers from 1 again: other values, other time (three
    // days back, another partition in PostgreSQL), the same values at another time.
    EXPECT_EQ(zapisz(*m_, {rekord(1, t, "{\"L1\": 9.99}"), rekord(2, t - 3 * dzien, "{\"L1\": 2.50}"),
                           rekord(3, t + 2000, "{\"L1\": 3.5}", "rec-b")}),
              (std::vector<Los>{Los::inny, Los::inny, Los::nowy}));
    // Seqs 1, 2 and 3 of rec-a and seq 3 of rec-b. A record is identified by its recorder together
    // with its seq, so the same number from rec-b is new.
    EXPECT_EQ(jedna("SELECT CAST(COUNT(*) AS TEXT) FROM rekordy"), "4");
    EXPECT_EQ(wiersze("SELECT wartosci FROM rekordy WHERE seq = 1"), std::vector<std::string>{"{\"L1\": 1.50}"})
        << "the first record stays as it was";
    // One row for each Los::inny, in the order they came; the identical repeats leave nothing
    // here.
    const auto odrzucone = wiersze("SELECT powod FROM odrzucone ORDER BY id");
    ASSERT_EQ(odrzucone.size(), 2u);
    EXPECT_EQ(odrzucone[0], "seq 1 rejestratora rec-a już zapisany z innym czasem lub wartościami");
    EXPECT_EQ(jedna("SELECT poczatek FROM odrzucone ORDER BY id"), "{\"seq\": 1}") << "with the message's first bytes";
    // The highest seq stays at 3 although refused messages with seqs 1 and 2 came after it.
    EXPECT_EQ(jedna("SELECT CAST(najwyzszy AS TEXT) FROM rejestratory WHERE klient = 'rec-a'"), "3");
}

TEST_P(HubStore, RecordsFarFromNowGoToATableOfTheirOwn) {
    // The first setting bounds the past at 30 days; the bound ahead is one day. Seqs 1 and 3 lie
    // one second either side of the bound ahead, seqs 2 and 4 one day either side of the bound in
    // the past.
    auto m = nowy({30 * dzien, 0});
    EXPECT_EQ(zapisz(*m, {rekord(1, teraz + dzien + 1000, "{\"L1\": 1}"), rekord(2, teraz - 31 * dzien, "{\"L1\": 2}"),
                          rekord(3, teraz + dzien - 1000, "{\"L1\": 3}"), rekord(4, teraz - 29 * dzien, "{\"L1\": 4}")}),
              (std::vector<Los>{Los::odlegly, Los::odlegly, Los::nowy, Los::nowy}));
    EXPECT_EQ(wiersze("SELECT CAST(seq AS TEXT) || ' ' || powod FROM rekordy_odlegle ORDER BY seq"),
              (std::vector<std::string>{"1 przyszlosc", "2 przeszlosc"}));
    // Delivered again a day later, when seq 1 is no longer far: still stored once.
    EXPECT_EQ(zapisz(*m, {rekord(1, teraz + dzien + 1000, "{\"L1\": 1}")}, teraz + dzien),
              std::vector<Los>{Los::powtorzony});
    // Seqs 3 and 4 only: the repeated seq 1 stays in the far table and is not copied here once its
    // time is near.
    EXPECT_EQ(jedna("SELECT CAST(COUNT(*) AS TEXT) FROM rekordy"), "2");
    // The readers see them, marked.
    std::vector<std::string> seq;
    BladBazy b;
    ASSERT_TRUE(m->rekordyZakresu("wawa", "QD72L4N7608", teraz - 40 * dzien, teraz + 2 * dzien,
                                  [&](const RekordOdczytany& r) {
                                      seq.push_back(std::to_string(r.seq) + (r.odlegly ? "*" : ""));
                                  },
                                  b))
        << b.tekst;
    // Both tables come back merged in order of time, not of seq: 31 days back, 29 days back, a
    // second under a day ahead, a second over it. The star marks the two from the far table.
    EXPECT_EQ(seq, (std::vector<std::string>{"2*", "4", "3", "1*"}));
}

TEST_P(HubStore, GapsAndStoredSeqsCoverRanges) {
    // Seq 9 is dated two days ahead, past the one-day bound, and must still count as stored.
    zapisz(*m_, {rekord(1, teraz, "{}"), rekord(2, teraz, "{}"), rekord(5, teraz, "{}"), rekord(9, teraz + dzien * 2, "{}")});
    Wpis l;
    l.rodzaj = Wpis::Rodzaj::luka;
    l.miejsce = "wawa";
    l.klient = "rec-a";
    // Both ends belong to the gap, so this one covers seqs 6 and 7.
    l.od = 6;
    l.do_ = 7;
    l.powod = "restart";
    l.zrodlo = "ogloszona";
    zapisz(*m_, {l, l});
    std::vector<std::pair<std::uint64_t, std::uint64_t>> z;
    BladBazy b;
    ASSERT_TRUE(m_->pokryte("wawa", "rec-a", 1, 20, z, b)) << b.tekst;
    // A known gap covers its seqs just as stored records do, so 5 joins 6..7 into one range. What
    // stays uncovered in 1..20 is 3 to 4, 8, and 10 to 20.
    EXPECT_EQ(z, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 2}, {5, 7}, {9, 9}}));
    // z still holds the three ranges of the call before, so the empty result also shows that the
    // call clears it.
    ASSERT_TRUE(m_->pokryte("wawa", "rec-a", 3, 4, z, b));
    EXPECT_TRUE(z.empty());
    EXPECT_EQ(jedna("SELECT CAST(COUNT(*) AS TEXT) FROM luki"), "1") << "an announcement heard twice is one gap";
}

TEST_P(HubStore, HoursAreComputedAsTheyCloseAndAgainWhenLateRecordsCome) {
    const std::int64_t h = teraz - 5 * godzina;  // 07:00 UTC
    // L2 is null in the first record, to show that null is no measurement. The third record falls
    // exactly on h + godzina and so belongs to the next hour.
    zapisz(*m_, {rekord(1, h + 60000, "{\"L1\": 1.5, \"L2\": null}"), rekord(2, h + 120000, "{\"L1\": -2.5, \"L2\": 7}"),
                 rekord(3, h + godzina, "{\"L1\": 100}")});
    int n = 0;
    BladBazy b;
    ASSERT_TRUE(m_->przeliczGodziny(teraz, 100, n, b)) << b.tekst;
    // The hours from 07:00 and from 08:00, both long closed by noon.
    EXPECT_EQ(n, 2);
    // L1 has the mean (1.5 - 2.5) / 2 = -0.5 from two values; L2 has one value, as the null is not
    // counted. The 100 from 08:00 does not reach this hour's maximum.
    EXPECT_EQ(godzinowe(h), (std::vector<std::string>{"L1 -2.5 -0.5 1.5 2", "L2 7 7 7 1"}));
    // A late record of that hour (a replay after an outage): the hour is computed again.
    zapisz(*m_, {rekord(4, h + 180000, "{\"L1\": 4}")});
    ASSERT_TRUE(m_->przeliczGodziny(teraz, 100, n, b)) << b.tekst;
    // Only the hour that got a record is computed again: (1.5 - 2.5 + 4) / 3 = 1 from three
    // values, with L2 unchanged.
    EXPECT_EQ(n, 1);
    EXPECT_EQ(godzinowe(h), (std::vector<std::string>{"L1 -2.5 1 4 3", "L2 7 7 7 1"}));
    // The hour now running is not computed before it has closed and settled.
    zapisz(*m_, {rekord(5, teraz - 60000, "{\"L1\": 4}")});
    // The new record is from 11:59 and the clock says 12:00, so its hour has ended but not yet
    // settled. The call below sets the clock to 13:10, when it has.
    ASSERT_TRUE(m_->przeliczGodziny(teraz, 100, n, b));
    EXPECT_EQ(n, 0);
    ASSERT_TRUE(m_->przeliczGodziny(teraz + 70 * 60000, 100, n, b));
    EXPECT_EQ(n, 1);
}

TEST_P(HubStore, RetentionDropsOldRecordsAndKeepsTheHourlyRows) {
    auto m = nowy({30 * dzien, 0});
    std::vector<Wpis> w;
    std::uint64_t seq = 0;
    // Three records a second apart on each of four days, at 10:00 UTC: seqs 1-3 ten days back, 4-6
    // nine, 7-9 five, and 10-12 today.
    for (const int dni : {10, 9, 5, 0})
        for (int i = 0; i < 3; ++i) w.push_back(rekord(++seq, teraz - dni * dzien - 2 * godzina + i * 1000, "{\"L1\": 2}"));
    zapisz(*m, w);
    int n = 0;
    BladBazy b;
    ASSERT_TRUE(m->przeliczGodziny(teraz, 100, n, b)) << b.tekst;
    // One hour per day. The hourly rows must exist before the retention below, which removes
    // records they are computed from.
    EXPECT_EQ(n, 4);
    // Records are kept for 7 days, hourly rows for 9 and a half. The hour nine days back is 9 days
    // 2 hours old and stays; the one ten days back goes.
    auto krotko = nowy({7 * dzien, 9 * dzien + 12 * godzina});
    std::int64_t usuniete = 0;
    ASSERT_TRUE(krotko->retencja(teraz, usuniete, b)) << b.tekst;
    // Seqs 1-6, from ten and nine days back.
    EXPECT_EQ(usuniete, 6);
    EXPECT_EQ(jedna("SELECT CAST(MIN(seq) AS TEXT) || '-' || CAST(MAX(seq) AS TEXT) FROM rekordy"), "7-12");
    // Hourly rows are kept by their own limit, not the records'.
    EXPECT_EQ(godzinowe(0), (std::vector<std::string>{"L1 2 2 2 3", "L1 2 2 2 3", "L1 2 2 2 3"}))
        << "older than --keep-hourly: gone; nine days old stays although its records went";
    if (GetParam() == TBaza::Silnik::postgres) {
        EXPECT_EQ(jedna("SELECT CAST(COUNT(*) AS TEXT) FROM pg_inherits WHERE inhparent = 'rekordy'::regclass"), "2")
            << "whole days older than the limit went as partitions";
    }
}

TEST_P(HubStore, ReadersGetTheValueTextsAsPublished) {
    // Texts such as -29.890 and 1e3 would change if they were read as numbers and printed again.
    zapisz(*m_, {rekord(1, teraz - 3000, "{\"L1\": -29.890, \"L2\": 1e3}"), rekord(2, teraz - 2000, "{\"L2\": 5}"),
                 rekord(3, teraz - 1000, "{\"L1\": null, \"L2\": 6}"),
                 rekord(4, teraz - 1000, "{\"L1\": 7}", "rec-a", "QD72OTHER")});
    std::vector<PunktKanalu> p;
    BladBazy b;
    ASSERT_TRUE(m_->historiaKanalu("wawa", "QD72L4N7608", "L1", teraz - 10000, teraz, p, b)) << b.tekst;
    // Seq 2 lacks L1 and is left out, seq 3 holds null and gives a point with an empty text, and
    // seq 4 belongs to another system. The points are those of seqs 1 and 3.
    ASSERT_EQ(p.size(), 2u) << "a record without the label has no point";
    EXPECT_EQ(p[0].wartosc, "-29.890");
    EXPECT_EQ(p[0].czasMs, teraz - 3000);
    EXPECT_EQ(p[0].przesuniecieS, 3600);
    EXPECT_EQ(p[1].wartosc, "") << "null";
    std::vector<RekordOdczytany> n;
    ASSERT_TRUE(m_->najnowsze("wawa", n, b));
    // One record for each system of the site: seq 4 of QD72OTHER does not hide seq 3 of the other
    // system, though both came from rec-a.
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(n[0].system, "QD72L4N7608");
    EXPECT_EQ(n[0].seq, 3u);
    EXPECT_EQ(n[1].system, "QD72OTHER");
    std::vector<std::string> miejsca;
    ASSERT_TRUE(m_->miejsca(miejsca, b));
    EXPECT_EQ(miejsca, std::vector<std::string>{"wawa"});
}

TEST_P(HubStore, TheRejectsTableKeepsTheNewestTenThousand) {
    std::vector<Wpis> w;
    // One entry over the limit, all in a single batch, so exactly one has to go.
    for (int i = 1; i <= 10001; ++i) {
        Wpis o;
        o.rodzaj = Wpis::Rodzaj::odrzut;
        o.temat = "sites/x/y/record";
        // A control character and a byte that is not valid UTF-8, which a PostgreSQL text column
        // in UTF-8 would not take as it is.
        o.tresc = "junk " + std::to_string(i) + " \x01\xff";
        o.powod = "to nie jest obiekt JSON";
        o.odebrano = teraz;
        w.push_back(std::move(o));
    }
    zapisz(*m_, w);
    EXPECT_EQ(jedna("SELECT CAST(COUNT(*) AS TEXT) FROM odrzucone"), "10000");
    // "junk 1" was the oldest. Each odd byte is stored as four plain characters: a backslash, an x
    // and two hex digits.
    EXPECT_EQ(jedna("SELECT poczatek FROM odrzucone ORDER BY id"), "junk 2 \\x01\\xff")
        << "the oldest went; bytes from outside are stored escaped";
}

// The lambda names the runs, so a failure shows the engine instead of an index. The names may hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Engines, HubStore, ::testing::Values(TBaza::Silnik::sqlite, TBaza::Silnik::postgres),
                         [](const auto& i) { return i.param == TBaza::Silnik::sqlite ? "SQLite" : "PostgreSQL"; });

}  // namespace
