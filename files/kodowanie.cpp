/*
 * Converts text between Windows-1250 and UTF-8 through iconv and checks bytes for plain ASCII or
 * well-formed UTF-8. Both conversions return pure ASCII as it is, so a thread opens a converter
 * only when it first meets another byte.
 */
#include "files/kodowanie.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

namespace qd72 {

namespace {

// One converter per direction and thread, opened on first use and kept: opening is the costly part.
class Konwerter {
public:
    Konwerter(const char* do_, const char* z) : cd_(iconv_open(do_, z)) {}
    ~Konwerter() {
        if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
    }
    Konwerter(const Konwerter&) = delete;
    Konwerter& operator=(const Konwerter&) = delete;

    // Converts the whole input; a byte the converter rejects becomes "?".
    std::string konwertuj(std::string_view we) {
        std::string wy;
        // Without a converter the text passes through unchanged rather than being lost.
        if (cd_ == reinterpret_cast<iconv_t>(-1)) return std::string(we);
        // Puts the kept converter back in its initial state, so nothing carries over from the
        // previous text.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        std::vector<char> bufor(we.size() * 4 + 16);
        char* in = const_cast<char*>(we.data());
        std::size_t inLeft = we.size();
        while (inLeft > 0) {
            char* out = bufor.data();
            std::size_t outLeft = bufor.size();
            const std::size_t r = iconv(cd_, &in, &inLeft, &out, &outLeft);
            // Taken before the error is looked at: on E2BIG or a bad byte, iconv has already
            // converted what came before it, and the buffer is reused from its start.
            wy.append(bufor.data(), static_cast<std::size_t>(out - bufor.data()));
            if (r == static_cast<std::size_t>(-1)) {
                if (errno == E2BIG) continue;
                // EILSEQ or EINVAL: replace one byte and go on.
                wy.push_back('?');
                // Stepping over the byte keeps the loop moving: UTF-8 input ending in a lone 0xC4
                // gives one "?" and stops.
                ++in;
                --inLeft;
            }
        }
        return wy;
    }

private:
    iconv_t cd_;
};

}  // namespace

bool tylkoAscii(std::string_view s) noexcept {
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

bool jestPoprawnymUtf8(std::string_view s) noexcept {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        unsigned min = 0;
        unsigned kod = 0;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { n = 1; kod = c & 0x1F; min = 0x80; }
        else if ((c & 0xF0) == 0xE0) { n = 2; kod = c & 0x0F; min = 0x800; }
        else if ((c & 0xF8) == 0xF0) { n = 3; kod = c & 0x07; min = 0x10000; }
        else return false;
        // The last continuation byte is at i + n, which must lie inside the text.
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            kod = (kod << 6) | (d & 0x3F);
        }
        // Bytes C0 AF decode to 0x2F, below the two-byte minimum 0x80, and are refused as
        // overlong; C4 85 gives 0x105 and passes.
        if (kod < min || kod > 0x10FFFF || (kod >= 0xD800 && kod <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

std::string cp1250NaUtf8(std::string_view bajty) {
    if (tylkoAscii(bajty)) return std::string(bajty);
    // One per thread, because a converter holds state and two threads must not use it at once.
    static thread_local Konwerter k("UTF-8", "CP1250");
    return k.konwertuj(bajty);
}

std::string utf8NaCp1250(std::string_view utf8) {
    if (tylkoAscii(utf8)) return std::string(utf8);
    // //TRANSLIT turns what the code page lacks into a look-alike or "?".
    static thread_local Konwerter k("CP1250//TRANSLIT", "UTF-8");
    return k.konwertuj(utf8);
}

}  // namespace qd72
