// Who may send: the allow-list file's text and the matching of addresses.
#include "link/dozwolone.h"

#include <gtest/gtest.h>

namespace qd72 {
namespace {

// A function that returns a value cannot use ASSERT, so a bad text is reported here and the test
// goes on with a default network instead of reading an empty optional.
TSiec siec(std::string_view t) {
    const auto s = czytajSiec(t);
    EXPECT_TRUE(s) << t;
    return s.value_or(TSiec{});
}

// Lines are counted from 1 with comments and blank ones included, so the first bad one,
// logger.local, is number 6. A bad line does not stop the reading: ::1 at the end, without a line
// break, is still taken.
TEST(Dozwolone, FileTextSkipsCommentsAndBlankLinesAndReportsBadLinesByNumber) {
    const ListaDozwolonych l = czytajDozwolone(
        "# loggers of hall 2\r\n"
        "192.168.4.0/24\r\n"
        "\r\n"
        "   10.0.0.7   # the test bench\n"
        "fd00::/8\n"
        "logger.local\n"
        "10.1\n"
        "10.0.0.0/33\n"
        "::1/129\n"
        "10.0.0.0/\n"
        "10.0.0.0/8/8\n"
        "::1");
    // An address without a length stands for itself alone: /32 for IPv4, /128 for IPv6.
    EXPECT_EQ(l.sieci, (std::vector<TSiec>{siec("192.168.4.0/24"), siec("10.0.0.7/32"), siec("fd00::/8"), siec("::1/128")}));
    std::vector<int> nry;
    for (const auto& b : l.bledy) nry.push_back(b.nrLinii);
    EXPECT_EQ(nry, (std::vector<int>{6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(l.bledy[0].tekst, "logger.local");
    EXPECT_FALSE(l.bledy[0].powod.empty());
    EXPECT_TRUE(czytajDozwolone("").sieci.empty());
    EXPECT_TRUE(czytajDozwolone("\n# only a comment\n").bledy.empty());
}

TEST(Dozwolone, AddressesInNetworks) {
    const struct {
        const char* siec;
        const char* adres;
        bool w;
    } przypadki[] = {
        {"192.168.4.0/24", "192.168.4.255", true},  {"192.168.4.0/24", "192.168.5.0", false},
        {"10.0.0.7", "10.0.0.7", true},             {"10.0.0.7", "10.0.0.6", false},
        {"10.0.0.0/7", "11.255.0.1", true},         {"10.0.0.0/7", "12.0.0.0", false},
        {"0.0.0.0/0", "203.0.113.9", true},         {"0.0.0.0/0", "::1", false},
        {"fd00::/8", "fdab::1", true},              {"fd00::/8", "fe00::1", false},
        {"2001:db8::/33", "2001:db8:7fff::1", true}, {"2001:db8::/33", "2001:db8:8000::", false},
        {"::1", "::1", true},                       {"::1", "127.0.0.1", false},
        // An IPv4 peer seen through an IPv6 socket, and a network written that way.
        {"127.0.0.0/8", "::ffff:127.0.0.1", true},  {"::ffff:10.0.0.0/104", "10.9.9.9", true},
    };
    for (const auto& p : przypadki) {
        EXPECT_EQ(wSieci(siec(p.siec), siec(p.adres)), p.w) << p.siec << " " << p.adres;
        // The first entry matches none of the addresses, so one match anywhere must suffice.
        EXPECT_EQ(dozwolony({siec("198.51.100.1"), siec(p.siec)}, siec(p.adres)), p.w) << p.siec << " " << p.adres;
    }
    // An empty list lets nobody in.
    EXPECT_FALSE(dozwolony({}, siec("127.0.0.1")));
}

}  // namespace
}  // namespace qd72
