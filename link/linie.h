// What both links hand over: lines up to a carriage return, at most this long.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace qd72 {

// The longest line handed over (its CR not counted); a longer one is dropped up to its CR.
inline constexpr std::size_t maxDlugoscLinii = 16384;

// A measurement frame from the serial exchange begins with this prefix; other lines are
// not frames.
inline bool jestRamka(std::string_view linia) noexcept { return linia.substr(0, 4) == "QD72"; }

// Over TCP a line is a frame when it holds "QD72" anywhere: a WiFi module may put a blank
// or a prefix of its own in front, and the parser skips text before "QD72".
inline bool jestRamkaTcp(std::string_view linia) noexcept { return linia.find("QD72") != std::string_view::npos; }

// A control byte (below 0x20, or DEL) before the line's last visible character: such a
// line is no frame, nor a memory line. Its name or any text up to the trailer's ">" could
// carry the byte into a record line, the log, MQTT or the page (an LF inside a name splits
// one record into two, the second under a name nobody sent). Controls after that
// character are harmless, whatever they are (the LF of a module that ends its lines with
// LF CR, a NUL after ">"): every piece the parser cuts loses them at its ends.
// Eight bytes are looked at at once: frames are clean nearly always.
inline bool maBajtSterujacy(std::string_view linia) noexcept {
    std::size_t koniec = linia.size();
    while (koniec > 0 && static_cast<unsigned char>(linia[koniec - 1]) <= 32) --koniec;
    const char* c = linia.data();
    const char* const k = c + koniec;
    constexpr std::uint64_t jedynki = 0x0101010101010101u;
    constexpr std::uint64_t wysokie = 0x8080808080808080u;
    for (; k - c >= 8; c += 8) {
        std::uint64_t x;
        std::memcpy(&x, c, sizeof x);
        const std::uint64_t del = x ^ (0x7F * jedynki);
        // A byte below 0x20, or a byte 0x7F (zero after the XOR); bytes above 127 never count.
        if ((((x - 0x20 * jedynki) & ~x) | ((del - jedynki) & ~del)) & wysokie) return true;
    }
    for (; c != k; ++c) {
        const auto b = static_cast<unsigned char>(*c);
        if (b < 0x20 || b == 0x7F) return true;
    }
    return false;
}

}  // namespace qd72
