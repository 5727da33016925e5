// Who may send: the addresses and networks that the TCP server takes connections from,
// and the reader of the allow-list file's text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qd72 {

// An IPv4 or IPv6 network; a single address has the full prefix (32 or 128).
struct TSiec {
    bool v6 = false;
    std::array<std::uint8_t, 16> adres{};  // network byte order; IPv4 in the first four bytes
    int prefiks = 0;                      // leading bits that must match
    bool operator==(const TSiec& o) const noexcept {
        return v6 == o.v6 && adres == o.adres && prefiks == o.prefiks;
    }
};

// "a.b.c.d", "a.b.c.d/nn", "x::y" or "x::y/nn" (nn 0..32 or 0..128). An IPv4 address
// written as IPv6 (::ffff:a.b.c.d) is taken as IPv4, as the server sees such a peer.
// Nothing else: no names, no short forms such as "10.1", no masks.
std::optional<TSiec> czytajSiec(std::string_view tekst);

// The address lies in the network (of the same family).
bool wSieci(const TSiec& siec, const TSiec& adres) noexcept;
bool dozwolony(const std::vector<TSiec>& sieci, const TSiec& adres) noexcept;

struct BladDozwolonych {
    int nrLinii;          // from 1
    std::string tekst;    // the line, trimmed
    std::string powod;
};

struct ListaDozwolonych {
    std::vector<TSiec> sieci;
    std::vector<BladDozwolonych> bledy;  // lines that were skipped
};

// The allow-list file's text: one address or network per line; blank lines and
// "#" comments (also after an entry) are skipped, and so is each bad line, reported
// with its number. CR LF and LF line ends alike.
ListaDozwolonych czytajDozwolone(std::string_view tekst);

}  // namespace qd72
