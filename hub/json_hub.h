// A strict reader of the sites' JSON messages. The hub keeps values as the text that was
// published, so it needs each member's raw text, not a number converted to a double and
// back: the reader hands out members as they stand in the message, checked against the
// JSON grammar (nesting at most 32 deep, valid UTF-8, nothing after the value).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qd72::hub {

struct WartoscJson {
    enum class Rodzaj { obiekt, tablica, tekst, liczba, prawda, falsz, nic };
    Rodzaj rodzaj = Rodzaj::nic;
    std::string_view surowy;  // the value's text in the message
};

// Reads a whole JSON text whose top is an object and gives each member, in order, to f
// (its key decoded to UTF-8). False when the text is not such JSON or f returned false.
bool czytajObiektJson(std::string_view tekst,
                      const std::function<bool(const std::string& klucz, const WartoscJson& w)>& f);

// A JSON string value (with its quotes, as surowy holds it) decoded to UTF-8.
bool tekstZJson(std::string_view surowy, std::string& wy);

// An unsigned JSON integer (no sign, no fraction, no exponent) that fits 64 bits.
bool liczbaCalkowitaJson(const WartoscJson& w, std::uint64_t& wy);

// Length of the well-formed UTF-8 character at t[i]; 0 when the bytes there are none.
std::size_t znakUtf8(std::string_view t, std::size_t i);

}  // namespace qd72::hub
