// Locale-free conversion of decimal texts ("." as the decimal point).
#pragma once

#include <string>
#include <string_view>

namespace qd72 {

// True when s looks like a decimal number: optional sign, digits with an
// optional point (at least one digit in all), optional exponent.
// Nothing else is accepted: no blanks, "inf", "nan", hex, or decimal comma.
bool jestLiczba(std::string_view s) noexcept;

// Converts s into the nearest float / double. Returns false (and leaves the
// output untouched) when s is not a number or does not fit the type.
bool naFloat(std::string_view s, float& wynik) noexcept;
bool naDouble(std::string_view s, double& wynik) noexcept;

// A whole decimal number (optional sign, digits) that fits in 32 bits.
bool naInt(std::string_view s, int& wynik) noexcept;

// The texts of conversion errors the operator sees, worded as the platform words them.
// Only printable ASCII of the text is shown as it is; other bytes read "?".
std::string bladLiczbyCalkowitej(std::string_view tekst);    // "'abc' is not a valid integer value"
std::string bladLiczbyRzeczywistej(std::string_view tekst);  // "'0,5' is not a valid floating point value"

}  // namespace qd72
