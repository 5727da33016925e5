// Which measurement-toolbar controls are usable in each link state (start, USB,
// WiFi) and what each switch changes. The window applies a TZmianaKontrolek to
// its controls; a control without a value is left as it is.
#pragma once

#include <QTime>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qd72 {

enum class Kontrolka : int {
    ToolButton12,
    ToolButton17,
    ToolButton7,
    ToolButton8,
    ToolButton21,
    Button1,
    DateTimePicker1,
};
// The controls are numbered by the enum alone: 0 .. iloscKontrolek - 1.
inline constexpr int iloscKontrolek = static_cast<int>(Kontrolka::DateTimePicker1) + 1;

// The control's object name in the window.
std::string_view nazwaKontrolki(Kontrolka k) noexcept;

enum class StanLacza : int { start, usb, wifi };

// Enabled controls per link state, columns in the order of Kontrolka.
inline constexpr std::array<std::array<bool, iloscKontrolek>, 3> tabelaStanow{{
    //  12     17     7      8      21     B1     DTP1
    {false, false, false, true, true, true, true},  // start
    {true, true, true, true, true, true, true},     // USB
    {false, false, false, true, false, false, false},  // WiFi
}};

struct TZmianaKontrolek {
    std::array<std::optional<bool>, iloscKontrolek> wlaczona{};
    std::optional<bool> timer2;             // Timer2 running
    std::optional<bool> wcisniety17;        // ToolButton17 shown pressed

    std::optional<bool> dla(Kontrolka k) const { return wlaczona[static_cast<std::size_t>(k)]; }
};

// The whole row of a state.
TZmianaKontrolek stanLacza(StanLacza stan);

// Switch to USB: before the command is sent, and after its answer was judged.
// A failed switch leaves ToolButton12 and ToolButton17 disabled, nothing else.
TZmianaKontrolek przedPrzelaczeniemNaUSB();
TZmianaKontrolek poPrzelaczeniuNaUSB(bool odpowiedzOK);

// Switch to WiFi (ToolButton7, or the period command of Button1): Timer2 stops
// before the command is sent; a good answer gives the WiFi state.
TZmianaKontrolek przedPrzelaczeniemNaWiFi();
TZmianaKontrolek poPrzelaczeniuNaWiFi(bool odpowiedzOK);

// ToolButton10 ("Stop pomiarów."): stops the cycle and makes the switch to WiFi usable.
TZmianaKontrolek zatrzymaniePomiarow();

// The measurement period in ms from the picker's time of day; 0 for an invalid time.
std::int32_t okresMs(const QTime& czas);

}  // namespace qd72
