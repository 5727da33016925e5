// The one line framer of both links: bytes in, lines out.
//
// A CR ends a line; an LF right after a CR belongs to that line end and is dropped, also
// when the two come in different reads, so the next line never begins with it.
// A line longer than maxDlugoscLinii is dropped up to its CR and the stream goes on.
// What differs between the links is data (Zasady): on the serial line an LF right
// before the CR ends the whole reply and is cut, even the LF of a CR LF just before it
// (a logger that ends its last line with CR and then the reply with LF CR sends CR LF CR,
// in one read or split anywhere); over TCP it stays in the line, and a byte above 127
// reads as "?" (the WiFi module's text is 7-bit).
#pragma once

#include "link/linie.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace qd72 {

class TRamkarz {
public:
    struct Zasady {
        bool lfCrKonczyOdpowiedz;  // LF CR ends the whole reply; the LF is cut
        bool siedemBitow;          // a byte above 127 reads as "?"
    };
    static constexpr Zasady zasadySzeregowe{true, false};
    static constexpr Zasady zasadyTcp{false, true};

    enum class Wynik {
        brak,     // every byte taken, no CR among them: the line goes on
        linia,    // a whole line, given out
        zaDluga,  // a line ended that was too long: dropped
    };

    explicit TRamkarz(Zasady zasady) noexcept : zasady_(zasady) {}

    // Takes bytes from the front of dane, up to and including the end of the next line
    // (or all of them when no line ends in them). On Wynik::linia the line, without its
    // end, is swapped into linia.
    Wynik wez(std::string_view& dane, std::string& linia);

    // The line just ended (kept or dropped) ended with LF CR under lfCrKonczyOdpowiedz.
    bool koniecOdpowiedzi() const noexcept { return koniecOdpowiedzi_; }
    // Bytes of the unfinished line held now.
    std::size_t wToku() const noexcept { return czesc_.size(); }

private:
    Zasady zasady_;
    std::string czesc_;         // the line so far: at most maxDlugoscLinii + 1 bytes
    bool pomijanie_ = false;    // the line is too long: dropped up to its CR
    bool poCR_ = false;         // the last byte taken was a CR
    bool lfNaKoncu_ = false;    // the last byte of the line so far is an LF (kept or not)
    bool koniecOdpowiedzi_ = false;
};

}  // namespace qd72
