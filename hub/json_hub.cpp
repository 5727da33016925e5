/*
 * Checks a JSON text by recursive descent, without building a tree. The scanning helpers take the
 * whole text and an index and return the index just past what they read, or npos, so a failure
 * passes straight up the calls. zbior reads the braces or brackets and hands what stands inside to
 * wartosc, which goes back to zbior for nested ones. Just the top object has a callback; it gets
 * each value as a slice of the caller's text, to be decoded afterwards with tekstZJson or
 * liczbaCalkowitaJson while that text still lives.
 */
#include "hub/json_hub.h"

#include <charconv>

namespace qd72::hub {

namespace {

// The top object has depth 0, so up to 32 containers may be nested inside it. The limit bounds the
// recursion between zbior and wartosc, and with it the stack a message can use.
constexpr int najglebiej = 32;

bool odstep(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t pominOdstepy(std::string_view t, std::size_t i) {
    while (i < t.size() && odstep(t[i])) ++i;
    return i;
}

}  // namespace

// i must be below t.size(): the first byte is read unchecked.
std::size_t znakUtf8(std::string_view t, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(t[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return 1;
    std::size_t n;
    // min is the smallest code that needs n bytes. Without it C0 AF would pass as a two-byte form
    // of 0x2F, which fits in one.
    unsigned min;
    unsigned kod;
    if ((c & 0xE0) == 0xC0) n = 2, min = 0x80, kod = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) n = 3, min = 0x800, kod = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) n = 4, min = 0x10000, kod = c & 0x07;
    else return 0;
    if (i + n > t.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        kod = (kod << 6) | (b(i + k) & 0x3F);
    }
    if (kod < min || kod > 0x10FFFF || (kod >= 0xD800 && kod <= 0xDFFF)) return 0;
    return n;
}

namespace {

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool czytajU(std::string_view t, std::size_t i, unsigned& kod) {
    if (i + 4 > t.size()) return false;
    kod = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        const int h = hex(t[i + k]);
        if (h < 0) return false;
        kod = kod * 16 + static_cast<unsigned>(h);
    }
    return true;
}

// With wy null the call does nothing, so a string that is only checked takes the same path. 0x20AC
// becomes E2 82 AC.
void dopiszUtf8(unsigned kod, std::string* wy) {
    if (wy == nullptr) return;
    if (kod < 0x80) {
        wy->push_back(static_cast<char>(kod));
    } else if (kod < 0x800) {
        wy->push_back(static_cast<char>(0xC0 | (kod >> 6)));
        wy->push_back(static_cast<char>(0x80 | (kod & 0x3F)));
    } else if (kod < 0x10000) {
        wy->push_back(static_cast<char>(0xE0 | (kod >> 12)));
        wy->push_back(static_cast<char>(0x80 | ((kod >> 6) & 0x3F)));
        wy->push_back(static_cast<char>(0x80 | (kod & 0x3F)));
    } else {
        wy->push_back(static_cast<char>(0xF0 | (kod >> 18)));
        wy->push_back(static_cast<char>(0x80 | ((kod >> 12) & 0x3F)));
        wy->push_back(static_cast<char>(0x80 | ((kod >> 6) & 0x3F)));
        wy->push_back(static_cast<char>(0x80 | (kod & 0x3F)));
    }
}

// A string at t[i] == '"': the index after its closing quote, or npos. Decoded into wy
// when given.
std::size_t tekst(std::string_view t, std::size_t i, std::string* wy) {
    ++i;
    while (i < t.size()) {
        const char c = t[i];
        if (c == '"') return i + 1;
        // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative
        // and be refused as control characters.
        if (static_cast<unsigned char>(c) < 0x20) return std::string_view::npos;
        if (c != '\\') {
            const std::size_t n = znakUtf8(t, i);
            if (n == 0) return std::string_view::npos;
            if (wy) wy->append(t.substr(i, n));
            i += n;
            continue;
        }
        if (++i >= t.size()) return std::string_view::npos;
        const char e = t[i++];
        switch (e) {
            case '"': case '\\': case '/': if (wy) wy->push_back(e); break;
            case 'b': if (wy) wy->push_back('\b'); break;
            case 'f': if (wy) wy->push_back('\f'); break;
            case 'n': if (wy) wy->push_back('\n'); break;
            case 'r': if (wy) wy->push_back('\r'); break;
            case 't': if (wy) wy->push_back('\t'); break;
            case 'u': {
                unsigned kod;
                if (!czytajU(t, i, kod)) return std::string_view::npos;
                i += 4;
                // A low surrogate with no high one before it stands for no character.
                if (kod >= 0xDC00 && kod <= 0xDFFF) return std::string_view::npos;
                if (kod >= 0xD800 && kod <= 0xDBFF) {
                    unsigned niski;
                    if (i + 6 > t.size() || t[i] != '\\' || t[i + 1] != 'u' || !czytajU(t, i + 2, niski) ||
                        niski < 0xDC00 || niski > 0xDFFF)
                        return std::string_view::npos;
                    i += 6;
                    // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                    kod = 0x10000 + ((kod - 0xD800) << 10) + (niski - 0xDC00);
                }
                dopiszUtf8(kod, wy);
                break;
            }
            default: return std::string_view::npos;
        }
    }
    return std::string_view::npos;
}

std::size_t liczba(std::string_view t, std::size_t i) {
    const auto cyfra = [&](std::size_t k) { return k < t.size() && t[k] >= '0' && t[k] <= '9'; };
    if (i < t.size() && t[i] == '-') ++i;
    if (!cyfra(i)) return std::string_view::npos;
    // A leading zero ends the whole part: in 01 the index stops at the 1, which the caller refuses
    // because it wants a comma or a closing bracket there.
    if (t[i] == '0') ++i;
    else while (cyfra(i)) ++i;
    if (i < t.size() && t[i] == '.') {
        ++i;
        if (!cyfra(i)) return std::string_view::npos;
        while (cyfra(i)) ++i;
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (!cyfra(i)) return std::string_view::npos;
        while (cyfra(i)) ++i;
    }
    return i;
}

std::size_t wartosc(std::string_view t, std::size_t i, int glebokosc, WartoscJson::Rodzaj* rodzaj);

// An object or array at t[i]; members given to f when it is set (top level only).
std::size_t zbior(std::string_view t, std::size_t i, int glebokosc,
                  const std::function<bool(const std::string&, const WartoscJson&)>* f) {
    if (glebokosc > najglebiej) return std::string_view::npos;
    const bool obiekt = t[i] == '{';
    const char koniec = obiekt ? '}' : ']';
    i = pominOdstepy(t, i + 1);
    if (i < t.size() && t[i] == koniec) return i + 1;
    std::string klucz;
    for (;;) {
        if (obiekt) {
            if (i >= t.size() || t[i] != '"') return std::string_view::npos;
            klucz.clear();
            // Keys of nested objects are checked but not decoded.
            i = tekst(t, i, f ? &klucz : nullptr);
            if (i == std::string_view::npos) return i;
            i = pominOdstepy(t, i);
            if (i >= t.size() || t[i] != ':') return std::string_view::npos;
            i = pominOdstepy(t, i + 1);
        }
        WartoscJson w;
        const std::size_t od = i;
        i = wartosc(t, i, glebokosc + 1, &w.rodzaj);
        if (i == std::string_view::npos) return i;
        if (f) {
            w.surowy = t.substr(od, i - od);
            // A false from the callback comes back as npos, which the caller cannot tell from a
            // syntax error.
            if (!(*f)(klucz, w)) return std::string_view::npos;
        }
        i = pominOdstepy(t, i);
        if (i >= t.size()) return std::string_view::npos;
        if (t[i] == koniec) return i + 1;
        if (t[i] != ',') return std::string_view::npos;
        // After a comma the closing bracket is not looked for again, so [1,] fails: the next round
        // wants a value, or a quoted key in an object.
        i = pominOdstepy(t, i + 1);
    }
}

std::size_t wartosc(std::string_view t, std::size_t i, int glebokosc, WartoscJson::Rodzaj* rodzaj) {
    if (i >= t.size()) return std::string_view::npos;
    using R = WartoscJson::Rodzaj;
    const auto slowo = [&](std::string_view s, R r) {
        *rodzaj = r;
        // substr clips at the end of the text, so a cut-off word compares unequal.
        return t.substr(i, s.size()) == s ? i + s.size() : std::string_view::npos;
    };
    switch (t[i]) {
        case '{': *rodzaj = R::obiekt; return zbior(t, i, glebokosc, nullptr);
        case '[': *rodzaj = R::tablica; return zbior(t, i, glebokosc, nullptr);
        case '"': *rodzaj = R::tekst; return tekst(t, i, nullptr);
        case 't': return slowo("true", R::prawda);
        case 'f': return slowo("false", R::falsz);
        case 'n': return slowo("null", R::nic);
        default: *rodzaj = R::liczba; return liczba(t, i);
    }
}

}  // namespace

bool czytajObiektJson(std::string_view t, const std::function<bool(const std::string&, const WartoscJson&)>& f) {
    std::size_t i = pominOdstepy(t, 0);
    if (i >= t.size() || t[i] != '{') return false;
    i = zbior(t, i, 0, &f);
    return i != std::string_view::npos && pominOdstepy(t, i) == t.size();
}

bool tekstZJson(std::string_view surowy, std::string& wy) {
    wy.clear();
    if (surowy.empty() || surowy.front() != '"') return false;
    // On false wy may hold the part decoded so far.
    return tekst(surowy, 0, &wy) == surowy.size();
}

bool liczbaCalkowitaJson(const WartoscJson& w, std::uint64_t& wy) {
    if (w.rodzaj != WartoscJson::Rodzaj::liczba || w.surowy.empty()) return false;
    // from_chars takes no minus for an unsigned type and reports overflow. For 12.0 it stops at
    // the point, so ptr is not the end and the result is false, although wy already holds 12.
    const auto r = std::from_chars(w.surowy.data(), w.surowy.data() + w.surowy.size(), wy);
    return r.ec == std::errc() && r.ptr == w.surowy.data() + w.surowy.size();
}

}  // namespace qd72::hub
