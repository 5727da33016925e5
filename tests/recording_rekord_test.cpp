// Reading a record line back: the line the pipeline writes, and lines that are not records.
#include <gtest/gtest.h>

#include <string>

#include "recording/rekord.h"

namespace qd72 {
namespace {

// Flattens the pairs into one text such as "L1=.5;L2=-12.5;", so a single comparison checks their
// number, order and exact spelling. No pairs give an empty text.
std::string pary(const WidokRekordu& w) {
    std::string s;
    for (const auto& p : w.pary) s.append(p.etykieta).append("=").append(p.wartosc).append(";");
    return s;
}

TEST(Rekord, ReadsTheLinesThePipelineWrites) {
    // Values stay as text, so ".5" is not rewritten, and neither the line end nor runs of spaces
    // get into them. A last label without a value is left out of the pairs and only sets
    // niepelnaPara.
    struct Przypadek {
        const char* linia;
        const char* system;
        const char* pary;
        bool niepelna;
    } przypadki[] = {
        {"QD72L4N7608 2026-12-14 09:30:00 L1 -29.89 L2 -30.57 L3 -30.61 L4 -30.30\r\n", "QD72L4N7608",
         "L1=-29.89;L2=-30.57;L3=-30.61;L4=-30.30;", false},
        {"QD72L4N7609 2026-12-14 09:30:00     L1 .5  L2 -12.5", "QD72L4N7609", "L1=.5;L2=-12.5;", false},
        {"QD72L4N7610 2026-12-14 09:30:00", "QD72L4N7610", "", false},  // a frame that read no channel
        {" 2026-12-14 09:30:00", "", "", false},                        // the empty system name
        {"QD72X 2026-12-14 09:30:00 L20 7 L1", "QD72X", "L20=7;", true},
    };
    // Shared by all rows, so each call has to clear what the one before left: the third row
    // expects no pairs right after a row with two.
    WidokRekordu w;
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.linia);
        ASSERT_TRUE(czytajRekord(p.linia, w));
        EXPECT_EQ(w.system, p.system);
        EXPECT_EQ(w.czasTekst, "2026-12-14 09:30:00");
        EXPECT_EQ(pary(w), p.pary);
        EXPECT_EQ(w.niepelnaPara, p.niepelna);
        EXPECT_EQ(w.czas.rok, 2026);
        EXPECT_EQ(w.czas.miesiac, 12);
        EXPECT_EQ(w.czas.dzien, 14);
        EXPECT_EQ(w.czas.godzina, 9);
        EXPECT_EQ(w.czas.minuta, 30);
        EXPECT_EQ(w.czas.sekunda, 0);
    }
}

TEST(Rekord, RefusesWhatIsNoRecord) {
    WidokRekordu w;
    // The date without a leading space is refused, while the same start with the space is a record
    // with an empty system name. The rest lack a date or seconds, leave the range of month or
    // hour, or have a label glued to the time.
    for (const char* linia : {"", "QD72L4N7608", "QD72L4N7608  00:09:13  L1  -29.89 < Err000077 >",
                              "2026-12-14 09:30:00 L1 1", "QD72 2026-12-14 09:30", "QD72 2026-13-14 09:30:00",
                              "QD72 2026-12-14 24:00:00", "QD72 2026-12-14 09:30:00L1 1", "GET / HTTP/1.1"}) {
        SCOPED_TRACE(linia);
        EXPECT_FALSE(czytajRekord(linia, w));
    }
}

TEST(Rekord, LocalTimeRoundTrips) {
    WidokRekordu w;
    ASSERT_TRUE(czytajRekord("QD72 2026-07-01 12:00:05 L1 1", w));
    const Czas t = czasLokalny(w.czas);
    const std::time_t s = std::chrono::system_clock::to_time_t(t);
    // The C library turns the time point back into local time as an independent check. The offset
    // is compared with tm_gmtoff, in seconds east of UTC, for that same July moment, so summer
    // time is included where it applies.
    std::tm tm{};
    localtime_r(&s, &tm);
    EXPECT_EQ(tm.tm_hour, 12);
    EXPECT_EQ(tm.tm_sec, 5);
    EXPECT_EQ(przesuniecieStrefy(t), tm.tm_gmtoff);
}

}  // namespace
}  // namespace qd72
