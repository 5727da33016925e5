// What the hub reads from the sites: topics, records, gaps, times; each bad input refused
// with its reason rather than stored or dropped in silence.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hub/csv_hub.h"
#include "hub/json_hub.h"
#include "hub/wiadomosc.h"

namespace {

using namespace qd72::hub;

// The filters are tried against the front of the topic, and what follows the matched levels
// decides the kind. The site name is made of the levels that stood under a +, joined by a slash,
// so firma/a/x/b gives a/b, while the prefix keeps the matched text whole. A recorder level
// changes the shape only with a name and a known ending after it; sites/wawa/recorder/record is
// therefore a record from a system called recorder.
TEST(HubMessages, TopicsAreSortedBySiteAndShape) {
    const std::vector<std::string> filtry{"sites/+", "firma/+/x/+"};
    struct {
        const char* temat;
        RodzajTematu rodzaj;
        const char* miejsce;
        const char* prefiks;
        const char* poziom;
        // Filled for a replay topic alone, from its last level; the other kinds must leave it
        // empty.
        const char* hub;
    } const przypadki[] = {
        {"sites/wawa/QD72L4N7608/record", RodzajTematu::rekord, "wawa", "sites/wawa", "QD72L4N7608", ""},
        {"sites/wawa/QD72L4N7608/status", RodzajTematu::stanSystemu, "wawa", "sites/wawa", "QD72L4N7608", ""},
        {"sites/wawa/QD72L4N7608/alarm", RodzajTematu::alarm, "wawa", "sites/wawa", "QD72L4N7608", ""},
        {"sites/wawa/QD72L4N7608/alarm/event", RodzajTematu::zdarzenieAlarmu, "wawa", "sites/wawa", "QD72L4N7608", ""},
        {"sites/wawa/recorder/qd72-a-1/status", RodzajTematu::stanRejestratora, "wawa", "sites/wawa", "qd72-a-1", ""},
        {"sites/wawa/recorder/qd72-a-1/messages", RodzajTematu::komunikaty, "wawa", "sites/wawa", "qd72-a-1", ""},
        {"sites/wawa/recorder/qd72-a-1/replay/hub7", RodzajTematu::powtorka, "wawa", "sites/wawa", "qd72-a-1", "hub7"},
        {"sites/wawa/recorder/record", RodzajTematu::rekord, "wawa", "sites/wawa", "recorder", ""},
        {"firma/a/x/b/QD72X/record", RodzajTematu::rekord, "a/b", "firma/a/x/b", "QD72X", ""},
        {"sites/wawa/QD72X/record/more", RodzajTematu::inny, "", "", "", ""},
        {"sites/wawa/QD72X/unknown", RodzajTematu::inny, "", "", "", ""},
        {"sites/wawa/record", RodzajTematu::inny, "", "", "", ""},
        {"sites//QD72X/record", RodzajTematu::inny, "", "", "", ""},
        {"other/wawa/QD72X/record", RodzajTematu::inny, "", "", "", ""},
        {"firma/a/y/b/QD72X/record", RodzajTematu::inny, "", "", "", ""},
    };
    // The refused rows each break one thing: a level too many, an unknown ending, no system level,
    // an empty site level, or a fixed level (other, y) that differs from the filter.
    for (const auto& p : przypadki) {
        Temat t;
        // The return value and the kind must agree: false goes with inny and true with any other
        // kind, so a caller may test either.
        EXPECT_EQ(rozbierzTemat(p.temat, filtry, t), p.rodzaj != RodzajTematu::inny) << p.temat;
        EXPECT_EQ(t.rodzaj, p.rodzaj) << p.temat;
        // For a refused topic the empty texts in the table are only fillers; what the remaining
        // fields hold then is not checked.
        if (p.rodzaj == RodzajTematu::inny) continue;
        EXPECT_EQ(t.miejsce, p.miejsce) << p.temat;
        EXPECT_EQ(t.prefiks, p.prefiks) << p.temat;
        EXPECT_EQ(t.poziom, p.poziom) << p.temat;
        EXPECT_EQ(t.hub, p.hub) << p.temat;
    }
    Temat t;
    ASSERT_TRUE(rozbierzTemat("qd72/QD72A/record", {"qd72"}, t));
    EXPECT_EQ(t.miejsce, "qd72") << "a filter without + names its site itself";
}

// czytajRekordHub returns an empty text when the record was taken and otherwise the reason, so the
// returned text is both the verdict and the message.
TEST(HubMessages, ARecordKeepsItsPublishedTextsOrSaysWhyNot) {
    RekordHub r;
    // The numbers are chosen so that a trip through double would show: -29.890 would lose its last
    // zero and 1e-3 its exponent form.
    const std::string dobry =
        "{\"seq\": 17, \"system\": \"QD72L4N7608\", \"time\": \"2026-12-15T09:30:00+01:00\", "
        "\"values\": {\"L1\": -29.890, \"L2\": null, \"L3\": 1e-3}, \"units\": {\"L1\": \"\\u00b0C\"}, "
        "\"battery\": 4.0, \"temperature\": null, \"error\": \"000077\"}";
    ASSERT_EQ(czytajRekordHub(dobry, r), "");
    EXPECT_EQ(r.seq, 17u);
    EXPECT_EQ(r.system, "QD72L4N7608");
    // Only the UTC instant goes into czasMs; the +01:00 is kept apart in przesuniecieS as 3600
    // seconds, so the site's own clock reading can be formed again.
    EXPECT_EQ(r.czasMs, 1797323400000LL) << "09:30 at +01:00 is 08:30 UTC";
    EXPECT_EQ(r.przesuniecieS, 3600);
    EXPECT_EQ(r.wartosci, "{\"L1\": -29.890, \"L2\": null, \"L3\": 1e-3}") << "values stay the text published";
    // The escape is still six characters here, since the object is cut out as raw text and not
    // decoded. paryWartosci below is what decodes names.
    EXPECT_EQ(r.jednostki, "{\"L1\": \"\\u00b0C\"}");
    EXPECT_EQ(r.bateria, "4.0");
    // A null reading becomes an empty text, not a zero, which would look like a measured value.
    EXPECT_EQ(r.temperatura, "");
    // The error is a text, so its leading zeros must survive; read as a number it would be 77.
    EXPECT_EQ(r.blad, "000077");

    // Each row is a short record with one thing wrong, so the reason can come from that one alone.
    // 18446744073709551616 is 2 to the power 64, one more than a 64-bit seq can hold, and must be
    // refused, not wrapped to 0. The time without an offset is refused here although czytajCzasIso
    // accepts such texts, because a record's instant would be unknown. A cut-off object and one
    // with text after it count as no JSON object.
    struct {
        const char* json;
        const char* powod;
    } const zle[] = {
        {"{\"system\": \"S\", \"time\": \"2026-12-15T09:30:00Z\", \"values\": {}}", "brak \"seq\""},
        {"{\"seq\": 0, \"system\": \"S\", \"time\": \"2026-12-15T09:30:00Z\", \"values\": {}}",
         "\"seq\" nie jest liczbą całkowitą od 1"},
        {"{\"seq\": -1, \"system\": \"S\", \"time\": \"2026-12-15T09:30:00Z\", \"values\": {}}",
         "\"seq\" nie jest liczbą całkowitą od 1"},
        {"{\"seq\": 1.5, \"system\": \"S\", \"time\": \"2026-12-15T09:30:00Z\", \"values\": {}}",
         "\"seq\" nie jest liczbą całkowitą od 1"},
        {"{\"seq\": 18446744073709551616, \"system\": \"S\", \"time\": \"2026-12-15T09:30:00Z\", \"values\": {}}",
         "\"seq\" nie jest liczbą całkowitą od 1"},
        {"{\"seq\": 1, \"time\": \"2026-12-15T09:30:00Z\", \"values\": {}}", "brak \"system\""},
        {"{\"seq\": 1, \"system\": \"a\\u0000b\", \"time\": \"2026-12-15T09:30:00Z\", \"values\": {}}", "zły \"system\""},
        {"{\"seq\": 1, \"system\": \"S\", \"time\": \"2026-12-15T09:30:00\", \"values\": {}}", "zły \"time\" (potrzebny czas ISO 8601 z przesunięciem)"},
        {"{\"seq\": 1, \"system\": \"S\", \"time\": \"2026-02-30T09:30:00Z\", \"values\": {}}", "zły \"time\" (potrzebny czas ISO 8601 z przesunięciem)"},
        {"{\"seq\": 1, \"system\": \"S\", \"time\": \"2026-12-15T09:30:00Z\"}", "brak \"values\""},
        {"{\"seq\": 1, \"system\": \"S\", \"time\": \"2026-12-15T09:30:00Z\", \"values\": {\"L1\": \"x\"}}",
         "\"values\" nie jest obiektem liczb"},
        {"{\"seq\": 1, \"system\": \"S\", \"time\": \"2026-12-15T09:30:00Z\", \"values\": {}, \"battery\": \"4\"}",
         "\"battery\" nie jest liczbą"},
        {"{\"seq\": 1, \"system\": \"S\", \"time\": \"2026-12-15T09:30:00Z\", \"values\": {}", "to nie jest obiekt JSON"},
        {"{\"seq\": 1, \"system\": \"S\", \"time\": \"2026-12-15T09:30:00Z\", \"values\": {}} x", "to nie jest obiekt JSON"},
        {"[1, 2]", "to nie jest obiekt JSON"},
        {"\xff\xfe", "to nie jest obiekt JSON"},
        {"", "to nie jest obiekt JSON"},
    };
    for (const auto& z : zle) EXPECT_EQ(czytajRekordHub(z.json, r), z.powod) << z.json;

    // Nesting deeper than any record is refused, not followed down the stack.
    std::string gleboki = "{\"seq\": 1, \"x\": ";
    // A parser that called itself once per bracket would go 100000 calls deep and could end the
    // whole test program instead of failing one check.
    for (int i = 0; i < 100000; ++i) gleboki += "[";
    EXPECT_EQ(czytajRekordHub(gleboki, r), "to nie jest obiekt JSON");
}

// Both readers give their numbers through reference arguments and report success by the return
// value. A gap needs from to be at least 1 and not above to.
TEST(HubMessages, GapsAndTheEndOfAReplay) {
    std::uint64_t od = 0, do_ = 0, ostatni = 0;
    std::string powod;
    ASSERT_TRUE(czytajLuke("{\"gap\": {\"from\": 7880, \"to\": 8999}, \"reason\": \"restart\"}", od, do_, powod));
    EXPECT_EQ(od, 7880u);
    EXPECT_EQ(do_, 8999u);
    EXPECT_EQ(powod, "restart");
    EXPECT_FALSE(czytajLuke("{\"gap\": {\"from\": 9, \"to\": 8}, \"reason\": \"x\"}", od, do_, powod)) << "backwards";
    EXPECT_FALSE(czytajLuke("{\"gap\": {\"from\": 0, \"to\": 8}}", od, do_, powod)) << "seq starts at 1";
    // A plain word that is no JSON must give false like any other text without a gap.
    EXPECT_FALSE(czytajLuke("online", od, do_, powod));
    // The last number is read apart from the range: it is 77 here while the range runs to 10004.
    ASSERT_TRUE(czytajKoniecPowtorki("{\"done\": {\"from\": 5, \"to\": 10004}, \"last\": 77}", od, do_, ostatni));
    EXPECT_EQ(od, 5u);
    EXPECT_EQ(do_, 10004u);
    EXPECT_EQ(ostatni, 77u);
}

TEST(HubMessages, IsoTimesAndCsvRanges) {
    struct {
        const char* tekst;
        bool ok;
        // For a text without an offset this is the clock reading counted as if it were UTC; the
        // caller learns from maPrzesuniecie that it is not yet an instant.
        std::int64_t ms;
        bool maPrzesuniecie;
        // Length in ms of the smallest unit written: 1000 for seconds, 60000 for minutes, 86400000
        // for a bare date. A fraction of a second does not make it finer, as the .250 row shows.
        std::int64_t dokladnosc;
    } const przypadki[] = {
        {"2026-12-15T09:30:00+01:00", true, 1797323400000LL, true, 1000},
        {"2026-12-15T08:30:00Z", true, 1797323400000LL, true, 1000},
        {"2026-12-15T08:30:00.250Z", true, 1797323400250LL, true, 1000},
        {"2026-12-15T14:00:00+05:30", true, 1797323400000LL, true, 1000},
        {"2026-12-15T04:30:00-04:00", true, 1797323400000LL, true, 1000},
        {"2026-12-15 08:30", true, 1797323400000LL, false, 60000},
        {"2026-12-15", true, 1797292800000LL, false, 86400000},
        {"2026-12-15T24:00", false, 0, false, 0},
        {"2026-13-01", false, 0, false, 0},
        {"2026-12-15T08:30:00+1", false, 0, false, 0},
        {"15.12.2026", false, 0, false, 0},
    };
    // Four of the rows with an offset name one instant: 09:30 less 1:00, 14:00 less 5:30 and 04:30
    // plus 4:00 are each 08:30 UTC.
    for (const auto& p : przypadki) {
        std::int64_t ms = 0, d = 0;
        int przes = 0;
        bool maP = false;
        EXPECT_EQ(czytajCzasIso(p.tekst, ms, przes, maP, &d), p.ok) << p.tekst;
        if (!p.ok) continue;
        EXPECT_EQ(ms, p.ms) << p.tekst;
        EXPECT_EQ(maP, p.maPrzesuniecie) << p.tekst;
        EXPECT_EQ(d, p.dokladnosc) << p.tekst;
    }
    EXPECT_EQ(czasLokalny(1797323400000LL, 3600), "2026-12-15 09:30:00");
    // The offset is in seconds with its sign: -16200 is minus 4 h 30 min, so 08:30 UTC is written
    // as 04:00.
    EXPECT_EQ(czasIso(1797323400000LL, -16200), "2026-12-15T04:00:00-04:30");

    // A range in the site's local time holds a record by its own offset; a minute given as
    // the end is taken whole; both ends are in.
    ZakresCzasu z;
    std::string blad;
    // Neither end has an offset, so the record's own offset is added to its instant before
    // comparing. On the night the clocks go back, 02:00 to 02:59 thus holds two real hours: 00:00
    // UTC at 7200 s and 01:59 UTC at 3600 s both fall inside.
    ASSERT_TRUE(czytajZakres("2026-10-25T02:00", "2026-10-25T02:59", z, blad)) << blad;
    EXPECT_TRUE(z.zawiera(1792886400000LL, 7200)) << "02:00 summer time (00:00 UTC)";
    EXPECT_TRUE(z.zawiera(1792893540000LL, 3600)) << "02:59:00 winter time, the hour that comes twice";
    EXPECT_TRUE(z.zawiera(1792893599999LL, 3600)) << "the last ms of the minute given as the end";
    EXPECT_FALSE(z.zawiera(1792893600000LL, 3600)) << "03:00 winter time";
    EXPECT_FALSE(z.zawiera(1792886399999LL, 7200)) << "01:59:59.999 summer time";
    // With Z on both ends the instants are compared and the record's offset no longer counts: its
    // local 02:00 is still inside. The end is written to the second, so it reaches 00:00:00.999
    // and the record one second later is out.
    ASSERT_TRUE(czytajZakres("2026-10-25T00:00Z", "2026-10-25T00:00:00Z", z, blad));
    EXPECT_TRUE(z.zawiera(1792886400000LL, 7200));
    EXPECT_FALSE(z.zawiera(1792886401000LL, 7200));
    // The message names which end was bad and quotes the text as it was given.
    EXPECT_FALSE(czytajZakres("wczoraj", "2026-10-25", z, blad));
    EXPECT_EQ(blad, "zły czas OD \"wczoraj\" (ISO 8601, np. 2026-12-15T09:30)");
}

TEST(HubMessages, OutsideBytesAreShownSafely) {
    // The backslash is escaped too, as \x5c, so a text that already held \x01 as four characters
    // cannot be taken for an escaped byte. The final c is the letter itself.
    EXPECT_EQ(bezpieczneBajty("ab\x01\xff\\c", 100), "ab\\x01\\xff\\x5cc");
    EXPECT_EQ(bezpieczneBajty("Łódź", 100), "Łódź") << "whole UTF-8 characters stay";
    EXPECT_EQ(bezpieczneBajty("\xed\xa0\x80", 100), "\\xed\\xa0\\x80") << "a surrogate is no character";
    EXPECT_EQ(bezpieczneBajty("abcdef", 3), "abc");
    std::vector<std::pair<std::string, std::string>> pary;
    ASSERT_TRUE(paryWartosci("{\"L1\": -1.50, \"L\\u0032\": null, \"L3\": \"mm\"}", pary));
    ASSERT_EQ(pary.size(), 3u);
    EXPECT_EQ(pary[0], (std::pair<std::string, std::string>{"L1", "-1.50"}));
    EXPECT_EQ(pary[1], (std::pair<std::string, std::string>{"L2", ""}));
    EXPECT_EQ(pary[2], (std::pair<std::string, std::string>{"L3", "mm"}));
}

}  // namespace
