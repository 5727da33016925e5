/*
 * Builds the sets of toolbar changes for the link states and for the steps of switching between
 * them. Each set is a fresh value with only the affected entries filled: a caller applies the
 * "before" set, sends the command, then applies the set chosen by the answer.
 */
#include "recording/cykl.h"

#include <initializer_list>
#include <utility>

namespace qd72 {

namespace {

TZmianaKontrolek ustaw(std::initializer_list<std::pair<Kontrolka, bool>> pary) {
    TZmianaKontrolek z;
    for (const auto& [k, w] : pary) z.wlaczona[static_cast<std::size_t>(k)] = w;
    return z;
}

}  // namespace

std::string_view nazwaKontrolki(Kontrolka k) noexcept {
    switch (k) {
        case Kontrolka::ToolButton12: return "ToolButton12";
        case Kontrolka::ToolButton17: return "ToolButton17";
        case Kontrolka::ToolButton7: return "ToolButton7";
        case Kontrolka::ToolButton8: return "ToolButton8";
        case Kontrolka::ToolButton21: return "ToolButton21";
        case Kontrolka::Button1: return "Button1";
        case Kontrolka::DateTimePicker1: return "DateTimePicker1";
    }
    return {};
}

// The enum's value is the row index, so StanLacza and the rows of tabelaStanow must keep one
// order.
TZmianaKontrolek stanLacza(StanLacza stan) {
    TZmianaKontrolek z;
    const auto& wiersz = tabelaStanow[static_cast<std::size_t>(stan)];
    for (std::size_t i = 0; i < wiersz.size(); ++i) z.wlaczona[i] = wiersz[i];
    return z;
}

TZmianaKontrolek przedPrzelaczeniemNaUSB() {
    return ustaw({{Kontrolka::ToolButton12, false}, {Kontrolka::ToolButton17, false}});
}

TZmianaKontrolek poPrzelaczeniuNaUSB(bool odpowiedzOK) {
    return odpowiedzOK ? stanLacza(StanLacza::usb) : przedPrzelaczeniemNaUSB();
}

TZmianaKontrolek przedPrzelaczeniemNaWiFi() {
    TZmianaKontrolek z;
    z.timer2 = false;
    return z;
}

TZmianaKontrolek poPrzelaczeniuNaWiFi(bool odpowiedzOK) {
    // After a failure nothing is set, so Timer2 stays as the earlier step left it.
    return odpowiedzOK ? stanLacza(StanLacza::wifi) : TZmianaKontrolek{};
}

TZmianaKontrolek zatrzymaniePomiarow() {
    auto z = ustaw({{Kontrolka::ToolButton7, true}});
    z.timer2 = false;
    z.wcisniety17 = false;
    return z;
}

// 00:01:30 gives 90000; a whole day in ms still fits 32 bits.
std::int32_t okresMs(const QTime& czas) { return czas.isValid() ? czas.msecsSinceStartOfDay() : 0; }

}  // namespace qd72
