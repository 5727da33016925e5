#include "link/ramkarz.h"

#include <cstdint>
#include <cstring>

namespace qd72 {

namespace {
// A byte above 127 becomes "?". Lines are nearly always 7-bit already: eight bytes are
// looked at at once, and only a word with a high bit is gone through byte by byte.
void naSiedemBitow(char* c, char* const koniec) {
    constexpr std::uint64_t wysokie = 0x8080808080808080u;
    for (; koniec - c >= 8; c += 8) {
        std::uint64_t slowo;
        std::memcpy(&slowo, c, sizeof slowo);
        if ((slowo & wysokie) == 0) continue;
        for (char* b = c; b != c + 8; ++b)
            if (static_cast<unsigned char>(*b) > 127) *b = '?';
    }
    for (; c != koniec; ++c)
        if (static_cast<unsigned char>(*c) > 127) *c = '?';
}
}  // namespace

TRamkarz::Wynik TRamkarz::wez(std::string_view& dane, std::string& linia) {
    koniecOdpowiedzi_ = false;
    // The state of the line end survives a split between two reads.
    if (poCR_ && !dane.empty()) {
        poCR_ = false;
        if (dane.front() == '\n') {
            // Dropped, yet an LF directly before the next CR all the same: CR LF CR ends a reply.
            dane.remove_prefix(1);
            lfNaKoncu_ = true;
        }
    }
    if (dane.empty()) return Wynik::brak;

    const std::size_t cr = dane.find('\r');
    const std::string_view kawalek = dane.substr(0, cr);
    if (!kawalek.empty()) lfNaKoncu_ = kawalek.back() == '\n';
    if (!pomijanie_) {
        // One byte beyond the limit is held: the serial line may still cut an LF at the CR.
        if (czesc_.size() + kawalek.size() > maxDlugoscLinii + 1) {
            pomijanie_ = true;
            czesc_.clear();
        } else {
            const std::size_t od = czesc_.size();
            czesc_.append(kawalek);
            if (zasady_.siedemBitow) naSiedemBitow(czesc_.data() + od, czesc_.data() + czesc_.size());
        }
    }
    if (cr == std::string_view::npos) {
        dane = {};
        return Wynik::brak;
    }

    dane.remove_prefix(cr + 1);
    poCR_ = true;
    const bool lf = lfNaKoncu_;
    const bool dluga = pomijanie_;
    lfNaKoncu_ = false;
    pomijanie_ = false;
    if (zasady_.lfCrKonczyOdpowiedz && lf) {
        // Also after a dropped line: the reply is complete either way. The LF is cut
        // unless it was the one dropped after the CR before.
        koniecOdpowiedzi_ = true;
        if (!dluga && !czesc_.empty() && czesc_.back() == '\n') czesc_.pop_back();
    }
    if (dluga || czesc_.size() > maxDlugoscLinii) {
        czesc_.clear();
        return Wynik::zaDluga;
    }
    linia.swap(czesc_);
    czesc_.clear();
    return Wynik::linia;
}

}  // namespace qd72
