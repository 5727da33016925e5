// A record line and its system's texts turned into the JSON that goes to the broker.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "mqtt/json_rekordu.h"
#include "mqtt/kolejka.h"

namespace {

// Record times are local: these tests read them in Warsaw's zone, as a Polish site would.
class StrefaWarszawska : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("TZ", "Europe/Warsaw", 1);
        tzset();
    }
};
::testing::Environment* const strefa = ::testing::AddGlobalTestEnvironment(new StrefaWarszawska);

// The JSON of a line stamped at the instant its own local time text names.
std::string json(std::string_view linia, std::string_view bat, std::string_view temp, std::string_view err,
                 std::uint64_t seq = 1) {
    qd72::WidokRekordu w;
    qd72::JsonRekordu j;
    const qd72::Czas czas = qd72::czytajRekord(linia, w) ? qd72::czasLokalny(w.czas) : qd72::Czas{};
    if (!qd72::jsonRekordu(linia, czas, bat, temp, err, w, j)) return "(not a record)";
    return qd72::jsonZSeq(seq, j.reszta);
}

TEST(RecorderJson, TheIssuesExample) {
    EXPECT_EQ(json("QD72L4N7608 2026-12-15 09:30:00 L1 -29.89 L2 -30.57 L3 -30.61 L4 -30.30\r\n", "4.0", "22.2",
                   "000077", 7),
              "{\"seq\": 7, \"system\": \"QD72L4N7608\", \"time\": \"2026-12-15T09:30:00+01:00\", "
              "\"values\": {\"L1\": -29.89, \"L2\": -30.57, \"L3\": -30.61, \"L4\": -30.30}, "
              "\"battery\": 4.0, \"temperature\": 22.2, \"error\": \"000077\"}");
}

// The units of the record's system go into "units" for the labels of the record that have
// one (Windows-1250 to UTF-8, the label's last value's entry); none leaves "units" out.
TEST(RecorderJson, UnitsOfTheRecordsLabels) {
    const char* const linia = "QD72B 2026-12-15 09:30:00 L1 1.5 L2 2 L3 3 L1 1.6 \xB1 4\r\n";
    const auto zJednostkami = [&](std::string_view jednostki) {
        qd72::WidokRekordu w;
        qd72::JsonRekordu j;
        EXPECT_TRUE(qd72::czytajRekord(linia, w));
        EXPECT_TRUE(qd72::jsonRekordu(linia, qd72::czasLokalny(w.czas), "4.0", "22.2", "0", jednostki, w, j));
        return qd72::jsonZSeq(1, j.reszta);
    };
    EXPECT_EQ(zJednostkami("L1 mm\nL2 \xB5m/m\nL9 bar\n\xB1 \xB0" "C\nL1 cm\n"),
              "{\"seq\": 1, \"system\": \"QD72B\", \"time\": \"2026-12-15T09:30:00+01:00\", "
              "\"values\": {\"L2\": 2, \"L3\": 3, \"L1\": 1.6, \"±\": 4}, "
              "\"units\": {\"L2\": \"µm/m\", \"L1\": \"mm\", \"±\": \"°C\"}, "
              "\"battery\": 4.0, \"temperature\": 22.2, \"error\": \"0\"}");
    EXPECT_EQ(zJednostkami("L9 bar\n"), zJednostkami(""));
    EXPECT_EQ(zJednostkami("").find("units"), std::string::npos);
}

struct Przypadek {
    const char* co;
    const char* linia;
    const char* bateria;
    const char* temperatura;
    const char* blad;
    const char* oczekiwany;  // the JSON after `{"seq": 1, "system": "S", "time": "...", `
};

TEST(RecorderJson, ValuesNumbersAndTexts) {
    const Przypadek przypadki[] = {
        {"a label without a value is left out", "S 2026-12-15 09:30:00 L1 1.5 L2", "4.0", "22.2", "000077",
         "\"values\": {\"L1\": 1.5}, \"battery\": 4.0, \"temperature\": 22.2, \"error\": \"000077\"}"},
        {"a value that is no number is null, its label kept", "S 2026-12-15 09:30:00 L1 NAN L2 -INF L3 1,5 L4 2",
         "4.0", "22.2", "000077",
         "\"values\": {\"L1\": null, \"L2\": null, \"L3\": null, \"L4\": 2}, \"battery\": 4.0, \"temperature\": 22.2, "
         "\"error\": \"000077\"}"},
        {"decimal texts become JSON numbers", "S 2026-12-15 09:30:00 L1 .5 L2 +3 L3 007 L4 -0.0 L5 5. L6 1e3",
         "4.0", "22.2", "000077",
         "\"values\": {\"L1\": 0.5, \"L2\": 3, \"L3\": 7, \"L4\": -0.0, \"L5\": 5, \"L6\": 1e3}, \"battery\": 4.0, "
         "\"temperature\": 22.2, \"error\": \"000077\"}"},
        {"too large for a double is null", "S 2026-12-15 09:30:00 L1 1e999", "4.0", "22.2", "000077",
         "\"values\": {\"L1\": null}, \"battery\": 4.0, \"temperature\": 22.2, \"error\": \"000077\"}"},
        {"a label twice: its last value", "S 2026-12-15 09:30:00 L1 1 L2 2 L1 3", "4.0", "22.2", "000077",
         "\"values\": {\"L2\": 2, \"L1\": 3}, \"battery\": 4.0, \"temperature\": 22.2, \"error\": \"000077\"}"},
        {"no channels", "S 2026-12-15 09:30:00", "4.0", "22.2", "000077",
         "\"values\": {}, \"battery\": 4.0, \"temperature\": 22.2, \"error\": \"000077\"}"},
        {"battery and temperature that are no numbers are null", "S 2026-12-15 09:30:00 L1 1", "----", "", "----",
         "\"values\": {\"L1\": 1}, \"battery\": null, \"temperature\": null, \"error\": \"----\"}"},
        {"Windows-1250 becomes UTF-8", "S 2026-12-15 09:30:00 \xA3\xB9\x6B\x61 1", "4.0", "22.2", "b\xB3\xB9\x64",
         "\"values\": {\"\xC5\x81\xC4\x85ka\": 1}, \"battery\": 4.0, \"temperature\": 22.2, "
         "\"error\": \"b\xC5\x82\xC4\x85\x64\"}"},
        {"quotes, backslashes and control characters are escaped", "S 2026-12-15 09:30:00 a\"b\\c 1", "4.0", "22.2",
         "x\ty\x01",
         "\"values\": {\"a\\\"b\\\\c\": 1}, \"battery\": 4.0, \"temperature\": 22.2, \"error\": \"x\\ty\\u0001\"}"},
    };
    for (const Przypadek& p : przypadki) {
        const std::string poczatek =
            "{\"seq\": 1, \"system\": \"S\", \"time\": \"2026-12-15T09:30:00+01:00\", ";
        EXPECT_EQ(json(p.linia, p.bateria, p.temperatura, p.blad), poczatek + p.oczekiwany) << p.co;
    }
}

TEST(RecorderJson, SystemNameAndTimeWithItsOffset) {
    EXPECT_EQ(json("QD72L4N7608 2026-07-01 12:00:00", "4.0", "22.2", "0"),
              "{\"seq\": 1, \"system\": \"QD72L4N7608\", \"time\": \"2026-07-01T12:00:00+02:00\", \"values\": {}, "
              "\"battery\": 4.0, \"temperature\": 22.2, \"error\": \"0\"}")
        << "summer time";
    EXPECT_EQ(json(" 2026-12-15 09:30:00", "", "", ""),
              "{\"seq\": 1, \"system\": \"\", \"time\": \"2026-12-15T09:30:00+01:00\", \"values\": {}, "
              "\"battery\": null, \"temperature\": null, \"error\": \"\"}")
        << "the record of an empty line has an empty name";
    const std::string uklad = "{\"seq\": 1, \"system\": \"Uk\xC5\x82\x61\x64\", ";
    EXPECT_EQ(json("Uk\xB3\x61\x64 2026-12-15 09:30:00", "4.0", "22.2", "0").substr(0, uklad.size()), uklad)
        << "a name in Windows-1250";
}

// "time" is the instant the line was stamped, in local time with the offset in force at
// that instant; the line's own text, which repeats in the autumn hour, does not count.
TEST(RecorderJson, TimeIsTheRecordsInstantWithItsTrueOffset) {
    struct Chwila {
        long long sekundyUtc;
        const char* linia;
        const char* czas;
    } const przypadki[] = {
        {1797323400, "S 2026-12-15 09:30:00", "2026-12-15T09:30:00+01:00"},  // winter
        {1782900000, "S 2026-07-01 12:00:00", "2026-07-01T12:00:00+02:00"},  // summer
        {1792889999, "S 2026-10-25 02:59:59", "2026-10-25T02:59:59+02:00"},  // the last second of summer time
        {1792890001, "S 2026-10-25 02:00:01", "2026-10-25T02:00:01+01:00"},  // the hour again, in winter time
        {1792890001, "S 2026-10-25 02:59:59", "2026-10-25T02:00:01+01:00"},  // the instant counts, not the text
    };
    for (const Chwila& p : przypadki) {
        SCOPED_TRACE(p.linia);
        qd72::WidokRekordu w;
        qd72::JsonRekordu j;
        ASSERT_TRUE(qd72::jsonRekordu(p.linia, qd72::Czas(std::chrono::seconds(p.sekundyUtc)), "4.0", "22.2", "0", w, j));
        EXPECT_EQ(qd72::jsonZSeq(1, j.reszta),
                  std::string("{\"seq\": 1, \"system\": \"S\", \"time\": \"") + p.czas +
                      "\", \"values\": {}, \"battery\": 4.0, \"temperature\": 22.2, \"error\": \"0\"}");
    }
    // A part of a second does not move the second.
    qd72::WidokRekordu w;
    qd72::JsonRekordu j;
    ASSERT_TRUE(qd72::jsonRekordu("S 2026-10-25 02:00:01", qd72::Czas(std::chrono::milliseconds(1792890001999)), "", "",
                                  "", w, j));
    EXPECT_NE(j.reszta.find("\"time\": \"2026-10-25T02:00:01+01:00\""), std::string::npos) << j.reszta;
}

TEST(RecorderJson, NotARecordLine) {
    for (const char* l : {"", "QD72L4N7608", "QD72L4N7608 2026-12-15", "QD72L4N7608 2026-13-15 09:30:00 L1 1",
                          "QD72L4N7608 15.12.2026 09:30:00 L1 1", "QD72L4N7608 2026-12-15 09:30:00L1 1"})
        EXPECT_EQ(json(l, "4.0", "22.2", "0"), "(not a record)") << l;
}

TEST(RecorderJson, TopicLevelOfASystem) {
    EXPECT_EQ(qd72::poziomTematu("QD72L4N7608"), "QD72L4N7608");
    EXPECT_EQ(qd72::poziomTematu(""), "_");
    EXPECT_EQ(qd72::poziomTematu("a/b+c#d\te"), "a_b_c_d_e");
}

}  // namespace
